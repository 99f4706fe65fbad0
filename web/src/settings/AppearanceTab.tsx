import { useEffect, useState } from "react";
import { Check } from "lucide-react";
import { invoke, isShellPresent } from "../bridge/shell";
import { StorageKeys, readStored, writeStored } from "../lib/storage";
import { applyAppearance, readAppearance, resolveAppearance, saveAppearance, type Appearance } from "../theme/appearance";
import { THEMES, contrast, isValidColor, mix, type AppBackground, type Base, type Theme } from "../theme/themes";

/** A typed colour, with "#" added when missing and lower-cased, or null when it is not one. */
export function parseTypedColor(text: string): string | null {
  const t = text.trim();
  const candidate = (t.startsWith("#") ? t : `#${t}`).toLowerCase();
  return isValidColor(candidate) ? candidate : null;
}

export function ColorEditor({ label, value, onChange }: { label: string; value: string; onChange(color: string): void }) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  return (
    <span className="color-editor">
      <input type="color" aria-label={`${label}: escolher cor`} value={value} onChange={(e) => onChange(e.target.value.toLowerCase())} />
      <input
        type="text"
        className="font-mono color-code"
        maxLength={7}
        aria-label={`${label}: código da cor`}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          const color = parseTypedColor(e.target.value);
          if (color) onChange(color);
        }}
        onBlur={() => setText(value)}
      />
    </span>
  );
}

function ThemePreview({ theme }: { theme: Theme }) {
  const r = resolveAppearance({ themeId: theme.id });
  return (
    <span
      className="theme-preview"
      aria-hidden
      style={{ backgroundColor: r.tokens.background, backgroundImage: r.backgroundImage, backgroundSize: r.backgroundSize }}
    >
      <span style={{ background: r.tokens.sidebar, width: "12%" }} />
      <span style={{ background: r.tokens.card, width: "28%" }} />
      <span style={{ flex: 1, padding: 4 }}>
        <span style={{ display: "block", height: 4, width: "60%", background: r.tokens.foreground, borderRadius: 2 }} />
        <span style={{ display: "block", height: 4, width: "30%", marginTop: 4, background: r.tokens.accent, borderRadius: 2 }} />
      </span>
    </span>
  );
}

const DIRECTIONS: { angle: number; label: string }[] = [
  { angle: 180, label: "De cima para baixo" },
  { angle: 90, label: "Da esquerda para a direita" },
  { angle: 135, label: "Na diagonal, para baixo" },
  { angle: 45, label: "Na diagonal, para cima" },
];

