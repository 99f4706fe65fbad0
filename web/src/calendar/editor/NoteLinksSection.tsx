// The notes linked to an event, in the event editor: open one, unlink it, or
// search the space's notes and link one with a role.
import { useEffect, useState } from "react";
import { Unlink } from "lucide-react";
import { errorMessageOr } from "../../bridge/errors";
import { useAppStore } from "../../store/appStore";
import { linkNoteEvent, listNotesToLink, relationLabels, unlinkNoteEvent, type RelationType } from "../adapter";
import type { EventDto, NoteLinkDto } from "../types";

const RELATIONS = Object.keys(relationLabels) as RelationType[];
const MAX_FOUND = 8;

export interface NoteLinksSectionProps {
  workspaceId: string;
  event: EventDto;
  disabled?: boolean;
  onEvent(event: EventDto): void;
  /** A note was opened: the editor closes. */
  onOpened(): void;
}

const labelOf = (relation: string) => relationLabels[relation as RelationType] ?? relation;

/** Shows the note in the notes area: the trash for a trashed one. */
export function openLinkedNote(workspaceId: string, link: Pick<NoteLinkDto, "noteId" | "noteIsTrashed">): void {
  const store = useAppStore.getState();
  if (store.activeWorkspaceId !== workspaceId) store.setActiveWorkspaceId(workspaceId);
  const next = useAppStore.getState();
  next.setActiveArea("notes");
  next.setActiveSection(link.noteIsTrashed ? "trash" : "all_notes");
  next.setActiveNoteId(link.noteId);
}

export function NoteLinksSection({ workspaceId, event, disabled = false, onEvent, onOpened }: NoteLinksSectionProps) {
  const links = Array.isArray(event.noteLinks) ? event.noteLinks : [];
  const [panel, setPanel] = useState(false);
  const [relation, setRelation] = useState<RelationType>("PREPARATION");
  const [query, setQuery] = useState("");
  const [notes, setNotes] = useState<{ id: string; title: string }[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!panel) return;
    let live = true;
    setNotes(null);
    setListError(null);
    listNotesToLink(workspaceId).then(
      (list) => live && setNotes(list),
      () => live && setListError("Não foi possível listar as notas."),
    );
    return () => {
      live = false;
    };
  }, [panel, workspaceId]);

  const change = async (action: () => Promise<EventDto>) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      onEvent(await action());
    } catch (failure) {
      setError(errorMessageOr(failure, "Não foi possível mudar as notas ligadas."));
    } finally {
      setBusy(false);
    }
  };

  const needle = query.trim().toLowerCase();
  const found = (notes ?? [])
    .filter((n) => !links.some((l) => l.noteId === n.id && l.relationType === relation))
    .filter((n) => (n.title ?? "").toLowerCase().includes(needle))
    .slice(0, MAX_FOUND);

  return (
    <section className="note-links" aria-label="Notas ligadas">
      <h3 className="editor-section-title">Notas ligadas</h3>
      {links.length === 0 ? (
        <p className="editor-hint">Nenhuma nota ligada.</p>
      ) : (
        <ul className="note-links-list" aria-label="Notas ligadas">
          {links.map((l) => {
            const label = labelOf(l.relationType);
            return (
              <li key={`${l.noteId}:${l.relationType}`} className="note-link-row">
                <span className="note-link-role">{label}</span>
                <button
                  type="button"
                  className="link-button note-link-title"
                  title="Abrir a nota"
                  onClick={() => {
                    openLinkedNote(workspaceId, l);
                    onOpened();
                  }}
                >
                  {l.noteTitle}
                  {l.noteIsTrashed ? " (na lixeira)" : ""}
                </button>
                <button
                  type="button"
                  className="icon-button"
                  aria-label={`Desligar ${l.noteTitle} (${label})`}
                  title={`Desligar ${l.noteTitle} (${label})`}
                  disabled={disabled || busy}
                  onClick={() => void change(() => unlinkNoteEvent(workspaceId, event.id, l.noteId, l.relationType as RelationType))}
                >
                  <Unlink aria-hidden size={14} />
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {panel ? (
        <div className="note-link-panel">
          <div className="note-link-search">
            <label>
              <span>Papel da nota</span>
              <select className="input" value={relation} disabled={disabled || busy} onChange={(e) => setRelation(e.target.value as RelationType)}>
                {RELATIONS.map((r) => (
                  <option key={r} value={r}>
                    {relationLabels[r]}
                  </option>
                ))}
              </select>
            </label>
            <label>
              <span>Procurar nota</span>
              <input
                type="search"
                className="input"
                placeholder="Procurar nota pelo título"
                value={query}
                disabled={disabled}
                onChange={(e) => setQuery(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") e.preventDefault();
                }}
              />
            </label>
          </div>
          {listError ? (
            <p className="alert-line" role="alert">
              {listError}
            </p>
          ) : notes === null ? null : found.length === 0 ? (
            <p className="editor-hint">Nenhuma nota encontrada.</p>
          ) : (
            <ul className="note-link-found" aria-label="Notas para ligar">
              {found.map((n) => (
                <li key={n.id}>
                  <button
                    type="button"
                    className="link-button"
                    disabled={disabled || busy}
                    onClick={() => void change(() => linkNoteEvent(workspaceId, event.id, n.id, relation))}
                  >
                    {n.title}
                  </button>
                </li>
              ))}
            </ul>
          )}
          <button type="button" className="btn btn-secondary btn-small" onClick={() => setPanel(false)}>
            Fechar
          </button>
        </div>
      ) : (
        <button type="button" className="btn btn-secondary btn-small" disabled={disabled || event.isTrashed === true} onClick={() => setPanel(true)}>
          Ligar uma nota
        </button>
      )}
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}
