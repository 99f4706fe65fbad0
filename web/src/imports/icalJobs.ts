// The page's side of the calendar-file worker: reading files into plans and
// writing an import's argument as JSON text happen there when the page can
// start workers, and here, as before, when it cannot.
import { importItemOf, readICalendar, type ImportPlan } from "./icalReader";

export interface IcalFile {
  name: string;
  text: string;
}

export type IcalJob =
  | { id: number; kind: "read"; read: number; files: IcalFile[]; zone: string }
  | { id: number; kind: "args"; read: number; indexes: number[]; args: Record<string, unknown>; itemsPath: string[] }
  | { id: number; kind: "files"; files: IcalFile[]; zone: string; args: Record<string, unknown>; itemsPath: string[] };

export type IcalReply = { id: number } & ({ ok: true; value: ImportPlan[] | string } | { ok: false; error: string });

type WithoutId<T> = T extends unknown ? Omit<T, "id"> : never;
type Job = WithoutId<IcalJob>;

/** Where plans read came from: the worker's read, or null when read on the page. */
export interface ReadPlans {
  read: number | null;
  plans: ImportPlan[];
}

function withItems(args: Record<string, unknown>, itemsPath: string[], items: unknown[]): Record<string, unknown> {
  const out = structuredClone(args);
  let at: Record<string, unknown> = out;
  for (const key of itemsPath.slice(0, -1)) at = at[key] as Record<string, unknown>;
  at[itemsPath[itemsPath.length - 1]] = items;
  return out;
}

function readFiles(files: IcalFile[], zone: string): ImportPlan[] {
  return files.map((f) => readICalendar(f.text, f.name, { defaultTimeZone: zone }));
}

function argsOfPlans(args: Record<string, unknown>, itemsPath: string[], plans: ImportPlan[]): Record<string, unknown> {
  return withItems(args, itemsPath, plans.flatMap((p) => p.items.map(importItemOf)));
}

// The plans of the worker's last read stay there, so writing the argument
// needs only their positions, not the plans sent back again.
let kept: { read: number; plans: ImportPlan[] } | null = null;

/** One job, as the worker runs it. */
export function runIcalJob(job: IcalJob): ImportPlan[] | string {
  if (job.kind === "read") {
    const plans = readFiles(job.files, job.zone);
    kept = { read: job.read, plans };
    return plans;
  }
  // Files read straight into an argument leave the kept plans alone: a
  // background refresh may run while the import dialog still holds its read.
  if (job.kind === "files") return JSON.stringify(argsOfPlans(job.args, job.itemsPath, readFiles(job.files, job.zone)));
  if (!kept || kept.read !== job.read) throw new Error("Leitura do arquivo não encontrada.");
  const plans = kept.plans;
  return JSON.stringify(argsOfPlans(job.args, job.itemsPath, job.indexes.map((i) => plans[i])));
}

let worker: Worker | null | undefined;
let nextId = 1;
let nextRead = 1;
const waiting = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();

function startWorker(): Worker | null {
  if (worker !== undefined) return worker;
  worker = null;
  if (typeof Worker === "undefined") return null;
  try {
    const w = new Worker(new URL("./icalWorker.ts", import.meta.url), { type: "module" });
    w.onmessage = (e: MessageEvent<IcalReply>) => {
      const r = e.data;
      const entry = waiting.get(r.id);
      if (!entry) return;
      waiting.delete(r.id);
      if (r.ok) entry.resolve(r.value);
      else entry.reject(new Error(r.error));
    };
    // A worker the page may not load (or that died) is given up for good:
    // what waits on it is done on the page instead.
    w.onerror = (e) => {
      e.preventDefault?.();
      stopWorker(new Error("worker"));
    };
    worker = w;
  } catch {
    worker = null;
  }
  return worker;
}

function stopWorker(reason: unknown) {
  worker?.terminate();
  worker = null;
  for (const entry of waiting.values()) entry.reject(reason);
  waiting.clear();
}

function ask<T>(job: Job): Promise<T> | null {
  const w = startWorker();
  if (!w) return null;
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    waiting.set(id, { resolve: resolve as (v: unknown) => void, reject });
    w.postMessage({ ...job, id });
  });
}

const WORKER_GONE = Symbol("worker gone");

// Whatever the worker could not do (not loaded, gone, its plans replaced by a
// later read) is done on the page, where a fault of the file itself shows.
async function orOnPage<T, U>(asked: Promise<T> | null, onPage: () => U): Promise<T | U> {
  if (!asked) return onPage();
  const answer = await asked.catch(() => WORKER_GONE);
  return answer === WORKER_GONE ? onPage() : (answer as T);
}

/** Reads each file into a plan, in the worker when there is one. */
export async function readPlans(files: IcalFile[], zone: string): Promise<ReadPlans> {
  const read = nextRead++;
  let inWorker = true;
  const plans = await orOnPage(ask<ImportPlan[]>({ kind: "read", read, files, zone }), () => {
    inWorker = false;
    return readFiles(files, zone);
  });
  return { read: inWorker ? read : null, plans };
}

/**
 * The import's argument with the items of the given plans put at `itemsPath`
 * (where `args` holds an empty list): JSON text written in the worker when
 * the plans were read there, else the object itself.
 */
export async function importArgs(
  args: Record<string, unknown>,
  itemsPath: string[],
  sources: Array<{ read: number | null; index: number; plan: ImportPlan }>,
): Promise<Record<string, unknown> | string> {
  const onPage = () => argsOfPlans(args, itemsPath, sources.map((s) => s.plan));
  const read = sources[0]?.read ?? null;
  if (read === null || sources.some((s) => s.read !== read)) return onPage();
  return orOnPage(ask<string>({ kind: "args", read, indexes: sources.map((s) => s.index), args, itemsPath }), onPage);
}

/**
 * The argument of a command taking every item of these files at `itemsPath`,
 * when the page needs no plan of them to show: read and written in the
 * worker (JSON text) when there is one, else on the page.
 */
export function filesArgs(
  files: IcalFile[],
  zone: string,
  args: Record<string, unknown>,
  itemsPath: string[],
): Promise<Record<string, unknown> | string> {
  return orOnPage(ask<string>({ kind: "files", files, zone, args, itemsPath }), () =>
    argsOfPlans(args, itemsPath, readFiles(files, zone)),
  );
}
