// What the open note's screen loads together, on the first note shown.
export { ContextInspector, VersionPreview } from "./Inspector";
export { LinkMenu } from "./LinkMenu";
export { NoteEditor } from "./NoteEditor";
export { NoteHeader } from "./NoteHeader";
