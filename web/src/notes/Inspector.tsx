// The right-hand panel of the notes area: tags, properties, backlinks and history.
import { Bot, History, User, X } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { errorMessageOr } from "../bridge/errors";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { useDataAdapter, useNoteSaveQueue } from "../data/DataProvider";
import { restoreVersion, saveNoteMetadata } from "../data/noteChanges";
import type { Version } from "../model/types";
import { BlockEditor } from "../editor/BlockEditor";
import { useAppStore } from "../store/appStore";
import { NoteEventsSection } from "./NoteEventsSection";
import { openNoteSaveFailed } from "./noteDrafts";
import { PanelResizer, usePanelWidth } from "./PanelResizer";

const LABELS: Record<string, string> = {
  "Criação inicial": "Criação da nota",
  "Salvamento manual": "Antes de uma restauração",
  "Troca de nota": "Ao sair da nota",
  "Cooldown de inatividade": "Pausa na edição",
  "Checkpoint periódico": "Durante a edição",
};

export function versionLabel(summary: string | null | undefined): string | null {
  if (!summary) return null;
  return LABELS[summary] ?? summary;
}

export function versionDate(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return "";
  const day = d.toLocaleDateString("pt-BR", { day: "2-digit", month: "short" });
  const time = d.toLocaleTimeString("pt-BR", { hour: "2-digit", minute: "2-digit", hour12: false });
  return `${day} às ${time}`;
}

interface Property {
  id?: string;
  key: string;
  type: string;
  value: string;
}

interface Backlink {
  sourceNoteId: string;
  sourceNoteTitle: string;
}

const asProperties = (v: unknown[]): Property[] => v.filter((p): p is Property => !!p && typeof (p as Property).key === "string");
const asBacklinks = (v: unknown[]): Backlink[] => v.filter((b): b is Backlink => !!b && typeof (b as Backlink).sourceNoteId === "string");

