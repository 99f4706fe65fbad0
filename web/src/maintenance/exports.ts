// The text work of the exports: the page renders each note to Markdown (with
// the note's linked events in its front matter), each space's calendar and
// sessions, and the readme; the native side plans, checks and writes.
import { SITE_URL, type AccountDto } from "../bridge/accountCalls";
import { noteToMarkdown } from "../blocks/markdown";
import { invoke } from "../bridge/shell";
import { relationLabels, type NoteEventDto } from "../calendar/adapter";
import { describeRrule } from "../calendar/dates/recurrence";
import { deviceTimeZone } from "../calendar/dates/time";
import type { CalendarDto, EventDto } from "../calendar/types";
import { writeICalendar } from "../imports/icalWriter";
import type { ReportRowDto } from "../play/sessions";
import { sessionsSpreadsheet } from "../play/spreadsheet";
import type { DataAdapter, Note } from "../model/types";
import type { NoteProperty } from "../blocks/markdown";

export interface ExportLinkDto {
  noteId: string;
  title: string;
  linkTarget: string;
}

export interface ExportedNoteDto {
  noteId: string;
  content: string;
}

export interface RenamedDto {
  title: string;
  file: string;
}

export interface NotesExportDto {
  path: string;
  folderName: string;
  noteCount: number;
  notebookCount: number;
  renamed: RenamedDto[];
}

export interface MyDataExportDto {
  path: string;
  folderName: string;
  spaceCount: number;
  noteCount: number;
  imageCount: number;
}

export interface SpaceRef {
  id: string;
  name: string;
}

export type ReadmeAccount = Pick<AccountDto, "displayName" | "username" | "email">;

/** One front-matter entry per linked event, its keys in a fixed order. */
export function linkedEventsFrontmatter(links: readonly NoteEventDto[]): Record<string, unknown>[] {
  return links.map(({ relationType, event }) => {
    const entry: Record<string, unknown> = { titulo: event.title ?? "" };
    entry.papel = relationLabels[relationType as keyof typeof relationLabels] ?? relationType;
    const allDay = event.isAllDay === true;
    const start = (allDay ? event.startDate : event.startLocal) ?? "";
    entry.inicio = start;
    entry.fim = (allDay ? event.endDate : event.endLocal) ?? "";
    if (allDay) entry.dia_inteiro = true;
    else entry.fuso = event.timezoneId;
    if (event.rrule) {
      const timing = { startDate: start.slice(0, 10), isAllDay: allDay, timezoneId: event.timezoneId };
      entry.repeticao = describeRrule(event.rrule, timing, event.holidayPolicy ?? null) ?? "";
      entry.rrule = event.rrule;
    }
    if (event.location) entry.local = event.location;
    return entry;
  });
}

async function linkedEvents(spaceId: string, noteId: string): Promise<NoteEventDto[]> {
  try {
    const links = await invoke<NoteEventDto[]>("db_list_note_events", { workspaceId: spaceId, noteId });
    return Array.isArray(links) ? links : [];
  } catch {
    // The note is still worth exporting without its events.
    return [];
  }
}

/** Every note of the space as Markdown, in the native plan's order; one note that cannot be read fails it all. */
export async function renderNotesForExport(adapter: DataAdapter, spaceId: string): Promise<ExportedNoteDto[]> {
  const plan = await invoke<ExportLinkDto[]>("plan_notes_export", { workspaceId: spaceId });
  const titles = new Map(plan.map((e) => [e.noteId, e.title]));
  const targets = new Map(plan.map((e) => [e.noteId, e.linkTarget]));
  const out: ExportedNoteDto[] = [];
  for (const entry of plan) {
    const note: Note = await adapter.getNote(spaceId, entry.noteId);
    const events = await linkedEvents(spaceId, entry.noteId);
    const content = noteToMarkdown({
      title: note.title,
      tags: note.tags ?? [],
      properties: (note.properties ?? []) as NoteProperty[],
      blocks: note.blocks ?? [],
      resolveNoteTitle: (id) => titles.get(id),
      resolveLinkTarget: (id) => targets.get(id),
      extraFrontmatter: events.length ? { eventos: linkedEventsFrontmatter(events) } : undefined,
    });
    out.push({ noteId: entry.noteId, content });
  }
  return out;
}

