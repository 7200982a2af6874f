import * as DialogPrimitive from '@radix-ui/react-dialog';
import clsx from 'clsx';
import { X } from 'lucide-react';
import { forwardRef, type ComponentPropsWithoutRef, type ElementRef, type ReactNode } from 'react';
import { Button } from './Button';

export interface DialogProps {
  open: boolean;
  /** Asked with false on every dismissal: the close button, Escape, a click on the dimmed page. */
  onOpenChange: (open: boolean) => void;
  children: ReactNode;
}

export function Dialog({ open, onOpenChange, children }: DialogProps) {
  return (
    <DialogPrimitive.Root open={open} onOpenChange={onOpenChange}>
      {children}
    </DialogPrimitive.Root>
  );
}

export interface DialogContentProps extends ComponentPropsWithoutRef<typeof DialogPrimitive.Content> {
  /** The framed close button at the top right. */
  showClose?: boolean;
}

export const DialogContent = forwardRef<ElementRef<typeof DialogPrimitive.Content>, DialogContentProps>(
  function DialogContent({ className, children, showClose = true, ...rest }, ref) {
    return (
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="dialog-overlay" />
        <DialogPrimitive.Content ref={ref} className={clsx('dialog', className)} {...rest}>
          {children}
          {showClose && (
            <DialogPrimitive.Close asChild>
              <Button variant="outline" size="icon" className="dialog__close" aria-label="关闭">
                <X />
              </Button>
            </DialogPrimitive.Close>
          )}
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    );
  },
);

/** The dialog fixed to the right edge; its users bring their own close button. */
export const DrawerContent = forwardRef<ElementRef<typeof DialogPrimitive.Content>, DialogContentProps>(
  function DrawerContent({ className, showClose = false, ...rest }, ref) {
    return <DialogContent ref={ref} className={clsx('drawer', className)} showClose={showClose} {...rest} />;
  },
);

export const DialogTitle = forwardRef<ElementRef<typeof DialogPrimitive.Title>, ComponentPropsWithoutRef<typeof DialogPrimitive.Title>>(
  function DialogTitle({ className, ...rest }, ref) {
    return <DialogPrimitive.Title ref={ref} className={clsx('dialog__title', className)} {...rest} />;
  },
);

export const DialogDescription = forwardRef<
  ElementRef<typeof DialogPrimitive.Description>,
  ComponentPropsWithoutRef<typeof DialogPrimitive.Description>
>(function DialogDescription({ className, ...rest }, ref) {
  return <DialogPrimitive.Description ref={ref} className={clsx('dialog__description', className)} {...rest} />;
});

export const DialogClose = DialogPrimitive.Close;
