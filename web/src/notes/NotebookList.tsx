// The notebooks of the active space, and the notebooks lying in its trash.
import { BookOpen, MoreHorizontal } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type DragEvent, type FormEvent } from "react";
import { errorMessageOr, invokeCommand } from "../bridge/errors";
import { AppEvents, sendAppEvent, useAppEvent } from "../bridge/events";
import { useDataAdapter, useNoteSaveQueue } from "../data/DataProvider";
import type { NoteSaveQueue } from "../data/saveQueue";
import type { DataAdapter, Notebook } from "../model/types";
import { readStored, writeStored } from "../lib/storage";
import { askToConfirm } from "../lib/confirm";
import { useFocusTrap } from "../lib/useFocusTrap";
import { mayCreate } from "../model/spaceRights";
import { useAppStore } from "../store/appStore";
import { notebookTrashAction } from "../store/listDrags";
import { moveNotesToNotebook, reloadNotesAndNotebooks } from "./listActions";
import {
  NOTEBOOK_DRAG_TYPE,
  NOTEBOOK_SORTS,
  NOTE_DRAG_TYPE,
  asNotebookSort,
  copyStatus,
  emptyTrashQuestion,
  liveNoteCounts,
  parseNoteDrag,
  reorderByDrop,
  sortNotebooks,
  swapWithNeighbour,
  trashNotebookQuestion,
  trashedNotebookLine,
  type NotebookSort,
  type TrashedNotebook,
} from "./listLogic";

const SORT_KEY = "norvo.notebooks.sort";
const NAME_MAX = 255;

/** Answers whether the notebook went to the trash; the space's last notebook opens the new-notebook dialog. */
export async function trashNotebook(adapter: DataAdapter, queue: NoteSaveQueue, notebookId: string): Promise<boolean> {
  const spaceId = useAppStore.getState().activeWorkspaceId;
  if (!spaceId) return false;
  sendAppEvent(AppEvents.flushSave);
  await queue.flushAll();
  try {
    await adapter.deleteNotebook(spaceId, notebookId);
  } catch (error) {
    if ((error as { code?: unknown })?.code === "CONFLICT") {
      sendAppEvent(AppEvents.needNewNotebook, { thenTrash: notebookId });
      return false;
    }
    throw error;
  }
  const store = useAppStore.getState();
  if (store.activeNote?.notebookId === notebookId) store.setActiveNoteId(null);
  if (store.activeNotebookId === notebookId) store.setActiveNotebookId(null);
  await reloadNotesAndNotebooks(adapter, spaceId);
  return true;
}

export function useNotebookSort(): [NotebookSort, (s: NotebookSort) => void] {
  const [sort, setSort] = useState<NotebookSort>(() => asNotebookSort(readStored(SORT_KEY)));
  return [
    sort,
    (s) => {
      setSort(s);
      writeStored(SORT_KEY, s);
    },
  ];
}

interface Guarded {
  busy: boolean;
  error: string | null;
  run(fallback: string, job: (spaceId: string) => Promise<void>): Promise<boolean>;
  setError(text: string | null): void;
}

