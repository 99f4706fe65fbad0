// Fills the slots the lower folders offer with what the higher ones own, so
// every import between folders runs one way: the calendar shows polls and
// play sessions (play/) and the calendar files, links and holiday screens
// (imports/), and the requests of calendars shared by other people
// (sharing/). The page's start loads this before its first screen, and so
// does every test's set-up.
// Play before imports: their style sheets then come in the order the
// calendar area used to load them.
import { playForCalendar } from "./play/calendarSlot";
import { importsForCalendar } from "./imports/calendarSlot";
import { fillImportsSlot } from "./calendar/importsSlot";
import { fillPlaySlot } from "./calendar/playSlot";
import { calendarSharesSlot } from "./calendar/sharesSlot";
import { ShareRequestsBanner } from "./sharing/ShareRequestsBanner";

fillPlaySlot(playForCalendar);
fillImportsSlot(importsForCalendar);
calendarSharesSlot.RequestsBanner = ShareRequestsBanner;
