import { Check, ShieldCheck } from 'lucide-react';
import { Button } from '../components/ui/Button';
import type { PermissionKind } from '../lib/types';
import { useAppStore } from '../store/appStore';
import { useLabels } from '../workspace/derived';
import { useWorkspace } from '../workspace/workspaceStore';
import { permissionStateText, requestPermissionFor } from './diagnosticsActions';

export interface PermissionRowProps {
  title: string;
  status: string | undefined;
  actionLabel: string;
  busy: boolean;
  disabled: boolean;
  onAction(): void;
}

/** One permission: its name, its state and a button that asks for it (again, when granted). */
export function PermissionRow({ title, status, actionLabel, busy, disabled, onAction }: PermissionRowProps) {
  const granted = status === 'granted';
  return (
    <div className="permission-row" data-status={status ?? 'unknown'}>
      <div className="permission-row__text">
        <div className="permission-row__title">{title}</div>
        <div className="permission-row__state">{permissionStateText(status)}</div>
      </div>
      <Button variant="outline" size="sm" busy={busy} disabled={disabled} onClick={onAction}>
        {granted ? <Check /> : <ShieldCheck />}
        {granted ? '已授权' : actionLabel}
      </Button>
    </div>
  );
}

/** The two permission rows, screen capture first. */
export function PermissionRows() {
  const permissions = useAppStore((s) => s.permissions);
  const busyAction = useWorkspace((s) => s.busyAction);
  const labels = useLabels();
  const rows: { kind: PermissionKind; title: string; actionLabel: string }[] = [
    { kind: 'screenRecording', title: labels.capturePermission, actionLabel: labels.captureAction },
    { kind: 'accessibility', title: labels.inputPermission, actionLabel: labels.inputAction },
  ];
  return (
    <div className="permission-rows">
      {rows.map((row) => (
        <PermissionRow
          key={row.kind}
          title={row.title}
          status={permissions?.[row.kind]}
          actionLabel={row.actionLabel}
          busy={busyAction === row.kind}
          disabled={busyAction !== null}
          onAction={() => void requestPermissionFor(row.kind)}
        />
      ))}
    </div>
  );
}
