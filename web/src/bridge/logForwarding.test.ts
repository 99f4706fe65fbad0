import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { describeLogValue, installLogForwarding } from "./logForwarding";

let shell: FakeShell;
let uninstall: () => void;
const realError = console.error;
beforeEach(() => {
  shell = installFakeShell();
  console.error = () => {};
  uninstall = installLogForwarding();
});
afterEach(() => {
  uninstall();
  console.error = realError;
  shell.uninstall();
});

const logged = () => shell.callsOf("log_frontend_event");

describe("log forwarding", () => {
  it("forwards console.error with described arguments joined by blanks", () => {
    console.error("Erro ao carregar nota:", { code: "STORAGE_ERROR", message: "falhou" }, 3, null, [1]);
    expect(logged()).toEqual([{ level: "error", message: "Erro ao carregar nota: STORAGE_ERROR: falhou 3 null [objeto]" }]);
  });

  it("cuts a long message to 2000 characters plus an ellipsis", () => {
    console.error("x".repeat(5000));
    const message = logged()[0].message as string;
    expect(message).toBe("x".repeat(2000) + " …");
  });

  it("forwards uncaught errors, rejections and CSP violations", () => {
    window.dispatchEvent(new ErrorEvent("error", { message: "boom", filename: "norvo://localhost/a.js", lineno: 3, colno: 7 }));
    const rejection = new Event("unhandledrejection") as Event & { reason: unknown };
    rejection.reason = "sem motivo";
    window.dispatchEvent(rejection);
    const violation = new Event("securitypolicyviolation") as Event & Record<string, unknown>;
    Object.assign(violation, { violatedDirective: "connect-src", blockedURI: "" });
    document.dispatchEvent(violation);
    expect(logged()).toEqual([
      { level: "error", message: "Erro não tratado: boom (norvo://localhost/a.js:3:7)" },
      { level: "error", message: "Promessa rejeitada sem tratamento: sem motivo" },
      { level: "warn", message: "Bloqueado pela CSP: connect-src (inline)" },
    ]);
  });

  it("uninstalling restores console.error and stops forwarding", () => {
    uninstall();
    console.error("depois");
    expect(logged()).toEqual([]);
  });
});

describe("describeLogValue", () => {
  it("describes an error with frames two to four of its stack", () => {
    const error = new Error("falhou");
    error.stack = "Error: falhou\n  at a (x.js:1)\n  at b (x.js:2)\n  at c (x.js:3)\n  at d (x.js:4)";
    expect(describeLogValue(error)).toBe("Error: falhou (at a (x.js:1) ← at b (x.js:2) ← at c (x.js:3))");
    expect(describeLogValue({ message: "só a mensagem" })).toBe("só a mensagem");
    expect(describeLogValue(undefined)).toBe("undefined");
  });
});
