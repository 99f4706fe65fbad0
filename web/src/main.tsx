import "./bridge/shell";
// The base styles first: each screen's own style sheet, loaded with it, comes after and wins ties.
import "./styles.css";
import React from "react";
import { createRoot } from "react-dom/client";
import { installLogForwarding } from "./bridge/logForwarding";
// Before the screens: the slots are filled, and the style sheets keep their order.
import "./wiring";
import { AppRoot } from "./app/AppRoot";
import "./calendar/registerSettings";
import "./account/registerSettings";
import { TrayCalendarPage } from "./calendar/TrayCalendarPage";
import { applyAppearance, readAppearance } from "./theme/appearance";

installLogForwarding();
applyAppearance(readAppearance());

const root = document.getElementById("root");
if (root) {
  const tray = new URLSearchParams(window.location.search).get("janela") === "calendario";
  createRoot(root).render(<React.StrictMode>{tray ? <TrayCalendarPage /> : <AppRoot />}</React.StrictMode>);
}
