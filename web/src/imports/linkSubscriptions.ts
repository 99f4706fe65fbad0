// Calendars kept up to date from a link: this computer downloads each one
// again, reads it like any file and hands the items to the native side, which
// adds, changes and removes what differs from the last time. The link itself
// never reaches the page's messages: the native side keeps it.
import { AppEvents, sendAppEvent } from "../bridge/events";
import { errorMessageOr, invokeCommand } from "../bridge/errors";
import { isShellPresent } from "../bridge/shell";
import type { ImportSourceDto } from "./googleCalendar";
import { filesArgs } from "./icalJobs";
import type { RefreshResultDto } from "./importSources";
import { countWith } from "./importTexts";
import { loadSubscriptions, type SubscriptionDto } from "../calendar/subscriptions";
import { deviceTimeZone } from "../calendar/dates/time";
import type { CalendarDto } from "../calendar/types";

/** Downloads, reads and stores one subscription; its events changed when the answer says so. */
export async function refreshSubscription(subscription: Pick<SubscriptionDto, "id" | "workspaceId">): Promise<RefreshResultDto> {
  const source = await invokeCommand<ImportSourceDto>("calendar_subscription_fetch", { id: subscription.id });
  const calendar = await invokeCommand<CalendarDto>("db_get_workspace_calendar", {
    workspaceId: subscription.workspaceId,
    defaultTimezoneId: deviceTimeZone(),
  });
  // A link's calendar can be as large as any file: it is read, and the
  // argument written, off the page's thread so a refresh never freezes it.
  let args: Record<string, unknown> | string;
  try {
    const files = (Array.isArray(source?.files) ? source.files : []).map((file) => ({ name: file.name, text: file.text }));
    args = await filesArgs(files, calendar.timezoneId, { id: subscription.id, items: [] }, ["items"]);
  } catch (error) {
    const message = errorMessageOr(error, "A agenda baixada não pôde ser lida.");
    await invokeCommand("calendar_subscription_failed", { id: subscription.id, message }).catch(() => {});
    throw error;
  }
  const result = await invokeCommand<RefreshResultDto>("db_apply_subscription", args);
  await loadSubscriptions().catch(() => {});
  if (result.added + result.updated + result.removed > 0) sendAppEvent(AppEvents.calendarEventsChanged);
  return result;
}

/** Refreshes, one after the other, the subscriptions the native side finds due; answers how many succeeded. */
export async function refreshDueSubscriptions(): Promise<number> {
  if (!isShellPresent()) return 0;
  const due = await invokeCommand<SubscriptionDto[]>("calendar_subscriptions_due");
  let refreshed = 0;
  for (const subscription of Array.isArray(due) ? due : []) {
    try {
      await refreshSubscription(subscription);
      refreshed++;
    } catch (error) {
      console.warn(`Agenda "${subscription.name}" não atualizada agora:`, errorMessageOr(error, "falha desconhecida"));
    }
  }
  return refreshed;
}

/** "2 novos, 1 mudou", or "nada mudou". */
export function refreshChanges(result: Pick<RefreshResultDto, "added" | "updated" | "removed">): string {
  const parts: string[] = [];
  if (result.added > 0) parts.push(countWith(result.added, "novo", "novos"));
  if (result.updated > 0) parts.push(countWith(result.updated, "mudou", "mudaram"));
  if (result.removed > 0) parts.push(countWith(result.removed, "saiu", "saíram"));
  return parts.length > 0 ? parts.join(", ") : "nada mudou";
}
