// The calendar's line about calendars other people want to share with this
// account; the answer itself is given in Configurações → Calendário.
import { useEffect, useState } from "react";
import { AppEvents, onAppEvent, sendAppEvent, useNativeEvent } from "../bridge/events";
import { sharingCalls, type IncomingShareDto } from "./calls";

export const BANNER_DELAY_MS = 1500;
// An account without sync has no pass that would tell of a new request:
// while the calendar is open, the line reads the shares again now and then.
export const BANNER_EVERY_MS = 30_000;

export function shareRequestsText(pending: readonly Pick<IncomingShareDto, "ownerName">[]): string {
  const who = pending.length === 1 ? `${pending[0].ownerName} quer` : `${pending.length} pessoas querem`;
  return `${who} compartilhar um calendário com você.`;
}

export function ShareRequestsBanner() {
  const [pending, setPending] = useState<IncomingShareDto[]>([]);
  const [round, setRound] = useState(0);
  useNativeEvent("sync://changed", () => setRound((r) => r + 1));
  useEffect(() => {
    let live = true;
    const load = () =>
      sharingCalls.calendarShares().then(
        (answer) => live && setPending((answer?.incoming ?? []).filter((s) => s.status === "PENDING")),
        () => live && setPending([]),
      );
    const timer = setTimeout(load, round === 0 ? BANNER_DELAY_MS : 0);
    const again = setInterval(load, BANNER_EVERY_MS);
    // A request answered in Configurações leaves the banner at once.
    const off = onAppEvent(AppEvents.calendarSharesChanged, load);
    return () => {
      live = false;
      clearTimeout(timer);
      clearInterval(again);
      off();
    };
  }, [round]);
  if (pending.length === 0) return null;
  return (
    <div className="share-requests-banner" role="region" aria-label="Pedidos de calendário">
      <span>{shareRequestsText(pending)}</span>
      <button type="button" className="btn btn-small" onClick={() => sendAppEvent(AppEvents.openSettings, { tab: "calendar" })}>
        Ver o pedido
      </button>
    </div>
  );
}
