// The left column of the notes area: the notes of the current section.
import { ChevronLeft, ChevronsLeft, ChevronsRight, Eye, Lock, Star, Trash2, Users } from "lucide-react";
import { memo, useEffect, useMemo, useRef, useState, type MouseEvent, type UIEvent } from "react";
import { errorMessageOr } from "../bridge/errors";
import { AppEvents, sendAppEvent, useAppEvent } from "../bridge/events";
import { useDataAdapter, useNoteSaveQueue } from "../data/DataProvider";
import { listHeadView } from "../data/loading";
import type { NoteMetadata, Notebook } from "../model/types";
import { mayCreate } from "../model/spaceRights";
import { useAppStore } from "../store/appStore";
import { chooseImportFile } from "./FileDropImport";
import {
  VIEWER_NOTICE,
  deleteForeverAction,
  importNoteFile,
  moveNoteToNotebook,
  moveNotesToNotebook,
  reloadNotesAndNotebooks,
  restoreNoteAction,
  trashNotes,
  type ImportFile,
} from "./listActions";
import {
  EMPTY_SELECTION,
  NOTE_DRAG_TYPE,
  TRASH_DAYS,
  draggedNotes,
  extendSelection,
  listedNotes,
  noteDragText,
  purgeNotice,
  selectionLabel,
  shortDate,
  toggleSelection,
  type Selection,
} from "./listLogic";
import { NotebookList, TrashNotebooks, useTrashedNotebooks } from "./NotebookList";
import { NotebookMenu } from "./NotebookMenu";
import { UNTITLED } from "./noteActions";
import { PanelResizer, usePanelWidth } from "./PanelResizer";

const PAGE = 200;
// A section opens with the rows a screen holds, so they paint at once; the
// rest of the first page follows right after.
const FIRST_ROWS = 40;
const NO_NOTES: NoteMetadata[] = [];
const ROW_TIP = "Arraste para um caderno ou para a lixeira; Ctrl+clique seleciona várias";
const VISIBILITY = {
  PRIVATE: { hint: "Só você vê esta nota.", Icon: Lock },
  VISIBLE: { hint: "Os membros do espaço leem; só você edita.", Icon: Eye },
  EDITABLE: { hint: "Todos do espaço leem e editam.", Icon: Users },
} as const;

const CLAIM_NOTICE =
  "Este caderno é de antes das notas particulares: todos do espaço criam e editam nele. Assuma o caderno para só você criar notas e escolher quem vê cada uma. As notas de hoje continuam como estão.";

export function allowsNewNotes(notebooks: Notebook[]): Notebook[] {
  return notebooks.filter((b) => b.canCreateNotes !== false);
}

interface RowProps {
  note: NoteMetadata;
  active: boolean;
  selected: boolean;
  selecting: boolean;
  inTrash: boolean;
  ownedNotebook: boolean;
  onClick(e: MouseEvent, note: NoteMetadata): void;
  onToggle(id: string): void;
  onDragStart(e: React.DragEvent, note: NoteMetadata): void;
  onMenu(e: MouseEvent, note: NoteMetadata): void;
  onFavorite(note: NoteMetadata): void;
  onRestore(id: string): void;
  onDelete(id: string): void;
  onTag(tag: string): void;
}

