// Keeping the data safe and the program current, in the page: backups and
// restoring them, and the notes and my-data exports (Configurações → Dados).
export { DataTab } from "./DataTab";
export { collectMyData, exportNotesOfSpace, myDataReadme, renderNotesForExport } from "./exports";
