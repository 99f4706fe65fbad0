// Tells, once at start, what happened to the edits an earlier run could not
// store before it closed: stored now, or back in their notes to be stored.
import type { RestoredEdits } from "../notes/noteDrafts";

const names = (titles: string[]) => titles.map((t) => `“${t}”`).join(", ");

export function unsavedEditsNoticeText({ saved, waiting }: RestoredEdits): string {
  const parts: string[] = [];
  if (saved.length > 0) {
    parts.push(`O que ficou sem gravar da última vez já foi gravado: ${names(saved)}.`);
  }
  if (waiting.length > 0) {
    parts.push(
      `Ainda não foi possível gravar o que ficou da última vez em ${names(waiting)}: está de volta na nota, e o Norvo tenta de novo.`,
    );
  }
  return parts.join(" ");
}

export function UnsavedEditsNotice({ restored, onDismiss }: { restored: RestoredEdits; onDismiss: () => void }) {
  return (
    <div className="unsaved-edits-notice" role="status">
      <span>{unsavedEditsNoticeText(restored)}</span>
      <button type="button" className="btn btn-secondary btn-small" onClick={onDismiss}>
        Entendi
      </button>
    </div>
  );
}
