// Dragging an occurrence to another day or time, or its bottom edge to a new
// length. The views read the drag to draw it; the drop is reported as pixels
// and days, and the area turns that into a new timing.
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { occurrenceKey } from "./grid";
import type { AreaOccurrence } from "../types";
import { isMovable } from "./viewText";

export type DragMode = "move" | "resize";
export type DropKind = "day" | "time-day";

export const DRAG_THRESHOLD_PX = 4;
export const DROP_KIND_ATTR = "data-drop-kind";
export const DROP_DAY_ATTR = "data-drop-day";

export interface OccurrenceDrag {
  key: string;
  occurrence: AreaOccurrence;
  mode: DragMode;
  kind: DropKind;
  fromDay: string;
  /** The date of the drop target under the pointer, or null over none. */
  toDay: string | null;
  dx: number;
  dy: number;
  columnWidth: number;
}

export interface OccurrenceDrop {
  occurrence: AreaOccurrence;
  mode: DragMode;
  fromDay: string;
  toDay: string;
  dy: number;
  kind: DropKind;
}

/** The drop target of that kind under a point, passing through what lies above it. */
export function dropTargetAt(x: number, y: number, kind: DropKind): HTMLElement | null {
  const stack: Element[] =
    typeof document.elementsFromPoint === "function"
      ? document.elementsFromPoint(x, y)
      : typeof document.elementFromPoint === "function"
        ? [document.elementFromPoint(x, y)].filter((e): e is Element => e !== null)
        : [];
  for (const element of stack) {
    const target = element.closest<HTMLElement>(`[${DROP_KIND_ATTR}="${kind}"]`);
    if (target) return target;
  }
  return null;
}

interface Running {
  drag: OccurrenceDrag;
  startX: number;
  startY: number;
  shown: boolean;
  stop: () => void;
}

export interface OccurrenceDragApi {
  drag: OccurrenceDrag | null;
  start(event: ReactPointerEvent | PointerEvent, occurrence: AreaOccurrence, fromDay: string, mode: DragMode, kind: DropKind): void;
  /** True once after a drag, for the click that ends it. */
  consumeClick(): boolean;
}

export function useOccurrenceDrag(onMove: ((drop: OccurrenceDrop) => void) | null | undefined): OccurrenceDragApi {
  const [drag, setDrag] = useState<OccurrenceDrag | null>(null);
  const running = useRef<Running | null>(null);
  const swallow = useRef(false);
  const latestOnMove = useRef(onMove);
  latestOnMove.current = onMove;

  const end = useCallback((withEffect: boolean) => {
    const current = running.current;
    if (!current) return;
    running.current = null;
    current.stop();
    setDrag(null);
    if (!current.shown) return;
    swallow.current = true;
    setTimeout(() => {
      swallow.current = false;
    }, 0);
    const d = current.drag;
    const toDay = d.mode === "resize" ? d.fromDay : d.toDay;
    if (withEffect && toDay !== null) {
      latestOnMove.current?.({ occurrence: d.occurrence, mode: d.mode, fromDay: d.fromDay, toDay, dy: d.dy, kind: d.kind });
    }
  }, []);

  useEffect(() => () => end(false), [end]);

  const start = useCallback<OccurrenceDragApi["start"]>(
    (event, occurrence, fromDay, mode, kind) => {
      if (!latestOnMove.current || event.button !== 0 || !isMovable(occurrence)) return;
      if (mode === "resize") event.stopPropagation();
      end(false);
      const below = dropTargetAt(event.clientX, event.clientY, kind) ?? (event.currentTarget as Element | null)?.closest?.(`[${DROP_KIND_ATTR}="${kind}"]`);
      const columnWidth = below instanceof HTMLElement ? below.getBoundingClientRect().width : 0;
      const state: Running = {
        drag: { key: occurrenceKey(occurrence), occurrence, mode, kind, fromDay, toDay: fromDay, dx: 0, dy: 0, columnWidth },
        startX: event.clientX,
        startY: event.clientY,
        shown: false,
        stop: () => {},
      };
      const onPointerMove = (e: PointerEvent) => {
        const dx = e.clientX - state.startX;
        const dy = e.clientY - state.startY;
        if (!state.shown && Math.hypot(dx, dy) < DRAG_THRESHOLD_PX) return;
        state.shown = true;
        const target = dropTargetAt(e.clientX, e.clientY, kind);
        const day = target?.getAttribute(DROP_DAY_ATTR) ?? null;
        state.drag = { ...state.drag, toDay: day ?? (mode === "resize" ? fromDay : null), dx, dy };
        setDrag(state.drag);
      };
      const onPointerUp = () => end(true);
      const onPointerCancel = () => end(false);
      const onKeyDown = (e: KeyboardEvent) => {
        if (e.key === "Escape") end(false);
      };
      window.addEventListener("pointermove", onPointerMove);
      window.addEventListener("pointerup", onPointerUp);
      window.addEventListener("pointercancel", onPointerCancel);
      window.addEventListener("keydown", onKeyDown);
      state.stop = () => {
        window.removeEventListener("pointermove", onPointerMove);
        window.removeEventListener("pointerup", onPointerUp);
        window.removeEventListener("pointercancel", onPointerCancel);
        window.removeEventListener("keydown", onKeyDown);
      };
      running.current = state;
    },
    [end],
  );

  const consumeClick = useCallback(() => {
    if (!swallow.current) return false;
    swallow.current = false;
    return true;
  }, []);

  return { drag, start, consumeClick };
}
