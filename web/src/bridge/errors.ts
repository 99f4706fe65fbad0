import { invoke, invokeRows } from "./shell";

export type CommandErrorCode =
  | "NOT_INITIALIZED"
  | "NO_ACTIVE_SESSION"
  | "WORKSPACE_ACCESS_DENIED"
  | "RESOURCE_NOT_FOUND"
  | "VALIDATION_ERROR"
  | "CONFLICT"
  | "STORAGE_ERROR";

export class NativeCommandError extends Error {
  readonly code: CommandErrorCode | string;
  readonly details?: unknown;

  constructor(code: CommandErrorCode | string, message: string, details?: unknown) {
    super(message);
    this.name = "NativeCommandError";
    this.code = code;
    if (details !== undefined) this.details = details;
  }
}

interface CodedError {
  code: string;
  message: string;
  details?: unknown;
}

export function isCodedError(value: unknown): value is CodedError {
  return (
    typeof value === "object" &&
    value !== null &&
    typeof (value as { code?: unknown }).code === "string" &&
    typeof (value as { message?: unknown }).message === "string"
  );
}

function messageField(value: unknown): string | undefined {
  if (typeof value === "object" && value !== null) {
    const m = (value as { message?: unknown }).message;
    if (typeof m === "string") return m;
  }
  return undefined;
}

export function toNativeCommandError(failure: unknown): NativeCommandError {
  if (failure instanceof NativeCommandError) return failure;
  if (isCodedError(failure)) return new NativeCommandError(failure.code, failure.message, failure.details);
  const text =
    typeof failure === "string" && failure !== "" ? failure : messageField(failure) || "Erro de armazenamento local";
  return new NativeCommandError("STORAGE_ERROR", text);
}

/** The data adapter's call: every rejection becomes a NativeCommandError. */
/** `args` may also be the arguments' JSON text, written elsewhere (a worker) for a large argument. */
export async function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> | string = {}): Promise<T> {
  try {
    return await invoke<T>(name, args);
  } catch (failure) {
    throw toNativeCommandError(failure);
  }
}

/** A command answering a list, its elements made into rows as they are read; failures as invokeCommand's. */
export async function invokeRowsCommand<T>(name: string, args: Record<string, unknown>, row: (value: unknown) => T): Promise<T[]> {
  try {
    return await invokeRows(name, args, row);
  } catch (failure) {
    throw toNativeCommandError(failure);
  }
}

/** The failure's own message when it is a non-blank text, else the caller's fallback. */
export function errorMessageOr(error: unknown, fallback: string): string {
  const text = typeof error === "string" ? error : messageField(error);
  return text && text.trim() !== "" ? text : fallback;
}

const NOT_OFFLINE_CODES = new Set(["CONFLICT", "STORAGE_ERROR", "NO_ACTIVE_SESSION", "VALIDATION_ERROR"]);
const FAULT_MARKERS = [
  "is not a function",
  "cannot read propert",
  "cannot set propert",
  "undefined is not",
  "null is not",
  "maximum update depth",
  "out of memory",
];
const NETWORK_MARKERS = [
  "failed to fetch",
  "networkerror",
  "network error",
  "network request failed",
  "load failed",
  "connection refused",
  "connection reset",
  "err_connection_",
  "net::err_",
  "offline",
  "fetch failed",
];

export function isOfflineError(error: unknown): boolean {
  if (!error || error instanceof NativeCommandError) return false;
  if (isCodedError(error) && NOT_OFFLINE_CODES.has(error.code)) return false;
  const message = (typeof error === "string" ? error : messageField(error) ?? "").toLowerCase();
  if (FAULT_MARKERS.some((m) => message.includes(m))) return false;
  if (NETWORK_MARKERS.some((m) => message.includes(m))) return true;
  return typeof error === "object" && (error as { name?: unknown }).name === "NetworkError";
}

export type FailedSaveStatus = "conflict" | "error" | "offline";

export interface SaveState {
  status: FailedSaveStatus;
  error: { code: string; message: string } | null;
}

export function saveStateOf(error: unknown, fallbackMessage: string): SaveState {
  if (error instanceof NativeCommandError || isCodedError(error)) {
    const { code, message } = error as CodedError;
    return { status: code === "CONFLICT" ? "conflict" : "error", error: { code, message } };
  }
  if (isOfflineError(error)) return { status: "offline", error: null };
  return {
    status: "error",
    error: { code: "STORAGE_ERROR", message: errorMessageOr(error, fallbackMessage) },
  };
}