export function AppearanceTab() {
  const [appearance, setAppearance] = useState<Appearance>(() => readAppearance());
  const [tray, setTray] = useState(() => readStored(StorageKeys.minimizeToTray) !== "false");
  const resolved = resolveAppearance(appearance);
  const theme = resolved.theme;
  const base = resolved.base;
  const customised = appearance.custom !== undefined;

  const change = (next: Appearance) => {
    setAppearance(next);
    applyAppearance(next);
    saveAppearance(next);
  };
  const changeBase = (patch: Partial<Base>) => {
    const custom: Base = { ...base, ...patch };
    if (patch.calendarDay === undefined && "calendarDay" in patch) delete custom.calendarDay;
    change({ themeId: theme.id, custom });
  };
  const setBackground = (bg: AppBackground) => changeBase({ appBackground: bg });

  const gradient = base.appBackground.kind === "gradient" ? base.appBackground : null;
  const groups: { id: Theme["group"]; title: string }[] = [
    { id: "padrao", title: "Temas padrão" },
    { id: "adicional", title: "Mais temas" },
  ];

  return (
    <div className="appearance-tab">
      <p>O tema vale para este computador e muda na hora o app inteiro.</p>
      {groups.map((g) => (
        <section key={g.id}>
          <h4>{g.title}</h4>
          <div className="theme-grid">
            {THEMES.filter((t) => t.group === g.id).map((t) => {
              const current = t.id === theme.id;
              return (
                <button
                  key={t.id}
                  type="button"
                  className={`theme-card ${current ? "is-current" : ""}`}
                  aria-pressed={current}
                  onClick={() => change({ themeId: t.id })}
                >
                  <ThemePreview theme={t} />
                  <span className="theme-name">
                    {t.name} {current ? <Check aria-hidden className="theme-check" /> : null}
                  </span>
                  <span className="theme-description">{t.description}</span>
                </button>
              );
            })}
          </div>
        </section>
      ))}

      <section>
        <div className="section-head">
          <h4>Personalizar</h4>
          <button type="button" className="btn btn-secondary btn-small" disabled={!customised} onClick={() => change({ themeId: theme.id })}>
            Voltar ao tema
          </button>
        </div>
        {customised ? <p className="text-foreground-muted">{`Personalizado a partir do tema ${theme.name}.`}</p> : null}
        {(
          [
            ["background", "Fundo", "Atrás de tudo e nos campos de texto."],
            ["panels", "Painéis", "As colunas, o inspetor e as janelas."],
            ["text", "Texto", "Títulos, notas e rótulos."],
            ["accent", "Destaque", "Botões, links e o que está selecionado."],
          ] as const
        ).map(([key, label, hint]) => (
          <div key={key} className="color-row">
            <span>
              <strong>{label}</strong>
              <small>{hint}</small>
            </span>
            <ColorEditor label={label} value={base[key]} onChange={(color) => changeBase({ [key]: color })} />
          </div>
        ))}
        <div className="color-row">
          <span>
            <strong>Números dos dias</strong>
            <small>Só os números do calendário; os outros textos não mudam.</small>
          </span>
          <ColorEditor
            label="Números dos dias"
            value={base.calendarDay ?? resolved.tokens["foreground-secondary"]}
            onChange={(color) => changeBase({ calendarDay: color })}
          />
          {base.calendarDay ? (
            <button type="button" className="btn btn-secondary btn-small" onClick={() => changeBase({ calendarDay: undefined })}>
              Padrão
            </button>
          ) : null}
        </div>
        {contrast(base.text, base.panels) < 4.5 ? (
          <p className="warning" role="status">
            O texto pode ficar difícil de ler sobre os painéis com estas cores.
          </p>
        ) : null}
      </section>

      <section>
        <h4>Fundo do app</h4>
        <small>O gradiente aparece atrás das colunas e do editor.</small>
        <div className="segmented" role="group">
          <button type="button" aria-pressed={!gradient} onClick={() => setBackground({ kind: "solid" })}>
            Liso
          </button>
          <button
            type="button"
            aria-pressed={!!gradient}
            onClick={() =>
              gradient ??
              setBackground({ kind: "gradient", from: base.background, to: mix(base.background, base.accent, 0.42), angleDeg: 135 })
            }
          >
            Gradiente
          </button>
        </div>
        {gradient ? (
          <div className="gradient-editor">
            <div className="color-row">
              <strong>Início do gradiente</strong>
              <ColorEditor label="Início do gradiente" value={gradient.from} onChange={(from) => setBackground({ ...gradient, from })} />
            </div>
            <button
              type="button"
              className="btn btn-secondary btn-small"
              onClick={() => setBackground({ ...gradient, from: gradient.to, to: gradient.from })}
            >
              Inverter as cores do gradiente
            </button>
            <div className="color-row">
              <strong>Fim do gradiente</strong>
              <ColorEditor label="Fim do gradiente" value={gradient.to} onChange={(to) => setBackground({ ...gradient, to })} />
            </div>
            <div className="segmented" role="group">
              {DIRECTIONS.map((d) => (
                <button
                  key={d.angle}
                  type="button"
                  aria-pressed={gradient.angleDeg === d.angle}
                  onClick={() => setBackground({ ...gradient, angleDeg: d.angle })}
                >
                  {d.label}
                </button>
              ))}
            </div>
            <label className="angle-row">
              <span>Ângulo do gradiente</span>
              <input
                type="range"
                min={0}
                max={360}
                step={5}
                value={gradient.angleDeg}
                aria-label="Ângulo do gradiente"
                onChange={(e) => setBackground({ ...gradient, angleDeg: Number(e.target.value) })}
              />
              <span>{`${gradient.angleDeg}°`}</span>
            </label>
          </div>
        ) : null}
      </section>

      <section>
        <h4>Janela</h4>
        <label className="check-row">
          <input
            type="checkbox"
            checked={tray}
            onChange={(e) => {
              const enabled = e.target.checked;
              setTray(enabled);
              writeStored(StorageKeys.minimizeToTray, enabled ? "true" : "false");
              if (isShellPresent()) {
                invoke("tray_set_minimize_to_tray", { enabled }).catch((error) =>
                  console.warn("Não foi possível avisar o Norvo sobre a área de notificação:", error),
                );
              }
            }}
          />
          <span>
            Minimizar e fechar no X mandam o Norvo para a área de notificação (perto do relógio), e ele segue
            sincronizando. Clique no ícone para voltar; o botão direito abre o menu, com o calendário pequeno e Fechar o
            Norvo.
          </span>
        </label>
      </section>
    </div>
  );
}