function useGuard(adapter: DataAdapter): Guarded {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const run = async (fallback: string, job: (spaceId: string) => Promise<void>) => {
    const spaceId = useAppStore.getState().activeWorkspaceId;
    if (!spaceId || running.current) return false;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      await job(spaceId);
      return true;
    } catch (e) {
      console.error(fallback, e);
      setError(errorMessageOr(e, fallback));
      try {
        const list = await adapter.getNotebooks(spaceId);
        if (useAppStore.getState().activeWorkspaceId === spaceId) useAppStore.getState().setNotebooks(list);
      } catch {
        // the list keeps what it showed
      }
      return false;
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  return { busy, error, run, setError };
}

export function NotebookList({ variant }: { variant: "overview" | "panel" }) {
  const adapter = useDataAdapter();
  const queue = useNoteSaveQueue();
  const notebooks = useAppStore((s) => s.notebooks);
  const notes = useAppStore((s) => s.notes);
  const activeId = useAppStore((s) => s.activeNotebookId);
  const spaceId = useAppStore((s) => s.activeWorkspaceId);
  const workspaces = useAppStore((s) => s.workspaces);
  const space = workspaces.find((w) => w.id === spaceId);
  const [sort, setSort] = useNotebookSort();
  const [expanded, setExpanded] = useState(true);
  const [form, setForm] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  const [actionsFor, setActionsFor] = useState<string | null>(null);
  const [askTrash, setAskTrash] = useState<string | null>(null);
  const [copyFor, setCopyFor] = useState<string | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [context, setContext] = useState<{ id: string; x: number; y: number } | null>(null);
  const contextRef = useRef<HTMLDivElement>(null);
  const guard = useGuard(adapter);

  useEffect(() => {
    if (!context) return;
    const outside = (e: MouseEvent) => {
      if (contextRef.current && !contextRef.current.contains(e.target as Node)) setContext(null);
    };
    const key = (e: KeyboardEvent) => e.key === "Escape" && setContext(null);
    window.addEventListener("mousedown", outside, true);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("mousedown", outside, true);
      window.removeEventListener("keydown", key);
    };
  }, [context]);

  const shown = useMemo(() => sortNotebooks(notebooks, sort, notes), [notebooks, sort, notes]);
  const counts = useMemo(() => liveNoteCounts(notes), [notes]);
  const others = workspaces.filter((w) => w.id !== spaceId);
  const canCreate = mayCreate(space);

  const reorder = (ids: string[]) =>
    guard.run("Não foi possível reordenar os cadernos.", async (sid) => {
      const list = await adapter.reorderNotebooks(sid, ids);
      if (useAppStore.getState().activeWorkspaceId === sid) useAppStore.getState().setNotebooks(list);
    });

  const create = (e: FormEvent) => {
    e.preventDefault();
    const name = (form ?? "").trim();
    if (!name) return;
    void guard
      .run("Não foi possível criar o caderno.", async (sid) => {
        const created = await adapter.createNotebook(sid, { name });
        const list = await adapter.getNotebooks(sid);
        if (useAppStore.getState().activeWorkspaceId !== sid) return;
        useAppStore.getState().setNotebooks(list);
        if (variant === "panel") useAppStore.getState().setActiveNotebookId(created.id);
      })
      .then((ok) => ok && setForm(null));
  };

  const rename = (e: FormEvent) => {
    e.preventDefault();
    if (!renaming) return;
    const name = renaming.name.trim();
    const current = notebooks.find((b) => b.id === renaming.id);
    if (!name) {
      guard.setError("O nome do caderno não pode ficar vazio.");
      return;
    }
    if (current && current.name === name) {
      setRenaming(null);
      return;
    }
    void guard
      .run("Não foi possível renomear o caderno.", async (sid) => {
        const answer = await adapter.renameNotebook(sid, renaming.id, name);
        const store = useAppStore.getState();
        if (store.activeWorkspaceId === sid) store.setNotebooks(store.notebooks.map((b) => (b.id === answer.id ? { ...b, ...answer } : b)));
      })
      .then((ok) => ok && setRenaming(null));
  };

  const sendToTrash = (id: string) =>
    void guard.run("Não foi possível mandar o caderno para a lixeira.", async () => {
      await trashNotebook(adapter, queue, id);
      setAskTrash(null);
    });

  const copyTo = (id: string, targetId: string) =>
    void guard.run("Não foi possível copiar o caderno.", async (sid) => {
      sendAppEvent(AppEvents.flushSave);
      await queue.flushAll();
      const answer = await invokeCommand<{ notebookName?: string; notes?: number }>("db_copy_notebook_to_workspace", {
        workspaceId: sid,
        notebookId: id,
        targetWorkspaceId: targetId,
      });
      setStatus(copyStatus(workspaces.find((w) => w.id === targetId)?.name, answer));
      setCopyFor(null);
    });

  const onDrop = (e: DragEvent, target: Notebook) => {
    setDropTarget(null);
    const noteData = e.dataTransfer.getData(NOTE_DRAG_TYPE);
    const bookData = e.dataTransfer.getData(NOTEBOOK_DRAG_TYPE);
    if (noteData) {
      e.preventDefault();
      const ids = parseNoteDrag(noteData);
      void guard.run(ids.length > 1 ? "Não foi possível mover as notas para o caderno." : "Não foi possível mover a nota para o caderno.", () =>
        moveNotesToNotebook(adapter, queue, ids, target.id),
      );
    } else if (bookData) {
      e.preventDefault();
      const order = reorderByDrop(
        shown.map((b) => b.id),
        bookData,
        target.id,
      );
      if (!order) return;
      if (sort !== "manual") setSort("manual");
      void reorder(order);
    }
  };

  const rowKey = (e: React.KeyboardEvent, b: Notebook) => {
    if (e.key === "F2") {
      e.preventDefault();
      setRenaming({ id: b.id, name: b.name });
    } else if (e.altKey && (e.key === "ArrowUp" || e.key === "ArrowDown") && sort === "manual") {
      e.preventDefault();
      const order = swapWithNeighbour(
        shown.map((x) => x.id),
        b.id,
        e.key === "ArrowUp" ? -1 : 1,
      );
      if (order) void reorder(order);
    }
  };

  const header =
    variant === "panel" ? (
      <button type="button" className="notebook-panel-toggle" onClick={() => setExpanded(!expanded)}>
        Cadernos ({notebooks.length}) {expanded ? "▲" : "▼"}
      </button>
    ) : null;

  return (
    <section className={`notebook-list notebook-list-${variant}`}>
      <div className="notebook-list-header">
        {header}
        <select aria-label="Ordenar cadernos" value={sort} onChange={(e) => setSort(asNotebookSort(e.target.value))}>
          {NOTEBOOK_SORTS.map((s) => (
            <option key={s.key} value={s.key}>
              {s.label}
            </option>
          ))}
        </select>
        {canCreate ? (
          <button type="button" title="Criar Novo Caderno" onClick={() => setForm(form === null ? "" : null)}>
            {variant === "overview" ? "+ Novo caderno" : "+ Novo"}
          </button>
        ) : null}
      </div>
      {form !== null ? (
        <form className="notebook-form" onSubmit={create}>
          <input
            autoFocus
            placeholder="Nome do caderno..."
            maxLength={NAME_MAX}
            value={form}
            onChange={(e) => setForm(e.target.value)}
            onKeyDown={(e) => e.key === "Escape" && setForm(null)}
          />
          <button type="submit" disabled={!form.trim() || guard.busy}>
            OK
          </button>
        </form>
      ) : null}
      {guard.error ? (
        <p role="alert" className="notebook-error">
          {guard.error}
        </p>
      ) : null}
      {status ? (
        <p role="status" className="notebook-status">
          {status}{" "}
          <button type="button" onClick={() => setStatus(null)}>
            Fechar
          </button>
        </p>
      ) : null}
      {variant === "overview" && notebooks.length === 0 && form === null ? (
        <div className="notebook-empty">
          <p>Nenhum caderno ainda.</p>
          <p>Use “+ Novo caderno” para organizar suas notas.</p>
        </div>
      ) : null}
      {variant === "overview" || expanded ? (
        <ul className="notebook-rows">
          {shown.map((b, i) => (
            <li key={b.id}>
              {renaming?.id === b.id ? (
                <form onSubmit={rename} className="notebook-rename">
                  <input
                    autoFocus
                    aria-label="Novo nome do caderno"
                    maxLength={NAME_MAX}
                    value={renaming.name}
                    onChange={(e) => setRenaming({ id: b.id, name: e.target.value })}
                    onKeyDown={(e) => e.key === "Escape" && setRenaming(null)}
                  />
                  <button type="submit" disabled={guard.busy}>
                    Salvar
                  </button>
                  <button type="button" onClick={() => setRenaming(null)}>
                    Cancelar
                  </button>
                </form>
              ) : (
                <div
                  className={`notebook-row ${b.id === activeId ? "is-active" : ""} ${dropTarget === b.id ? "is-drop-target" : ""}`}
                  draggable
                  title="Arraste para mudar de lugar ou para a lixeira"
                  onDragStart={(e) => {
                    e.dataTransfer.setData(NOTEBOOK_DRAG_TYPE, b.id);
                    e.dataTransfer.setData("text/plain", b.name);
                    e.dataTransfer.effectAllowed = "move";
                  }}
                  onDragOver={(e) => {
                    const types = Array.from(e.dataTransfer.types);
                    if (!types.includes(NOTE_DRAG_TYPE) && !types.includes(NOTEBOOK_DRAG_TYPE)) return;
                    e.preventDefault();
                    setDropTarget(b.id);
                  }}
                  onDragLeave={() => setDropTarget((t) => (t === b.id ? null : t))}
                  onDrop={(e) => onDrop(e, b)}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    setContext({ id: b.id, x: Math.min(e.clientX, window.innerWidth - 216), y: Math.min(e.clientY, window.innerHeight - 120) });
                  }}
                >
                  <button
                    type="button"
                    className="notebook-open"
                    title={b.name}
                    onKeyDown={(e) => rowKey(e, b)}
                    onClick={() => useAppStore.getState().setActiveNotebookId(b.id)}
                  >
                    <BookOpen aria-hidden size={14} />
                    <span className="notebook-name">{b.name}</span>
                    <span className="notebook-count">{counts.get(b.id) ?? 0}</span>
                  </button>
                  <button type="button" aria-label={`Ações do caderno ${b.name}`} title={`Ações do caderno ${b.name}`} onClick={() => setActionsFor(actionsFor === b.id ? null : b.id)}>
                    <MoreHorizontal aria-hidden size={14} />
                  </button>
                </div>
              )}
              {context?.id === b.id ? (
                <div ref={contextRef} role="menu" className="popover" style={{ position: "fixed", left: context.x, top: context.y }}>
                  <button type="button" role="menuitem" onClick={() => (setContext(null), setRenaming({ id: b.id, name: b.name }))}>
                    Renomear <kbd>F2</kbd>
                  </button>
                  <button
                    type="button"
                    role="menuitem"
                    disabled={others.length === 0}
                    title={others.length === 0 ? "Crie outro espaço para poder copiar" : undefined}
                    onClick={() => (setContext(null), setCopyFor(b.id))}
                  >
                    Copiar para outro espaço…
                  </button>
                  <button type="button" role="menuitem" onClick={() => (setContext(null), setAskTrash(b.id))}>
                    Mover para a lixeira…
                  </button>
                </div>
              ) : null}
              {actionsFor === b.id ? (
                <div className="notebook-actions" onKeyDown={(e) => e.key === "Escape" && setActionsFor(null)}>
                  <button type="button" onClick={() => (setRenaming({ id: b.id, name: b.name }), setActionsFor(null))}>
                    Renomear (F2)
                  </button>
                  {sort === "manual" ? (
                    <>
                      <button type="button" disabled={i === 0 || guard.busy} onClick={() => reorder(swapWithNeighbour(shown.map((x) => x.id), b.id, -1)!)}>
                        Mover para cima (Alt+↑)
                      </button>
                      <button
                        type="button"
                        disabled={i === shown.length - 1 || guard.busy}
                        onClick={() => reorder(swapWithNeighbour(shown.map((x) => x.id), b.id, 1)!)}
                      >
                        Mover para baixo (Alt+↓)
                      </button>
                    </>
                  ) : null}
                  <button
                    type="button"
                    disabled={others.length === 0}
                    title={others.length === 0 ? "Crie outro espaço para poder copiar" : undefined}
                    onClick={() => (setCopyFor(b.id), setActionsFor(null))}
                  >
                    Copiar para outro espaço
                  </button>
                  <button type="button" onClick={() => (setAskTrash(b.id), setActionsFor(null))}>
                    Mover para a lixeira
                  </button>
                </div>
              ) : null}
              {askTrash === b.id ? (
                <div className="notebook-confirm" role="alertdialog">
                  <p>{trashNotebookQuestion(b.name, counts.get(b.id) ?? 0)}</p>
                  <button type="button" className="danger-button" disabled={guard.busy} onClick={() => sendToTrash(b.id)}>
                    Mover para a lixeira
                  </button>
                  <button type="button" onClick={() => setAskTrash(null)}>
                    Cancelar
                  </button>
                </div>
              ) : null}
              {copyFor === b.id ? (
                <div className="notebook-copy">
                  <p>Mandar uma cópia (notas, tags e imagens) para:</p>
                  {others.map((w) => (
                    <button key={w.id} type="button" disabled={guard.busy} onClick={() => copyTo(b.id, w.id)}>
                      {w.name}
                    </button>
                  ))}
                  <button type="button" onClick={() => setCopyFor(null)}>
                    Cancelar
                  </button>
                </div>
              ) : null}
            </li>
          ))}
        </ul>
      ) : null}
    </section>
  );
}

