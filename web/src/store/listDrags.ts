// What a note or a notebook dragged from the lists carries, read wherever it
// is dropped (the lists themselves, the rail's trash), and the notebooks
// screen's way of trashing a notebook dropped on the rail: it owns the
// questions that go with it (a space's last notebook asks for a new one).
export const NOTE_DRAG_TYPE = "application/x-norvo-note";
export const NOTEBOOK_DRAG_TYPE = "application/x-norvo-notebook";

/** Set by the notebooks screen while it is mounted. */
export const notebookTrashAction: { run: ((notebookId: string) => Promise<void>) | null } = { run: null };
