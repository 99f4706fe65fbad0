import { BookOpen, Check } from "lucide-react";
import { useEffect, useRef, type ReactNode } from "react";
import type { Notebook } from "../model/types";

interface Props {
  label: string;
  notebooks: Notebook[];
  currentId: string | null;
  position?: { x: number; y: number } | null;
  onPick(notebookId: string): void;
  onClose(): void;
  extra?: ReactNode;
}

export function NotebookMenu({ label, notebooks, currentId, position, onPick, onClose, extra }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    const items = () => Array.from(ref.current?.querySelectorAll<HTMLButtonElement>("button:not(:disabled)") ?? []);
    items()[0]?.focus();
    const outside = (e: Event) => {
      if (ref.current && !ref.current.contains(e.target as Node)) closeRef.current();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        closeRef.current();
      } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        const list = items();
        if (!list.length) return;
        e.preventDefault();
        const at = list.indexOf(document.activeElement as HTMLButtonElement);
        const next = e.key === "ArrowDown" ? (at + 1) % list.length : (at - 1 + list.length) % list.length;
        list[next].focus();
      }
    };
    const blur = () => closeRef.current();
    window.addEventListener("mousedown", outside, true);
    window.addEventListener("wheel", outside, true);
    window.addEventListener("keydown", key, true);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("mousedown", outside, true);
      window.removeEventListener("wheel", outside, true);
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("blur", blur);
    };
  }, []);

  const style = position
    ? {
        position: "fixed" as const,
        left: Math.max(8, Math.min(position.x, window.innerWidth - 248)),
        top: Math.max(8, Math.min(position.y, window.innerHeight - 64 - 32 * (notebooks.length + 1))),
      }
    : undefined;
  return (
    <div ref={ref} role="menu" aria-label={label} className="notebook-menu popover" style={style} onContextMenu={(e) => e.preventDefault()}>
      <div className="menu-header">Mover para</div>
      {notebooks.length === 0 ? <p className="menu-empty">Crie um caderno na barra lateral para organizar suas notas.</p> : null}
      {notebooks.map((b) => (
        <button key={b.id} type="button" role="menuitem" disabled={b.id === currentId} onClick={() => onPick(b.id)}>
          <BookOpen aria-hidden size={14} />
          <span>{b.name}</span>
          {b.id === currentId ? <Check aria-hidden size={14} /> : null}
        </button>
      ))}
      {extra}
    </div>
  );
}
