// The page's only channel to the native side: a WebKit script message handler
// with reply for commands and shell operations, and a global function the
// native side evaluates to deliver events. See README.md for the contract.

export const MESSAGE_HANDLER = "norvo";
export const EMIT_FUNCTION = "__norvoEmit";

export interface NativeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type NativeEventHandler<T = unknown> = (event: NativeEvent<T>) => void;
export type Unsubscribe = () => void;

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface ShellFlag {
  label?: string;
}

declare global {
  interface Window {
    __NORVO_SHELL__?: ShellFlag | boolean;
    __norvoEmit?: (name: string, payloadJson?: string | null, target?: string | null) => void;
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  }
}

function handler(): MessageHandler | undefined {
  if (typeof window === "undefined") return undefined;
  return window.webkit?.messageHandlers?.[MESSAGE_HANDLER];
}

export function isShellPresent(): boolean {
  if (typeof window === "undefined") return false;
  return Boolean(window.__NORVO_SHELL__) && handler() !== undefined;
}

export function currentWindowLabel(): string {
  const flag = typeof window === "undefined" ? undefined : window.__NORVO_SHELL__;
  if (flag && typeof flag === "object" && typeof flag.label === "string" && flag.label) return flag.label;
  return "main";
}

const invalidAnswer = () => ({ message: "Resposta inválida do Norvo Desktop." });

function decodeReply(reply: unknown): { ok: true; value: unknown } | { ok: false; error: unknown } {
  let decoded: unknown = reply;
  if (typeof reply === "string") {
    try {
      decoded = JSON.parse(reply);
    } catch {
      return { ok: false, error: invalidAnswer() };
    }
  }
  if (decoded && typeof decoded === "object" && "ok" in decoded) {
    const r = decoded as { ok: unknown; value?: unknown; error?: unknown };
    if (r.ok === true) return { ok: true, value: r.value ?? null };
    return { ok: false, error: r.error };
  }
  return { ok: false, error: invalidAnswer() };
}

// A large answer is not handed over with the reply: the reply says where on
// the page's own origin to fetch it, once.
const HELD_REPLY = /^\{"ok":true,"fetch":"(\/\.answer\/[0-9a-f]+)"\}$/;

// The held answer's response, `undefined` when the reply holds its answer
// itself, `null` when the held one cannot be fetched.
async function heldResponse(reply: unknown): Promise<Response | null | undefined> {
  const held = typeof reply === "string" && reply.length <= 128 ? HELD_REPLY.exec(reply) : null;
  if (!held) return undefined;
  try {
    const response = await fetch(held[1], { cache: "no-store" });
    return response.ok ? response : null;
  } catch {
    return null;
  }
}

async function heldReply(reply: unknown): Promise<unknown> {
  const response = await heldResponse(reply);
  if (response === undefined) return reply;
  try {
    return response ? await response.text() : null;
  } catch {
    return null;
  }
}

// What may have changed the stored data since a read was sent: every command
// that is not a plain read, and every event from the native side. A read
// still in flight may stand in for the same read asked again only while
// this has not moved.
// The approvals poll only asks the server who waits to join: with it
// counted, every few seconds of a signed-in page read a long list again.
let storeChangeCount = 0;
const PLAIN_READ = /^(?:db_(?:list|get|search)_|sync_pending_approvals$)/;

export function noteCommandSent(name: string): void {
  if (!PLAIN_READ.test(name)) storeChangeCount += 1;
}

export function storeChanges(): number {
  return storeChangeCount;
}

// The rows of a held list answer, read as its body streams in: a long list
// (100,000 notes are 43 MB of text) is never one text, nor one parsed tree
// beside the rows made from it, so the page's heap grows by the rows alone
// and not by three times the answer on top for a while.
const LIST_PREFIX = '{"ok":true,"value":[';

function escapedAt(text: string, quote: number): boolean {
  let backslashes = 0;
  for (let i = quote - 1; i >= 0 && text.charCodeAt(i) === 92; i--) backslashes++;
  return backslashes % 2 === 1;
}

