// Configurações → Calendário: a space's calendar sent to another account,
// the requests received, the calendars received with their colour, and
// stopping either side. Nothing changes on screen before the call succeeded:
// the reload after each action shows the true state.
import { useCallback, useEffect, useRef, useState } from "react";
import { AppEvents, onAppEvent, sendAppEvent } from "../bridge/events";
import { errorMessageOr } from "../bridge/errors";
import { getSpaceCalendar } from "../calendar/adapter";
import { ColorPicker } from "../calendar/ColorPicker";
import { colorName, nextFreeColor } from "../calendar/colors";
import { loadSubscriptions } from "../calendar/subscriptions";
import { isSessionLost } from "../bridge/accountCalls";
import { syncCalls, type SyncOverviewDto } from "../sync/calls";
import { useDraft } from "../sync/drafts";
import { useAppStore } from "../store/appStore";
import { sharingCalls, type CalendarSharesDto, type IncomingShareDto, type ShareOutDto } from "./calls";

/** The status line of a calendar this account shares. */
export function shareStatusText(share: Pick<ShareOutDto, "status" | "keyDelivered" | "feedRevision">): string {
  if (share.status === "PENDING") return "Esperando a pessoa aceitar.";
  if (share.status === "DECLINED") return "A pessoa recusou.";
  if (share.status === "STOPPED") return "Parou.";
  return !share.keyDelivered || share.feedRevision === 0
    ? "Aceito. O calendário vai na próxima sincronização deste computador."
    : "Aceito. As mudanças do calendário vão sozinhas.";
}

/** The colours already given to received calendars placed in a space; none when they cannot be read. */
async function receivedColorsIn(workspaceId: string): Promise<string[]> {
  try {
    return (await loadSubscriptions()).filter((s) => s.shareId && s.workspaceId === workspaceId).map((s) => s.color ?? "");
  } catch {
    return [];
  }
}

/** The spaces of this computer that are copies kept after leaving them. */
function leftCopiesOf(overview: SyncOverviewDto | null | undefined): ReadonlySet<string> {
  return new Set((overview?.workspaces ?? []).filter((w) => w.left === true && w.state !== "LINKED").map((w) => w.workspaceId));
}

const RETRY_MS = [2000, 5000, 15000, 30000];

type Line = { kind: "ok" | "error"; text: string; toSync?: boolean } | null;

export const SYNC_FIRST_TEXT =
  "Para receber um calendário, ligue antes a sincronização da sua conta: é ela que abre neste computador o que chega trancado.";

/** A refusal that leads the person to where sync is turned on. */
class SyncFirst extends Error {
  constructor() {
    super(SYNC_FIRST_TEXT);
  }
}

