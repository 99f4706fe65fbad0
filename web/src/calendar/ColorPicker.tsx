// The 40 colours as a radio group, an optional "none" choice, and any other
// colour through the system's colour chooser.
import { useEffect, useRef } from "react";
import { calendarColors, isPaletteColor } from "./colors";

export interface ColorPickerProps {
  /** "#rrggbb", or empty for none. */
  value: string;
  onChange(value: string): void;
  label: string;
  noneLabel?: string;
  noneColor?: string;
  disabled?: boolean;
}

const FALLBACK_START = "#d8af60";

export function ColorPicker({ value, onChange, label, noneLabel, noneColor, disabled }: ColorPickerProps) {
  const chooser = useRef<HTMLInputElement>(null);
  const latest = useRef(onChange);
  latest.current = onChange;
  const current = value.toLowerCase();
  const other = current !== "" && !isPaletteColor(current);

  // The committed choice only ("change"), not every step of the chooser ("input").
  useEffect(() => {
    const input = chooser.current;
    if (!input) return;
    const onCommit = () => latest.current(input.value.toLowerCase());
    input.addEventListener("change", onCommit);
    return () => input.removeEventListener("change", onCommit);
  }, []);

  const start = current || noneColor || FALLBACK_START;
  useEffect(() => {
    if (chooser.current) chooser.current.value = start;
  }, [start]);

  return (
    <div className="color-picker" role="radiogroup" aria-label={label}>
      <div className="color-grid">
        {calendarColors.map((c) => (
          <button
            key={c.hex}
            type="button"
            role="radio"
            aria-checked={current === c.hex}
            aria-label={c.name}
            title={c.name}
            className="color-swatch"
            style={{ backgroundColor: c.hex }}
            disabled={disabled}
            onClick={() => onChange(c.hex)}
          />
        ))}
      </div>
      <div className="color-extra">
        {noneLabel !== undefined ? (
          <button type="button" role="radio" aria-checked={current === ""} className="color-none" disabled={disabled} onClick={() => onChange("")}>
            <span className={`color-swatch${noneColor ? "" : " is-accent"}`} style={noneColor ? { backgroundColor: noneColor } : undefined} aria-hidden />
            {noneLabel}
          </button>
        ) : null}
        <button
          type="button"
          role="radio"
          aria-checked={other}
          aria-label="Outra cor"
          title="Outra cor"
          className="color-swatch color-other"
          style={other ? { backgroundColor: current } : undefined}
          disabled={disabled}
          onClick={() => chooser.current?.click()}
        >
          {other ? null : "+"}
        </button>
      </div>
      <input
        ref={chooser}
        type="color"
        className="color-chooser"
        tabIndex={-1}
        aria-hidden
        disabled={disabled}
      />
    </div>
  );
}
