import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetAppStore, useAppStore } from "../store/appStore";
import { handleShortcut } from "./shortcuts";

function press(target: Element, init: KeyboardEventInit) {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  target.addEventListener("keydown", handleShortcut as EventListener, { once: true });
  target.dispatchEvent(event);
  return event;
}

beforeEach(() => resetAppStore());
afterEach(() => (document.body.innerHTML = ""));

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