/** Splits the text of a JSON array's elements, fed in pieces, at its top-level commas. */
class ListRowReader<T> {
  readonly rows: T[] = [];
  private rest = "";
  private at = 0;
  private depth = 0;
  private inString = false;
  private ended = false;
  private tail = "";

  constructor(private readonly row: (value: unknown) => T) {}

  /** Takes the next piece of the elements' text (after the opening bracket). */
  feed(piece: string): void {
    if (this.ended) {
      this.tail += piece;
      return;
    }
    const text = this.rest + piece;
    let { at: i, depth, inString } = this;
    let cut = -1;
    let end = -1;
    const n = text.length;
    while (i < n) {
      if (inString) {
        let quote = text.indexOf('"', i);
        while (quote !== -1 && escapedAt(text, quote)) quote = text.indexOf('"', quote + 1);
        if (quote === -1) {
          i = n;
          break;
        }
        inString = false;
        i = quote + 1;
        continue;
      }
      const c = text.charCodeAt(i);
      if (c === 34) inString = true;
      else if (c === 123 || c === 91) depth++;
      else if (c === 125 || c === 93) {
        if (depth === 0) {
          end = i;
          break;
        }
        depth--;
      } else if (c === 44 && depth === 0) cut = i;
      i++;
    }
    if (end >= 0) {
      this.take(text.slice(0, end));
      this.ended = true;
      this.tail = text.slice(end + 1);
      this.rest = "";
      return;
    }
    if (cut >= 0) {
      this.take(text.slice(0, cut));
      this.rest = text.slice(cut + 1);
      this.at = i - cut - 1;
    } else {
      this.rest = text;
      this.at = i;
    }
    this.depth = depth;
    this.inString = inString;
  }

  /** The rows, once the array and the answer around it were closed. */
  finish(): T[] {
    if (!this.ended || this.tail.trim() !== "}") throw invalidAnswer();
    return this.rows;
  }

  private take(elements: string): void {
    if (elements.trim() === "") return;
    let values: unknown[];
    try {
      values = JSON.parse(`[${elements}]`) as unknown[];
    } catch {
      throw invalidAnswer();
    }
    for (const value of values) this.rows.push(this.row(value));
  }
}

async function streamedRows<T>(response: Response, row: (value: unknown) => T): Promise<T[]> {
  const body = response.body;
  if (!body) return rowsOf(decodeReply(await response.text()), row);
  const reader = body.getReader();
  const decoder = new TextDecoder();
  // Until the answer is seen to be a list, its text is kept whole: a failure
  // or another value is read as any other answer.
  let head = "";
  let rows: ListRowReader<T> | null = null;
  for (;;) {
    const { done, value } = await reader.read();
    const piece = done ? decoder.decode() : decoder.decode(value, { stream: true });
    if (rows) {
      rows.feed(piece);
    } else {
      head += piece;
      if (head.length >= LIST_PREFIX.length && head.startsWith(LIST_PREFIX)) {
        rows = new ListRowReader(row);
        rows.feed(head.slice(LIST_PREFIX.length));
        head = "";
      }
    }
    if (done) break;
  }
  return rows ? rows.finish() : rowsOf(decodeReply(head), row);
}

function rowsOf<T>(decoded: ReturnType<typeof decodeReply>, row: (value: unknown) => T): T[] {
  if (!decoded.ok) throw decoded.error;
  return Array.isArray(decoded.value) ? decoded.value.map(row) : [];
}

/**
 * Calls a native command that answers a list, each element made into a row
 * by `row` as it is read. Rejects as `invoke` does.
 */
export async function invokeRows<T>(name: string, args: Record<string, unknown>, row: (value: unknown) => T): Promise<T[]> {
  const reply = await send(name, args);
  const response = await heldResponse(reply);
  if (response === undefined) return rowsOf(decodeReply(reply), row);
  if (!response) throw invalidAnswer();
  return streamedRows(response, row);
}

