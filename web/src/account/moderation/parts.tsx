import type { ReactNode } from "react";

export function FailureLine({ text, reason, onRetry }: { text: string; reason?: string; onRetry?: () => void }) {
  return (
    <div className="mod-failure" role="alert">
      <span>{text}</span>
      {reason && reason !== text ? <span className="mod-reason">{reason}</span> : null}
      {onRetry ? (
        <button type="button" className="btn btn-secondary btn-small" onClick={onRetry}>
          Tentar de novo
        </button>
      ) : null}
    </div>
  );
}

export function Segmented<T extends string>({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: [T, string][];
  value: T;
  onChange: (v: T) => void;
}) {
  return (
    <div className="segmented mod-segmented" role="group" aria-label={label}>
      {options.map(([v, text]) => (
        <button
          key={v}
          type="button"
          aria-pressed={v === value}
          className={`btn btn-small ${v === value ? "" : "btn-secondary"}`}
          onClick={() => onChange(v)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

export function Section({ title, label, children }: { title?: ReactNode; label?: string; children: ReactNode }) {
  return (
    <section className="mod-section" aria-label={label}>
      {title ? <h3 className="mod-section-title">{title}</h3> : null}
      {children}
    </section>
  );
}
