import { invoke } from "../bridge/shell";
import type { Unsubscribe } from "../bridge/shell";
import { warnToLog } from "../bridge/logForwarding";

export const CLOSE_FLUSH_LIMIT_MS = 4000;
/** How long a closing window waits for the flush before it holds the close itself (the native side's limit is 5 s). */
export const CLOSE_HOLD_AFTER_MS = 2000;

type Timer = (run: () => void, ms: number) => unknown;

/**
 * What the flush left: null when every edit is stored, else why one is not
 * (a rejected flush counts as its error's message).
 */
export type Flush = () => Promise<string | null | void>;

/** A close the page holds because something typed is not stored yet. */
export interface CloseTrouble {
  /** Still writing (the flush goes on), or the reason the last flush left something unsaved. */
  writing: boolean;
  reason: string | null;
  retry(): void;
  closeAnyway(): void;
}

/**
 * On a close request of the main window: let the native side hide it to the
 * tray, write what is pending, then let it close. A window that closes waits
 * for the flush; when it is slow or leaves an edit unsaved, the page keeps the
 * window open and hands `onTrouble` the reason and a way to close anyway
 * (and null once the trouble is over). The edits stay in the page's storage
 * either way.
 */
export async function installCloseGuard(
  flush: Flush,
  wait: Timer = (run, ms) => setTimeout(run, ms),
  onTrouble: (trouble: CloseTrouble | null) => void = () => {},
): Promise<Unsubscribe> {
  try {
    const { onCloseRequested, destroyWindow } = await import("../bridge/window");
    return await onCloseRequested(async (request) => {
      const hidden = await invoke<boolean>("tray_on_close").then(
        (answer) => answer === true,
        () => false,
      );
      if (hidden) {
        request.preventDefault();
        await flushWithLimit(flush, wait);
        return;
      }
      await closeAfterFlush(flush, wait, () => request.preventDefault(), destroyWindow, onTrouble);
    });
  } catch (error) {
    console.warn("Guarda de encerramento da janela indisponível:", error);
    return () => {};
  }
}

const reasonOf = (error: unknown) => {
  const message = (error as { message?: unknown })?.message;
  return typeof message === "string" && message.trim() !== "" ? message : "Falha ao gravar as alterações.";
};

function runFlush(flush: Flush): Promise<string | null> {
  return flush().then(
    (left) => (typeof left === "string" ? left : null),
    (error) => {
      console.error("[Norvo] Falha ao gravar alterações pendentes no encerramento:", error);
      return reasonOf(error);
    },
  );
}

/**
 * A quick clean flush lets the close go on (the caller closes the window);
 * otherwise `hold` keeps the window, and it closes only once a flush stored
 * everything or the user closes it anyway.
 */
export async function closeAfterFlush(
  flush: Flush,
  wait: Timer,
  hold: () => void,
  close: () => Promise<void>,
  onTrouble: (trouble: CloseTrouble | null) => void,
): Promise<void> {
  let flushing = runFlush(flush);
  const quick = await Promise.race([flushing, new Promise<"slow">((resolve) => wait(() => resolve("slow"), CLOSE_HOLD_AFTER_MS))]);
  if (quick === null) return;
  hold();
  let closed = false;
  const finish = () => {
    if (closed) return;
    closed = true;
    onTrouble(null);
    void close();
  };
  const trouble = (writing: boolean, reason: string | null): CloseTrouble => ({
    writing,
    reason,
    retry: () => {
      if (closed) return;
      flushing = runFlush(flush);
      onTrouble(trouble(true, reason));
      void settle();
    },
    closeAnyway: () => {
      warnToLog("[Norvo] A janela foi fechada com alterações ainda não gravadas; elas ficam guardadas para a próxima vez.");
      finish();
    },
  });
  const settle = async () => {
    const current = flushing;
    const left = await current;
    if (closed || current !== flushing) return;
    if (left === null) finish();
    else onTrouble(trouble(false, left));
  };
  if (quick === "slow") {
    onTrouble(trouble(true, null));
    await settle();
  } else {
    onTrouble(trouble(false, quick));
  }
}

export async function flushWithLimit(flush: () => Promise<unknown>, wait: Timer): Promise<void> {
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
