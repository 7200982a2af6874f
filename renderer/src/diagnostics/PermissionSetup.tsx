import { RefreshCw, ShieldCheck } from 'lucide-react';
import { Button } from '../components/ui/Button';
import { useLabels } from '../workspace/derived';
import { refreshPermissions } from '../workspace/permissions';
import { useWorkspace } from '../workspace/workspaceStore';
import { PermissionRows } from './PermissionRows';
import './diagnostics.css';

/** The panel the capture page shows while a permission is not ready. */
export function PermissionSetup() {
  const labels = useLabels();
  const checking = useWorkspace((s) => s.checkingPermissions);
  return (
    <section className="permission-setup" aria-label="权限准备">
      <div className="permission-setup__head">
        <span className="permission-setup__icon" aria-hidden="true">
          <ShieldCheck />
        </span>
        <div>
          <h2 className="permission-setup__title">先完成本机授权</h2>
          <p className="permission-setup__help">{labels.permissionHelp}</p>
        </div>
      </div>
      <PermissionRows />
      <Button variant="link" className="permission-setup__recheck" busy={checking} onClick={() => void refreshPermissions(false)}>
        <RefreshCw />
        重新检查权限
      </Button>
    </section>
  );
}
