import * as LabelPrimitive from '@radix-ui/react-label';
import clsx from 'clsx';
import { forwardRef, type ComponentPropsWithoutRef, type ElementRef, type ReactNode } from 'react';

export const Label = forwardRef<ElementRef<typeof LabelPrimitive.Root>, ComponentPropsWithoutRef<typeof LabelPrimitive.Root>>(
  function Label({ className, ...rest }, ref) {
    return <LabelPrimitive.Root ref={ref} className={clsx('label', className)} {...rest} />;
  },
);

/** A label above its control. */
export function Field({ label, htmlFor, className, children }: { label: ReactNode; htmlFor?: string; className?: string; children: ReactNode }) {
  return (
    <div className={clsx('field', className)}>
      <Label htmlFor={htmlFor}>{label}</Label>
      {children}
    </div>
  );
}
