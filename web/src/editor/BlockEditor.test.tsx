import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetAppStore } from "../store/appStore";
import { BlockEditor } from "./BlockEditor";

// The page has no layout here: a stand-in observer, told by hand that the editor's size changed.
const observers: { cb: ResizeObserverCallback; targets: Element[] }[] = [];
class FakeResizeObserver {
  entry: { cb: ResizeObserverCallback; targets: Element[] };
  constructor(cb: ResizeObserverCallback) {
    this.entry = { cb, targets: [] };
    observers.push(this.entry);
  }
  observe(el: Element) {
    this.entry.targets.push(el);
    this.entry.cb([], this as unknown as ResizeObserver);
  }
  disconnect() {
    observers.splice(observers.indexOf(this.entry), 1);
  }
}
let height = 0;
const resized = (to: number) => {
  height = to;
  act(() => observers.forEach((o) => o.cb([], o as unknown as ResizeObserver)));
};

beforeEach(() => {
  resetAppStore();
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("ProseMirror") ? height : 0;
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const blocks = [{ id: "blk_a", type: "paragraph", properties: {}, content: [{ type: "text" as const, text: "Cena" }] }];

describe("block editor layout", () => {
  it("holds the content's box at the editor's height as it changes, and lets it go when the editor goes", () => {
    height = 640;
    const view = render(<BlockEditor blocks={blocks} contentKey="k" editable showToolbar={false} />);
    const host = view.container.querySelector(".block-editor-content") as HTMLElement;
    expect(host.querySelector(".ProseMirror")).toBeTruthy();
    expect([host.style.height, host.classList.contains("is-height-held")]).toEqual(["640px", true]);
    resized(662);
    expect(host.style.height).toBe("662px");
    view.unmount();
    expect([host.style.height, host.classList.contains("is-height-held"), observers.length]).toEqual(["", false, 0]);
  });
});
