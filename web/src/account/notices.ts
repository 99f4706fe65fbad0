// What the makers say to the user: the account's notices (announcements, the
// staff's banner, a mandatory update) and the replies to the user's reports.
// The poll is silent on every failure: notices only show when the account
// and the server answer.
import { AppEvents, sendAppEvent } from "../bridge/events";
import { invoke, isShellPresent } from "../bridge/shell";
import { readStored, writeStored } from "../lib/storage";

export interface Announcement {
  id: string;
  tipo: string;
  titulo: string;
  texto: string;
  botao: string;
  link: string;
  temImagem: boolean;
  em: string;
}
export interface NoticesDto {
  avisos: Announcement[];
  banner: { tipo: string; texto: string } | null;
  versaoMinima: { versao: string; texto: string } | null;
}
export interface ReplyDto {
  id: string;
  texto: string;
  em: string;
  vista: boolean;
}
export interface ReportDto {
  id: string;
  kind: string;
  titulo: string;
  criadoEm: string;
  respostas: ReplyDto[];
}
export interface MyFeedbackDto {
  relatos: ReportDto[];
}
export interface AppInfoDto {
  version: string;
  isTestVersion?: boolean;
}

export const NoticeKeys = {
  seenAnnouncements: "norvo.avisos.vistos",
  notifiedReplies: "norvo.relatos.respostas-avisadas",
  changelogLastSeen: "norvo.changelog.lastSeen",
  testVersionPrefix: "norvo:aviso-versao-teste:",
} as const;

export const NOTICES_POLL_MS = 600_000;
const ANNOUNCEMENT_LIFE_MS = 7_776_000_000;
const KEPT_IDS = 500;

/** −1, 0 or 1; a release ranks above every test version of its number. */
export function compareVersions(a: string, b: string): number {
  const parts = (v: string): number[] => {
    const cut = v.indexOf("-");
    const release = cut < 0 ? v : v.slice(0, cut);
    const numbers = release.split(".").map((p) => {
      const n = Number(p);
      return p.trim() !== "" && Number.isFinite(n) ? n : 0;
    });
    let test = Infinity;
    if (cut >= 0) {
      const pieces = v.slice(cut + 1).split(".");
      const last = pieces[pieces.length - 1];
      const n = Number(last);
      test = last.trim() !== "" && Number.isFinite(n) ? n : 0;
    }
    return [...numbers, test];
  };
  const x = parts(a);
  const y = parts(b);
  // The test number closes each list, so the release parts are padded first.
  const width = Math.max(x.length, y.length);
  const pad = (l: number[]) => [...l.slice(0, -1), ...Array(width - l.length).fill(0), l[l.length - 1]];
  const px = pad(x);
  const py = pad(y);
  for (let i = 0; i < width; i++) {
    if (px[i] !== py[i]) return px[i] < py[i] ? -1 : 1;
  }
  return 0;
}

export function readIdSet(key: string): string[] {
  try {
    const parsed: unknown = JSON.parse(readStored(key) ?? "");
    return Array.isArray(parsed) ? parsed.filter((v): v is string => typeof v === "string") : [];
  } catch {
    return [];
  }
}

export function writeIdSet(key: string, ids: string[]): void {
  writeStored(key, JSON.stringify(ids.slice(-KEPT_IDS)));
}

function addIds(key: string, ids: string[]): void {
  const set = readIdSet(key);
  for (const id of ids) if (!set.includes(id)) set.push(id);
  writeIdSet(key, set);
}

/** The new announcements (not seen, younger than 90 days) and the one to show among them. */
export function newAnnouncements(avisos: Announcement[], seen: string[], now: number): { fresh: Announcement[]; shown: Announcement | null } {
  const fresh = avisos.filter((a) => {
    if (seen.includes(a.id)) return false;
    const at = new Date(a.em).getTime();
    return Number.isFinite(at) && now - at < ANNOUNCEMENT_LIFE_MS;
  });
  return { fresh, shown: fresh.find((a) => a.tipo === "emergencia") ?? fresh[0] ?? null };
}

export interface PollOutcome {
  notices: NoticesDto;
  updateDue: boolean;
  shown: Announcement | null;
}

/** One run of the notices poll; null when the account's notices could not be read. */
export async function pollNotices(now: () => number = Date.now): Promise<PollOutcome | null> {
  if (!isShellPresent()) return null;
  let notices: NoticesDto;
  try {
    notices = await invoke<NoticesDto>("account_notices");
  } catch {
    return null;
  }
  let updateDue = false;
  if (notices.versaoMinima) {
    const info = await invoke<AppInfoDto>("app_info").catch(() => null);
    updateDue = !!info?.version && compareVersions(info.version, notices.versaoMinima.versao) < 0;
  }
  const { fresh, shown } = newAnnouncements(notices.avisos ?? [], readIdSet(NoticeKeys.seenAnnouncements), now());
  if (shown) {
    invoke("app_notify", { title: shown.titulo || "Aviso do Norvo", body: shown.texto }).catch(() => {});
    addIds(NoticeKeys.seenAnnouncements, fresh.map((a) => a.id));
  }
  await checkReplies();
  return { notices, updateDue, shown };
}

async function checkReplies(): Promise<void> {
  try {
    const mine = await invoke<MyFeedbackDto>("account_my_feedback");
    const unseen = (mine.relatos ?? []).flatMap((r) => r.respostas ?? []).filter((r) => r.vista === false);
    const told = readIdSet(NoticeKeys.notifiedReplies);
    const untold = unseen.filter((r) => !told.includes(r.id));
    if (untold.length > 0) {
      invoke("app_notify", { title: "A equipe do Norvo respondeu", body: "Veja em Relatar problema ou sugestão → Meus relatos." }).catch(
        () => {},
      );
      addIds(NoticeKeys.notifiedReplies, untold.map((r) => r.id));
    }
    sendAppEvent(AppEvents.feedbackReplies, { unseen: unseen.length });
  } catch {
    // a failed look at the replies leaves the rail's dot as it was
  }
}

/** The address of an image the server sent, only for the image types a page may show. */
export function imageSource(answer: { mime?: unknown; dataBase64?: unknown } | null): string | null {
  const allowed = ["image/png", "image/jpeg", "image/gif", "image/webp"];
  if (!answer || typeof answer.mime !== "string" || typeof answer.dataBase64 !== "string") return null;
  if (!allowed.includes(answer.mime.toLowerCase())) return null;
  return `data:${answer.mime};base64,${answer.dataBase64}`;
}