const NoteRow = memo(function NoteRow(p: RowProps) {
  const { note } = p;
  const title = note.title || UNTITLED;
  const vis = !p.inTrash && note.visibility !== "PRIVATE" && p.ownedNotebook ? VISIBILITY[note.visibility as keyof typeof VISIBILITY] : null;
  const date = p.inTrash ? (purgeNotice(note.trashedAt) ?? shortDate(note.updatedAt)) : shortDate(note.updatedAt);
  return (
    <li
      className={`note-row ${p.active ? "is-active" : ""} ${p.selected ? "is-selected" : ""} ${p.selecting ? "is-selecting" : ""}`}
      title={p.inTrash ? undefined : ROW_TIP}
      draggable={!p.inTrash}
      onDragStart={(e) => p.onDragStart(e, note)}
      onContextMenu={(e) => p.onMenu(e, note)}
      onClick={(e) => p.onClick(e, note)}
      aria-current={p.active ? "true" : undefined}
    >
      <div className="note-row-top">
        {!p.inTrash ? (
          <input
            type="checkbox"
            className="note-row-check"
            aria-label={`Selecionar ${title}`}
            checked={p.selected}
            onClick={(e) => e.stopPropagation()}
            onChange={() => p.onToggle(note.id)}
          />
        ) : null}
        <span className="note-row-title" title={title}>
          {title}
        </span>
        {p.inTrash ? (
          <>
            <button type="button" title="Restaurar nota" onClick={(e) => (e.stopPropagation(), p.onRestore(note.id))}>
              Restaurar
            </button>
            <button
              type="button"
              className="icon-only danger-button"
              title="Excluir permanentemente"
              aria-label="Excluir permanentemente"
              onClick={(e) => (e.stopPropagation(), p.onDelete(note.id))}
            >
              <Trash2 aria-hidden size={14} />
            </button>
          </>
        ) : (
          <button
            type="button"
            className={`note-row-star ${note.isFavorite ? "is-on" : ""}`}
            title={note.isFavorite ? "Desfavoritar" : "Favoritar"}
            aria-label={note.isFavorite ? "Desfavoritar" : "Favoritar"}
            onClick={(e) => (e.stopPropagation(), p.onFavorite(note))}
          >
            <Star aria-hidden size={14} />
          </button>
        )}
      </div>
      {note.snippet ? <span className="note-row-snippet">{note.snippet}</span> : null}
      <div className="note-row-footer">
        {vis ? (
          <span title={vis.hint}>
            <vis.Icon aria-hidden size={12} />
          </span>
        ) : null}
        <span className="note-row-date">{date}</span>
        <span className="note-row-tags">
          {note.tags.slice(0, 2).map((t) => (
            <button key={t} type="button" className="note-row-tag" onClick={(e) => (e.stopPropagation(), p.onTag(t))}>
              #{t}
            </button>
          ))}
          {note.tags.length > 2 ? <span>+{note.tags.length - 2}</span> : null}
        </span>
      </div>
    </li>
  );
});

