import * as SeparatorPrimitive from '@radix-ui/react-separator';
import clsx from 'clsx';
import type { ComponentPropsWithoutRef } from 'react';

export function Separator({
  orientation = 'horizontal',
  decorative = true,
  className,
  ...rest
}: ComponentPropsWithoutRef<typeof SeparatorPrimitive.Root>) {
  return (
    <SeparatorPrimitive.Root
      orientation={orientation}
      decorative={decorative}
      className={clsx('separator', className)}
      {...rest}
    />
  );
}
