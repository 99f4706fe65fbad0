// Every test starts as the page does: the folders' parts are loaded before
// any screen that shows them is drawn.
import { loadCalendarParts, loadNoticesParts } from "../app/pageLayout";

await Promise.all([loadCalendarParts(), loadNoticesParts()]);
