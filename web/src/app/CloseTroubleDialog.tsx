// Shown when the main window was asked to close while something typed is
// not yet stored: it says why, and lets the person wait, try again or close
// anyway (the edits stay in the page's storage for the next start).
import { useRef } from "react";
import { useFocusTrap } from "../lib/useFocusTrap";
import type { CloseTrouble } from "./closeGuard";

export const CLOSE_TROUBLE_TITLE = "Ainda há alterações não gravadas";
export const CLOSE_WRITING_TEXT = "Gravando as últimas alterações… A janela fecha assim que terminar.";
export const CLOSE_KEPT_TEXT =
  "O que você escreveu fica guardado neste computador e é gravado na próxima vez que o Norvo abrir.";

export function CloseTroubleDialog({ trouble }: { trouble: CloseTrouble }) {
  // Nothing to close it with but its buttons: Escape stays in it.
  const dialog = useRef<HTMLDivElement>(null);
  useFocusTrap(dialog);
  return (
    <div className="modal-cover" role="presentation">
      <div ref={dialog} className="modal close-trouble" role="alertdialog" aria-modal="true" aria-label={CLOSE_TROUBLE_TITLE}>
        <h2>{CLOSE_TROUBLE_TITLE}</h2>
        {trouble.writing ? (
          <p role="status">{CLOSE_WRITING_TEXT}</p>
        ) : (
          <p className="alert-line" role="alert">
            {`Não foi possível gravar: ${trouble.reason ?? "motivo desconhecido."}`}
          </p>
        )}
        <p>{CLOSE_KEPT_TEXT}</p>
        <div className="button-row">
          <button type="button" className="btn btn-secondary" onClick={trouble.closeAnyway}>
            Fechar mesmo assim
          </button>
          <button type="button" className="btn" disabled={trouble.writing} onClick={trouble.retry}>
            Tentar de novo
          </button>
        </div>
      </div>
    </div>
  );
}
