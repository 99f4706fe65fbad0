// Keeping the data safe and the program current, in the page: backups and
// restoring them, exports, diagnostics, the feedback package, error reports
// and updates. The folder holds no screens yet.
export {};
