// @vitest-environment node
import { describe, expect, it } from 'vitest';
import fonts from './fonts.css?raw';

const sheets = import.meta.glob<string>('../**/*.css', { query: '?raw', import: 'default', eager: true });
const views = import.meta.glob<string>(['../**/*.tsx', '!../**/*.test.tsx'], { query: '?raw', import: 'default', eager: true });

/** Family, weight and subset of every face the style sheet declares. */
function faces() {
  return [...fonts.matchAll(/@font-face\s*\{([^}]*)\}/g)].map(([, body]) => ({
    family: /font-family:\s*'([^']+)'/.exec(body)?.[1],
    weight: /font-weight:\s*(\d+)/.exec(body)?.[1],
    subset: /-(latin(?:-ext)?)-\d+-normal\./.exec(body)?.[1],
  }));
}

describe('typefaces', () => {
  it.each(['400', '500', '600'])('Inter %s has its Latin and extended Latin subsets', (weight) => {
    const subsets = faces()
      .filter((face) => face.family === 'Inter' && face.weight === weight)
      .map((face) => face.subset);
    expect(subsets.sort()).toEqual(['latin', 'latin-ext']);
  });

  it('keeps Geist Mono to the format labels of the empty result page', () => {
    const rules = Object.entries(sheets).flatMap(([file, text]) =>
      [...text.matchAll(/([^{}]+)\{([^}]*)\}/g)]
        .filter(([, , body]) => body.includes('--font-geist-mono') && !body.includes('--font-geist-mono:'))
        .map(([, selector]) => `${file}: ${selector.trim()}`),
    );
    expect(rules).toEqual(['./base.css: .mono']);
    const users = Object.entries(views)
      .filter(([, text]) => /className="[^"]*\bmono\b/.test(text))
      .map(([file]) => file);
    expect(users).toEqual(['../pages/ResultPage.tsx']);
  });
});
