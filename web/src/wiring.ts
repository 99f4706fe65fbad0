// Fills the slots the lower folders offer with what the higher ones own, so
// every import between folders runs one way: the calendar shows polls and
// play sessions (play/) and the calendar files, links and holiday screens
// (imports/). The page's start loads this before its first screen, and so
// does every test's set-up.
// Play before imports: their style sheets then come in the order the
// calendar area used to load them.
import { playForCalendar } from "./play/calendarSlot";
import { importsForCalendar } from "./imports/calendarSlot";
import { fillImportsSlot } from "./calendar/importsSlot";
import { fillPlaySlot } from "./calendar/playSlot";

fillPlaySlot(playForCalendar);
fillImportsSlot(importsForCalendar);