export function CalendarSharesSection() {
  const spaces = useAppStore((s) => s.workspaces);
  const [shares, setShares] = useState<CalendarSharesDto | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [line, setLine] = useState<Line>(null);
  const [placeIn, setPlaceIn] = useState<Record<string, string>>({});
  const [stopping, setStopping] = useState<string | null>(null);
  const [shareSpace, setShareSpace] = useState("");
  const [target, setTarget] = useDraft("sharing.calendarTarget");
  const live = useRef(true);
  // Copies kept after leaving a space stay on this computer only, and look
  // like any other space in the store: nothing received is offered a place
  // before the sync overview said which spaces those are.
  const [leftCopies, setLeftCopies] = useState<ReadonlySet<string> | null>(null);
  const [placesError, setPlacesError] = useState<string | null>(null);
  // Answers of an older read that come after a newer one are dropped.
  const reads = useRef({ shares: 0, places: 0, inFlight: 0 });
  const retry = useRef<{ timer: ReturnType<typeof setTimeout> | null; tries: number }>({ timer: null, tries: 0 });

  const sharable = spaces.filter((s) => !s.role || s.role === "ADMIN");
  const receiving = leftCopies ? spaces.filter((s) => s.role !== "VIEWER" && !leftCopies.has(s.id)) : [];
  const spaceName = (id: string) => spaces.find((s) => s.id === id)?.name ?? "outro espaço";

  const load = useCallback(() => {
    if (retry.current.timer) clearTimeout(retry.current.timer);
    retry.current.timer = null;
    // A read that failed while the tab stays open is tried again, so a
    // request sent meanwhile still shows without closing the window.
    const again = () => {
      if (!live.current || retry.current.timer) return;
      const wait = RETRY_MS[Math.min(retry.current.tries, RETRY_MS.length - 1)];
      retry.current.tries += 1;
      retry.current.timer = setTimeout(() => {
        retry.current.timer = null;
        if (live.current) load();
      }, wait);
    };
    reads.current.inFlight += 2;
    const settled = () => {
      reads.current.inFlight -= 1;
    };
    const sharesRead = ++reads.current.shares;
    sharingCalls.calendarShares().then(
      (answer) => {
        settled();
        if (!live.current || sharesRead !== reads.current.shares) return;
        setShares({ outgoing: answer?.outgoing ?? [], incoming: answer?.incoming ?? [] });
        setLoadError(null);
      },
      (failure) => {
        settled();
        if (!live.current || sharesRead !== reads.current.shares) return;
        setShares(null);
        setLoadError(errorMessageOr(failure, "Entre na sua conta do Norvo para compartilhar calendários."));
        if (!isSessionLost(failure)) again();
      },
    );
    const placesRead = ++reads.current.places;
    syncCalls.overview().then(
      (o) => {
        settled();
        if (!live.current || placesRead !== reads.current.places) return;
        setLeftCopies(leftCopiesOf(o));
        setPlacesError(null);
      },
      (failure) => {
        settled();
        if (!live.current || placesRead !== reads.current.places) return;
        setLeftCopies(null);
        setPlacesError(`Não foi possível ver os espaços que podem receber um calendário: ${errorMessageOr(failure, "tente de novo.")}`);
        if (!isSessionLost(failure)) again();
      },
    );
  }, []);
  useEffect(() => {
    live.current = true;
    load();
    // Signing in again or leaving a space changes the spaces that may receive.
    // A read in flight answers for the event: a lost session is itself
    // announced by a failed read, and reading again then would never end.
    const reread = () => {
      if (reads.current.inFlight === 0) load();
    };
    const offAccount = onAppEvent(AppEvents.accountChanged, reread);
    const offSync = onAppEvent(AppEvents.syncChanged, reread);
    return () => {
      live.current = false;
      offAccount();
      offSync();
      if (retry.current.timer) clearTimeout(retry.current.timer);
      retry.current.timer = null;
    };
  }, [load]);

  const act = async (key: string, work: () => Promise<string>, fallback: string) => {
    setLine(null);
    setBusy(key);
    try {
      const ok = await work();
      if (live.current) setLine({ kind: "ok", text: ok });
      // The calendar's request banner reads the requests again.
      sendAppEvent(AppEvents.calendarSharesChanged);
    } catch (failure) {
      if (live.current) setLine({ kind: "error", text: errorMessageOr(failure, fallback), toSync: failure instanceof SyncFirst });
    } finally {
      if (live.current) setBusy(null);
      load();
    }
  };

  const accept = (share: IncomingShareDto) =>
    act(
      share.shareId,
      async () => {
        const workspaceId = placeIn[share.shareId] || receiving[0]?.id;
        if (!workspaceId) throw new Error("Escolha o espaço onde o calendário vai aparecer.");
        // Accepted without the account key, the calendar could never be opened here.
        const overview = await syncCalls.overview().catch(() => null);
        if (overview && overview.keys !== "READY") throw new SyncFirst();
        if (overview && leftCopiesOf(overview).has(workspaceId))
          throw new Error(`"${spaceName(workspaceId)}" ficou só neste computador: escolha outro espaço.`);
        const calendar = await getSpaceCalendar(workspaceId);
        const color = nextFreeColor(await receivedColorsIn(workspaceId));
        await sharingCalls.acceptCalendarShare(share.shareId, workspaceId, calendar.id, color);
        return `Aceito. O calendário de ${share.ownerName} vai aparecer em "${spaceName(workspaceId)}" quando chegar.`;
      },
      "Não foi possível aceitar.",
    );

  const recolor = (share: IncomingShareDto, name: string, color: string) =>
    act(
      share.shareId,
      async () => {
        await sharingCalls.setReceivedColor(share.placed!.id, color);
        const named = colorName(color);
        return `"${name}" fica ${named ? named.toLowerCase() : "na cor escolhida"} na próxima atualização. Só para você: quem compartilhou não vê.`;
      },
      "Não foi possível trocar a cor.",
    );

  const stopReceiving = (share: IncomingShareDto, removeEvents: boolean) => {
    setStopping(null);
    void act(
      share.shareId,
      async () => {
        await sharingCalls.stopCalendarShare(share.shareId, removeEvents);
        return removeEvents ? "Você saiu; os eventos foram para a lixeira do calendário." : "Você saiu; os eventos ficaram no calendário.";
      },
      "Não foi possível sair.",
    );
  };

  const shareNew = () => {
    const text = target.trim();
    if (!text) {
      setLine({ kind: "error", text: "Digite o nome de usuário ou o e-mail da pessoa." });
      return;
    }
    const workspaceId = shareSpace || sharable[0]?.id;
    if (!workspaceId) return;
    void act(
      "novo",
      async () => {
        await sharingCalls.shareCalendar(workspaceId, text);
        setTarget("");
        return `Pedido enviado. Quando a pessoa aceitar, o calendário de "${spaceName(workspaceId)}" vai para ela.`;
      },
      "Não foi possível compartilhar o calendário.",
    );
  };

  const pending = shares?.incoming.filter((s) => s.status === "PENDING") ?? [];
  const received = shares?.incoming.filter((s) => s.status === "ACCEPTED") ?? [];

  return (
    <section className="settings-section calendar-shares" aria-labelledby="cal-shares-title">
      <h4 id="cal-shares-title">Calendário compartilhado com alguém de cima</h4>
      <p className="settings-text">
        Mande o calendário de um espaço que você administra para uma pessoa (por exemplo, quem organiza as mesas). Ela escolhe onde ele
        aparece e recebe cada mudança, só para ler, com os registros das sessões. Vai trancado: nem o servidor abre. As notas nunca vão, e
        você não vê o calendário dela.
      </p>
      {loadError ? <p className="settings-hint">{loadError}</p> : null}

      {pending.length > 0 ? (
        <div className="shares-block">
          <h5>Pedidos recebidos</h5>
          {placesError ? <p className="settings-hint">{placesError}</p> : null}
          <ul className="sharing-list">
            {pending.map((share) => (
              <li key={share.shareId} className="share-row">
                <span>
                  <b>{share.ownerName}</b> quer compartilhar um calendário com você.
                </span>
                <span className="inline-form">
                  {leftCopies ? (
                    <label className="inline-label">
                      Pôr em
                      <select
                        value={placeIn[share.shareId] ?? receiving[0]?.id ?? ""}
                        disabled={busy === share.shareId}
                        onChange={(e) => setPlaceIn({ ...placeIn, [share.shareId]: e.target.value })}
                      >
                        {receiving.map((s) => (
                          <option key={s.id} value={s.id}>
                            {s.name}
                          </option>
                        ))}
                      </select>
                    </label>
                  ) : null}
                  <button
                    type="button"
                    className="btn btn-small"
                    disabled={busy === share.shareId || leftCopies === null}
                    onClick={() => void accept(share)}
                  >
                    Aceitar
                  </button>
                  <button
                    type="button"
                    className="btn btn-secondary btn-small"
                    disabled={busy === share.shareId}
                    onClick={() =>
                      void act(
                        share.shareId,
                        async () => {
                          await sharingCalls.declineCalendarShare(share.shareId);
                          return "Recusado.";
                        },
                        "Não foi possível recusar.",
                      )
                    }
                  >
                    Recusar
                  </button>
                </span>
              </li>
            ))}
          </ul>
        </div>
      ) : null}

      {received.length > 0 ? (
        <div className="shares-block">
          <h5>Calendários que você recebe</h5>
          <ul className="sharing-list">
            {received.map((share) => {
              const here = share.placed;
              const name = share.placed?.name || `Calendário de ${share.ownerName}`;
              return (
                <li key={share.shareId} className="share-row">
                  <span>
                    <b>{name}</b> · de {share.ownerName}
                    {here ? ` · em ${spaceName(here.workspaceId)}` : " · aceito em outro computador"}
                  </span>
                  {here ? (
                    <ColorPicker
                      label={`Cor de ${name}`}
                      value={here.color ?? ""}
                      disabled={busy === share.shareId}
                      onChange={(color) => void recolor(share, name, color)}
                    />
                  ) : null}
                  {stopping === share.shareId ? (
                    <span className="inline-form" role="group" aria-label="E os eventos dele?">
                      <span>E os eventos dele?</span>
                      <button type="button" className="btn btn-secondary btn-small" onClick={() => stopReceiving(share, false)}>
                        Deixar no calendário
                      </button>
                      <button type="button" className="btn btn-danger btn-small" onClick={() => stopReceiving(share, true)}>
                        Mandar para a lixeira
                      </button>
                      <button type="button" className="link-button" onClick={() => setStopping(null)}>
                        Cancelar
                      </button>
                    </span>
                  ) : (
                    <button
                      type="button"
                      className="btn btn-secondary btn-small"
                      disabled={busy === share.shareId}
                      onClick={() => setStopping(share.shareId)}
                    >
                      Parar de receber
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
        </div>
      ) : null}

      {shares && sharable.length > 0 ? (
        <>
          {shares.outgoing.length > 0 ? (
            <div className="shares-block">
              <h5>Calendários que você compartilha</h5>
              <ul className="sharing-list">
                {shares.outgoing.map((share) => {
                  const to = share.targetName || share.targetLabel;
                  return (
                    <li key={share.id} className="share-row">
                      <span>
                        <b>{spaceName(share.workspaceId)}</b> → {to}
                      </span>
                      <small className="text-foreground-muted account-line">{shareStatusText(share)}</small>
                      {share.lastError ? <small className="alert-line account-line">Última tentativa: {share.lastError}</small> : null}
                      <button
                        type="button"
                        className="btn btn-secondary btn-small"
                        disabled={busy === share.id}
                        onClick={() =>
                          void act(
                            share.id,
                            async () => {
                              await sharingCalls.stopCalendarShare(share.id, false);
                              return `Parou: o calendário de "${spaceName(share.workspaceId)}" não vai mais para ${to}.`;
                            },
                            "Não foi possível parar.",
                          )
                        }
                      >
                        Parar de compartilhar
                      </button>
                    </li>
                  );
                })}
              </ul>
            </div>
          ) : null}
          <div className="inline-form share-new">
            <label className="inline-label">
              Calendário de
              <select value={shareSpace || sharable[0].id} disabled={busy === "novo"} onChange={(e) => setShareSpace(e.target.value)}>
                {sharable.map((s) => (
                  <option key={s.id} value={s.id}>
                    {s.name}
                  </option>
                ))}
              </select>
            </label>
            <input
              aria-label="Nome de usuário ou e-mail"
              placeholder="Nome de usuário ou e-mail"
              maxLength={254}
              autoComplete="off"
              value={target}
              disabled={busy === "novo"}
              onChange={(e) => setTarget(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  shareNew();
                }
              }}
            />
            <button type="button" className="btn btn-small" disabled={busy === "novo"} onClick={shareNew}>
              Compartilhar
            </button>
          </div>
        </>
      ) : null}

      {line ? (
        <p className={line.kind === "error" ? "alert-line" : "text-accent"} role={line.kind === "error" ? "alert" : "status"}>
          {line.text}
          {line.toSync ? (
            <>
              {" "}
              <button type="button" className="btn btn-small" onClick={() => sendAppEvent(AppEvents.openSettings, { tab: "account" })}>
                Ligar a sincronização
              </button>
            </>
          ) : null}
        </p>
      ) : null}
    </section>
  );
}
