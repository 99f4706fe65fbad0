// What the calendar shows of polls and play sessions: its "play" part
// (calendar/layout.ts), named in app/pageLayout.ts.
import type { CalendarPlay } from "../calendar/playPart";
import {
  PollsButton,
  ReportButton,
  mayManagePolls,
  pollEventTarget,
  pollSpacesOf,
  pollsButtonState,
  usePolls,
  useSessionFeatures,
} from "./calendarArea";
import { PollsDialog } from "./PollsDialog";
import { pollMarksByDay } from "./polls";
import { SessionRecordSection } from "./SessionRecordSection";
import { SessionReportDialog } from "./SessionReportDialog";
import { recordOf, sessionRecordTexts } from "./sessions";

export const playForCalendar: CalendarPlay = {
  mayManagePolls,
  pollSpacesOf,
  usePolls,
  pollMarksByDay,
  useSessionFeatures,
  pollsButtonState,
  PollsButton,
  ReportButton,
  PollsDialog,
  pollEventTarget,
  SessionReportDialog,
  SessionRecordSection,
  sessionSummary(records, occurrenceId) {
    const record = recordOf(records, occurrenceId);
    return record ? sessionRecordTexts(record).summary : null;
  },
};
