import { X } from 'lucide-react';
import { Button } from '../components/ui/Button';
import { DialogClose, DialogDescription, DialogTitle, Dialog, DrawerContent } from '../components/ui/Dialog';
import { DiagnosticsDrawer } from '../drawers/DiagnosticsDrawer';
import { SettingsDrawer } from '../drawers/SettingsDrawer';
import { patchWorkspace, useWorkspace } from './workspaceStore';

const headings = {
  settings: { title: '采集设置', description: '配置采集方式，管理授权和高级设置。' },
  diagnostics: { title: '诊断', description: '权限、本机能力和活动记录。' },
} as const;

export function WorkspaceDrawer() {
  const drawer = useWorkspace((s) => s.drawer);
  return (
    <Dialog open={drawer !== null} onOpenChange={(open) => !open && patchWorkspace({ drawer: null })}>
      {drawer !== null && (
        <DrawerContent>
          <div className="drawer__header">
            <div className="dialog__header">
              <DialogTitle>{headings[drawer].title}</DialogTitle>
              <DialogDescription>{headings[drawer].description}</DialogDescription>
            </div>
            <DialogClose asChild>
              <Button variant="outline" size="icon" aria-label="关闭">
                <X />
              </Button>
            </DialogClose>
          </div>
          <div className="drawer__body scroll-area">
            {drawer === 'settings' ? <SettingsDrawer /> : <DiagnosticsDrawer />}
          </div>
        </DrawerContent>
      )}
    </Dialog>
  );
}
