import { useMemo, useState } from "react";
import { isKnownTimeZone, offsetLabel, timeZoneOptions, type ZoneOption } from "../dates/time";

export interface TimeZonePickerProps {
  label: string;
  /** A zone id, or empty for the system option. */
  value: string;
  /** Called with the chosen id, or with "" for the system option. */
  onChange: (zone: string) => void;
  /** When given, the caption of a first option whose value is empty. */
  systemOption?: string;
  disabled?: boolean;
  className?: string;
}

const GROUPS: ZoneOption["group"][] = ["Brasil", "Outros"];

/** Lower case without accents, so "toquio" finds "Tóquio" and "sao" finds "São Paulo". */
function folded(text: string): string {
  return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
}

// A zone the platform knows but does not list (UTC, for one) still shows as itself.
function optionOf(zone: string, options: readonly ZoneOption[]): ZoneOption {
  const listed = options.find((o) => o.id === zone);
  if (listed) return listed;
  const offset = isKnownTimeZone(zone) ? ` · ${offsetLabel(zone)}` : "";
  return { id: zone, label: `${zone.replace(/_/g, " ")}${offset}`, group: "Outros" };
}

export function TimeZonePicker({ label, value, onChange, systemOption, disabled, className }: TimeZonePickerProps) {
  // Offsets as of when the picker first shows.
  const [options] = useState(() => timeZoneOptions());
  const [filter, setFilter] = useState("");

  const { pinned, groups } = useMemo(() => {
    const needle = folded(filter.trim());
    const kept = needle ? options.filter((o) => folded(o.label).includes(needle) || folded(o.id).includes(needle)) : options;
    // The selection never disappears while filtering.
    const pinned = value && !kept.some((o) => o.id === value) ? optionOf(value, options) : null;
    const groups = GROUPS.map((group) => ({ group, options: kept.filter((o) => o.group === group) })).filter(
      (g) => g.options.length > 0,
    );
    return { pinned, groups };
  }, [filter, options, value]);

  return (
    <div className={className}>
      <label>
        <span>{label}</span>
        <select value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
          {systemOption !== undefined && <option value="">{systemOption}</option>}
          {pinned && <option value={pinned.id}>{pinned.label}</option>}
          {groups.map((g) => (
            <optgroup key={g.group} label={g.group}>
              {g.options.map((o) => (
                <option key={o.id} value={o.id}>
                  {o.label}
                </option>
              ))}
            </optgroup>
          ))}
        </select>
      </label>
      <input
        type="search"
        aria-label={`Filtrar ${label.toLowerCase()}`}
        placeholder="Filtrar (ex.: Lisboa, Tokyo, Manaus)"
        value={filter}
        disabled={disabled}
        onChange={(e) => setFilter(e.target.value)}
      />
    </div>
  );
}
