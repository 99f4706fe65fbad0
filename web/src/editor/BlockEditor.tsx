import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Editor, type EditorOptions } from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";
import { EditorState } from "@tiptap/pm/state";
import { EditorContent } from "@tiptap/react";
import { blocksToEditorDoc } from "../blocks/convert";
import { findNoteByTitle, noteTitleResolver } from "../blocks/resolver";
import type { Block } from "../model/types";
import { useAppStore } from "../store/appStore";
import { PENDING_LINK_REFRESH, type PendingLinkItem } from "./behaviours";
import { noteEditorExtensions, previewExtensions } from "./extensions";
import { Toolbar } from "./Toolbar";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { isNoteImageFile, setOpenNoteEditor } from "./images";
import { prepareDocBlocks } from "./storedBlocks";

interface Props {
  /** "note": the open note's editor; "preview": a read-only version. Fixed for the component's life. */
  variant?: "note" | "preview";
  blocks: Block[];
  /** Changes whenever the document is replaced from outside the editor. */
  contentKey: string;
  editable: boolean;
  showToolbar: boolean;
  /** Told of every change of the document; converting it to blocks is left to the caller, once per save. */
  onChange?: (doc: PMNode) => void;
  onOpenLink?: (item: PendingLinkItem, editor: Editor) => void;
  onOpenNote?: (noteId: string) => void;
}

// Link decorations are computed again after notes were created, renamed or
// trashed; a pause first, so typing a title does not redo them per key.
const LINK_REFRESH_DELAY_MS = 300;

/** Puts a document into the editor as a fresh state: no change event, and no undo back into the previous content. */
export function loadDocument(editor: Editor, blocks: Block[]): void {
  const doc = editor.schema.nodeFromJSON(blocksToEditorDoc(blocks, noteTitleResolver()));
  editor.view.updateState(EditorState.create({ doc, plugins: editor.state.plugins }));
  // A step-less transaction lets the toolbar and the link menu read the new state.
  editor.view.dispatch(editor.state.tr.setMeta("addToHistory", false));
}

interface Handlers {
  onChange?: Props["onChange"];
  onOpenLink?: Props["onOpenLink"];
  onOpenNote?: Props["onOpenNote"];
}

/** An editor and the handlers of the component holding it now, which its fixed options call. */
interface HeldEditor {
  editor: Editor;
  handlers: { current: Handlers } | null;
}

// The note editor a note screen gave back when it went, handed to the next
// one: building the editor (its schema, extensions and plugins) was most of
// the time of going from one note to another. It holds an empty document
// and is in no page while it waits.
let spareNoteEditor: HeldEditor | null = null;

function noteEditorOptions(held: { current: HeldEditor | null }, variant: "note" | "preview", editable: boolean): Partial<EditorOptions> {
  const handlers = () => held.current?.handlers?.current ?? {};
  return {
    extensions:
      variant === "note"
        ? noteEditorExtensions({
            findNoteByTitle,
            onOpenLink: (item) => held.current && handlers().onOpenLink?.(item, held.current.editor),
            onOpenNote: (noteId) => handlers().onOpenNote?.(noteId),
          })
        : previewExtensions(),
    editable,
    editorProps: {
      handlePaste: (_view, event) => {
        const files = Array.from(event.clipboardData?.files ?? []).filter(isNoteImageFile);
        if (!files.length) return false;
        sendAppEvent(AppEvents.insertImages, { files });
        return true;
      },
      // Dropped files belong to the window's drop handling (pictures and imports).
      handleDrop: (_view, event) => ((event as DragEvent).dataTransfer?.files?.length ? true : false),
    },
    // The document goes in once the editor stands (below): given here, it would be drawn twice.
    content: { type: "doc", content: [{ type: "paragraph" }] },
    onUpdate: ({ editor: e }) => handlers().onChange?.(e.state.doc),
  };
}

function makeEditor(variant: "note" | "preview", editable: boolean): HeldEditor {
  const ref: { current: HeldEditor | null } = { current: null };
  const held: HeldEditor = { editor: new Editor(noteEditorOptions(ref, variant, editable)), handlers: null };
  ref.current = held;
  return held;
}

/**
 * The component's editor: for a note, the spare one when there is one. Its
 * options stay as built; the handlers it calls are the holding component's.
 * One destroyed under the component is replaced on the next render.
 */
