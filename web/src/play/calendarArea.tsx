// What the calendar area takes from polls and play sessions: which spaces'
// polls it shows, their loading, the "Enquetes" and "Relatório" buttons,
// the session features of the active space, and the event that a poll's
// chosen date becomes. The area keeps the dialogs' open state itself: the
// polls dialog gets `pollSpacesOf`'s spaces and `usePolls`' list (its
// `refresh` as the dialog's change handler), the views get
// `pollMarksByDay` of the same list, and a date the dialog turns into an
// event opens the editor on `pollEventTarget`.
import { useCallback, useEffect, useState } from "react";
import { BarChart3, Vote } from "lucide-react";
import { AppEvents, useAppEvent } from "../bridge/events";
import { awaitsMyVote, listPolls, type PollDto, type PollEventRequest, type PollSpace } from "./polls";
import { sessionFeatures, type SessionFeaturesDto } from "./sessions";

export interface PollSpaceSource {
  workspaceId: string;
  name: string;
  canCreatePolls: boolean;
  shown: boolean;
}

/** The active space, and in the main calendar every other space shown there. */
export function pollSpacesOf(
  active: { workspaceId: string; name: string; mayManagePolls: boolean } | null,
  others: readonly PollSpaceSource[],
  mainCalendarMode: boolean,
): PollSpace[] {
  if (!active) return [];
  const spaces: PollSpace[] = [{ workspaceId: active.workspaceId, name: active.name, canManage: active.mayManagePolls }];
  if (mainCalendarMode) {
    for (const o of others) if (o.shown) spaces.push({ workspaceId: o.workspaceId, name: o.name, canManage: o.canCreatePolls });
  }
  return spaces;
}

/** The active space's right: not a reader, and the space does not keep polls to its administrators. */
export function mayManagePolls(space: { role: string; canCreatePolls?: boolean | null } | null | undefined): boolean {
  return !!space && space.role !== "VIEWER" && space.canCreatePolls !== false;
}

export interface LoadedPolls {
  polls: PollDto[];
  /** Loads the list again (the polls dialog changed something). */
  refresh(): void;
}

/**
 * The polls of the given spaces, loaded while `enabled` (a calendar is
 * loaded), again on every raise of `reload`, on "norvo:polls_changed" and on
 * `refresh`. An answer that comes after its spaces changed is dropped; a
 * failure shows none.
 */
export function usePolls(spaces: readonly PollSpace[], reload: number, enabled: boolean): LoadedPolls {
  const [polls, setPolls] = useState<PollDto[]>([]);
  const [changed, setChanged] = useState(0);
  const refresh = useCallback(() => setChanged((n) => n + 1), []);
  useAppEvent(AppEvents.pollsChanged, refresh);
  const ids = spaces.map((s) => s.workspaceId);
  const key = ids.join("\u0000");
  useEffect(() => {
    if (!enabled || ids.length === 0) {
      setPolls([]);
      return;
    }
    let live = true;
    listPolls(ids).then(
      (list) => live && setPolls(Array.isArray(list) ? list : []),
      (error) => {
        console.warn("Enquetes indisponíveis:", error);
        if (live) setPolls([]);
      },
    );
    return () => {
      live = false;
    };
  }, [key, reload, changed, enabled]); // eslint-disable-line react-hooks/exhaustive-deps
  return { polls, refresh };
}

/**
 * The active space's session features while its calendar is loaded, read
 * again when the calendar or `reload` changes; a failure counts as neither.
 */
export function useSessionFeatures(spaceId: string | null, calendar: object | null, reload: number): SessionFeaturesDto {
  const [features, setFeatures] = useState<SessionFeaturesDto>({ canRecord: false, report: false });
  useEffect(() => {
    if (!spaceId || !calendar) {
      setFeatures({ canRecord: false, report: false });
      return;
    }
    let live = true;
    void sessionFeatures(spaceId).then((f) => live && setFeatures(f));
    return () => {
      live = false;
    };
  }, [spaceId, calendar, reload]);
  return features;
}

export interface PollsButtonState {
  shown: boolean;
  /** Open polls waiting for the user's vote. */
  waiting: number;
  label: string;
}

/** Shown when a calendar is loaded and there are polls or the user may manage polls somewhere. */
export function pollsButtonState(polls: readonly PollDto[], spaces: readonly PollSpace[], calendarLoaded: boolean): PollsButtonState {
  const waiting = polls.filter((p) => p.status === "OPEN" && awaitsMyVote(p)).length;
  return {
    shown: calendarLoaded && (polls.length > 0 || spaces.some((s) => s.canManage)),
    waiting,
    label: waiting > 0 ? `Enquetes: ${waiting} esperando o seu voto` : "Enquetes",
  };
}

export function PollsButton({ state, onOpen }: { state: PollsButtonState; onOpen(): void }) {
  if (!state.shown) return null;
  return (
    <button
      type="button"
      className="btn btn-secondary btn-small polls-button"
      aria-label={state.label}
      title="Perguntar aos membros do espaço (datas ou opções) e votar"
      onClick={onOpen}
    >
      <Vote aria-hidden size={14} /> Enquetes
      {state.waiting > 0 ? (
        <span className="badge" aria-hidden>
          {state.waiting}
        </span>
      ) : null}
    </button>
  );
}

export function ReportButton({ shown, onOpen }: { shown: boolean; onOpen(): void }) {
  if (!shown) return null;
  return (
    <button
      type="button"
      className="btn btn-secondary btn-small"
      title="Sessões do mês por mestre e por mesa, e quem faltou"
      onClick={onOpen}
    >
      <BarChart3 aria-hidden size={14} /> Relatório
    </button>
  );
}

export interface PollEventTarget {
  kind: "create";
  date: string;
  time?: string;
  title: string;
  description: string;
  workspaceId: string;
}

/**
 * The new event a poll's chosen date becomes: in the poll's space when that
 * is the active one or another space the user may add events to, else in
 * the active space.
 */
export function pollEventTarget(
  request: PollEventRequest,
  activeSpaceId: string,
  others: readonly { workspaceId: string; canAddEvents: boolean }[],
): PollEventTarget {
  const own = request.workspaceId === activeSpaceId || others.some((o) => o.workspaceId === request.workspaceId && o.canAddEvents);
  return {
    kind: "create",
    date: request.date,
    ...(request.time ? { time: request.time } : {}),
    title: request.title,
    description: request.description,
    workspaceId: own ? request.workspaceId : activeSpaceId,
  };
}
