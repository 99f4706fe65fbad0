import "./bridge/shell";
import React from "react";
import { createRoot } from "react-dom/client";
import { installLogForwarding } from "./bridge/logForwarding";
import { AppRoot } from "./app/AppRoot";
import "./styles.css";

installLogForwarding();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <React.StrictMode>
      <AppRoot />
    </React.StrictMode>,
  );
}
