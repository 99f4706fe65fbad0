// The sources a person brings into a space's calendar — a file, the files of
// a ZIP, a link, the online calendar service — read into plans, with what the
// calendar already holds, ready for the import dialog's preview.
import { invokeCommand } from "../bridge/errors";
import type { ImportSourceDto } from "./googleCalendar";
import type { ImportPlan } from "./icalReader";
import { importArgs, readPlans } from "./icalJobs";

export interface PlannedSource {
  /** File position, ":" and the file's name. */
  key: string;
  plan: ImportPlan;
  /** The read it came from (null when read on the page) and its place in it. */
  read: number | null;
  index: number;
  /** Items whose uid the calendar already has. */
  alreadyPresent: number;
  selectedByDefault: boolean;
}

export interface ImportRejectedDto {
  title: string;
  reason: string;
}

export interface ImportEventsResultDto {
  importId: string | null;
  imported: number;
  alreadyPresent: number;
  rejected: ImportRejectedDto[];
}

export interface RefreshResultDto {
  added: number;
  updated: number;
  removed: number;
  unchanged: number;
  rejected: ImportRejectedDto[];
}

export interface EventImportDto {
  id: string;
  sourceName: string;
  importedCount: number;
  activeCount: number;
  createdAt: string;
}

export interface RecentDownloadDto {
  name: string;
  modifiedMs: number;
  size: number;
}

/** Reads every file of a source and asks once which of its uids the calendar already has. */
export async function planImportSources(
  source: ImportSourceDto,
  workspaceId: string,
  calendarId: string,
  calendarZone: string,
): Promise<PlannedSource[]> {
  const files = Array.isArray(source?.files) ? source.files : [];
  const plans = await readPlans(
    files.map((file) => ({ name: file.name, text: typeof file.text === "string" ? file.text : "" })),
    calendarZone,
  );
  const read = files.map((file, i) => ({ key: `${i}:${file.name}`, plan: plans.plans[i], index: i }));
  const uids = [...new Set(read.flatMap((r) => r.plan.items.map((item) => item.externalUid)))];
  const existing = new Set<string>();
  if (uids.length > 0) {
    const answer = await invokeCommand<string[]>("db_calendar_import_existing", { workspaceId, calendarId, uids });
    for (const uid of Array.isArray(answer) ? answer : []) existing.add(uid);
  }
  return read
    .filter((r) => r.plan.items.length > 0 || r.plan.warnings.length > 0)
    .map(({ key, plan, index }) => {
      const alreadyPresent = plan.items.filter((item) => existing.has(item.externalUid)).length;
      return {
        key,
        plan,
        read: plans.read,
        index,
        alreadyPresent,
        selectedByDefault: !plan.looksLikeHolidays && plan.items.length > alreadyPresent,
      };
    });
}

/**
 * A command's argument carrying the items of the ticked sources at
 * `itemsPath`, written off the page's thread when it can be.
 */
export function argsWithItems(
  args: Record<string, unknown>,
  itemsPath: string[],
  sources: PlannedSource[],
): Promise<Record<string, unknown> | string> {
  return importArgs(args, itemsPath, sources);
}

/** The host of the phone maker's calendar web site, named in the link instructions. */
export const ICLOUD_DOMAIN = "icloud.com";

/** True when a link's host is the phone maker's cloud or one of its subdomains. */
export function isICloudLink(text: string | null | undefined): boolean {
  let rest = String(text ?? "").trim();
  rest = rest.replace(/^[A-Za-z]+:\/\//, "");
  const end = rest.search(/[/?#:]/);
  const host = (end >= 0 ? rest.slice(0, end) : rest).toLowerCase();
  return host === ICLOUD_DOMAIN || host.endsWith(`.${ICLOUD_DOMAIN}`);
}
