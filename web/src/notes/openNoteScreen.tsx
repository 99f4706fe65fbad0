// The open note's screen (its header, the editor, a version's preview and
// the inspector): loaded with the first note shown, so the list paints
// without the editor's code.
import type { Note, Version } from "../model/types";
import { VersionPreview } from "./Inspector";
import { LinkMenu } from "./LinkMenu";
import { NoteEditor } from "./NoteEditor";
import { NoteHeader } from "./NoteHeader";

export { ContextInspector } from "./Inspector";

interface Props {
  note: Note;
  preview: Version | null;
  imageError: string | null;
  /** Held by the notes column, so a warning outlives the moment between two notes as before. */
  linkError: string | null;
  setLinkError(error: string | null): void;
}

export function OpenNoteScreen({ note, preview, imageError, linkError, setLinkError }: Props) {
  const previewing = preview && preview.noteId === note.id;
  return (
    <div className="note-editor-screen">
      <NoteHeader note={note} />
      {imageError ? (
        <p role="alert" className="note-image-error">
          {imageError}
        </p>
      ) : null}
      {linkError ? (
        <div role="alert" className="note-banner note-banner-error">
          {linkError}
          <button type="button" aria-label="Fechar aviso de exportação" onClick={() => setLinkError(null)}>
            ✕
          </button>
        </div>
      ) : null}
      {previewing ? <VersionPreview version={preview} /> : <NoteEditor onLinkRefused={setLinkError} />}
      {previewing ? null : <LinkMenu onError={setLinkError} />}
    </div>
  );
}
