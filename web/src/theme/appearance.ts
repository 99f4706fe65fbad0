import { invoke, isShellPresent } from "../bridge/shell";
import { StorageKeys, readStored, writeStored } from "../lib/storage";
import {
  TOKEN_NAMES,
  TOKEN_VARIABLES,
  channelText,
  deriveTokens,
  isValidColor,
  luminance,
  themeById,
  type AppBackground,
  type Base,
  type Theme,
  type Tokens,
} from "./themes";

export interface Appearance {
  themeId: string;
  custom?: Base;
}

const lower = (c: string) => c.toLowerCase();

/** A stored custom base, lower-cased, or null when any part of it is not valid. */
export function validCustomBase(value: unknown): Base | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  const colors = [v.background, v.panels, v.text, v.accent];
  if (!colors.every(isValidColor)) return null;
  if (v.calendarDay !== undefined && !isValidColor(v.calendarDay)) return null;
  const bg = v.appBackground as Record<string, unknown> | undefined;
  let appBackground: AppBackground;
  if (bg && bg.kind === "solid") appBackground = { kind: "solid" };
  else if (
    bg &&
    bg.kind === "gradient" &&
    isValidColor(bg.from) &&
    isValidColor(bg.to) &&
    typeof bg.angleDeg === "number" &&
    Number.isFinite(bg.angleDeg)
  ) {
    appBackground = { kind: "gradient", from: lower(bg.from), to: lower(bg.to), angleDeg: bg.angleDeg };
  } else return null;
  const base: Base = {
    background: lower(v.background as string),
    panels: lower(v.panels as string),
    text: lower(v.text as string),
    accent: lower(v.accent as string),
    appBackground,
  };
  if (v.calendarDay !== undefined) base.calendarDay = lower(v.calendarDay as string);
  return base;
}

export function readAppearance(): Appearance {
  const text = readStored(StorageKeys.appearance);
  if (text === null) return { themeId: "conclave" };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { themeId: "conclave" };
  }
  const record = parsed as { themeId?: unknown; custom?: unknown } | null;
  if (!record || typeof record.themeId !== "string") return { themeId: "conclave" };
  const appearance: Appearance = { themeId: themeById(record.themeId).id };
  const custom = validCustomBase(record.custom);
  if (custom) appearance.custom = custom;
  return appearance;
}

export function saveAppearance(appearance: Appearance): void {
  writeStored(StorageKeys.appearance, JSON.stringify(appearance));
}

function sameBackground(a: AppBackground, b: AppBackground): boolean {
  if (a.kind !== b.kind) return false;
  if (a.kind === "solid" || b.kind === "solid") return true;
  return a.from === b.from && a.to === b.to && a.angleDeg === b.angleDeg;
}

export function sameBase(a: Base, b: Base): boolean {
  return (
    a.background === b.background &&
    a.panels === b.panels &&
    a.text === b.text &&
    a.accent === b.accent &&
    sameBackground(a.appBackground, b.appBackground)
  );
}

export interface ResolvedAppearance {
  theme: Theme;
  base: Base;
  tokens: Tokens;
  backgroundImage: string;
  backgroundSize: string;
  light: boolean;
}

export function resolveAppearance(appearance: Appearance): ResolvedAppearance {
  const theme = themeById(appearance.themeId);
  const custom = appearance.custom ? validCustomBase(appearance.custom) : null;
  const base = custom ?? theme.base;
  const customised = custom !== null && !sameBase(custom, theme.base);
  const tokens = theme.overrides && !customised ? { ...theme.overrides } : deriveTokens(base);

  const images: string[] = [];
  const sizes: string[] = [];
  if (theme.pattern === "reticula") {
    images.push(`radial-gradient(${base.accent}1f 1px, transparent 1.2px)`);
    sizes.push("14px 14px");
  }
  if (base.appBackground.kind === "gradient") {
    const g = base.appBackground;
    images.push(`linear-gradient(${g.angleDeg}deg, ${g.from} 0%, ${g.to} 100%)`);
    sizes.push("100% 100%");
  }
  return {
    theme,
    base,
    tokens,
    backgroundImage: images.length ? images.join(", ") : "none",
    backgroundSize: sizes.length ? sizes.join(", ") : "auto",
    light: luminance(base.background) > 0.4,
  };
}

let lastTitleBar: string | null = null;

export function resetTitleBarMemory(): void {
  lastTitleBar = null;
}

export function applyAppearance(appearance: Appearance, root: HTMLElement = document.documentElement): ResolvedAppearance {
  const resolved = resolveAppearance(appearance);
  for (const name of TOKEN_NAMES) root.style.setProperty(TOKEN_VARIABLES[name], channelText(resolved.tokens[name]));
  root.style.setProperty("--norvo-app-gradient", resolved.backgroundImage);
  root.style.setProperty("--norvo-app-bg-size", resolved.backgroundSize);
  if (resolved.base.calendarDay) root.style.setProperty("--norvo-calendar-day", resolved.base.calendarDay);
  else root.style.removeProperty("--norvo-calendar-day");
  root.style.colorScheme = resolved.light ? "light" : "dark";

  if (isShellPresent()) {
    const colors = {
      caption: resolved.tokens.background,
      text: resolved.tokens.foreground,
      border: resolved.tokens["border-subtle"],
      light: resolved.light,
    };
    const text = JSON.stringify(colors);
    if (text !== lastTitleBar) {
      lastTitleBar = text;
      invoke("set_title_bar_colors", colors).catch((error) => {
        lastTitleBar = null;
        console.error("Erro ao pintar a barra de título:", error);
      });
    }
  }
  return resolved;
}
