import clsx from 'clsx';
import type { HTMLAttributes } from 'react';

export type BadgeVariant = 'default' | 'secondary' | 'outline' | 'destructive';

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  variant?: BadgeVariant;
}

export function Badge({ variant = 'outline', className, ...rest }: BadgeProps) {
  return <span className={clsx('badge', `badge--${variant}`, className)} {...rest} />;
}
