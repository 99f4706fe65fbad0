// Sync in the page: its state and errors as the user sees them, the sync
// now button and the reactions to what other devices changed. The folder
// holds no screens yet.
export {};
