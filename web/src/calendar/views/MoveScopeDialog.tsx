// Asked when a dragged occurrence belongs to a series: where does the change apply?
import { useEffect, useRef } from "react";
import type { EditScope, EditScopeChoice } from "../dates/recurrence";
import { useFocusTrap } from "../../lib/useFocusTrap";

export interface MoveScopeDialogProps {
  title: string;
  choices: readonly EditScopeChoice[];
  busy: boolean;
  onChoose(scope: EditScope): void;
  onCancel(): void;
}

export function MoveScopeDialog({ title, choices, busy, onChoose, onCancel }: MoveScopeDialogProps) {
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    first.current?.focus();
  }, []);
  const dialog = useRef<HTMLDivElement>(null);
  useFocusTrap(dialog, true, () => {
    if (!busy) onCancel();
  });
  return (
    <div
      className="modal-cover"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget && !busy) onCancel();
      }}
    >
      <div ref={dialog} className="modal cal-scope-dialog" role="dialog" aria-modal="true" aria-labelledby="cal-scope-title">
        <h2 id="cal-scope-title">Mover "{title}"</h2>
        <p>Este evento se repete. Onde aplicar a mudança?</p>
        <div className="cal-scope-choices">
          {choices.map((choice, index) => (
            <button
              key={choice.id}
              ref={index === 0 ? first : undefined}
              type="button"
              className="btn btn-secondary cal-scope-choice"
              disabled={busy || choice.disabled}
              onClick={() => onChoose(choice.id)}
            >
              <span>{choice.label}</span>
              {choice.disabled && choice.hint ? <small>{choice.hint}</small> : null}
            </button>
          ))}
        </div>
        <div className="button-row">
          <button type="button" className="btn btn-secondary" disabled={busy} onClick={onCancel}>
            Cancelar
          </button>
        </div>
      </div>
    </div>
  );
}
