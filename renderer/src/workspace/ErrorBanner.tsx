import { AlertCircle, X } from 'lucide-react';
import { Button } from '../components/ui/Button';
import { patchWorkspace, useWorkspace } from './workspaceStore';

export function ErrorBanner() {
  const text = useWorkspace((s) => s.banner);
  if (text === '') return null;
  return (
    <div className="banner" role="alert">
      <AlertCircle aria-hidden="true" />
      <span className="banner__text">{text}</span>
      <Button variant="ghost" size="icon" aria-label="关闭提示" onClick={() => patchWorkspace({ banner: '' })}>
        <X />
      </Button>
    </div>
  );
}
