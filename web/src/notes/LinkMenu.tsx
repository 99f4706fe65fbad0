// The "[[" menu of the open note: link to a note, or create it.
import type { Editor } from "@tiptap/core";
import { useEffect, useRef, useState } from "react";
import { errorMessageOr } from "../bridge/errors";
import { useDataAdapter } from "../data/DataProvider";
import type { NoteMetadata } from "../model/types";
import { useAppStore } from "../store/appStore";
import { watchOpenNoteEditor } from "../editor/images";
import { linkGuard } from "./linkActions";
import { reloadNotesAndNotebooks } from "./listActions";

const OPEN_LINK = /\[\[([^[\]\n]*)$/;
const collator = new Intl.Collator("pt-BR");

export function linkCandidates(notes: NoteMetadata[], openId: string | null, query: string): NoteMetadata[] {
  const q = query.trim().toLowerCase();
  return notes
    .filter((n) => !n.isTrashed && n.id !== openId && n.title.toLowerCase().includes(q))
    .sort((a, b) => {
      const sa = a.title.toLowerCase().startsWith(q) ? 0 : 1;
      const sb = b.title.toLowerCase().startsWith(q) ? 0 : 1;
      return sa - sb || collator.compare(a.title, b.title);
    })
    .slice(0, 8);
}

export function offersCreate(notes: NoteMetadata[], query: string): boolean {
  const q = query.trim().toLowerCase();
  return q !== "" && !notes.some((n) => !n.isTrashed && n.title.trim().toLowerCase() === q);
}

interface MenuState {
  query: string;
  from: number;
  to: number;
}

export function LinkMenu({ onError }: { onError(text: string): void }) {
  const adapter = useDataAdapter();
  const notes = useAppStore((s) => s.notes);
  const openId = useAppStore((s) => s.activeNoteId);
  const [editor, setEditor] = useState<Editor | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [highlight, setHighlight] = useState(0);
  const dismissed = useRef<number | null>(null);
  const live = useRef({ menu, highlight, entries: 0 });

  useEffect(() => watchOpenNoteEditor(setEditor), []);

  useEffect(() => {
    if (!editor) return;
    const read = () => {
      const { selection } = editor.state;
      if (!selection.empty) {
        dismissed.current = null;
        setMenu(null);
        return;
      }
      const $from = selection.$from;
      const before = $from.parent.textBetween(0, $from.parentOffset, undefined, "\ufffc");
      const match = OPEN_LINK.exec(before);
      if (!match) {
        dismissed.current = null;
        setMenu(null);
        return;
      }
      const from = $from.pos - (before.length - match.index);
      if (from === dismissed.current) {
        setMenu(null);
        return;
      }
      if (live.current.menu?.query !== match[1]) setHighlight(0);
      setMenu({ query: match[1], from, to: $from.pos });
    };
    editor.on("selectionUpdate", read);
    editor.on("update", read);
    return () => {
      editor.off("selectionUpdate", read);
      editor.off("update", read);
    };
  }, [editor]);

  const candidates = menu ? linkCandidates(notes, openId, menu.query) : [];
  const create = menu ? offersCreate(notes, menu.query) : false;
  const entries = candidates.length + (create ? 1 : 0);
  live.current = { menu, highlight, entries };

  const linkTo = (target: { id: string; title: string }, range: MenuState) => {
    if (!editor || editor.isDestroyed) return;
    const node = editor.schema.nodes.internalLink.create({ noteId: target.id, title: target.title, displayText: target.title });
    editor.view.dispatch(editor.state.tr.replaceWith(range.from, range.to, node));
    editor.commands.focus();
  };

  const pick = async (index: number) => {
    const current = live.current.menu;
    if (!current || !editor) return;
    if (index < candidates.length) {
      linkTo(candidates[index], current);
      setMenu(null);
      return;
    }
    if (linkGuard.busy) return;
    linkGuard.busy = true;
    setMenu(null);
    const store = useAppStore.getState();
    const spaceId = store.activeWorkspaceId;
    const open = store.activeNote;
    try {
      if (!spaceId || !open) return;
      const created = await adapter.createNote(spaceId, { title: current.query.trim(), notebookId: open.notebookId ?? null });
      await reloadNotesAndNotebooks(adapter, spaceId);
      if (!editor.isDestroyed && editor.state.doc.textBetween(current.from, Math.min(current.from + 2, editor.state.doc.content.size)) === "[[") {
        const end = Math.min(current.to, editor.state.doc.content.size);
        linkTo({ id: created.id, title: created.title }, { ...current, to: end });
      }
    } catch (e) {
      console.error("Erro ao criar nota do link:", e);
      onError(errorMessageOr(e, "Não foi possível criar a nota."));
    } finally {
      linkGuard.busy = false;
    }
  };
  const pickRef = useRef(pick);
  pickRef.current = pick;

  useEffect(() => {
    const host = editor?.view.dom.parentElement;
    if (!host) return;
    const onKey = (e: KeyboardEvent) => {
      const { menu: open, highlight: at, entries: count } = live.current;
      if (!open) return;
      if (e.key === "Escape") {
        dismissed.current = open.from;
        setMenu(null);
      } else if (count === 0) return;
      else if (e.key === "ArrowDown") setHighlight((at + 1) % count);
      else if (e.key === "ArrowUp") setHighlight((at - 1 + count) % count);
      else if (e.key === "Enter" || e.key === "Tab") void pickRef.current(at);
      else return;
      e.preventDefault();
      e.stopPropagation();
    };
    host.addEventListener("keydown", onKey, true);
    return () => host.removeEventListener("keydown", onKey, true);
  }, [editor]);

  if (!menu || !editor || editor.isDestroyed) return null;
  let style: React.CSSProperties;
  try {
    const c = editor.view.coordsAtPos(menu.to);
    const left = Math.max(8, Math.min(c.left, window.innerWidth - 336));
    const below = c.bottom + 6;
    const top = below + 240 > window.innerHeight ? Math.max(8, c.top - 246) : below;
    style = { position: "fixed", left, top };
  } catch {
    style = { position: "absolute", top: 8, left: "50%", transform: "translateX(-50%)" };
  }
  return (
    <div role="listbox" aria-label="Notas para ligar" className="link-menu popover" style={style}>
      {candidates.map((n, i) => (
        <button
          key={n.id}
          type="button"
          role="option"
          aria-selected={i === highlight}
          className={i === highlight ? "is-highlighted" : ""}
          onMouseEnter={() => setHighlight(i)}
          onMouseDown={(e) => (e.preventDefault(), void pick(i))}
        >
          {n.title}
        </button>
      ))}
      {create ? (
        <button
          type="button"
          role="option"
          aria-selected={highlight === candidates.length}
          className={highlight === candidates.length ? "is-highlighted" : ""}
          onMouseEnter={() => setHighlight(candidates.length)}
          onMouseDown={(e) => (e.preventDefault(), void pick(candidates.length))}
        >
          + Criar “{menu.query.trim()}”
        </button>
      ) : null}
    </div>
  );
}
