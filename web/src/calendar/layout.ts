// What the calendar shows of the folders above it, each a named part: polls
// and play sessions (play/), the calendar files, links and holiday screens
// (imports/) and the requests line of calendars shared by other people
// (sharing/). app/pageLayout.ts says which code answers each name; every
// screen that shows the calendar is drawn once they are loaded.
import type { ComponentType } from "react";
import { pageHoles } from "../lib/pageParts";
import type { CalendarImports } from "./importsPart";
import type { CalendarPlay } from "./playPart";

export interface CalendarParts {
  play: CalendarPlay;
  imports: CalendarImports;
  shareRequests: ComponentType;
}

export const calendarHoles = pageHoles<CalendarParts>("calendar");

export function calendarParts(): CalendarParts {
  return calendarHoles.parts();
}
