import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { resetNativeSubscriptions } from "../bridge/shell";
import { flushWithLimit, installCloseGuard } from "./closeGuard";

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
