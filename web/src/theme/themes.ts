export type Color = string;

export type AppBackground = { kind: "solid" } | { kind: "gradient"; from: Color; to: Color; angleDeg: number };

export interface Base {
  background: Color;
  panels: Color;
  text: Color;
  accent: Color;
  appBackground: AppBackground;
  calendarDay?: Color;
}

export const TOKEN_NAMES = [
  "background",
  "sidebar",
  "card",
  "card-hover",
  "border",
  "border-subtle",
  "foreground",
  "foreground-secondary",
  "foreground-muted",
  "accent",
  "accent-hover",
  "accent-amber",
  "accent-crimson",
  "accent-blue",
  "accent-purple",
] as const;

export type TokenName = (typeof TOKEN_NAMES)[number];
export type Tokens = Record<TokenName, Color>;

export const TOKEN_VARIABLES: Record<TokenName, string> = {
  background: "--norvo-bg",
  sidebar: "--norvo-sidebar",
  card: "--norvo-card",
  "card-hover": "--norvo-card-hover",
  border: "--norvo-border",
  "border-subtle": "--norvo-border-subtle",
  foreground: "--norvo-fg",
  "foreground-secondary": "--norvo-fg-secondary",
  "foreground-muted": "--norvo-fg-muted",
  accent: "--norvo-accent",
  "accent-hover": "--norvo-accent-hover",
  "accent-amber": "--norvo-amber",
  "accent-crimson": "--norvo-crimson",
  "accent-blue": "--norvo-blue",
  "accent-purple": "--norvo-purple",
};

export interface Theme {
  id: string;
  name: string;
  description: string;
  group: "padrao" | "adicional";
  base: Base;
  pattern?: "reticula";
  overrides?: Tokens;
}

const COLOR = /^#[0-9a-fA-F]{6}$/;

export function isValidColor(value: unknown): value is Color {
  return typeof value === "string" && COLOR.test(value);
}

function channels(color: Color): [number, number, number] {
  return [1, 3, 5].map((i) => parseInt(color.slice(i, i + 2), 16)) as [number, number, number];
}

function hex(n: number): string {
  return Math.round(Math.min(255, Math.max(0, n))).toString(16).padStart(2, "0");
}

export function mix(a: Color, b: Color, t: number): Color {
  const ca = channels(a);
  const cb = channels(b);
  return "#" + ca.map((v, i) => hex(v + (cb[i] - v) * t)).join("");
}

export function luminance(color: Color): number {
  const [r, g, b] = channels(color).map((c) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a: Color, b: Color): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export function channelText(color: Color): string {
  return channels(color).join(" ");
}

export const FIXED_ACCENTS = {
  "accent-amber": "#e59819",
  "accent-crimson": "#e85a5e",
  "accent-blue": "#6f8ef7",
  "accent-purple": "#a07dff",
} as const;

export function derivedGradient(background: Color, accent: Color): AppBackground {
  return { kind: "gradient", from: background, to: mix(background, accent, 0.42), angleDeg: 135 };
}

function base(background: Color, panels: Color, text: Color, accent: Color, appBackground?: AppBackground): Base {
  return { background, panels, text, accent, appBackground: appBackground ?? derivedGradient(background, accent) };
}

const SOLID: AppBackground = { kind: "solid" };

export const THEMES: Theme[] = [
  {
    id: "conclave",
    name: "Conclave",
    description: "Preto quente e ouro",
    group: "padrao",
    base: base("#0c0a08", "#17130f", "#f1ece4", "#d8af60", {
      kind: "gradient",
      from: "#0c0a08",
      to: "#614f2b",
      angleDeg: 135,
    }),
    overrides: {
      background: "#0c0a08",
      sidebar: "#17130f",
      card: "#221c15",
      "card-hover": "#2c251c",
      border: "#3a3226",
      "border-subtle": "#2a241b",
      foreground: "#f1ece4",
      "foreground-secondary": "#b0a491",
      "foreground-muted": "#857a68",
      accent: "#d8af60",
      "accent-hover": "#c39a4c",
      ...FIXED_ACCENTS,
    },
  },
  {
    id: "corvantes-tilmar",
    name: "Corvantes Tilmar",
    description: "Roxo com retícula",
    group: "padrao",
    base: base("#160c20", "#1e122b", "#f4f0fa", "#a67cff"),
    pattern: "reticula",
  },
  { id: "onix", name: "Ônix", description: "Preto puro", group: "padrao", base: base("#000000", "#060607", "#f5f5f7", "#ff2a85", SOLID) },
  { id: "claro", name: "Claro", description: "Claro neutro", group: "padrao", base: base("#e1e3e8", "#f0f1f4", "#17181c", "#a2680f", SOLID) },
  {
    id: "pergaminho",
    name: "Pergaminho",
    description: "Claro, tom de papel",
    group: "adicional",
    base: base("#d9cbae", "#e9dfc8", "#2c2218", "#9c5a1c", SOLID),
  },
  { id: "crepusculo", name: "Crepúsculo", description: "Fim de tarde", group: "adicional", base: base("#241335", "#2c1838", "#f1f0f5", "#f29a6b") },
  { id: "meia-noite", name: "Meia-noite", description: "Azul profundo", group: "adicional", base: base("#0a0c12", "#11141c", "#eeeff3", "#7aa2f7") },
  { id: "carmesim", name: "Carmesim", description: "Vinho escuro", group: "adicional", base: base("#0f0808", "#190e0e", "#f2efef", "#e0625c") },
  { id: "floresta", name: "Floresta", description: "Verde escuro", group: "adicional", base: base("#080c09", "#0f1611", "#eff1ef", "#6cc08b") },
  { id: "ametista", name: "Ametista", description: "Lilás escuro", group: "adicional", base: base("#0c0912", "#15101e", "#f0eff4", "#b08cf0") },
];

export function themeById(id: string | undefined): Theme {
  return THEMES.find((t) => t.id === id) ?? THEMES[0];
}

export function deriveTokens({ background: B, panels: P, text: T, accent: A }: Base): Tokens {
  return {
    background: B,
    sidebar: P,
    card: mix(P, T, 0.045),
    "card-hover": mix(P, T, 0.09),
    border: mix(P, T, 0.15),
    "border-subtle": mix(P, T, 0.08),
    foreground: T,
    "foreground-secondary": mix(mix(T, P, 0.3), A, 0.15),
    "foreground-muted": mix(mix(T, P, 0.55), A, 0.15),
    accent: A,
    "accent-hover": mix(A, "#000000", 0.1),
    ...FIXED_ACCENTS,
  };
}
