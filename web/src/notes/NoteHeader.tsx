// Above the open note: where it lives, who sees it, its save state and its actions.
import { AlertTriangle, Cloud, Download, Eye, Lock, PanelRight, Star, Trash2, Users } from "lucide-react";
import { useEffect, useState } from "react";
import { withNewBlockIds } from "../blocks/convert";
import { noteToMarkdown, noteToPlainText, type NoteProperty } from "../blocks/markdown";
import { errorMessageOr, saveStateOf } from "../bridge/errors";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { useDataAdapter, useNoteSaveQueue } from "../data/DataProvider";
import { saveTextFile } from "../export/textFile";
import type { Note, Visibility } from "../model/types";
import { isViewer } from "../model/spaceRights";
import { useAppStore } from "../store/appStore";
import { moveNoteToNotebook } from "./listActions";
import { NotebookMenu } from "./NotebookMenu";
import { allowsNewNotes } from "./NoteList";
import { UNTITLED } from "./noteActions";
import { openNoteContent } from "./noteDrafts";
import { askToConfirm } from "../lib/confirm";

/** Sent to the editor screen: forget edits not yet saved (the stored content is about to replace them). */
export const DISCARD_EDITS_EVENT = "norvo:discard_pending_edits";

export const visibilityChoices = [
  { value: "PRIVATE", label: "Particular", hint: "Só você vê esta nota.", Icon: Lock },
  { value: "VISIBLE", label: "Visível", hint: "Os membros do espaço leem; só você edita.", Icon: Eye },
  { value: "EDITABLE", label: "Editável", hint: "Todos do espaço leem e editam.", Icon: Users },
] as const;

export function conflictCopyTitle(title: string): string {
  const base = title.trim() || UNTITLED;
  return Array.from(`${base} (cópia de conflito)`).slice(0, 255).join("");
}

type Banner = { kind: "saved" | "error"; text: string } | null;

