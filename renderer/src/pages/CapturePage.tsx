import { Crosshair, ExternalLink, Pause, Play, Square } from 'lucide-react';
import type { ReactNode } from 'react';
import { Button } from '../components/ui/Button';
import { CaptureMeter } from '../capture/CaptureMeter';
import { cancelCountdown, endRun, pauseRun, resumeRun, startCaptureFlow } from '../capture/captureFlow';
import { footerButtons, type FooterButtonKind } from '../capture/footerButtons';
import { chooseRegion, openDemoRegion } from '../capture/regionActions';
import { PermissionSetup } from '../diagnostics/PermissionSetup';
import { directionLabels } from '../lib/labels';
import type { Direction } from '../lib/types';
import { ChoiceField } from '../settings/ChoiceField';
import { persistSettings } from '../settings/persistSettings';
import { useAppStore } from '../store/appStore';
import { useCaptureInProgress, useLastStatus, usePermissionsReady, usePresetName } from '../workspace/derived';
import { patchWorkspace, useWorkspace } from '../workspace/workspaceStore';
import '../capture/capture.css';
import './pages.css';

const directions: { value: Direction; label: string }[] = (['up', 'down'] as const).map((value) => ({
  value,
  label: directionLabels[value].option,
}));

const footerIcons: Record<FooterButtonKind, ReactNode> = {
  start: <Play />,
  pause: <Pause />,
  resume: <Play />,
  cancelCountdown: <Square />,
  end: <Square />,
};

const footerActions: Record<FooterButtonKind, () => void> = {
  start: () => void startCaptureFlow(),
  pause: () => void pauseRun(),
  resume: () => void resumeRun(),
  cancelCountdown: cancelCountdown,
  end: () => void endRun(),
};

/** The capture page: region, preset and direction of the next run, its countdown and live status. */
export function CapturePage() {
  const region = useWorkspace((s) => s.region);
  const preview = useWorkspace((s) => s.preview);
  const selectedPresetId = useWorkspace((s) => s.selectedPresetId);
  const direction = useWorkspace((s) => s.direction);
  const busyAction = useWorkspace((s) => s.busyAction);
  const controlAction = useWorkspace((s) => s.controlAction);
  const countdown = useWorkspace((s) => s.countdown);
  const presets = useAppStore((s) => s.presets);
  const progress = useAppStore((s) => s.progress);
  const permissionsReady = usePermissionsReady();
  const lastStatus = useLastStatus();
  const captureInProgress = useCaptureInProgress();
  const presetName = usePresetName();

  const busy = busyAction !== null;
  const buttons = footerButtons({ captureInProgress, lastStatus, countdown, permissionsReady, busyAction, controlAction });

  return (
    <section className="capture-page scroll-area" aria-label="新建采集">
      <div className="capture-page__inner">
        <header className="capture-heading">
          <div className="page-kicker">从屏幕，到文本</div>
          <h1 className="page-title">{captureInProgress ? '正在采集你的内容' : '开始一次新采集'}</h1>
          <p className="page-subtitle">
            {captureInProgress
              ? '保持目标窗口可见，避免移动或遮挡选中的区域。'
              : '框选可滚动的聊天或网页，其余交给 Lanternquill。'}
          </p>
        </header>

        {!permissionsReady && <PermissionSetup />}

        <section className="capture-card" aria-label="采集配置">
          <div className="capture-region">
            <span className="capture-region__icon" aria-hidden="true">
              <Crosshair />
            </span>
            <div className="capture-region__text">
              <div className="capture-region__title">采集区域</div>
              <div className="capture-region__size">
                {region.width > 0 ? (
                  <>
                    {`${region.width} × ${region.height} 像素`}
                    <span className="capture-region__position hide-at-1000">{` 位置 ${region.x}, ${region.y}`}</span>
                  </>
                ) : (
                  '尚未选择区域'
                )}
              </div>
            </div>
            <Button
              variant="outline"
              busy={busyAction === 'region'}
              disabled={busy || captureInProgress}
              onClick={() => void chooseRegion()}
            >
              选择区域
            </Button>
          </div>

          {preview !== null && (
            <figure className="capture-preview">
              <img src={preview} alt="已选择的采集区域预览" />
              <figcaption>
                上面就是你框选的区域。5 秒后将自动开始滚动采集，现在就可以切换到目标应用，无需其他操作；结束后回到 Lanternquill 点击「结束采集」。
              </figcaption>
            </figure>
          )}

          {!captureInProgress && (
            <div className="capture-options">
              <ChoiceField
                label="内容模板"
                value={selectedPresetId === null ? '' : String(selectedPresetId)}
                choices={presets.map((preset) => ({ value: String(preset.id), label: preset.name }))}
                placeholder="选择模板"
                disabled={busy}
                onChange={(value) => patchWorkspace({ selectedPresetId: Number(value) })}
              />
              <ChoiceField
                label="滚动方向"
                value={direction}
                choices={directions}
                disabled={busy}
                onChange={(value) => {
                  const next = value as Direction;
                  patchWorkspace({ direction: next });
                  void persistSettings({ direction: next });
                }}
              />
            </div>
          )}

          <CaptureMeter progress={captureInProgress ? progress : null} countdown={countdown} />

          <div className="capture-footer stack-at-1000">
            <div className="capture-footer__summary">
              {captureInProgress
                ? `${presetName ?? '通用模板'} · ${directionLabels[direction].short}采集`
                : '选择区域后 5 秒自动开始滚动采集，可直接切换到目标窗口'}
            </div>
            <div className="capture-footer__buttons">
              {buttons.map((button) => (
                <Button
                  key={button.kind}
                  variant={button.variant}
                  busy={button.busy}
                  disabled={button.disabled}
                  data-kind={button.kind}
                  onClick={footerActions[button.kind]}
                >
                  {footerIcons[button.kind]}
                  {button.label}
                </Button>
              ))}
            </div>
          </div>
        </section>

        <div className="capture-help">
          <span>第一次使用？</span>
          <Button
            variant="link"
            busy={busyAction === 'demo'}
            disabled={busy || captureInProgress}
            onClick={() => void openDemoRegion()}
          >
            打开示例窗口 <ExternalLink />
          </Button>
        </div>
      </div>
    </section>
  );
}
