import StarterKit from "@tiptap/starter-kit";
import TaskList from "@tiptap/extension-task-list";
import TaskItem from "@tiptap/extension-task-item";
import type { AnyExtension } from "@tiptap/core";
import type { NoteRef } from "../blocks/resolver";
import { BlockFormat } from "./blockFormat";
import { BlockId } from "./blockId";
import { BracketWrap, EnterOnHeading, PendingLink, type PendingLinkItem } from "./behaviours";
import { Clipboard } from "./clipboard";
import { ExternalLink, FontFamily, FontSize, Highlight, InternalLinkMark, Subscript, Superscript, TextColor, Underline } from "./marks";
import { InternalLink, NoteImage, ReadOnlyBlock } from "./nodes";
import { NotePlaceholder } from "./placeholder";

// The checkbox's own label; the task's text is read next to it.
const taskItem = () =>
  TaskItem.configure({
    nested: true,
    a11y: { checkboxLabel: (_node, checked) => (checked ? "Tarefa feita: desmarcar" : "Tarefa a fazer: marcar como feita") },
  });

export const PLACEHOLDER = "Comece a escrever ou digite '/' para comandos ou '[[' para referenciar notas...";

const formatting = [Underline, Superscript, Subscript, Highlight, TextColor, FontFamily, FontSize, ExternalLink, InternalLinkMark, BlockFormat];

export function noteEditorExtensions(options: {
  findNoteByTitle: (title: string) => NoteRef | undefined;
  onOpenLink: (item: PendingLinkItem) => void;
  onOpenNote: (noteId: string) => void;
}): AnyExtension[] {
  return [
    StarterKit.configure({ heading: { levels: [1, 2, 3, 4, 5, 6] } }),
    EnterOnHeading,
    BlockId,
    InternalLink,
    ...formatting,
    NoteImage,
    ReadOnlyBlock,
    BracketWrap.configure({ findNoteByTitle: options.findNoteByTitle }),
    PendingLink.configure({ findNoteByTitle: options.findNoteByTitle, onOpen: options.onOpenLink, onOpenNote: options.onOpenNote }),
    Clipboard,
    TaskList,
    taskItem(),
    NotePlaceholder.configure({ placeholder: PLACEHOLDER }),
  ];
}

/** The version preview: the same schema, nothing to type into. */
export function previewExtensions(): AnyExtension[] {
  return [
    StarterKit.configure({ heading: { levels: [1, 2, 3, 4, 5, 6] } }),
    BlockId,
    InternalLink,
    TaskList,
    taskItem(),
    ...formatting,
    NoteImage,
    ReadOnlyBlock,
  ];
}
