import { AppEvents, sendAppEvent } from "../bridge/events";
import { dialogOpen } from "../lib/useFocusTrap";
import { useAppStore } from "../store/appStore";

function inNoteText(target: EventTarget | null): boolean {
  return typeof Element !== "undefined" && target instanceof Element && target.closest(".ProseMirror") !== null;
}

/** Ctrl (or Command) shortcuts of the main window. */
export function handleShortcut(event: KeyboardEvent): void {
  if (!(event.ctrlKey || event.metaKey)) return;
  // A new note or the search must not open behind a dialog that holds the keyboard.
  if (dialogOpen()) return;
  const store = useAppStore.getState();
  const key = event.key;
  if (key === "k" || key === "K") store.setSearchModalOpen(true);
  else if (key === "\\") store.toggleNavigation();
  else if (key === "i" || key === "I") {
    // Inside the note's text Ctrl+I is italic (the editor's own shortcut).
    if (inNoteText(event.target)) return;
    store.toggleContextDrawer();
  }
  else if (key === "n" || key === "N") {
    sendAppEvent(store.activeArea === "calendar" ? AppEvents.createEvent : AppEvents.createNote);
  } else return;
  event.preventDefault();
}
