// Fills the slots the lower folders offer with what the higher ones own, so
// every import between folders runs one way: the calendar shows polls and
// play sessions (play/) and the calendar files, links and holiday screens
// (imports/). The page's start loads this before its first screen, and so
// does every test's set-up.
import { fillImportsSlot } from "./calendar/importsSlot";
import { fillPlaySlot } from "./calendar/playSlot";
import { importsForCalendar } from "./imports/calendarSlot";
import { playForCalendar } from "./play/calendarSlot";

fillPlaySlot(playForCalendar);
fillImportsSlot(importsForCalendar);