/** Null when the user cancelled the folder dialog. */
export async function exportNotesOfSpace(adapter: DataAdapter, spaceId: string, chooseLocation: boolean): Promise<NotesExportDto | null> {
  const notes = await renderNotesForExport(adapter, spaceId);
  return invoke<NotesExportDto | null>("export_all_notes", { workspaceId: spaceId, chooseLocation, notes });
}

async function calendarText(space: SpaceRef): Promise<string | null> {
  try {
    const calendar = await invoke<CalendarDto>("db_get_workspace_calendar", { workspaceId: space.id, defaultTimezoneId: deviceTimeZone() });
    const events = await invoke<EventDto[]>("db_list_all_events", { workspaceId: space.id, calendarId: calendar.id });
    if (!Array.isArray(events) || events.length === 0) return null;
    return writeICalendar(events, { calendarName: space.name, timezoneId: calendar.timezoneId }).text;
  } catch {
    return null;
  }
}

async function sessionsText(space: SpaceRef): Promise<string | null> {
  try {
    const rows = await invoke<ReportRowDto[]>("db_session_report", { workspaceId: space.id, from: "1900-01-01", to: "2999-12-31" });
    return Array.isArray(rows) && rows.length ? sessionsSpreadsheet(rows) : null;
  } catch {
    return null;
  }
}

const dateTimeFormat = new Intl.DateTimeFormat("pt-BR", {
  day: "2-digit", month: "2-digit", year: "numeric", hour: "2-digit", minute: "2-digit",
});

/** The export's LEIA-ME.txt: CR LF line ends, the last line empty. */
export function myDataReadme(account: ReadmeAccount | null, spaces: readonly SpaceRef[], date: Date): string {
  const lines = [
    "MEUS DADOS DO NORVO",
    "",
    account ? `Conta: ${account.displayName} (@${account.username}), ${account.email}` : "Sem conta neste computador.",
    `Baixado em: ${dateTimeFormat.format(date)}`,
    "",
    "Espaços:",
    ...spaces.map((s) => `- ${s.name}`),
    "",
    "Em cada pasta de espaço:",
    "- uma pasta por caderno, com uma nota por arquivo .md (abre no Obsidian, no Bloco de Notas ou em qualquer editor);",
    "- imagens: as imagens das notas;",
    "- calendario.ics: o calendário do espaço (abre no Google Agenda, no Outlook, no Calendário da Apple e volta para o Norvo pela importação);",
    "- sessoes.csv: as sessões registradas, quando houver (abre no Excel).",
    "",
    "Notas na lixeira não entram. Avisos de eventos e as escolhas de aparência ficam só no Norvo.",
    "",
    `Norvo · Quorvelden · ${SITE_URL}`,
    "",
  ];
  return lines.join("\r\n");
}

/**
 * Gathers every space, one after the other; only the notes are essential, a
 * space whose calendar or sessions cannot be read goes without them.
 */
export async function collectMyData(
  adapter: DataAdapter,
  spaces: readonly SpaceRef[],
  account: ReadmeAccount | null,
  chooseLocation: boolean,
  progress: (done: number, total: number) => void,
): Promise<MyDataExportDto | null> {
  const gathered: { workspaceId: string; notes: ExportedNoteDto[]; calendarIcs: string | null; sessionsCsv: string | null }[] = [];
  for (const [i, space] of spaces.entries()) {
    progress(i, spaces.length);
    const notes = await renderNotesForExport(adapter, space.id);
    gathered.push({ workspaceId: space.id, notes, calendarIcs: await calendarText(space), sessionsCsv: await sessionsText(space) });
  }
  progress(spaces.length, spaces.length);
  return invoke<MyDataExportDto | null>("export_my_data", {
    chooseLocation,
    spaces: gathered,
    readme: myDataReadme(account, spaces, new Date()),
  });
}