/** The events lying in the space's trash (none without a calendar), or null when the calendar cannot tell. */
export async function trashedEventCount(workspaceId: string): Promise<number | null> {
  try {
    const calendars = await invokeCommand<{ workspaceId?: string; calendar?: { id?: string } }[]>("db_list_space_calendars");
    const calendarId = (Array.isArray(calendars) ? calendars : []).find((c) => c.workspaceId === workspaceId)?.calendar?.id;
    if (!calendarId) return 0;
    const events = await invokeCommand<unknown[]>("db_list_trashed_events", { workspaceId, calendarId });
    return Array.isArray(events) ? events.length : null;
  } catch (error) {
    console.warn("Não foi possível contar os eventos da lixeira:", error);
    return null;
  }
}

export function TrashNotebooks({ trashed, reload }: { trashed: TrashedNotebook[]; reload(): void }) {
  const adapter = useDataAdapter();
  const notes = useAppStore((s) => s.notes);
  const [alert, setAlert] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const [events, setEvents] = useState<number | null>(null);
  const busy = useRef(false);
  const trashedNotes = notes.filter((n) => n.isTrashed).length;

  const ask = () => {
    setAsking(true);
    setEvents(null);
    const spaceId = useAppStore.getState().activeWorkspaceId;
    if (spaceId) void trashedEventCount(spaceId).then((n) => useAppStore.getState().activeWorkspaceId === spaceId && setEvents(n));
  };

  const run = async (fallback: string, command: string, args: Record<string, unknown>) => {
    const spaceId = useAppStore.getState().activeWorkspaceId;
    if (!spaceId || busy.current) return;
    busy.current = true;
    setAlert(null);
    try {
      await invokeCommand(command, { workspaceId: spaceId, ...args });
      await reloadNotesAndNotebooks(adapter, spaceId);
      reload();
      setAsking(false);
    } catch (e) {
      console.error(fallback, e);
      setAlert(errorMessageOr(e, fallback));
    } finally {
      busy.current = false;
    }
  };

  return (
    <section className="trash-notebooks">
      {trashed.map((b) => (
        <div key={b.id} className="trash-notebook">
          <div>
            <strong title={b.name}>{b.name}</strong>
            <div>{trashedNotebookLine(b.noteCount)}</div>
          </div>
          <button
            type="button"
            title="Restaurar o caderno com as notas"
            onClick={() => run("Não foi possível restaurar o caderno.", "db_restore_notebook", { notebookId: b.id })}
          >
            Restaurar
          </button>
          <button
            type="button"
            className="danger-button"
            onClick={async () => {
              const yes = await askToConfirm({
                title: "Apagar para sempre",
                text: `Apagar para sempre o caderno "${b.name}" e as notas dele? Não dá para desfazer.`,
                confirmLabel: "Apagar para sempre",
              });
              if (!yes) return;
              void run("Não foi possível apagar o caderno.", "db_delete_notebook_permanent", { notebookId: b.id });
            }}
          >
            Apagar para sempre
          </button>
        </div>
      ))}
      {trashed.length > 0 || notes.some((n) => n.isTrashed) ? (
        asking ? (
          <div className="trash-empty-confirm" role="alertdialog">
            <p>{emptyTrashQuestion(trashedNotes, trashed.length, events)}</p>
            <button type="button" className="danger-button" onClick={() => run("Não foi possível esvaziar a lixeira.", "db_empty_trash", {})}>
              Esvaziar
            </button>
            <button type="button" onClick={() => setAsking(false)}>
              Cancelar
            </button>
          </div>
        ) : (
          <button type="button" onClick={ask}>
            Esvaziar lixeira
          </button>
        )
      ) : null}
      {alert ? <p role="alert">{alert}</p> : null}
    </section>
  );
}

