import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetAppStore, useAppStore } from "../store/appStore";
import { render, cleanup } from "@testing-library/react";
import { useRef } from "react";
import { AppEvents, onAppEvent } from "../bridge/events";
import { resetFocusTraps, useFocusTrap } from "../lib/useFocusTrap";
import { handleShortcut } from "./shortcuts";

function press(target: Element, init: KeyboardEventInit) {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  target.addEventListener("keydown", handleShortcut as EventListener, { once: true });
  target.dispatchEvent(event);
  return event;
}

beforeEach(() => resetAppStore());
afterEach(() => (document.body.innerHTML = ""));

function Dialog() {
  const ref = useRef<HTMLDivElement>(null);
  useFocusTrap(ref);
  return (
    <div ref={ref} role="dialog" aria-label="Pesquisa Global">
      <input aria-label="Pesquisar" />
    </div>
  );
}

describe("with a dialog open", () => {
  it("the window's shortcuts do nothing behind it", () => {
    const { getByLabelText } = render(<Dialog />);
    const made: unknown[] = [];
    const off = onAppEvent(AppEvents.createNote, () => made.push(1));
    press(getByLabelText("Pesquisar"), { key: "n", ctrlKey: true });
    press(getByLabelText("Pesquisar"), { key: "\\", ctrlKey: true });
    off();
    expect(made).toEqual([]);
    expect(useAppStore.getState().isNavigationCollapsed).toBe(false);
    cleanup();
    resetFocusTraps();
  });
});

describe("Ctrl+I", () => {
  it("is left to the editor for italic while the focus is in the note's text, and toggles the inspector elsewhere", () => {
    document.body.innerHTML = `<div class="ProseMirror" contenteditable="true"><p><span id="text">Olá</span></p></div><input id="title" />`;
    const inText = press(document.getElementById("text")!, { key: "i", ctrlKey: true });
    expect(useAppStore.getState().isContextDrawerOpen).toBe(false);
    expect(inText.defaultPrevented).toBe(false);

    const inTitle = press(document.getElementById("title")!, { key: "I", ctrlKey: true });
    expect(useAppStore.getState().isContextDrawerOpen).toBe(true);
    expect(inTitle.defaultPrevented).toBe(true);
  });
});