function useHeldEditor(variant: "note" | "preview", editable: boolean, handlers: Handlers): Editor {
  const [held, setHeld] = useState<HeldEditor>(() => {
    const spare = variant === "note" ? spareNoteEditor : null;
    if (spare && !spare.editor.isDestroyed) {
      spareNoteEditor = null;
      return spare;
    }
    return makeEditor(variant, editable);
  });
  const latest = useRef(handlers);
  latest.current = handlers;
  held.handlers = latest;
  useEffect(() => {
    if (held.editor.isDestroyed) setHeld(makeEditor(variant, editable));
  });
  useEffect(() => {
    if (spareNoteEditor === held) spareNoteEditor = null;
    held.handlers = latest;
    return () => {
      if (held.handlers === latest) held.handlers = null;
      if (variant === "note" && !held.editor.isDestroyed && !spareNoteEditor) spareNoteEditor = held;
      else if (!held.editor.isDestroyed) held.editor.destroy();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [held]);
  return held.editor;
}

export function BlockEditor({ variant = "note", blocks, contentKey, editable, showToolbar, onChange, onOpenLink, onOpenNote }: Props) {
  // What was loaded, and into which editor: an editor destroyed under a
  // mounted component is replaced, and the new one must get the document too.
  const loaded = useRef<{ editor: Editor; key: string } | null>(null);

  const editor = useHeldEditor(variant, editable, { onChange, onOpenLink, onOpenNote });

  // Before the frame is drawn: a spare editor may come from a note that could be edited.
  useLayoutEffect(() => {
    if (!editor || editor.isDestroyed || editor.isEditable === editable) return;
    editor.setEditable(editable, false);
  }, [editor, editable]);

  useEffect(() => {
    if (!editor || variant !== "note" || !editable) return;
    setOpenNoteEditor(editor);
    return () => setOpenNoteEditor(null);
  }, [editor, editable, variant]);

  // Loads the document at first and again when the note or its content was replaced from outside.
  useLayoutEffect(() => {
    if (!editor || editor.isDestroyed || (loaded.current?.editor === editor && loaded.current.key === contentKey)) return;
    loaded.current = { editor, key: contentKey };
    loadDocument(editor, blocks);
    if (variant !== "note" || !editable) return;
    return prepareDocBlocks(() => (editor.isDestroyed ? null : editor.state.doc));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editor, contentKey]);
  // Going away, the document is emptied first: the editor's view redraws what
  // it holds when it is detached, which for a long note is a pause. Its
  // content is taken out of the page before, so removing a long note's blocks
  // one by one costs no work of the page's layout. The view then waits in an
  // element of its own, where the next content area finds it.
  useLayoutEffect(() => {
    if (!editor) return;
    return () => {
      if (editor.isDestroyed) return;
      loaded.current = null;
      editor.view.dom.remove();
      editor.view.updateState(EditorState.create({ doc: editor.schema.topNodeType.createAndFill()!, plugins: editor.state.plugins }));
      const holder = document.createElement("div");
      holder.append(editor.view.dom);
      editor.setOptions({ element: holder });
    };
  }, [editor]);

  // The content's box is held at the height the editor last had, so a
  // keystroke lays out the editor alone rather than every box around it (in
  // a long note that was most of a keystroke's cost). The held height follows
  // the editor's own before the frame is painted.
  useLayoutEffect(() => {
    if (!editor || typeof ResizeObserver === "undefined") return;
    const content = editor.view.dom;
    let host: HTMLElement | null = null;
    let height = -1;
    const hold = (entries: ResizeObserverEntry[]) => {
      host = content.parentElement;
      if (!host?.classList.contains("block-editor-content")) return;
      const now = entries[0]?.borderBoxSize?.[0]?.blockSize ?? content.offsetHeight;
      if (now === height) return;
      height = now;
      host.style.height = `${now}px`;
      host.classList.add("is-height-held");
    };
    const observer = new ResizeObserver(hold);
    observer.observe(content);
    return () => {
      observer.disconnect();
      host?.classList.remove("is-height-held");
      host?.style.removeProperty("height");
    };
  }, [editor]);

  // Link decorations follow notes being created, renamed or trashed.
  const notes = useAppStore((s) => s.notes);
  const seenNotes = useRef(notes);
  useEffect(() => {
    if (!editor || editor.isDestroyed || seenNotes.current === notes) return;
    seenNotes.current = notes;
    const timer = setTimeout(() => {
      if (!editor.isDestroyed) editor.view.dispatch(editor.state.tr.setMeta(PENDING_LINK_REFRESH, true).setMeta("addToHistory", false));
    }, LINK_REFRESH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [editor, notes]);

  if (!editor) return null;
  return (
    <div className="block-editor">
      {showToolbar && editable ? <Toolbar editor={editor} onImages={(files) => sendAppEvent(AppEvents.insertImages, { files })} /> : null}
      <EditorContent editor={editor} className="block-editor-content select-text" />
    </div>
  );
}
