import { useEffect, useRef, useState, type ReactNode } from "react";
import { Settings, X } from "lucide-react";
import { AppEvents, useAppEvent } from "../bridge/events";
import { invoke, isShellPresent } from "../bridge/shell";
import { AboutTab, type AppInfo } from "./AboutTab";
import { AppearanceTab } from "./AppearanceTab";
import { SettingsLayoutProvider, SettingsTabContent, type SettingsLayout, type SettingsTab } from "./layout";
import { useFocusTrap } from "../lib/useFocusTrap";

export type { SettingsTab } from "./layout";

const TABS: { id: SettingsTab; label: string; shellOnly: boolean }[] = [
  { id: "account", label: "Conta", shellOnly: true },
  { id: "data", label: "Dados", shellOnly: true },
  { id: "calendar", label: "Calendário", shellOnly: true },
  { id: "appearance", label: "Aparência", shellOnly: false },
  { id: "about", label: "Sobre", shellOnly: false },
  { id: "agents", label: "Agentes", shellOnly: false },
];

const isTab = (value: unknown): value is SettingsTab => TABS.some((t) => t.id === value);

/** `layout`: what other areas draw in the dialog (app/settingsLayout). */
export function SettingsDialog({ layout = { tabs: {}, sections: {} } }: { layout?: SettingsLayout }) {
  const [open, setOpen] = useState(false);
  const [tab, setTab] = useState<SettingsTab>("about");
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [openCount, setOpenCount] = useState(0);
  const inShell = isShellPresent();

  useAppEvent<{ tab?: unknown } | undefined>(AppEvents.openSettings, (detail) => {
    if (detail && isTab(detail.tab)) setTab(detail.tab);
    setOpen(true);
    setOpenCount((n) => n + 1);
  });

  useEffect(() => {
    if (!open || !inShell) return;
    let mounted = true;
    invoke<AppInfo>("app_info").then(
      (answer) => mounted && setInfo(answer),
      (error) => console.error("Erro ao ler as informações do aplicativo:", error),
    );
    return () => {
      mounted = false;
    };
  }, [open, openCount, inShell]);

  const panelRef = useRef<HTMLElement>(null);
  useFocusTrap(panelRef, open, () => setOpen(false));

  if (!open) return null;
  const current = TABS.find((t) => t.id === tab)!;
  const shown = !current.shellOnly || inShell;
  let content: ReactNode = null;
  if (shown) {
    if (tab === "appearance") content = <AppearanceTab />;
    else if (tab === "about") content = <AboutTab info={info} openCount={openCount} />;
    else content = <SettingsTabContent tab={tab} />;
  }

  return (
    <div className="modal-cover settings-cover" onMouseDown={(e) => e.target === e.currentTarget && setOpen(false)}>
      <section ref={panelRef} className="settings-panel" role="dialog" aria-modal="true" aria-label="Configurações">
        <header className="settings-header">
          <Settings aria-hidden />
          <h2>Configurações</h2>
          <button type="button" className="icon-button" aria-label="Fechar" onClick={() => setOpen(false)}>
            <X aria-hidden />
          </button>
        </header>
        <div className="settings-tabs" role="tablist">
          {TABS.filter((t) => !t.shellOnly || inShell).map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={t.id === tab}
              className={`settings-tab ${t.id === tab ? "is-current" : ""}`}
              onClick={() => setTab(t.id)}
            >
              {t.label}
            </button>
          ))}
        </div>
        <div className="settings-content" role="tabpanel">
          <SettingsLayoutProvider layout={layout}>{content}</SettingsLayoutProvider>
        </div>
      </section>
    </div>
  );
}
