// What the calendar shows of polls and play sessions; the page's start hands
// it to the calendar's slot (calendar/playSlot.ts).
import type { CalendarPlay } from "../calendar/playSlot";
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
