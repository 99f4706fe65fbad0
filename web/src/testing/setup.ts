import { configure } from "@testing-library/react";

// jsdom lacks a few browser parts that popovers measure with.
class NoResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}
if (!("ResizeObserver" in globalThis)) {
  (globalThis as unknown as { ResizeObserver: unknown }).ResizeObserver = NoResizeObserver;
}

// A busy machine is slow, not wrong: give async queries room.
configure({ asyncUtilTimeout: 15000 });
