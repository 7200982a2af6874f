// @vitest-environment node
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

// The front end's modules depend one way: views → flows → coreBridge → lib/shell.ts. These
// checks read the import statements of every module under src/ (type-only imports too)
// and refuse what bends that order.

const sources = import.meta.glob<string>(['./**/*.ts', './**/*.tsx', '!./**/*.d.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

const isTest = (file: string) => /\.test\.tsx?$/.test(file) || file.startsWith('test/');

/** The module a relative import names, as a key of `sources` without "./"; null outside src/. */
function resolve(from: string, specifier: string): string | null {
  const parts = from.split('/').slice(0, -1);
  for (const part of specifier.split('/')) {
    if (part === '..') {
      if (parts.length === 0) return null;
      parts.pop();
    } else if (part !== '.') parts.push(part);
  }
  const base = parts.join('/');
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`]) {
    if (`./${candidate}` in sources) return candidate;
  }
  return null;
}

interface Module {
  /** Modules of src/ it imports. */
  local: string[];
  /** Everything else it imports: packages, and files outside src/ as written. */
  other: string[];
}

function readGraph(): Map<string, Module> {
  const graph = new Map<string, Module>();
  for (const [key, text] of Object.entries(sources)) {
    const file = key.slice(2);
    const module: Module = { local: [], other: [] };
    for (const { fileName: specifier } of ts.preProcessFile(text, true, true).importedFiles) {
      if (/\.css$|\?raw$/.test(specifier)) continue;
      const target = specifier.startsWith('.') ? resolve(file, specifier) : null;
      if (target) module.local.push(target);
      else module.other.push(specifier);
    }
    graph.set(file, module);
  }
  return graph;
}

/** One import cycle among the given modules, as the path that closes it; null when there is none. */
function findCycle(graph: Map<string, Module>, files: string[]): string[] | null {
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const visit = (file: string): string[] | null => {
    if (state.get(file) === 'done') return null;
    if (state.get(file) === 'open') return [...path.slice(path.indexOf(file)), file];
    state.set(file, 'open');
    path.push(file);
    for (const next of graph.get(file)?.local ?? []) {
      const cycle = visit(next);
      if (cycle) return cycle;
    }
    path.pop();
    state.set(file, 'done');
    return null;
  };
  for (const file of files) {
    const cycle = visit(file);
    if (cycle) return cycle;
  }
  return null;
}

describe('the import graph of the front end', () => {
  const graph = readGraph();
  const production = [...graph.keys()].filter((file) => !isTest(file));

  it('reads the modules it checks', () => {
    expect(production).toEqual(expect.arrayContaining(['main.tsx', 'lib/coreBridge.ts', 'lib/shell.ts']));
    expect(graph.get('main.tsx')?.local).toContain('views/chooseView.ts');
  });

  it('has no cycle: no module imports itself back through others', () => {
    expect(findCycle(graph, production)).toBeNull();
  });

  it('finds a cycle where there is one', () => {
    const made = new Map<string, Module>([
      ['a.ts', { local: ['b.ts'], other: [] }],
      ['b.ts', { local: ['c.ts'], other: [] }],
      ['c.ts', { local: ['b.ts'], other: [] }],
    ]);
    expect(findCycle(made, ['a.ts'])).toEqual(['b.ts', 'c.ts', 'b.ts']);
  });

  it('keeps lib/ at the bottom: its modules import only lib/ and the shell bridge types', () => {
    const upward = production
      .filter((file) => file.startsWith('lib/'))
      .flatMap((file) => graph.get(file)!.local.filter((target) => !target.startsWith('lib/')).map((target) => `${file} → ${target}`));
    expect(upward).toEqual([]);
    const outside = production
      .filter((file) => file.startsWith('lib/'))
      .flatMap((file) => graph.get(file)!.other.filter((s) => s.startsWith('.')));
    expect(new Set(outside)).toEqual(new Set(['../../../src/shell/bridge']));
  });

  it('lets only coreBridge reach the shell', () => {
    const reaching = [...graph].filter(([, module]) => module.local.includes('lib/shell.ts')).map(([file]) => file);
    expect(reaching.filter((file) => !isTest(file))).toEqual(['lib/coreBridge.ts']);
  });

  it('keeps test code under the tests: production modules import neither vitest nor a test helper', () => {
    const leaks = production.flatMap((file) => {
      const module = graph.get(file)!;
      return [
        ...module.other.filter((s) => s === 'vitest' || s.startsWith('vitest/')),
        ...module.local.filter(isTest),
      ].map((target) => `${file} → ${target}`);
    });
    expect(leaks).toEqual([]);
  });
});