export function NoteList() {
  const adapter = useDataAdapter();
  const queue = useNoteSaveQueue();
  const notes = useAppStore((s) => s.notes);
  const head = useAppStore((s) => s.notesHead);
  const headView = useAppStore((s) => listHeadView(s)?.view ?? null);
  const notebooks = useAppStore((s) => s.notebooks);
  const section = useAppStore((s) => s.activeSection);
  const notebookId = useAppStore((s) => s.activeNotebookId);
  const tag = useAppStore((s) => s.selectedTagFilter);
  const activeNoteId = useAppStore((s) => s.activeNoteId);
  const spaceId = useAppStore((s) => s.activeWorkspaceId);
  const collapsed = useAppStore((s) => s.isNavigationCollapsed);
  const space = useAppStore((s) => s.workspaces.find((w) => w.id === s.activeWorkspaceId));
  const panel = usePanelWidth("norvo.layout.listWidth", 320, 240, 560);
  const inTrash = section === "trash";
  const [trashed, reloadTrashed] = useTrashedNotebooks(inTrash);
  const [filter, setFilter] = useState("");
  const [selection, setSelection] = useState<Selection>(EMPTY_SELECTION);
  const [menu, setMenu] = useState<{ noteId: string; x: number; y: number } | null>(null);
  const [moveOpen, setMoveOpen] = useState(false);
  const [newName, setNewName] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [claimError, setClaimError] = useState<string | null>(null);
  // How many rows the current section shows; another section starts again
  // from its first rows in the very render that opens it.
  const scope = `${spaceId}|${section}|${notebookId}`;
  const [grown, setGrown] = useState({ scope, rows: FIRST_ROWS });
  if (grown.scope !== scope) setGrown({ scope, rows: FIRST_ROWS });
  const shown = grown.scope === scope ? grown.rows : FIRST_ROWS;
  const showAtLeast = (rows: number) =>
    setGrown((g) => ({ scope, rows: Math.max(g.scope === scope ? g.rows : FIRST_ROWS, rows) }));
  const busy = useRef(false);

  const overview = section === "notebooks" && !notebookId;
  const notebook = notebooks.find((b) => b.id === notebookId) ?? null;
  // The top of the list stands in for it until the whole list is in.
  const fromHead = head !== null && head.view === headView && filter.trim() === "" ? head : null;
  // The overview shows notebooks, not notes: with 100,000 notes listing
  // them all there was another whole-list array at every visit.
  const listed = useMemo(
    () =>
      overview
        ? NO_NOTES
        : (fromHead?.notes ?? listedNotes(notes, { section, notebookId, tag, filter, trashedNotebooks: trashed })),
    [overview, fromHead, notes, section, notebookId, tag, filter, trashed],
  );
  const targets = useMemo(() => allowsNewNotes(notebooks), [notebooks]);

  useEffect(() => {
    setSelection(EMPTY_SELECTION);
    setMoveOpen(false);
    setNewName(null);
  }, [section, notebookId, spaceId]);
  const more = shown < PAGE && listed.length > shown;
  useEffect(() => {
    if (!more) return;
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => showAtLeast(PAGE));
    });
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [more, scope]);
  // A filter typed in one section does not follow into another (the trash least of all).
  useEffect(() => setFilter(""), [section, spaceId]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !menu && !moveOpen && newName === null && selection.ids.length) setSelection(EMPTY_SELECTION);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [menu, moveOpen, newName, selection.ids.length]);

  useAppEvent<ImportFile | undefined>(AppEvents.importFile, (detail) => {
    if (detail && typeof detail === "object" && "file" in detail) {
      void importNoteFile(adapter, queue, (detail as { file: ImportFile }).file);
      return;
    }
    const store = useAppStore.getState();
    if (!mayCreate(store.workspaces.find((w) => w.id === store.activeWorkspaceId))) {
      window.alert(VIEWER_NOTICE);
      return;
    }
    void chooseImportFile().then((file) => file && importNoteFile(adapter, queue, file));
  });

  const selectionAction = async (fallback: string, job: () => Promise<void>) => {
    if (busy.current) return;
    busy.current = true;
    setError(null);
    try {
      await job();
      setSelection(EMPTY_SELECTION);
      setMoveOpen(false);
      setNewName(null);
    } catch (e) {
      console.error(fallback, e);
      setError(errorMessageOr(e, fallback));
    } finally {
      busy.current = false;
    }
  };

  const onRowClick = (e: MouseEvent, note: NoteMetadata) => {
    if (!inTrash && (e.ctrlKey || e.metaKey)) setSelection((s) => toggleSelection(s, note.id));
    else if (!inTrash && e.shiftKey && selection.anchor) setSelection((s) => extendSelection(s, note.id, listed.map((n) => n.id)));
    else {
      setSelection({ ids: [], anchor: note.id });
      sendAppEvent(AppEvents.flushSave);
      useAppStore.getState().setActiveNoteId(note.id);
    }
  };

  const onDragStart = (e: React.DragEvent, note: NoteMetadata) => {
    if (inTrash) return;
    const dragged = draggedNotes(note.id, selection, notes);
    e.dataTransfer.setData(NOTE_DRAG_TYPE, dragged.map((n) => n.id).join("\n"));
    e.dataTransfer.setData("text/plain", noteDragText(dragged));
    e.dataTransfer.effectAllowed = "move";
  };

  const onFavorite = (note: NoteMetadata) => {
    const sid = note.workspaceId || spaceId;
    if (!sid) return;
    adapter.setNoteFavorite(sid, note.id, !note.isFavorite).then(
      (summary) => useAppStore.getState().updateActiveNoteMetadata(summary),
      (err) => console.error("Erro ao favoritar nota:", err),
    );
  };

  const claim = async () => {
    if (!spaceId || !notebook || !adapter.claimNotebook) return;
    setClaimError(null);
    try {
      await adapter.claimNotebook(spaceId, notebook.id);
      await reloadNotesAndNotebooks(adapter, spaceId);
      const store = useAppStore.getState();
      if (store.activeWorkspaceId !== spaceId) return;
      const open = store.notes.find((n) => n.id === store.activeNoteId);
      if (open) store.updateActiveNoteMetadata(open);
    } catch (e) {
      setClaimError(errorMessageOr(e, "Não foi possível assumir o caderno."));
    }
  };

  if (collapsed) {
    return (
      <button type="button" className="note-list-collapsed" title="Expandir Lista de Notas (Ctrl+\)" onClick={() => useAppStore.getState().toggleNavigation()}>
        <ChevronsRight aria-hidden size={16} />
      </button>
    );
  }

  const title = overview
    ? "Cadernos"
    : inTrash
      ? "Lixeira"
      : section === "favorites"
        ? "Notas Favoritas"
        : notebook
          ? `Caderno: ${notebook.name}`
          : "Todas as Notas";
  const count = overview ? notebooks.length : (fromHead?.total ?? listed.length);
  const menuNote = menu ? notes.find((n) => n.id === menu.noteId) : null;
  const rendered = listed.slice(0, shown);

  return (
    <div className="note-list-panel" style={{ width: panel.width }}>
      <header className="note-list-header">
        <h2 title={title}>
          {title}
          <span className="note-list-count">{count}</span>
        </h2>
        {!inTrash && !overview ? (
          <button type="button" title="Importar Arquivo (.md ou .txt)" onClick={() => sendAppEvent(AppEvents.importFile)}>
            Importar
          </button>
        ) : null}
        <button type="button" className="icon-only" title="Recolher Painel (Ctrl+\)" aria-label="Recolher Painel" onClick={() => useAppStore.getState().toggleNavigation()}>
          <ChevronsLeft aria-hidden size={16} />
        </button>
      </header>
      {section === "notebooks" && notebook ? (
        <div className="note-list-back">
          <button type="button" onClick={() => useAppStore.getState().setActiveNotebookId(null)}>
            <ChevronLeft aria-hidden size={14} /> Cadernos
          </button>
          <span title={notebook.name}>{notebook.name}</span>
        </div>
      ) : null}
      {notebook && !inTrash && notebook.canCreateNotes === false ? (
        <p className="note-list-notice">
          {mayCreate(space)
            ? "Só o dono deste caderno cria notas nele. Você lê o que ele liberou e edita o que ele deixou editar; as suas anotações ficam nos seus cadernos."
            : VIEWER_NOTICE}
        </p>
      ) : null}
      {notebook && !inTrash && notebook.canClaim === true ? (
        <div className="note-list-notice">
          <p>{CLAIM_NOTICE}</p>
          <button type="button" onClick={() => void claim()}>
            Assumir este caderno
          </button>
          {claimError ? <p role="alert">{claimError}</p> : null}
        </div>
      ) : null}
      {overview ? <NotebookList variant="overview" /> : null}
      {!inTrash && section !== "notebooks" ? (
        <>
          <NotebookList variant="panel" />
          {notebook ? (
            <div className="note-list-filtering">
              Filtrando por: {notebook.name}{" "}
              <button type="button" title="Ver Todas as Notas" onClick={() => useAppStore.getState().setActiveNotebookId(null)}>
                Ver todas
              </button>
            </div>
          ) : null}
        </>
      ) : null}
      {!overview ? (
        <>
          <input className="note-list-filter" placeholder="Filtrar notas atuais..." value={filter} onChange={(e) => setFilter(e.target.value)} />
          {tag !== null && !inTrash ? (
            <div className="note-list-tag">
              Tag: #{tag}{" "}
              <button type="button" onClick={() => useAppStore.getState().setSelectedTagFilter(null)}>
                ✕
              </button>
            </div>
          ) : null}
        </>
      ) : null}
      {error ? (
        <div role="alert" className="note-list-error">
          {error}
          <button type="button" aria-label="Fechar aviso" onClick={() => setError(null)}>
            ✕
          </button>
        </div>
      ) : null}
      {!inTrash && selection.ids.length > 0 ? (
        <div className="note-list-selection">
          <span>{selectionLabel(selection.ids.length)}</span>
          <button type="button" onClick={() => setMoveOpen(!moveOpen)}>
            Mover para…
          </button>
          <button
            type="button"
            onClick={() => selectionAction("Não foi possível mover as notas para a lixeira.", () => trashNotes(adapter, selection.ids))}
          >
            Lixeira
          </button>
          <button type="button" onClick={() => setSelection(EMPTY_SELECTION)}>
            Cancelar
          </button>
          {moveOpen ? (
            <NotebookMenu
              label="Mover as notas selecionadas para caderno"
              notebooks={targets}
              currentId={null}
              onPick={(id) => selectionAction("Não foi possível mover as notas.", () => moveNotesToNotebook(adapter, queue, selection.ids, id))}
              onClose={() => setMoveOpen(false)}
              extra={
                <button type="button" role="menuitem" onClick={() => (setNewName(""), setMoveOpen(false))}>
                  + Novo caderno…
                </button>
              }
            />
          ) : null}
          {newName !== null ? (
            <form
              onSubmit={(e) => {
                e.preventDefault();
                const name = newName.trim();
                if (!name || !spaceId) return;
                void selectionAction("Não foi possível criar o caderno e mover as notas.", async () => {
                  const created = await adapter.createNotebook(spaceId, { name });
                  const list = await adapter.getNotebooks(spaceId);
                  if (useAppStore.getState().activeWorkspaceId === spaceId) useAppStore.getState().setNotebooks(list);
                  await moveNotesToNotebook(adapter, queue, selection.ids, created.id);
                });
              }}
            >
              <input
                autoFocus
                placeholder="Nome do novo caderno"
                aria-label="Nome do novo caderno"
                maxLength={255}
                value={newName}
                onChange={(e) => setNewName(e.target.value)}
                onKeyDown={(e) => e.key === "Escape" && (e.stopPropagation(), setNewName(null))}
              />
              <button type="submit" disabled={!newName.trim()}>
                Criar e mover
              </button>
            </form>
          ) : null}
        </div>
      ) : null}
      {inTrash ? (
        <>
          <TrashNotebooks trashed={trashed} reload={reloadTrashed} />
          <p className="note-list-trash-line">Os itens ficam {TRASH_DAYS} dias na lixeira e depois são apagados para sempre.</p>
        </>
      ) : null}
      {!overview ? (
        listed.length === 0 ? (
          <p className="note-list-empty">{inTrash ? "A lixeira está vazia." : "Nenhuma nota localizada nesta seção."}</p>
        ) : (
          <ul
            className="note-list"
            aria-label="Notas"
            onScroll={(e: UIEvent<HTMLUListElement>) => {
              const el = e.currentTarget;
              if (shown < listed.length && el.scrollTop + el.clientHeight > el.scrollHeight - 800) showAtLeast(shown + PAGE);
            }}
          >
            {rendered.map((n) => (
              <NoteRow
                key={n.id}
                note={n}
                active={n.id === activeNoteId}
                selected={selection.ids.includes(n.id)}
                selecting={selection.ids.length > 0}
                inTrash={inTrash}
                ownedNotebook={!!notebooks.find((b) => b.id === n.notebookId)?.ownerId}
                onClick={onRowClick}
                onToggle={(id) => setSelection((s) => toggleSelection(s, id))}
                onDragStart={onDragStart}
                onMenu={(e, note) => {
                  if (inTrash) return;
                  e.preventDefault();
                  setMenu({ noteId: note.id, x: e.clientX, y: e.clientY });
                }}
                onFavorite={onFavorite}
                onRestore={(id) => void restoreNoteAction(adapter, id)}
                onDelete={(id) => void deleteForeverAction(adapter, id)}
                onTag={(t) => useAppStore.getState().setSelectedTagFilter(t)}
              />
            ))}
          </ul>
        )
      ) : null}
      {menu && menuNote ? (
        <NotebookMenu
          label={`Ações da nota ${menuNote.title || UNTITLED}`}
          notebooks={targets}
          currentId={menuNote.notebookId}
          position={{ x: menu.x, y: menu.y }}
          onPick={(id) => {
            setMenu(null);
            moveNoteToNotebook(adapter, queue, menuNote.id, id).catch((e) => {
              console.error("Erro ao mover nota de caderno:", e);
              setError(errorMessageOr(e, "Não foi possível mover a nota."));
            });
          }}
          onClose={() => setMenu(null)}
          extra={
            <>
              <button type="button" role="menuitem" onClick={() => (setMenu(null), onFavorite(menuNote))}>
                {menuNote.isFavorite ? "Desfavoritar" : "Favoritar"}
              </button>
              <button type="button" role="menuitem" onClick={() => (setMenu(null), sendAppEvent(AppEvents.trashNote, menuNote.id))}>
                Mover para a Lixeira
              </button>
            </>
          }
        />
      ) : null}
      <PanelResizer label="Largura da lista de notas" panel={panel} side="right" />
    </div>
  );
}
