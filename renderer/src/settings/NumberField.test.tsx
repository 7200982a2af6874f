import { act, useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { render } from '../test/render';
import { inputLabelled, leave, typeInto } from '../test/dom';
import { NumberField } from './NumberField';

interface Bounds {
  step?: number;
  min?: number;
  max?: number;
}

async function mountField(initial: number, bounds: Bounds) {
  const commits: number[] = [];
  let setOutside: (value: number) => void = () => undefined;
  function Host() {
    const [value, setValue] = useState(initial);
    setOutside = setValue;
    return (
      <NumberField
        label="字段"
        value={value}
        {...bounds}
        onChange={(next) => {
          commits.push(next);
          setValue(next);
        }}
      />
    );
  }
  await render(<Host />);
  return { input: inputLabelled('字段'), commits, setOutside: (v: number) => act(async () => setOutside(v)) };
}

const frames = { max: 1000 };
const confidence = { step: 0.05, max: 1 };

afterEach(() => {
  document.body.innerHTML = '';
});

describe('NumberField', { timeout: 30000 }, () => {
  // Each keystroke leaves the next text in the input (a number input reports an unfinished
  // "2." as empty, as the web view does); then the input is left.
  it.each([
    ['1500 in a 0..1000 step-1 field', 0, frames, ['1', '15', '150', '1500'], [1, 15, 150], 1000, '1000'],
    ['2.5 in a step-1 field', 0, {}, ['2', '', '2.5'], [2], null, '2'],
    ['0.33 in the confidence field', 0.5, confidence, ['', '0', '', '0.3', '0.33'], [0, 0.3, 0.33], null, '0.33'],
    ['1.7 in the confidence field', 0.5, confidence, ['1', '', '1.7'], [1], null, '1'],
    ['a cleared field', 7, {}, [''], [], null, '7'],
    ['a number below the minimum', 7, {}, ['-', '-3'], [], 0, '0'],
    ['the value typed again', 7, {}, ['7'], [], null, '7'],
    ['an exponent', 0, frames, ['1e3'], [1000], null, '1000'],
  ] as const)('%s', async (_name, initial, bounds, keystrokes, whileTyping, onLeave, shown) => {
    const { input, commits } = await mountField(initial, bounds);
    await typeInto(input, ...keystrokes);
    expect(commits).toEqual(whileTyping);
    await leave(input);
    expect(commits).toEqual(onLeave === null ? whileTyping : [...whileTyping, onLeave]);
    expect(input.value).toBe(shown);
  });

  it('carries its step and bounds on the input', async () => {
    const { input } = await mountField(0.5, confidence);
    expect([input.type, input.step, input.min, input.max]).toEqual(['number', '0.05', '0', '1']);
  });

  it('leaves on Enter', async () => {
    const { input, commits } = await mountField(0, frames);
    await typeInto(input, '1', '12', '1200');
    await act(async () => {
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    expect(document.activeElement).not.toBe(input);
    expect(commits).toEqual([1, 12, 1000]);
    expect(input.value).toBe('1000');
  });

  it('follows the value only while it does not have the focus', async () => {
    const { input, setOutside } = await mountField(5, {});
    await setOutside(9);
    expect(input.value).toBe('9');
    await typeInto(input, '3');
    await setOutside(4);
    expect(input.value).toBe('3');
  });
});
