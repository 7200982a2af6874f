import { errorText } from '../lib/errorText';
import { pushLog } from '../store/appStore';
import { withBusyAction, type BusyAction } from '../workspace/workspaceStore';

/**
 * Runs an action under the busy marker (nothing while another one runs); a failure goes
 * to the activity log behind `failurePrefix`.
 */
export function loggedAction(kind: BusyAction, failurePrefix: string, action: () => Promise<void>): Promise<boolean> {
  return withBusyAction(kind, async () => {
    try {
      await action();
    } catch (failure) {
      pushLog(`${failurePrefix}${errorText(failure)}`);
    }
  });
}
