import { useEffect } from "react";
import { StorageKeys } from "../lib/storage";
import { applyAppearance, readAppearance } from "../theme/appearance";

/** The tray's small calendar window. Its calendar is drawn by the calendar screens. */
export function TrayPage() {
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === StorageKeys.appearance) applyAppearance(readAppearance());
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);
  return <div className="tray-page norvo-app-bg flex-1" />;
}
