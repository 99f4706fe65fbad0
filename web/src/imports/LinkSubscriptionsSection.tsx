// Settings: the calendars kept up to date from a link, when each was last
// brought, what went wrong the last time, and the ways to refresh or stop one.
import { useEffect, useState } from "react";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { errorMessageOr, invokeCommand } from "../bridge/errors";
import { useAppStore } from "../store/appStore";
import { countWith } from "./importTexts";
import { refreshChanges, refreshSubscription } from "./linkSubscriptions";
import { loadSubscriptions, type SubscriptionDto } from "../calendar/subscriptions";
import "./calendarImport.css";

const okFormat = new Intl.DateTimeFormat("pt-BR", { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });

/** "19 de dez, 07:45": day, short month, hour and minute, without points. */
export function subscriptionTime(text: string): string {
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? okFormat.format(new Date(ms)).replace(/\./g, "") : text;
}

export function LinkSubscriptionsSection() {
  const workspaces = useAppStore((s) => s.workspaces);
  const [list, setList] = useState<SubscriptionDto[]>([]);
  const [reloads, setReloads] = useState(0);
  const [working, setWorking] = useState<string | null>(null);
  const [asking, setAsking] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    loadSubscriptions().then(
      (all) => current && setList(all.filter((s) => !s.shareId)),
      () => current && setList([]),
    );
    return () => {
      current = false;
    };
  }, [reloads]);

  const reload = () => setReloads((n) => n + 1);

  async function refresh(s: SubscriptionDto) {
    setWorking(s.id);
    setError(null);
    setNotice(null);
    try {
      const result = await refreshSubscription(s);
      setNotice(`"${s.name}" atualizada: ${refreshChanges(result)}.`);
    } catch (e) {
      setError(errorMessageOr(e, "Não foi possível atualizar a agenda."));
    } finally {
      setWorking(null);
      reload();
    }
  }

  async function stop(s: SubscriptionDto, removeEvents: boolean) {
    setAsking(null);
    setWorking(s.id);
    setError(null);
    setNotice(null);
    try {
      const moved = Number(await invokeCommand<number>("calendar_unsubscribe", { id: s.id, removeEvents })) || 0;
      sendAppEvent(AppEvents.calendarEventsChanged);
      setNotice(
        removeEvents
          ? `"${s.name}" não se atualiza mais; ${countWith(moved, "evento foi", "eventos foram")} para a lixeira do calendário.`
          : `"${s.name}" não se atualiza mais; os eventos ficaram no calendário.`,
      );
    } catch (e) {
      setError(errorMessageOr(e, "Não foi possível parar de atualizar."));
    } finally {
      setWorking(null);
      reload();
    }
  }

  return (
    <section className="calendar-settings-section" aria-labelledby="link-subscriptions-title">
      <h4 id="link-subscriptions-title">Agendas que se atualizam</h4>
      <p>
        Agendas trazidas por link (iPhone, Google, Outlook) com "Manter atualizada". Este computador busca cada uma de novo a cada 6 horas; os
        outros recebem os eventos pela sincronização do espaço.
      </p>
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
      {notice ? (
        <p className="settings-notice" role="status">
          {notice}
        </p>
      ) : null}
      {list.length === 0 ? (
        <p className="settings-notice">Nenhuma ainda. Em Calendário → Importar → Do iPhone ou de um link.</p>
      ) : (
        <ul className="calendar-settings-list">
          {list.map((s) => {
            const space = workspaces.find((w) => w.id === s.workspaceId)?.name ?? "outro espaço";
            const count = Number(s.eventCount) || 0;
            const busy = working === s.id;
            return (
              <li key={s.id}>
                <span className="grow">
                  {s.color ? <span className="subscription-dot" style={{ background: s.color }} aria-hidden /> : null}
                  <strong>{s.name}</strong>
                  <small>{`em ${space} · ${countWith(count, "evento", "eventos")}`}</small>
                  <small>{s.lastOkAt ? `Atualizada em ${subscriptionTime(s.lastOkAt)}.` : "Ainda não atualizada."}</small>
                  {s.lastError ? (
                    <small>
                      Última tentativa: <span className="subscription-error">{s.lastError}</span>
                    </small>
                  ) : null}
                </span>
                {asking === s.id ? (
                  <span role="group" aria-label="E os eventos dela?">
                    <span>E os eventos dela? </span>
                    <button type="button" className="btn btn-secondary btn-small" onClick={() => stop(s, false)}>
                      Deixar no calendário
                    </button>
                    <button type="button" className="btn btn-danger btn-small" onClick={() => stop(s, true)}>
                      Mandar para a lixeira
                    </button>
                    <button type="button" className="btn btn-secondary btn-small" onClick={() => setAsking(null)}>
                      Cancelar
                    </button>
                  </span>
                ) : (
                  <>
                    <button type="button" className="btn btn-secondary btn-small" disabled={busy} onClick={() => refresh(s)}>
                      Atualizar agora
                    </button>
                    <button type="button" className="btn btn-secondary btn-small" disabled={busy} onClick={() => setAsking(s.id)}>
                      Parar de atualizar
                    </button>
                  </>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