export function NoteHeader({ note }: { note: Note }) {
  const adapter = useDataAdapter();
  const queue = useNoteSaveQueue();
  const notebooks = useAppStore((s) => s.notebooks);
  const space = useAppStore((s) => s.workspaces.find((w) => w.id === s.activeWorkspaceId));
  const spaceId = useAppStore((s) => s.activeWorkspaceId);
  const saveStatus = useAppStore((s) => s.saveStatus);
  const saveError = useAppStore((s) => s.saveError);
  const drawerOpen = useAppStore((s) => s.isContextDrawerOpen);
  const [banner, setBanner] = useState<Banner>(null);
  const [moveOpen, setMoveOpen] = useState(false);
  const [exportOpen, setExportOpen] = useState(false);
  const [visBusy, setVisBusy] = useState(false);
  const [conflictBusy, setConflictBusy] = useState(false);

  useEffect(() => setBanner(null), [note.id]);
  useEffect(() => {
    if (banner?.kind !== "saved") return;
    const t = setTimeout(() => setBanner(null), 8000);
    return () => clearTimeout(t);
  }, [banner]);

  const viewer = isViewer(space);
  const readOnly = viewer || note.canEdit === false;
  const notebook = notebooks.find((b) => b.id === note.notebookId);
  const notebookAllows = notebook?.canCreateNotes !== false;
  const canMove = !note.isTrashed && notebookAllows && !viewer;
  const placeName = notebook ? notebook.name : note.isTrashed ? "Lixeira" : "Sem caderno";
  const vis = visibilityChoices.find((c) => c.value === (note.visibility || "PRIVATE")) ?? visibilityChoices[0];

  const failSaveState = (error: unknown, fallback: string) => {
    const state = saveStateOf(error, fallback);
    useAppStore.getState().setSaveStatus(state.status === "conflict" ? "error" : state.status);
    useAppStore.getState().setSaveError(state.error);
  };

  const saveAsCopy = async () => {
    if (!spaceId) return;
    setConflictBusy(true);
    try {
      const open = useAppStore.getState().activeNote ?? note;
      const shown = openNoteContent();
      const content = shown && shown.noteId === note.id ? shown : { title: open.title, blocks: open.blocks };
      window.dispatchEvent(new CustomEvent(DISCARD_EDITS_EVENT));
      const created = await adapter.createNote(spaceId, {
        title: conflictCopyTitle(content.title),
        notebookId: open.notebookId ?? null,
        blocks: withNewBlockIds(content.blocks),
      });
      const list = await adapter.getNotes(spaceId, { isTrashed: useAppStore.getState().activeSection === "trash" });
      if (useAppStore.getState().activeWorkspaceId === spaceId) {
        useAppStore.getState().setNotes(list);
        useAppStore.getState().setActiveNoteId(created.id);
      }
    } catch (e) {
      console.error("Erro ao salvar cópia de conflito:", e);
      failSaveState(e, "Não foi possível salvar a cópia de conflito.");
    } finally {
      setConflictBusy(false);
    }
  };

  const reload = async () => {
    if (!spaceId) return;
    const yes = await askToConfirm({
      title: "Descartar alterações",
      text: "Descartar as alterações não salvas desta nota e recarregar o conteúdo gravado?",
      confirmLabel: "Descartar",
    });
    if (!yes) return;
    setConflictBusy(true);
    window.dispatchEvent(new CustomEvent(DISCARD_EDITS_EVENT));
    try {
      await queue.flushAll();
      const fresh = await adapter.getNote(spaceId, note.id);
      useAppStore.getState().replaceActiveNoteContent(fresh);
    } catch (e) {
      console.error("Erro ao recarregar nota:", e);
      failSaveState(e, "Não foi possível recarregar a nota.");
    } finally {
      setConflictBusy(false);
    }
  };

  const doExport = async (extension: "md" | "txt") => {
    setExportOpen(false);
    sendAppEvent(AppEvents.flushSave);
    const open = useAppStore.getState().activeNote ?? note;
    const shown = openNoteContent();
    const blocks = shown && shown.noteId === note.id ? shown.blocks : open.blocks;
    const title = (shown && shown.noteId === note.id ? shown.title : open.title) || note.title || "Nota";
    const resolveNoteTitle = (id: string) => useAppStore.getState().notes.find((n) => n.id === id)?.title;
    const text =
      extension === "md"
        ? noteToMarkdown({ title, tags: open.tags, properties: open.properties as NoteProperty[], blocks, resolveNoteTitle })
        : noteToPlainText(title, blocks, resolveNoteTitle);
    setBanner(null);
    try {
      const saved = await saveTextFile({
        filename: title,
        content: text,
        mimeType: extension === "md" ? "text/markdown" : "text/plain",
        extension,
      });
      if (saved.status === "saved") setBanner({ kind: "saved", text: `Nota exportada para ${saved.path}` });
    } catch (e) {
      console.error("Erro ao exportar nota:", e);
      setBanner({ kind: "error", text: errorMessageOr(e, "Não foi possível exportar a nota.") });
    }
  };

  const changeVisibility = async (value: Visibility) => {
    if (!spaceId || !adapter.setNoteVisibility) return;
    setVisBusy(true);
    try {
      await queue.flushAll();
      const summary = await adapter.setNoteVisibility(spaceId, note.id, value);
      useAppStore.getState().updateActiveNoteMetadata(summary);
    } catch (e) {
      setBanner({ kind: "error", text: errorMessageOr(e, "Não foi possível mudar quem vê a nota.") });
    } finally {
      setVisBusy(false);
    }
  };

  const restore = async () => {
    if (!spaceId) return;
    window.dispatchEvent(new CustomEvent(DISCARD_EDITS_EVENT));
    try {
      const summary = await adapter.restoreNote(spaceId, note.id);
      const store = useAppStore.getState();
      store.updateActiveNoteMetadata(summary);
      if (store.activeSection === "trash") {
        store.setNotes(store.notes.filter((n) => n.id !== note.id));
        store.setActiveNoteId(null);
      } else {
        store.setActiveNote(await adapter.getNote(spaceId, note.id));
      }
    } catch (e) {
      console.error("Erro ao restaurar nota:", e);
    }
  };

  const deleteForever = async () => {
    const yes = await askToConfirm({ title: "Excluir permanentemente", text: `Deseja realmente excluir permanentemente "${note.title}"? Esta ação não pode ser desfeita.`, confirmLabel: "Excluir permanentemente" });
    if (!yes) return;
    const sid = note.workspaceId || spaceId;
    if (!sid) return;
    window.dispatchEvent(new CustomEvent(DISCARD_EDITS_EVENT));
    try {
      await adapter.deleteNotePermanent(sid, note.id);
    } catch (e) {
      console.error("Erro ao excluir nota definitivamente:", e);
      window.alert(`Erro ao excluir nota definitivamente: ${errorMessageOr(e, "Falha na comunicação com a camada de persistência")}`);
      return;
    }
    const store = useAppStore.getState();
    store.setNotes(store.notes.filter((n) => n.id !== note.id));
    store.setActiveNoteId(null);
    adapter.getNotes(sid, { isTrashed: true }).then(
      (list) => useAppStore.getState().activeSection === "trash" && useAppStore.getState().setNotes(list),
      () => {},
    );
  };

  return (
    <>
      {!note.isTrashed && viewer ? (
        <p className="note-banner note-banner-readonly" role="status">
          Você só pode ler este espaço: quem administra deu a você o papel de Leitor.
        </p>
      ) : !note.isTrashed && note.canEdit === false ? (
        <p className="note-banner note-banner-readonly" role="status">
          Esta nota está só para ler: o dono do caderno liberou para ver, não para editar.
        </p>
      ) : null}
      {note.isTrashed ? (
        <div className="note-banner note-banner-trash">
          <span>
            Esta nota está na <strong>Lixeira</strong>. Restaure-a para editá-la.
          </span>
          <button type="button" onClick={() => void restore()}>
            Restaurar
          </button>
          <button type="button" className="danger-button" onClick={() => void deleteForever()}>
            Excluir definitivamente
          </button>
        </div>
      ) : null}
      <header className="note-header">
        <div className="note-path">
          <span className="note-path-space" title={space?.name || "Workspace"}>
            {space?.name || "Workspace"}
          </span>
          <span className="note-path-sep">/</span>
          {canMove ? (
            <span className="note-move">
              <button type="button" className="note-path-notebook" title={`Mover nota para outro caderno (${placeName})`} onClick={() => setMoveOpen(!moveOpen)}>
                {placeName}
              </button>
              {moveOpen ? (
                <NotebookMenu
                  label="Mover nota para caderno"
                  notebooks={allowsNewNotes(notebooks)}
                  currentId={note.notebookId}
                  onPick={(id) => {
                    setMoveOpen(false);
                    moveNoteToNotebook(adapter, queue, note.id, id).catch((e) => {
                      console.error("Erro ao mover nota de caderno:", e);
                      setBanner({ kind: "error", text: errorMessageOr(e, "Não foi possível mover a nota.") });
                    });
                  }}
                  onClose={() => setMoveOpen(false)}
                />
              ) : null}
            </span>
          ) : (
            <span className="note-path-notebook" title={placeName}>
              {placeName}
            </span>
          )}
        </div>
        <div className="note-header-actions">
          {!note.isTrashed && !viewer && note.canChangeVisibility ? (
            <label className="note-visibility" title={vis.hint}>
              <vis.Icon aria-hidden size={14} />
              <select
                aria-label="Quem vê esta nota"
                value={vis.value}
                disabled={visBusy}
                onChange={(e) => void changeVisibility(e.target.value as Visibility)}
              >
                {visibilityChoices.map((c) => (
                  <option key={c.value} value={c.value}>
                    {c.label}
                  </option>
                ))}
              </select>
            </label>
          ) : null}
          <SaveState
            status={saveStatus}
            message={saveError?.message ?? null}
            busy={conflictBusy}
            onCopy={() => void saveAsCopy()}
            onReload={() => void reload()}
          />
          <span className="note-header-sep" />
          <span className="note-export" onMouseLeave={() => setExportOpen(false)}>
            <button type="button" title="Salvar como / Exportar nota" disabled={note.isTrashed} onClick={() => setExportOpen(!exportOpen)}>
              <Download aria-hidden size={14} /> Exportar
            </button>
            {exportOpen ? (
              <div role="menu" aria-label="Salvar como arquivo" className="popover">
                <div className="menu-header">Salvar como arquivo</div>
                <button type="button" role="menuitem" onClick={() => void doExport("md")}>
                  Markdown (.md)<small>Compatível com Obsidian, wikilinks</small>
                </button>
                <button type="button" role="menuitem" onClick={() => void doExport("txt")}>
                  Texto puro (.txt)<small>Leitura limpa e universal</small>
                </button>
              </div>
            ) : null}
          </span>
          <button
            type="button"
            className="icon-only"
            title={note.isFavorite ? "Remover dos Favoritos" : "Adicionar aos Favoritos"}
            aria-label={note.isFavorite ? "Remover dos Favoritos" : "Adicionar aos Favoritos"}
            disabled={note.isTrashed || readOnly}
            onClick={() => sendAppEvent(AppEvents.toggleFavorite)}
          >
            <Star aria-hidden size={14} fill={note.isFavorite ? "currentColor" : "none"} />
          </button>
          {!note.isTrashed && notebookAllows && !viewer ? (
            <button type="button" className="icon-only" title="Mover para Lixeira" aria-label="Mover para Lixeira" onClick={() => sendAppEvent(AppEvents.trashNote, note.id)}>
              <Trash2 aria-hidden size={14} />
            </button>
          ) : null}
          <button
            type="button"
            className={`icon-only ${drawerOpen ? "is-on" : ""}`}
            title="Painel de Propriedades e Backlinks (Ctrl+I)"
            aria-label="Painel de Propriedades e Backlinks"
            aria-pressed={drawerOpen}
            onClick={() => useAppStore.getState().toggleContextDrawer()}
          >
            <PanelRight aria-hidden size={14} />
          </button>
        </div>
      </header>
      {banner ? (
        <div className={`note-banner note-banner-${banner.kind}`} role={banner.kind === "error" ? "alert" : "status"}>
          {banner.text}
          <button type="button" aria-label="Fechar aviso de exportação" onClick={() => setBanner(null)}>
            ✕
          </button>
        </div>
      ) : null}
    </>
  );
}

