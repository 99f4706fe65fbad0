import { useCallback, useRef, useState } from "react";
import { readStored, writeStored } from "../lib/storage";

export interface PanelWidth {
  width: number;
  setWidth(value: number): void;
  min: number;
  max: number;
  initial: number;
}

const clamp = (v: number, min: number, max: number) => Math.min(max, Math.max(min, Math.round(v)));

export function storedWidth(key: string, initial: number, min: number, max: number): number {
  const raw = readStored(key);
  const value = raw === null || raw.trim() === "" ? NaN : Number(raw);
  return Number.isFinite(value) && value > 0 ? clamp(value, min, max) : initial;
}

export function usePanelWidth(key: string, initial: number, min: number, max: number): PanelWidth {
  const [width, setState] = useState(() => storedWidth(key, initial, min, max));
  const setWidth = useCallback(
    (value: number) => {
      const next = clamp(value, min, max);
      setState(next);
      writeStored(key, String(next));
    },
    [key, min, max],
  );
  return { width, setWidth, min, max, initial };
}

/** `side` is the panel edge being dragged. */
export function PanelResizer({ label, panel, side }: { label: string; panel: PanelWidth; side: "left" | "right" }) {
  const [dragging, setDragging] = useState(false);
  const start = useRef<{ x: number; width: number } | null>(null);
  const sign = side === "right" ? 1 : -1;
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={panel.width}
      aria-valuemin={panel.min}
      aria-valuemax={panel.max}
      tabIndex={0}
      title={`${label}: arraste para ajustar; duplo clique volta ao padrão`}
      className={`panel-resizer panel-resizer-${side} ${dragging ? "is-dragging" : ""}`}
      onPointerDown={(e) => {
        start.current = { x: e.clientX, width: panel.width };
        setDragging(true);
        (e.target as Element).setPointerCapture?.(e.pointerId);
      }}
      onPointerMove={(e) => {
        if (start.current) panel.setWidth(start.current.width + sign * (e.clientX - start.current.x));
      }}
      onPointerUp={() => {
        start.current = null;
        setDragging(false);
      }}
      onDoubleClick={() => panel.setWidth(panel.initial)}
      onKeyDown={(e) => {
        if (e.key === "ArrowRight") panel.setWidth(panel.width + 16 * sign);
        else if (e.key === "ArrowLeft") panel.setWidth(panel.width - 16 * sign);
        else return;
        e.preventDefault();
      }}
    />
  );
}
