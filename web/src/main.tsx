import "./bridge/shell";
import React from "react";
import { createRoot } from "react-dom/client";
import { installLogForwarding } from "./bridge/logForwarding";
import { AppRoot } from "./app/AppRoot";
import { TrayPage } from "./app/TrayPage";
import "./calendar/registerSettings";
import { applyAppearance, readAppearance } from "./theme/appearance";
import "./styles.css";

installLogForwarding();
applyAppearance(readAppearance());

const root = document.getElementById("root");
if (root) {
  const tray = new URLSearchParams(window.location.search).get("janela") === "calendario";
  createRoot(root).render(<React.StrictMode>{tray ? <TrayPage /> : <AppRoot />}</React.StrictMode>);
}
