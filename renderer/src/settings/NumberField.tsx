import { useEffect, useId, useRef, useState } from 'react';
import { Input } from '../components/ui/Input';
import { Field } from '../components/ui/Label';
import { commitWhileTyping, leaveInput, type NumberBounds } from './numberField';

export interface NumberFieldProps {
  label: string;
  value: number;
  step?: number;
  min?: number;
  max?: number;
  disabled?: boolean;
  className?: string;
  onChange(value: number): void;
}

/** A labelled number input; see numberField.ts for when it commits. */
export function NumberField({ label, value, step = 1, min = 0, max, disabled, className, onChange }: NumberFieldProps) {
  const id = useId();
  const [text, setText] = useState(() => String(value));
  const focused = useRef(false);
  const bounds: NumberBounds = { step, min, max };

  // Away from the focus the text shows the value, whatever changed it.
  useEffect(() => {
    if (!focused.current) setText(String(value));
  }, [value]);

  return (
    <Field label={label} htmlFor={id} className={className}>
      <Input
        id={id}
        type="number"
        inputMode="decimal"
        step={step}
        min={min}
        max={max}
        value={text}
        disabled={disabled}
        onFocus={() => {
          focused.current = true;
        }}
        onChange={(event) => {
          const typed = event.target.value;
          setText(typed);
          const commit = commitWhileTyping(typed, value, bounds);
          if (commit !== null) onChange(commit);
        }}
        onBlur={(event) => {
          focused.current = false;
          const left = leaveInput(event.target.value, value, bounds);
          setText(left.text);
          if (left.commit !== null) onChange(left.commit);
        }}
        onKeyDown={(event) => {
          if (event.key === 'Enter') event.currentTarget.blur();
        }}
      />
    </Field>
  );
}
