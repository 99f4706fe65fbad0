import "./bridge/shell";
// The base styles first: each screen's own style sheet, loaded with it, comes after and wins ties.
import "./styles.css";
import React, { Suspense, lazy } from "react";
import { createRoot } from "react-dom/client";
import { installLogForwarding } from "./bridge/logForwarding";
import { AppRoot } from "./app/AppRoot";
import { loadCalendarParts } from "./app/pageLayout";
import { applyAppearance, readAppearance } from "./theme/appearance";

// The tray's calendar window, its own chunk: the main window never loads it.
const TrayCalendarPage = lazy(() =>
  loadCalendarParts().then(() => import("./calendar/TrayCalendarPage")).then((m) => ({ default: m.TrayCalendarPage })),
);

installLogForwarding();
applyAppearance(readAppearance());

const root = document.getElementById("root");
if (root) {
  const tray = new URLSearchParams(window.location.search).get("janela") === "calendario";
  const page = tray ? (
    <Suspense fallback={null}>
      <TrayCalendarPage />
    </Suspense>
  ) : (
    <AppRoot />
  );
  createRoot(root).render(<React.StrictMode>{page}</React.StrictMode>);
}