async function send(name: string, args: Record<string, unknown> | string): Promise<unknown> {
  noteCommandSent(name);
  const h = handler();
  if (!h || !isShellPresent()) {
    throw new Error(`O comando ${name} só está disponível no Norvo Desktop.`);
  }
  // The arguments go as JSON text: the shell reads them as JSON either way, and
  // a text crosses to it in one copy, where an object (a long note's blocks) is
  // cloned value by value while the page waits.
  // The shell's own operations (listen, unlisten, close…) read their
  // arguments as an object, so only commands go as text.
  const wire = typeof args === "string" || name.startsWith("shell:") ? args : JSON.stringify(args);
  return h.postMessage({ name, args: wire });
}

async function post(name: string, args: Record<string, unknown> | string): Promise<unknown> {
  const reply = await send(name, args);
  const decoded = decodeReply(await heldReply(reply));
  if (decoded.ok) return decoded.value;
  throw decoded.error;
}

/**
 * Calls a named native command. Resolves with the decoded result; rejects with
 * what the native side answered (a CommandErrorDto object or a plain text) or
 * with the shell's own failure.
 */
export function invoke<T = unknown>(name: string, args: Record<string, unknown> | string = {}): Promise<T> {
  return post(name, args) as Promise<T>;
}

/** Operations of the shell itself (events, the main window), not commands. */
export function shellOperation(op: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return post(`shell:${op}`, args);
}

// --- native events ---------------------------------------------------------

interface Subscription {
  handler: NativeEventHandler;
  target: string | null;
}

const subscriptions = new Map<string, Set<Subscription>>();
let nextEventId = 1;

function decodePayload(payloadJson: string | null | undefined): unknown {
  if (payloadJson === undefined || payloadJson === null || payloadJson === "") return null;
  if (typeof payloadJson !== "string") return payloadJson;
  try {
    return JSON.parse(payloadJson);
  } catch {
    return payloadJson;
  }
}

// The sync loop tells the page its state after every check of the server,
// every 30 s whether or not anything came: what it wrote into the store is
// told apart, as sync://applied. Counted, each check let a long list be read
// again in full at the next switch of sections.
const STATE_ONLY_EVENT = "sync://changed";

function deliver(name: string, payloadJson?: string | null, target?: string | null): void {
  if (name !== STATE_ONLY_EVENT) storeChangeCount += 1;
  const subs = subscriptions.get(name);
  if (!subs || subs.size === 0) return;
  const event: NativeEvent = { event: name, id: nextEventId++, payload: decodePayload(payloadJson) };
  for (const sub of [...subs]) {
    if (sub.target !== null && target !== sub.target) continue;
    // One failing view must not keep the event from the others.
    try {
      sub.handler(event);
    } catch (error) {
      console.error(`Falha ao tratar o evento ${name}:`, error);
    }
  }
}

export function installNativeEventReceiver(): void {
  if (typeof window === "undefined") return;
  window.__norvoEmit = deliver;
}

installNativeEventReceiver();

/** Subscribes in the shell; a failure to subscribe answers a no-op. */
export async function subscribeNativeEvent(
  name: string,
  eventHandler: NativeEventHandler,
  target: string | null,
): Promise<Unsubscribe> {
  if (!isShellPresent()) return () => {};
  const sub: Subscription = { handler: eventHandler, target };
  try {
    await shellOperation("listen", { event: name, target });
  } catch {
    return () => {};
  }
  let set = subscriptions.get(name);
  if (!set) {
    set = new Set();
    subscriptions.set(name, set);
  }
  set.add(sub);
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    const current = subscriptions.get(name);
    current?.delete(sub);
    if (current && current.size === 0) {
      subscriptions.delete(name);
      shellOperation("unlisten", { event: name, target }).catch(() => {});
    }
  };
}

/** For tests: forgets every subscription. */
export function resetNativeSubscriptions(): void {
  subscriptions.clear();
  nextEventId = 1;
}
