import { AppEvents, sendAppEvent } from "../bridge/events";
import { useAppStore } from "../store/appStore";

/** Ctrl (or Command) shortcuts of the main window. */
export function handleShortcut(event: KeyboardEvent): void {
  if (!(event.ctrlKey || event.metaKey)) return;
  const store = useAppStore.getState();
  const key = event.key;
  if (key === "k" || key === "K") store.setSearchModalOpen(true);
  else if (key === "\\") store.toggleNavigation();
  else if (key === "i" || key === "I") store.toggleContextDrawer();
  else if (key === "n" || key === "N") {
    sendAppEvent(store.activeArea === "calendar" ? AppEvents.createEvent : AppEvents.createNote);
  } else return;
  event.preventDefault();
}
