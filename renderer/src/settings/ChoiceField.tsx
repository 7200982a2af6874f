import { Field } from '../components/ui/Label';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../components/ui/Select';

export interface Choice {
  value: string;
  label: string;
}

export interface ChoiceFieldProps {
  label: string;
  /** '' shows the placeholder. */
  value: string;
  choices: Choice[];
  placeholder?: string;
  disabled?: boolean;
  onChange(value: string): void;
}

/** A labelled select of a few choices. */
export function ChoiceField({ label, value, choices, placeholder, disabled, onChange }: ChoiceFieldProps) {
  return (
    <Field label={label}>
      <Select value={value} onValueChange={onChange} disabled={disabled}>
        <SelectTrigger aria-label={label}>
          <SelectValue placeholder={placeholder} />
        </SelectTrigger>
        <SelectContent>
          {choices.map((choice) => (
            <SelectItem key={choice.value} value={choice.value}>
              {choice.label}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </Field>
  );
}
