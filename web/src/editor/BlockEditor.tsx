import { useEffect, useRef } from "react";
import type { Editor } from "@tiptap/core";
import { EditorContent, useEditor } from "@tiptap/react";
import { blocksToEditorDoc, editorDocToBlocks, type DocNode } from "../blocks/convert";
import { findNoteByTitle, noteTitleResolver } from "../blocks/resolver";
import type { Block } from "../data/types";
import { useAppStore } from "../store/appStore";
import { PENDING_LINK_REFRESH, type PendingLinkItem } from "./behaviours";
import { noteEditorExtensions, previewExtensions } from "./extensions";
import { Toolbar } from "./Toolbar";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { isNoteImageFile, setOpenNoteEditor } from "../notes/images";

interface Props {
  blocks: Block[];
  /** Changes whenever the document is replaced from outside the editor. */
  contentKey: string;
  editable: boolean;
  showToolbar: boolean;
  onChange?: (blocks: Block[]) => void;
  onOpenLink?: (item: PendingLinkItem, editor: Editor) => void;
  onOpenNote?: (noteId: string) => void;
}

export function BlockEditor({ blocks, contentKey, editable, showToolbar, onChange, onOpenLink, onOpenNote }: Props) {
  const latest = useRef({ onChange, onOpenLink, onOpenNote });
  latest.current = { onChange, onOpenLink, onOpenNote };
  const editorRef = useRef<Editor | null>(null);
  const loading = useRef(false);

  const editor = useEditor(
    {
      extensions: editable
        ? noteEditorExtensions({
            findNoteByTitle,
            onOpenLink: (item) => editorRef.current && latest.current.onOpenLink?.(item, editorRef.current),
            onOpenNote: (noteId) => latest.current.onOpenNote?.(noteId),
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
        handleDrop: (_view, event) => (event as DragEvent).dataTransfer?.files?.length ? true : false,
      },
      content: blocksToEditorDoc(blocks, noteTitleResolver()),
      onUpdate: ({ editor: e }) => {
        if (loading.current) return;
        latest.current.onChange?.(editorDocToBlocks(e.getJSON() as DocNode));
      },
    },
    [editable],
  );

  editorRef.current = editor;
  useEffect(() => {
    if (!editor || !editable) return;
    setOpenNoteEditor(editor);
    return () => setOpenNoteEditor(null);
  }, [editor, editable]);

  // Reload only when the note or its content was replaced from outside.
  useEffect(() => {
    if (!editor) return;
    loading.current = true;
    editor.commands.setContent(blocksToEditorDoc(blocks, noteTitleResolver()), false);
    loading.current = false;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editor, contentKey]);

  // Link decorations follow notes being created, renamed or trashed.
  const notes = useAppStore((s) => s.notes);
  useEffect(() => {
    if (!editor || editor.isDestroyed) return;
    editor.view.dispatch(editor.state.tr.setMeta(PENDING_LINK_REFRESH, true).setMeta("addToHistory", false));
  }, [editor, notes]);

  if (!editor) return null;
  return (
    <div className="block-editor">
      {showToolbar && editable ? <Toolbar editor={editor} onImages={(files) => sendAppEvent(AppEvents.insertImages, { files })} /> : null}
      <EditorContent editor={editor} className="block-editor-content select-text" />
    </div>
  );
}
