// The program's own question before a step that cannot be taken back: drawn
// like its other dialogs, in its words, and safe with the keyboard (the focus
// starts on "Cancelar", Escape cancels, and nothing behind it takes a key).
import { useRef, useSyncExternalStore } from "react";
import { createPortal } from "react-dom";
import { useFocusTrap } from "./useFocusTrap";

export interface ConfirmRequest {
  title: string;
  text?: string;
  confirmLabel: string;
  cancelLabel?: string;
  /** The step destroys or gives something up: its button is drawn red. */
  danger?: boolean;
}

interface Pending {
  request: ConfirmRequest;
  answer(yes: boolean): void;
}

let pending: Pending | null = null;
let hosts = 0;
const listeners = new Set<() => void>();
const tell = () => listeners.forEach((l) => l());

function settle(yes: boolean): void {
  const current = pending;
  if (!current) return;
  pending = null;
  tell();
  current.answer(yes);
}

/** Asks; resolves true only when the person chose the confirming button. */
export function askToConfirm(request: ConfirmRequest): Promise<boolean> {
  // Without a place to ask, the step is not taken.
  if (hosts === 0) {
    console.error("Confirmação pedida sem onde mostrá-la:", request.title);
    return Promise.resolve(false);
  }
  // A second question replaces the first, which counts as cancelled.
  settle(false);
  return new Promise<boolean>((resolve) => {
    pending = { request, answer: resolve };
    tell();
  });
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  hosts += 1;
  return () => {
    listeners.delete(listener);
    hosts -= 1;
    if (hosts === 0) settle(false);
  };
}

/** Mounted once where the page's dialogs live. */
export function ConfirmHost() {
  const current = useSyncExternalStore(subscribe, () => pending);
  const dialog = useRef<HTMLDivElement>(null);
  useFocusTrap(dialog, !!current, () => settle(false));
  if (!current) return null;
  const { title, text, confirmLabel, cancelLabel = "Cancelar", danger = true } = current.request;
  return createPortal(
    <div className="modal-cover confirm-cover" onMouseDown={(e) => e.target === e.currentTarget && settle(false)}>
      <div ref={dialog} className="modal confirm-dialog" role="alertdialog" aria-modal="true" aria-label={title}>
        <h2>{title}</h2>
        {text ? <p>{text}</p> : null}
        <div className="button-row">
          <button type="button" className="btn btn-secondary" onClick={() => settle(false)}>
            {cancelLabel}
          </button>
          <button type="button" className={danger ? "btn btn-danger" : "btn"} onClick={() => settle(true)}>
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
