// Every write that carries a note's content revision goes through the queue.
import { saveStateOf } from "../bridge/errors";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { useAppStore } from "../store/appStore";
import type { NoteSaveQueue } from "./saveQueue";
import type { Block, DataAdapter, Note, NoteMetadata } from "../model/types";

type Revision = number | null | undefined;

export function persistNote(
  adapter: DataAdapter,
  queue: NoteSaveQueue,
  workspaceId: string,
  noteId: string,
  revision: Revision,
  changes: { title: string; blocks: Block[]; leaving?: boolean },
): Promise<NoteMetadata> {
  // Queued at once (a flush waits for it), written a task later: a note being
  // opened right now is then read before this one, whose write may be long.
  return queue.enqueue(noteId, revision, async (expectedContentRevision) => {
    await new Promise((resolve) => setTimeout(resolve, 0));
    return adapter.saveNote(workspaceId, noteId, {
      expectedContentRevision,
      title: changes.title,
      blocks: changes.blocks,
      checkpointIntent: changes.leaving ? "noteSwitch" : null,
    });
  });
}

/** Marks a version when leaving a note without pending edits; skipped when no revision is known at all. */
export async function checkpointOnLeave(
  adapter: DataAdapter,
  queue: NoteSaveQueue,
  workspaceId: string,
  noteId: string,
  revision: Revision,
): Promise<void> {
  if (typeof queue.resolveRevision(noteId, revision) !== "number") return;
  try {
    await queue.enqueue(noteId, revision, (expectedContentRevision) =>
      adapter.saveNote(workspaceId, noteId, { expectedContentRevision, checkpointIntent: "noteSwitch" }),
    );
  } catch (error) {
    if ((error as { code?: unknown })?.code === "RESOURCE_NOT_FOUND") return;
    console.warn("Checkpoint ao sair da nota não foi gravado:", error);
  }
}

export async function saveNoteMetadata(
  adapter: DataAdapter,
  queue: NoteSaveQueue,
  workspaceId: string,
  note: Pick<NoteMetadata, "id" | "contentRevision">,
  changes: { tags: string[]; properties: unknown[] },
): Promise<NoteMetadata | null> {
  const store = useAppStore.getState();
  store.setSaveStatus("saving");
  try {
    const summary = await queue.enqueue(note.id, note.contentRevision, (expectedContentRevision) =>
      adapter.saveNote(workspaceId, note.id, { expectedContentRevision, ...changes }),
    );
    const after = useAppStore.getState();
    after.updateActiveNoteMetadata(summary);
    after.setSaveStatus("saved");
    return summary;
  } catch (error) {
    const state = saveStateOf(error, "Falha na persistência de metadados.");
    const after = useAppStore.getState();
    after.setSaveStatus(state.status);
    after.setSaveError(state.error);
    return null;
  }
}

/** Writes a version of the current state, then restores the chosen one. */
export async function restoreVersion(
  adapter: DataAdapter,
  queue: NoteSaveQueue,
  workspaceId: string,
  note: Pick<NoteMetadata, "id" | "contentRevision">,
  versionId: string,
): Promise<Note> {
  sendAppEvent(AppEvents.flushSave);
  await queue.enqueue(note.id, note.contentRevision, (expectedContentRevision) =>
    adapter.saveNote(workspaceId, note.id, { expectedContentRevision, checkpointIntent: "manualSave" }),
  );
  const restored = await queue.enqueue(note.id, note.contentRevision, (expectedContentRevision) =>
    adapter.restoreNoteVersion(workspaceId, note.id, { versionId, expectedContentRevision }),
  );
  useAppStore.getState().replaceActiveNoteContent(restored);
  useAppStore.getState().setVersions(await adapter.getNoteHistory(workspaceId, note.id));
  return restored;
}

export function moveNoteToNotebook(
  adapter: DataAdapter,
  queue: NoteSaveQueue,
  workspaceId: string,
  note: Pick<NoteMetadata, "id" | "contentRevision">,
  notebookId: string | null,
): Promise<NoteMetadata> {
  sendAppEvent(AppEvents.flushSave);
  return queue.enqueue(note.id, note.contentRevision, () => adapter.setNoteNotebook(workspaceId, note.id, notebookId));
}