/** The tag list after adding `input`, or null when nothing is to be saved. */
export function tagsWith(tags: string[], input: string): string[] | null {
  const tag = input.trim().replace(/^#/, "");
  if (!tag) return null;
  if (tags.some((t) => t.toLowerCase() === tag.toLowerCase())) return null;
  return [...tags, tag];
}

export function ContextInspector() {
  const adapter = useDataAdapter();
  const queue = useNoteSaveQueue();
  const note = useAppStore((s) => (s.activeNote && s.activeNote.id === s.activeNoteId ? s.activeNote : null));
  const spaceId = useAppStore((s) => s.activeWorkspaceId);
  const versions = useAppStore((s) => s.versions);
  const preview = useAppStore((s) => s.previewVersion);
  const panel = usePanelWidth("norvo.layout.inspectorWidth", 320, 260, 560);
  const [tab, setTab] = useState<"props" | "links" | "history">("props");
  const [tagInput, setTagInput] = useState("");
  const [form, setForm] = useState<{ key: string; value: string } | null>(null);
  const [saving, setSaving] = useState(false);
  const [opening, setOpening] = useState<string | null>(null);
  const [historyError, setHistoryError] = useState<string | null>(null);
  const savingRef = useRef(false);
  const noteId = note?.id;
  const currentVersion = note?.currentVersion;

  useEffect(() => {
    if (tab !== "history" || !noteId || !spaceId) return;
    adapter.getNoteHistory(spaceId, noteId).then(
      (list) => useAppStore.getState().activeNoteId === noteId && useAppStore.getState().setVersions(list),
      (e) => console.error("Erro ao carregar histórico:", e),
    );
  }, [tab, noteId, spaceId, currentVersion, adapter]);

  if (!note || !spaceId) return null;
  const properties = asProperties(note.properties);
  const backlinks = asBacklinks(note.backlinks);

  const save = async (changes: { tags?: string[]; properties?: Property[] }): Promise<boolean> => {
    if (savingRef.current) return false;
    savingRef.current = true;
    setSaving(true);
    // Tags saved do not save the typing a failed save left: the header keeps saying so.
    const unsaved = openNoteSaveFailed(note.id) ? { status: useAppStore.getState().saveStatus, error: useAppStore.getState().saveError } : null;
    try {
      const answer = await saveNoteMetadata(adapter, queue, spaceId, note, {
        tags: changes.tags ?? note.tags,
        properties: changes.properties ?? note.properties,
      });
      if (!answer) {
        console.error("Erro ao persistir metadados no ContextInspector:", useAppStore.getState().saveError);
        return false;
      }
      if (changes.properties) useAppStore.getState().updateActiveNoteProperties(changes.properties);
      if (unsaved && openNoteSaveFailed(note.id)) {
        useAppStore.getState().setSaveStatus(unsaved.status);
        useAppStore.getState().setSaveError(unsaved.error);
      }
      return true;
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const addTag = (e: FormEvent) => {
    e.preventDefault();
    if (!tagInput.trim().replace(/^#/, "")) return;
    const next = tagsWith(note.tags, tagInput);
    if (!next) {
      setTagInput("");
      return;
    }
    void save({ tags: next }).then(() => setTagInput(""));
  };

  const addProperty = (e: FormEvent) => {
    e.preventDefault();
    if (!form) return;
    const key = form.key.trim();
    const value = form.value.trim();
    if (!key || !value) return;
    if (properties.some((p) => p.key.toLowerCase() === key.toLowerCase())) return;
    void save({ properties: [...properties, { key, type: "text", value }] }).then((ok) => ok && setForm(null));
  };

  const open = async (versionId: string) => {
    if (opening) return;
    setOpening(versionId);
    sendAppEvent(AppEvents.flushSave);
    setHistoryError(null);
    try {
      await queue.flushAll();
      const version = await adapter.getNoteVersion(spaceId, note.id, versionId);
      if (useAppStore.getState().activeNoteId === note.id) useAppStore.getState().setPreviewVersion(version);
    } catch (e) {
      console.error("Erro ao abrir versão:", e);
      setHistoryError(errorMessageOr(e, "Não foi possível abrir esta versão."));
    } finally {
      setOpening(null);
    }
  };

  return (
    <div className="inspector" style={{ width: panel.width }}>
      <PanelResizer label="Largura do painel lateral" panel={panel} side="left" />
      <header className="inspector-header">
        <h2>Inspetor da Nota</h2>
        <button type="button" className="icon-only" title="Fechar Painel (Ctrl+I)" aria-label="Fechar Painel" onClick={() => useAppStore.getState().toggleContextDrawer()}>
          <X aria-hidden size={16} />
        </button>
      </header>
      <div role="tablist" className="inspector-tabs">
        {(
          [
            ["props", "Dados"],
            ["links", `Links (${backlinks.length})`],
            ["history", "Histórico"],
          ] as const
        ).map(([key, label]) => (
          <button key={key} type="button" role="tab" aria-selected={tab === key} onClick={() => setTab(key)}>
            {label}
          </button>
        ))}
      </div>
      {tab === "props" ? (
        <div className="inspector-props">
          <h3>Tags</h3>
          <div className="inspector-tags">
            {note.tags.map((t) => (
              <span key={t} className="tag-chip">
                #{t}
                <button type="button" aria-label={`Remover #${t}`} disabled={saving} onClick={() => void save({ tags: note.tags.filter((x) => x !== t) })}>
                  ✕
                </button>
              </span>
            ))}
          </div>
          <form onSubmit={addTag}>
            <input placeholder="Nova tag..." value={tagInput} disabled={saving} onChange={(e) => setTagInput(e.target.value)} />
            <button type="submit" aria-label="Adicionar tag" disabled={saving || !tagInput.trim()}>
              +
            </button>
          </form>
          <h3>Metadados Estruturados</h3>
          <dl>
            {properties.map((p) => (
              <div key={p.id ?? p.key}>
                <dt>{p.key}:</dt>
                <dd>{p.value}</dd>
              </div>
            ))}
          </dl>
          <button type="button" onClick={() => setForm(form ? null : { key: "", value: "" })}>
            Adicionar
          </button>
          {form ? (
            <form onSubmit={addProperty}>
              <input placeholder="Chave (ex: Nível de Perigo)" value={form.key} onChange={(e) => setForm({ ...form, key: e.target.value })} />
              <input placeholder="Valor (ex: Alto)" value={form.value} onChange={(e) => setForm({ ...form, value: e.target.value })} />
              <button type="button" onClick={() => setForm(null)}>
                Cancelar
              </button>
              <button type="submit" disabled={saving || !form.key.trim() || !form.value.trim()}>
                Salvar
              </button>
            </form>
          ) : null}
        </div>
      ) : null}
      {tab === "links" ? (
        <div className="inspector-links">
          <NoteEventsSection workspaceId={spaceId} noteId={note.id} />
          <h3>Backlinks (Notas que mencionam esta)</h3>
          {backlinks.length === 0 ? (
            <p>Nenhuma outra nota menciona esta através de [[Links]].</p>
          ) : (
            <ul>
              {backlinks.map((b) => (
                <li key={b.sourceNoteId}>
                  <button type="button" onClick={() => useAppStore.getState().setActiveNoteId(b.sourceNoteId)}>
                    {b.sourceNoteTitle}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      ) : null}
      {tab === "history" ? (
        <div className="inspector-history">
          <h3>Linha do Tempo de Alterações</h3>
          {historyError ? <p role="alert">{historyError}</p> : null}
          <ol>
            {versions.map((v) => {
              const label = versionLabel(v.changeSummary);
              const viewing = preview?.id === v.id;
              return (
                <li key={v.id} className={viewing ? "is-previewed" : ""}>
                  <div>
                    {v.authorType === "AGENT" ? <Bot aria-hidden size={14} /> : <User aria-hidden size={14} />}{" "}
                    {v.authorType === "AGENT" ? "Agente" : v.authorName || "Usuário"}
                  </div>
                  <div>
                    v{v.versionNumber} • {versionDate(v.createdAt)}
                  </div>
                  {label ? <div className="version-label">{label}</div> : null}
                  {viewing ? (
                    <span className="version-viewing">Em visualização</span>
                  ) : (
                    <button type="button" aria-label={`Visualizar versão ${v.versionNumber}`} disabled={opening !== null} onClick={() => void open(v.id)}>
                      {opening === v.id ? "Abrindo..." : "Visualizar"}
                    </button>
                  )}
                </li>
              );
            })}
          </ol>
        </div>
      ) : null}
    </div>
  );
}

export function VersionPreview({ version }: { version: Version }) {
  const adapter = useDataAdapter();
  const queue = useNoteSaveQueue();
  const note = useAppStore((s) => s.activeNote);
  const spaceId = useAppStore((s) => s.activeWorkspaceId);
  const [restoring, setRestoring] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const restoringRef = useRef(false);
  restoringRef.current = restoring;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || restoringRef.current) return;
      useAppStore.getState().setPreviewVersion(null);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  if (!note || !spaceId) return null;
  const label = versionLabel(version.changeSummary);
  const trashed = note.isTrashed;
  const restore = async () => {
    setRestoring(true);
    setError(null);
    try {
      await restoreVersion(adapter, queue, spaceId, note, version.id);
    } catch (e) {
      console.error("Erro ao restaurar versão:", e);
      setError(errorMessageOr(e, "Não foi possível restaurar esta versão."));
    } finally {
      setRestoring(false);
    }
  };
  return (
    <article className="version-preview">
      <div role="region" aria-label="Visualização de versão" className="version-preview-bar">
        <History aria-hidden size={16} />
        <span>
          Visualizando a <strong>versão {version.versionNumber}</strong> · {versionDate(version.createdAt)}
          {label ? ` · ${label}` : ""} · somente leitura
        </span>
        <span className="version-preview-actions">
          <button
            type="button"
            className="primary-button"
            disabled={restoring || trashed}
            title={trashed ? "Restaure a nota da Lixeira para usar esta versão." : "O conteúdo atual continua guardado no histórico."}
            onClick={() => void restore()}
          >
            {restoring ? "Restaurando..." : "Restaurar esta versão"}
          </button>
          <button type="button" title="Voltar à versão atual (Esc)" disabled={restoring} onClick={() => useAppStore.getState().setPreviewVersion(null)}>
            Voltar à versão atual
          </button>
        </span>
      </div>
      {error ? <p role="alert">{error}</p> : null}
      <h1 className="version-preview-title">{version.titleSnapshot || note.title}</h1>
      <div aria-label={`Conteúdo da versão ${version.versionNumber}`}>
        <BlockEditor variant="preview" blocks={version.blocks} contentKey={`version:${version.id}`} editable={false} showToolbar={false} />
      </div>
    </article>
  );
}