function SaveState(p: { status: string; message: string | null; busy: boolean; onCopy(): void; onReload(): void }) {
  if (p.status === "saving")
    return (
      <span className="save-state">
        <span className="save-dot is-pulsing" /> Salvando...
      </span>
    );
  if (p.status === "offline")
    return (
      <span className="save-state">
        <Cloud aria-hidden size={14} /> Offline
      </span>
    );
  if (p.status === "conflict")
    return (
      <span className="save-state save-state-conflict">
        <span title={p.message || "Conflito de concorrência: a nota foi alterada externamente."}>
          <AlertTriangle aria-hidden size={14} /> Conflito de versão
        </span>
        <button type="button" disabled={p.busy} title="Grava o conteúdo atual do editor como uma nova nota, sem alterar a nota original." onClick={p.onCopy}>
          Salvar como cópia
        </button>
        <button type="button" disabled={p.busy} title="Descarta as alterações não salvas e recarrega o conteúdo gravado." onClick={p.onReload}>
          Recarregar
        </button>
      </span>
    );
  if (p.status === "error")
    return (
      <span className="save-state save-state-error">
        <span title={p.message || "Falha na persistência da nota."}>
          <AlertTriangle aria-hidden size={14} /> Erro ao salvar
        </span>
        <button type="button" title="Envia de novo o título e o texto desta nota." onClick={() => sendAppEvent(AppEvents.flushSave)}>
          Tentar de novo
        </button>
      </span>
    );
  return (
    <span className="save-state">
      <span className="save-dot" /> Salvo
    </span>
  );
}