/** Trashed notebooks of the space, read again whenever the number of listed notes changes. */
// One empty list outside the trash: a new one each render would make the
// note column filter its whole list again on every render.
const NO_TRASHED_NOTEBOOKS: TrashedNotebook[] = [];

export function useTrashedNotebooks(enabled: boolean): [TrashedNotebook[], () => void] {
  const spaceId = useAppStore((s) => s.activeWorkspaceId);
  const count = useAppStore((s) => s.notes.length);
  const [list, setList] = useState<TrashedNotebook[]>([]);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    if (!enabled || !spaceId) return;
    let live = true;
    invokeCommand<TrashedNotebook[]>("db_list_trashed_notebooks", { workspaceId: spaceId }).then(
      (answer) => live && setList(Array.isArray(answer) ? answer : []),
      (e) => console.warn("Não foi possível ler os cadernos da lixeira:", e),
    );
    return () => {
      live = false;
    };
  }, [enabled, spaceId, count, tick]);
  return [enabled ? list : NO_TRASHED_NOTEBOOKS, () => setTick((t) => t + 1)];
}

export function NewNotebookFirstDialog() {
  const adapter = useDataAdapter();
  const queue = useNoteSaveQueue();
  const [oldId, setOldId] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [alert, setAlert] = useState<string | null>(null);
  const notebooks = useAppStore((s) => s.notebooks);
  useEffect(() => {
    notebookTrashAction.run = async (id) => {
      await trashNotebook(adapter, queue, id);
    };
    return () => {
      notebookTrashAction.run = null;
    };
  }, [adapter, queue]);
  useAppEvent<{ thenTrash?: string }>(AppEvents.needNewNotebook, (detail) => {
    if (!detail?.thenTrash) return;
    setOldId(detail.thenTrash);
    setName("");
    setAlert(null);
  });
  const dialog = useRef<HTMLFormElement>(null);
  useFocusTrap(dialog, !!oldId, () => setOldId(null));
  if (!oldId) return null;
  const old = notebooks.find((b) => b.id === oldId);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const spaceId = useAppStore.getState().activeWorkspaceId;
    if (!spaceId || !name.trim()) return;
    try {
      const created = await adapter.createNotebook(spaceId, { name: name.trim() });
      await reloadNotesAndNotebooks(adapter, spaceId);
      await trashNotebook(adapter, queue, oldId);
      useAppStore.getState().setActiveNotebookId(created.id);
      setOldId(null);
    } catch (error) {
      setAlert(errorMessageOr(error, "Não foi possível criar o caderno."));
    }
  };
  return (
    <div className="modal-cover">
      <form ref={dialog} role="dialog" aria-modal="true" aria-label="Crie outro caderno" className="modal notes-dialog" onSubmit={submit}>
        <h2>Crie outro caderno</h2>
        <p>
          {old ? `"${old.name}" é o único caderno deste espaço. ` : ""}
          Toda nota fica num caderno, então o espaço precisa de pelo menos um. Crie o novo e o antigo vai para a lixeira.
        </p>
        <input autoFocus placeholder="Nome do novo caderno" maxLength={NAME_MAX} value={name} onChange={(e) => setName(e.target.value)} />
        {alert ? <p role="alert">{alert}</p> : null}
        <div className="button-row">
          <button type="button" onClick={() => setOldId(null)}>
            Cancelar
          </button>
          <button type="submit" className="primary-button" disabled={!name.trim()}>
            Criar e continuar
          </button>
        </div>
      </form>
    </div>
  );
}
