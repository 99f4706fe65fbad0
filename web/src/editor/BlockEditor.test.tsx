import { act, cleanup, render } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Editor } from "@tiptap/core";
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

describe("one note editor from note to note", () => {
  const note = (text: string) => [{ id: "blk_b", type: "paragraph", properties: {}, content: [{ type: "text" as const, text }] }];
  const shown = (view: ReturnType<typeof render>) => view.container.querySelector(".ProseMirror") as (HTMLElement & { editor: Editor }) | null;

  it("hands the editor of a note screen that went to the next one, with only the next note in it and its own handlers", () => {
    const first = vi.fn();
    const a = render(<BlockEditor blocks={blocks} contentKey="a" editable showToolbar={false} onChange={first} />);
    const editor = shown(a)!.editor;
    act(() => void editor.commands.insertContentAt(1, "X"));
    expect(first).toHaveBeenCalledTimes(1);
    a.unmount();

    const second = vi.fn();
    const b = render(<BlockEditor blocks={note("Taverna")} contentKey="b" editable={false} showToolbar={false} onChange={second} />);
    expect(shown(b)!.editor).toBe(editor);
    expect(shown(b)!.textContent).toBe("Taverna");
    expect(editor.isEditable).toBe(false);
    // Nothing to undo back into the note before.
    expect(editor.can().undo()).toBe(false);
    act(() => editor.setEditable(true, false));
    act(() => void editor.commands.insertContentAt(1, "Y"));
    expect(shown(b)!.textContent).toBe("YTaverna");
    expect([first, second].map((f) => f.mock.calls.length)).toEqual([1, 1]);

    // A second note editor while the first stands gets its own; a version preview never takes the kept one.
    const c = render(<BlockEditor blocks={note("Cripta")} contentKey="c" editable showToolbar={false} />);
    expect(shown(c)!.editor).not.toBe(editor);
    b.unmount();
    const preview = render(<BlockEditor variant="preview" blocks={note("Versão")} contentKey="v" editable={false} showToolbar={false} />);
    const previewEditor = shown(preview)!.editor;
    expect(previewEditor).not.toBe(editor);
    preview.unmount();
    expect(previewEditor.isDestroyed).toBe(true);
    c.unmount();
  });

  it("keeps telling its screen of changes after the page's development checks unmount and mount it again", () => {
    const changed = vi.fn();
    const view = render(
      <StrictMode>
        <BlockEditor blocks={note("Ponte")} contentKey="s" editable showToolbar={false} onChange={changed} />
      </StrictMode>,
    );
    expect(shown(view)!.textContent).toBe("Ponte");
    act(() => void shown(view)!.editor.commands.insertContentAt(1, "Z"));
    expect(shown(view)!.textContent).toBe("ZPonte");
    expect(changed).toHaveBeenCalledTimes(1);
    view.unmount();
  });
});
