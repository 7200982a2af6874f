import { act } from 'react';

const valueSetter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;

/** Types `texts` into an input one state at a time, as successive keystrokes would leave it. */
export async function typeInto(input: HTMLInputElement, ...texts: string[]): Promise<void> {
  await act(async () => input.focus());
  for (const text of texts) {
    await act(async () => {
      valueSetter.call(input, text);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  }
}

/** Moves the focus out of the input. */
export async function leave(input: HTMLInputElement): Promise<void> {
  await act(async () => input.blur());
}

/** The text input under the label `label`. */
export function inputLabelled(label: string): HTMLInputElement {
  const labelElement = [...document.querySelectorAll('label')].find((l) => l.textContent === label);
  const input = labelElement && document.getElementById(labelElement.htmlFor);
  if (!(input instanceof HTMLInputElement)) throw new Error(`no input labelled ${label}`);
  return input;
}

/** The button whose whole text is `text`. */
export function buttonByText(text: string): HTMLButtonElement {
  const found = [...document.querySelectorAll('button')].find((b) => b.textContent === text);
  if (!found) throw new Error(`no button ${text}`);
  return found;
}
