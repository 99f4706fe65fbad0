// Polls and play sessions (play/) stand above the calendar, which shows them:
// the polls button and dialog, the poll marks on the days, the session record
// inside the event editor, the monthly report and the record's summary in the
// views. They are the calendar's "play" part (see layout.ts). Play's own
// records (its polls, the spaces that keep them, a poll's request for an
// event) only pass through the area, so they are opaque here.
import type { ReactNode } from "react";
import type { EditorTarget } from "./editor/eventForm";
import type { AreaOccurrence, EventDto } from "./types";
import type { PollMarksByDay } from "./views/viewText";

type PlayPolls = readonly unknown[];
type PlaySpaces = readonly unknown[];

export interface CalendarPlay {
  mayManagePolls(space: { role: string; canCreatePolls?: boolean | null } | null | undefined): boolean;
  /** The active space, and in the main calendar every other space shown there. */
  pollSpacesOf(
    active: { workspaceId: string; name: string; mayManagePolls: boolean } | null,
    others: readonly { workspaceId: string; name: string; canCreatePolls: boolean; shown: boolean }[],
    mainCalendarMode: boolean,
  ): PlaySpaces;
  usePolls(spaces: PlaySpaces, reload: number, enabled: boolean): { polls: PlayPolls; refresh(): void };
  pollMarksByDay(polls: PlayPolls): PollMarksByDay;
  useSessionFeatures(spaceId: string | null, calendar: object | null, reload: number): { report: boolean };
  pollsButtonState(polls: PlayPolls, spaces: PlaySpaces, calendarLoaded: boolean): unknown;
  PollsButton(props: { state: unknown; onOpen(): void }): ReactNode;
  ReportButton(props: { shown: boolean; onOpen(): void }): ReactNode;
  PollsDialog(props: {
    spaces: PlaySpaces;
    polls: PlayPolls;
    today: string;
    initialPollId?: string | null;
    onClose(): void;
    onChanged(): void;
    onCreateEvent(request: unknown): void;
  }): ReactNode;
  /** The new event a poll's chosen date becomes. */
  pollEventTarget(
    request: unknown,
    activeSpaceId: string,
    others: readonly { workspaceId: string; canAddEvents: boolean }[],
  ): EditorTarget<AreaOccurrence>;
  SessionReportDialog(props: { spaceId: string; spaceName: string; anchor: string; onClose(): void }): ReactNode;
  SessionRecordSection(props: {
    spaceId: string;
    event: EventDto;
    occurrence: AreaOccurrence;
    onEventChange(event: EventDto): void;
  }): ReactNode;
  /** The summary of the occurrence's play-session record, when it has one. */
  sessionSummary(records: readonly unknown[] | undefined, occurrenceId: string): string | null;
}
