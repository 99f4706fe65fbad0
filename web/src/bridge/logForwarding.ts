import { invoke, isShellPresent } from "./shell";

const MAX_LOG_CHARS = 2000;

export function describeLogValue(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) {
    let text = `${value.name}: ${value.message}`;
    if (typeof value.stack === "string" && value.stack !== "") {
      const frames = value.stack
        .split("\n")
        .slice(1, 4)
        .map((line) => line.trim())
        .filter((line) => line !== "");
      if (frames.length > 0) text += ` (${frames.join(" ← ")})`;
    }
    return text;
  }
  if (value === null || value === undefined || typeof value !== "object") return String(value);
  const record = value as { code?: unknown; message?: unknown };
  if (typeof record.message === "string") {
    return record.code !== undefined && record.code !== null && record.code !== ""
      ? `${String(record.code)}: ${record.message}`
      : record.message;
  }
  return "[objeto]";
}

export function limitLogText(text: string): string {
  if (text.length <= MAX_LOG_CHARS) return text;
  const points = Array.from(text);
  if (points.length <= MAX_LOG_CHARS) return text;
  return points.slice(0, MAX_LOG_CHARS).join("") + " …";
}

export function composeLogMessage(parts: unknown[]): string {
  return limitLogText(parts.map(describeLogValue).join(" "));
}

type Level = "error" | "warn";

let forwarding = false;

function forward(level: Level, parts: unknown[]): void {
  if (forwarding) return;
  forwarding = true;
  try {
    invoke("log_frontend_event", { level, message: composeLogMessage(parts) }).catch(() => {});
  } catch {
    // the log must never fail the page
  } finally {
    forwarding = false;
  }
}

/** Sends the page's errors to the application log; answers the uninstaller. */
export function installLogForwarding(): () => void {
  if (!isShellPresent()) return () => {};
  const originalError = console.error;
  console.error = (...args: unknown[]) => {
    originalError.apply(console, args);
    forward("error", args);
  };

  const onError = (event: ErrorEvent) => {
    let head = `Erro não tratado: ${event.message}`;
    if (event.filename) head += ` (${event.filename}:${event.lineno}:${event.colno})`;
    forward("error", event.error !== undefined && event.error !== null ? [head, event.error] : [head]);
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    forward("error", ["Promessa rejeitada sem tratamento:", event.reason]);
  };
  const onViolation = (event: SecurityPolicyViolationEvent) => {
    forward("warn", [`Bloqueado pela CSP: ${event.violatedDirective} (${event.blockedURI || "inline"})`]);
  };

  window.addEventListener("error", onError);
  window.addEventListener("unhandledrejection", onRejection);
  document.addEventListener("securitypolicyviolation", onViolation);

  return () => {
    console.error = originalError;
    window.removeEventListener("error", onError);
    window.removeEventListener("unhandledrejection", onRejection);
    document.removeEventListener("securitypolicyviolation", onViolation);
  };
}

/** A warning that must reach the application log, not only the console. */
export function warnToLog(...parts: unknown[]): void {
  console.warn(...parts);
  if (isShellPresent()) forward("warn", parts);
}
