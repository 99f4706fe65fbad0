// Calendars shared with other accounts (sharing/) stand above the calendar:
// the area shows their requests line through this slot, which sharing/ fills
// when the page starts (see ../wiring.ts).
import type { ComponentType } from "react";

export const calendarSharesSlot: { RequestsBanner?: ComponentType } = {};
