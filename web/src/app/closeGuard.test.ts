import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { resetNativeSubscriptions } from "../bridge/shell";
import { closeAfterFlush, flushWithLimit, installCloseGuard, type CloseTrouble, type Flush } from "./closeGuard";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
  resetNativeSubscriptions();
});
afterEach(() => shell.uninstall());

const settle = () => new Promise((r) => setTimeout(r, 0));
const ops = () => shell.calls.map((c) => c.name).filter((n) => n === "shell:close_cancel" || n === "shell:window_destroy");

describe("close guard", () => {
  it.each([
    [false, ["shell:window_destroy"]],
    [true, ["shell:close_cancel"]],
  ])("with tray_on_close %s it flushes and then %s", async (hidden, expected) => {
    shell.on("tray_on_close", () => hidden);
    const order: string[] = [];
    const flush = vi.fn(async () => {
      order.push(...ops(), "flush");
    });
    await installCloseGuard(flush);
    expect(shell.callsOf("shell:listen")).toEqual([{ event: "window://close-requested", target: "main" }]);
    shell.emit("window://close-requested", null, "main");
    await settle();
    await settle();
    expect(flush).toHaveBeenCalledTimes(1);
    expect(ops()).toEqual(expected);
    // the window is kept before the flush, or destroyed only after it
    expect(order).toEqual(hidden ? ["shell:close_cancel", "flush"] : ["flush"]);
  });

  it("a tray_on_close failure counts as false", async () => {
    await installCloseGuard(async () => {});
    shell.emit("window://close-requested", null, "main");
    await settle();
    await settle();
    expect(ops()).toEqual(["shell:window_destroy"]);
  });

  it("stops waiting for a slow flush after the limit, with a warning in the log", async () => {
    let fire: () => void = () => {};
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const done = vi.fn();
    const waiting = flushWithLimit(() => new Promise(() => {}), (run) => (fire = run)).then(done);
    await settle();
    expect(done).not.toHaveBeenCalled();
    fire();
    await waiting;
    expect(warn).toHaveBeenCalledWith("[Norvo] Tempo-limite do flush de encerramento atingido; fechando a janela.");
    expect(shell.callsOf("log_frontend_event")).toEqual([
      { level: "warn", message: "[Norvo] Tempo-limite do flush de encerramento atingido; fechando a janela." },
    ]);
  });

  it("a failed flush is logged and the close goes on", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await flushWithLimit(() => Promise.reject(new Error("disco")), () => {});
    expect(error).toHaveBeenCalledWith("[Norvo] Falha ao gravar alterações pendentes no encerramento:", expect.any(Error));
  });
});

describe("a close that something typed holds", () => {
  // Each flush answers in turn: null (all stored), a reason, "throw", or "hang" until released.
  function run(answers: (string | null)[]) {
    const events: string[] = [];
    let troubles: (CloseTrouble | null)[] = [];
    let fireSlow: () => void = () => {};
    const pending: ((left: string | null) => void)[] = [];
    const flush: Flush = () => {
      const answer = answers.shift() ?? null;
      events.push("flush");
      if (answer === "hang") return new Promise((resolve) => pending.push(resolve));
      if (answer === "throw") return Promise.reject(new Error("disco cheio"));
      return Promise.resolve(answer);
    };
    const done = closeAfterFlush(
      flush,
      (fire) => (fireSlow = fire),
      () => events.push("hold"),
      async () => void events.push("close"),
      (t) => {
        troubles.push(t);
        events.push(t === null ? "trouble over" : t.writing ? "writing" : `refused: ${t.reason}`);
      },
    );
    return {
      events,
      done,
      last: () => troubles.at(-1) ?? null,
      slow: () => fireSlow(),
      release: (left: string | null) => pending.shift()?.(left),
      clear: () => (troubles = []),
    };
  }
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  it("a quick clean flush lets the window close the ordinary way", async () => {
    const r = run([null]);
    await r.done;
    expect(r.events).toEqual(["flush"]);
  });

  it.each([
    ["a reason", "O banco de dados está ocupado.", "refused: O banco de dados está ocupado."],
    ["a thrown error", "throw", "refused: disco cheio"],
  ])("a flush that leaves something unsaved (%s) keeps the window and says why", async (_what, answer, said) => {
    const r = run([answer]);
    await r.done;
    expect(r.events).toEqual(["flush", "hold", said]);
    r.last()!.closeAnyway();
    await settle();
    expect(r.events.slice(3)).toEqual(["trouble over", "close"]);
  });

  it("a slow flush keeps the window while it writes, and closes it once all is stored", async () => {
    const r = run(["hang"]);
    await settle();
    r.slow();
    await settle();
    expect(r.events).toEqual(["flush", "hold", "writing"]);
    r.release(null);
    await r.done;
    expect(r.events.slice(3)).toEqual(["trouble over", "close"]);
  });

  it("a slow flush that fails says why; trying again closes once the save goes through", async () => {
    const r = run(["hang", "hang"]);
    await settle();
    r.slow();
    r.release("O banco de dados está ocupado.");
    await r.done;
    expect(r.events).toEqual(["flush", "hold", "writing", "refused: O banco de dados está ocupado."]);
    r.last()!.retry();
    await settle();
    expect(r.events.slice(4)).toEqual(["flush", "writing"]);
    r.release(null);
    await settle();
    await settle();
    expect(r.events.slice(6)).toEqual(["trouble over", "close"]);
  });
});
