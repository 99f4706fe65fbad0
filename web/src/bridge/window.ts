// The shell's window interface, loaded on demand by the close guard.
import { currentWindowLabel, shellOperation, subscribeNativeEvent, type Unsubscribe } from "./shell";

export const CLOSE_REQUESTED_EVENT = "window://close-requested";

export interface CloseRequest {
  preventDefault(): void;
  readonly defaultPrevented: boolean;
}

/**
 * Takes over the close of this window: the shell waits for the handler (up to
 * its own time limit) and then closes the window unless the handler prevented it.
 */
export function onCloseRequested(handler: (request: CloseRequest) => Promise<void> | void): Promise<Unsubscribe> {
  const label = currentWindowLabel();
  return subscribeNativeEvent(
    CLOSE_REQUESTED_EVENT,
    async () => {
      let prevented = false;
      const request: CloseRequest = {
        preventDefault() {
          if (prevented) return;
          prevented = true;
          shellOperation("close_cancel").catch(() => {});
        },
        get defaultPrevented() {
          return prevented;
        },
      };
      try {
        await handler(request);
      } finally {
        if (!prevented) await destroyWindow();
      }
    },
    label,
  );
}

export async function destroyWindow(): Promise<void> {
  await shellOperation("window_destroy").catch(() => {});
}
