import { useEffect } from "react";
import { FailureLine, Section } from "./parts";
import { byteSize, modDay, modNumber, moderationRequest } from "./moderation";
import { useRead } from "./useRead";

interface Panel {
  contas: { total: number; desativadas: number; ativas24h: number; ativas7d: number; ativas30d: number; novas30d: number; novas7d: number };
  planos: { pagantes: number; receitaMensal: number } | null;
  espacos: { spaces: number; bytes: number } | null;
  relatosAbertos: number;
  porPlano: { id: string; nome: string; n: number }[];
  cadastrosPorDia: { dia: string; n: number }[];
}

export const DASHBOARD_REFRESH_MS = 60_000;
export const percentOf = (value: number, total: number) => (total === 0 ? "-" : `${Math.round((value / total) * 100)}%`);
const money = new Intl.NumberFormat("pt-BR", { style: "currency", currency: "BRL" });

export function ModerationDashboard({ refreshMs = DASHBOARD_REFRESH_MS }: { refreshMs?: number }) {
  const panel = useRead(() => moderationRequest<Panel>("GET", "painel"), []);
  const { reload } = panel;
  useEffect(() => {
    const timer = setInterval(() => {
      if (document.visibilityState !== "hidden") void reload();
    }, refreshMs);
    return () => clearInterval(timer);
  }, [reload, refreshMs]);
  if (!panel.data) {
    return panel.failed ? <FailureLine text="Não foi possível ler o painel." reason={panel.reason} onRetry={() => void reload()} /> : <p className="mod-muted">Lendo o painel…</p>;
  }
  const p = panel.data;
  const c = p.contas;
  const noPlans = "ainda sem planos pagos";
  const cards: [string, string, string | null][] = [
    ["Contas no Norvo", modNumber(c.total), c.desativadas > 0 ? `${modNumber(c.desativadas)} desativadas` : null],
    ["Ativas em 24 h", modNumber(c.ativas24h), percentOf(c.ativas24h, c.total)],
    ["Ativas em 7 dias", modNumber(c.ativas7d), percentOf(c.ativas7d, c.total)],
    ["Ativas em 30 dias", modNumber(c.ativas30d), percentOf(c.ativas30d, c.total)],
    ["Novas em 30 dias", modNumber(c.novas30d), `${modNumber(c.novas7d)} nos últimos 7`],
    ["Pagantes", p.planos ? modNumber(p.planos.pagantes) : "-", p.planos ? null : noPlans],
    ["Receita mensal", p.planos ? money.format(p.planos.receitaMensal) : "-", p.planos ? null : noPlans],
    ["Espaços sincronizados", p.espacos ? modNumber(p.espacos.spaces) : "-", p.espacos ? `${byteSize(p.espacos.bytes)} no servidor` : null],
    ["Relatos abertos", modNumber(p.relatosAbertos), null],
  ];
  const planTotal = p.porPlano.reduce((s, e) => s + e.n, 0);
  const dayTotal = p.cadastrosPorDia.reduce((s, e) => s + e.n, 0);
  const dayMax = Math.max(1, ...p.cadastrosPorDia.map((d) => d.n));
  return (
    <div className="mod-dashboard">
      <div className="mod-cards" role="group" aria-label="Números do Norvo">
        {cards.map(([label, value, foot]) => (
          <div key={label} className="mod-card">
            <span className="mod-muted">{label}</span>
            <strong className="mod-card-value">{value}</strong>
            {foot ? <span className="mod-muted">{foot}</span> : null}
          </div>
        ))}
      </div>
      {p.porPlano.length > 0 ? (
        <Section
          title={
            <>
              Contas por plano <span className="mod-muted">· {modNumber(planTotal)} contas ativas</span>
            </>
          }
        >
          <div className="mod-bar">
            {p.porPlano
              .filter((e) => e.n > 0)
              .map((e, i) => (
                <span key={e.id} className={`mod-bar-part tone-${i % 4}`} style={{ width: `${(e.n / Math.max(1, planTotal)) * 100}%` }} />
              ))}
          </div>
          <ul className="mod-legend">
            {p.porPlano.map((e, i) => (
              <li key={e.id}>
                <span className={`mod-swatch tone-${i % 4}`} /> {e.nome} {modNumber(e.n)} {percentOf(e.n, planTotal)}
              </li>
            ))}
          </ul>
        </Section>
      ) : null}
      <Section
        title={
          <>
            Cadastros por dia <span className="mod-muted">· {modNumber(dayTotal)} nos últimos 30 dias</span>
          </>
        }
      >
        <div className="mod-columns">
          {p.cadastrosPorDia.map((d) => (
            <span key={d.dia} className="mod-column" title={`${modDay(`${d.dia}T12:00:00`)}: ${d.n}`} style={{ height: `${Math.max(2, (d.n / dayMax) * 80)}px` }} />
          ))}
        </div>
      </Section>
      <p className="mod-muted">
        "Ativas": a conta usou o Norvo no período. "Contas por plano" conta os planos dados pela equipe que ainda valem (os planos pagos
        ainda não existem). As notas e os calendários vão trancados: o painel só vê números, nunca o conteúdo.
      </p>
    </div>
  );
}
