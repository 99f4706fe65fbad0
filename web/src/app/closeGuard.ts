import { invoke } from "../bridge/shell";
import type { Unsubscribe } from "../bridge/shell";
import { warnToLog } from "../bridge/logForwarding";

export const CLOSE_FLUSH_LIMIT_MS = 4000;

type Timer = (run: () => void, ms: number) => unknown;

/**
 * On a close request of the main window: let the native side hide it to the
 * tray, write what is pending (for at most a few seconds), then let it close.
 */
export async function installCloseGuard(
  flush: () => Promise<void>,
  wait: Timer = (run, ms) => setTimeout(run, ms),
): Promise<Unsubscribe> {
  try {
    const { onCloseRequested } = await import("../bridge/window");
    return await onCloseRequested(async (request) => {
      const hidden = await invoke<boolean>("tray_on_close").then(
        (answer) => answer === true,
        () => false,
      );
      if (hidden) request.preventDefault();
      await flushWithLimit(flush, wait);
    });
  } catch (error) {
    console.warn("Guarda de encerramento da janela indisponível:", error);
    return () => {};
  }
}

export async function flushWithLimit(flush: () => Promise<void>, wait: Timer): Promise<void> {
  let finished = false;
  const flushing = flush().then(
    () => {
      finished = true;
    },
    (error) => {
      finished = true;
      console.error("[Norvo] Falha ao gravar alterações pendentes no encerramento:", error);
    },
  );
  const limit = new Promise<void>((resolve) =>
    wait(() => {
      if (!finished) warnToLog("[Norvo] Tempo-limite do flush de encerramento atingido; fechando a janela.");
      resolve();
    }, CLOSE_FLUSH_LIMIT_MS),
  );
  await Promise.race([flushing, limit]);
}
