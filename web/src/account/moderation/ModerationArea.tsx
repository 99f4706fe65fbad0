// The staff's area: what users reported, the errors sent by themselves,
// accounts, announcements and the log of what the staff did.
import { useCallback, useEffect, useState } from "react";
import { ShieldCheck } from "lucide-react";
import { AccountsTab } from "./AccountsTab";
import { ErrorsQueue } from "./ErrorsQueue";
import { ModerationDashboard } from "./ModerationDashboard";
import { NoticesTab } from "./NoticesTab";
import { ReportsQueue } from "./ReportsQueue";
import { StaffLog } from "./StaffLog";
import { moderationRequest } from "./moderation";
import "./moderation.css";

export const SUMMARY_REFRESH_MS = 120_000;
type Tab = "painel" | "relatos" | "erros" | "contas" | "avisos" | "registro";
const TABS: [Tab, string][] = [
  ["painel", "Painel"],
  ["relatos", "Relatos"],
  ["erros", "Erros"],
  ["contas", "Contas"],
  ["avisos", "Avisos"],
  ["registro", "Registro"],
];

export function ModerationArea({ refreshMs = SUMMARY_REFRESH_MS }: { refreshMs?: number }) {
  const [tab, setTab] = useState<Tab>("relatos");
  const [summary, setSummary] = useState<{ relatosAbertos?: number; errosAbertos?: number } | null>(null);
  const readSummary = useCallback(() => {
    moderationRequest<{ relatosAbertos?: number; errosAbertos?: number }>("GET", "resumo").then(setSummary, () => setSummary(null));
  }, []);
  useEffect(() => {
    readSummary();
    const timer = setInterval(readSummary, refreshMs);
    return () => clearInterval(timer);
  }, [readSummary, refreshMs]);
  const reports = summary?.relatosAbertos ?? 0;
  const errors = summary?.errosAbertos ?? 0;
  return (
    <section className="mod-area" aria-label="Moderação">
      <header className="mod-header">
        <h2 className="mod-title">
          <ShieldCheck aria-hidden /> Moderação
        </h2>
        <div className="mod-tabs" role="tablist" aria-label="Moderação">
          {TABS.map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              className={`settings-tab ${tab === id ? "is-current" : ""}`}
              onClick={() => setTab(id)}
            >
              {label}
              {id === "relatos" && reports > 0 ? (
                <span className="mod-badge is-accent" aria-label={`${reports} abertos`}>
                  {reports}
                </span>
              ) : null}
              {id === "erros" && errors > 0 ? (
                <span className="mod-badge is-red" aria-label={`${errors} erros abertos`}>
                  {errors}
                </span>
              ) : null}
            </button>
          ))}
        </div>
        <p className="mod-muted mod-header-note">Só a equipe do Norvo vê esta área. Tudo o que fizer aqui fica no Registro.</p>
      </header>
      <div className="mod-body" role="tabpanel">
        {tab === "painel" ? <ModerationDashboard /> : null}
        {tab === "relatos" ? <ReportsQueue onChanged={readSummary} /> : null}
        {tab === "erros" ? <ErrorsQueue onChanged={readSummary} /> : null}
        {tab === "contas" ? <AccountsTab /> : null}
        {tab === "avisos" ? <NoticesTab /> : null}
        {tab === "registro" ? <StaffLog /> : null}
      </div>
    </section>
  );
}
