import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { invoke, invokeRows, isShellPresent, resetNativeSubscriptions, shellOperation } from "./shell";
import { NativeCommandError, invokeCommand, isOfflineError, saveStateOf, errorMessageOr } from "./errors";
import { listenNativeEvent, listenNativeEventOnce } from "./events";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
  resetNativeSubscriptions();
});
afterEach(() => shell.uninstall());

describe("invoke", () => {
  it("posts name and args and decodes the JSON text reply in its key order", async () => {
    shell.on("app_info", () => ({ version: "1", isTestVersion: false, dataDir: "/d" }));
    const value = await invoke<Record<string, unknown>>("app_info", { a: 1 });
    expect(shell.calls[0]).toEqual({ name: "app_info", args: { a: 1 } });
    expect(Object.keys(value)).toEqual(["version", "isTestVersion", "dataDir"]);
  });

  it("posts the arguments as one JSON text, a long note's blocks too", async () => {
    const norvo = window.webkit!.messageHandlers!.norvo!;
    const answer = norvo.postMessage.bind(norvo);
    const raw: unknown[] = [];
    norvo.postMessage = (message: unknown) => (raw.push((message as { args: unknown }).args), answer(message));
    shell.on("db_save_note", () => null);
    const blocks = Array.from({ length: 3 }, (_, i) => ({ id: `b${i}`, type: "paragraph", content: [{ type: "text", text: "ção" }] }));
    await invoke("db_save_note", { noteId: "n1", payload: { blocks } });
    expect(raw.map((a) => typeof a)).toEqual(["string"]);
    expect(JSON.parse(raw[0] as string)).toEqual({ noteId: "n1", payload: { blocks } });
  });

  it("posts the shell's own operations with their arguments as an object, which the shell reads by property", async () => {
    const norvo = window.webkit!.messageHandlers!.norvo!;
    const answer = norvo.postMessage.bind(norvo);
    const raw: unknown[] = [];
    norvo.postMessage = (message: unknown) => (raw.push((message as { args: unknown }).args), answer(message));
    await shellOperation("listen", { event: "account://changed", target: null });
    expect(raw).toEqual([{ event: "account://changed", target: null }]);
  });

  it("rejects with the native error as sent", async () => {
    shell.on("x", () => reject({ code: "CONFLICT", message: "Conflito." }));
    await expect(invoke("x")).rejects.toEqual({ code: "CONFLICT", message: "Conflito." });
    shell.on("y", () => reject("texto simples"));
    await expect(invoke("y")).rejects.toBe("texto simples");
  });

  it("fails outside the shell without posting", async () => {
    shell.uninstall();
    expect(isShellPresent()).toBe(false);
    await expect(invoke("app_info")).rejects.toBeInstanceOf(Error);
  });
});

describe("a large answer held by the native side", () => {
  const path = "/.answer/0123456789abcdef0123456789abcdef";
  const holding = (text: string | Error, status = 200) => {
    const fetched: string[] = [];
    vi.stubGlobal("fetch", async (url: string, init?: RequestInit) => {
      fetched.push(`${url} ${init?.cache}`);
      if (text instanceof Error) throw text;
      return new Response(text, { status });
    });
    window.webkit!.messageHandlers!.norvo!.postMessage = async () => `{"ok":true,"fetch":"${path}"}`;
    return fetched;
  };
  afterEach(() => vi.unstubAllGlobals());

  it("is fetched once from the reply's place and decoded in its key order", async () => {
    const fetched = holding('{"ok":true,"value":[{"z":1,"a":"ação"}]}');
    const value = await invoke<Record<string, unknown>[]>("db_list_notes");
    expect(fetched).toEqual([`${path} no-store`]);
    expect(Object.keys(value[0])).toEqual(["z", "a"]);
    holding('{"ok":false,"error":{"code":"CONFLICT","message":"x"}}');
    await expect(invoke("db_list_notes")).rejects.toEqual({ code: "CONFLICT", message: "x" });
  });

  it.each([
    ["gone", "", 404],
    ["unreachable", new Error("sem rede"), 200],
  ])("that is %s fails as an invalid answer", async (_, text, status) => {
    holding(text, status);
    await expect(invoke("db_list_notes")).rejects.toEqual({ message: "Resposta inválida do Norvo Desktop." });
  });

  it("is followed only for the native side's own reply form", async () => {
    const fetched = holding("{}");
    window.webkit!.messageHandlers!.norvo!.postMessage = async () =>
      JSON.stringify({ ok: true, value: { fetch: path } });
    expect(await invoke("c")).toEqual({ fetch: path });
    window.webkit!.messageHandlers!.norvo!.postMessage = async () => `{"ok":true,"fetch":"https://example.com/x"}`;
    expect(await invoke("c")).toBeNull();
    expect(fetched).toEqual([]);
  });
});

describe("a long list answer held by the native side", () => {
  const path = "/.answer/0123456789abcdef0123456789abcdef";
  // The answer's body as it streams in, in the pieces given.
  const holding = (pieces: Uint8Array[] | string, status = 200) => {
    const chunks = typeof pieces === "string" ? [new TextEncoder().encode(pieces)] : pieces;
    vi.stubGlobal("fetch", async () => new Response(new ReadableStream({
      start(c) {
        for (const chunk of chunks) c.enqueue(chunk);
        c.close();
      },
    }), { status }));
    window.webkit!.messageHandlers!.norvo!.postMessage = async () => `{"ok":true,"fetch":"${path}"}`;
  };
  afterEach(() => vi.unstubAllGlobals());
  const rows = [
    { id: "a", title: 'vírgula, colchete ] e chave } num "título"', tags: ["x,y", "[z]"] },
    { id: "b", title: "barra \\ no fim\\", nested: { deep: [[1, 2], { k: "}]" }] } },
    { id: "c", title: "ação 🐉 \u0000 \\\"", tags: [] },
    {},
    [],
    "solto",
    7,
    null,
  ];

  it("gives the same rows wherever the body is cut, each made as it is read", async () => {
    const bytes = new TextEncoder().encode(JSON.stringify({ ok: true, value: rows }));
    for (let at = 1; at < bytes.length; at++) {
      holding([bytes.slice(0, at), bytes.slice(at)]);
      expect(await invokeRows("db_list_notes", {}, (r) => r)).toEqual(rows);
    }
    for (const size of [1, 3]) {
      const pieces = Array.from({ length: Math.ceil(bytes.length / size) }, (_, i) => bytes.slice(i * size, (i + 1) * size));
      holding(pieces);
      expect(await invokeRows("db_list_notes", {}, (r) => ({ row: r }))).toEqual(rows.map((r) => ({ row: r })));
    }
    holding('{"ok":true,"value":[]}');
    expect(await invokeRows("db_list_notes", {}, (r) => r)).toEqual([]);
  });

  it("makes the first rows before the rest of the body has come", async () => {
    let rest: (() => void) | null = null;
    const made: unknown[] = [];
    vi.stubGlobal("fetch", async () => new Response(new ReadableStream({
      start(c) {
        c.enqueue(new TextEncoder().encode('{"ok":true,"value":[{"id":"a"},{"id":"b"},'));
        rest = () => {
          c.enqueue(new TextEncoder().encode('{"id":"c"}]}'));
          c.close();
        };
      },
    })));
    window.webkit!.messageHandlers!.norvo!.postMessage = async () => `{"ok":true,"fetch":"${path}"}`;
    const answer = invokeRows("db_list_notes", {}, (r) => (made.push(r), r));
    await vi.waitFor(() => expect(made).toEqual([{ id: "a" }, { id: "b" }]));
    rest!();
    expect((await answer).map((r) => (r as { id: string }).id)).toEqual(["a", "b", "c"]);
  });

  it.each([
    ["a failure", '{"ok":false,"error":{"code":"CONFLICT","message":"x"}}', { code: "CONFLICT", message: "x" }],
    ["cut short", '{"ok":true,"value":[{"id":"a"},{"id":', { message: "Resposta inválida do Norvo Desktop." }],
    ["a broken row", '{"ok":true,"value":[{"id":"a"},{"id" "b"}]}', { message: "Resposta inválida do Norvo Desktop." }],
    ["text after the list", '{"ok":true,"value":[{"id":"a"}],"x":1}', { message: "Resposta inválida do Norvo Desktop." }],
    ["not JSON", "<html>", { message: "Resposta inválida do Norvo Desktop." }],
  ])("rejects %s as the whole answer's read would", async (_, body, error) => {
    holding(body);
    await expect(invokeRows("db_list_notes", {}, (r) => r)).rejects.toEqual(error);
  });

  it("reads a short answer from the reply itself, and fails on a held one gone", async () => {
    shell.on("db_list_notes", () => [{ id: "a" }]);
    expect(await invokeRows("db_list_notes", {}, (r) => (r as { id: string }).id)).toEqual(["a"]);
    holding("", 404);
    await expect(invokeRows("db_list_notes", {}, (r) => r)).rejects.toEqual({ message: "Resposta inválida do Norvo Desktop." });
  });
});

describe("invokeCommand", () => {
  it.each([
    ["CommandErrorDto", { code: "RESOURCE_NOT_FOUND", message: "Nota não encontrada.", details: { id: 1 } }, "RESOURCE_NOT_FOUND", "Nota não encontrada."],
    ["plain text", "Nível de log inválido.", "STORAGE_ERROR", "Nível de log inválido."],
    ["empty text", "", "STORAGE_ERROR", "Erro de armazenamento local"],
    ["object with message only", { message: "quebrou" }, "STORAGE_ERROR", "quebrou"],
    ["null", null, "STORAGE_ERROR", "Erro de armazenamento local"],
  ])("turns a %s rejection into NativeCommandError", async (_, error, code, message) => {
    shell.on("c", () => reject(error));
    const failure = (await invokeCommand("c").catch((e) => e)) as NativeCommandError;
    expect(failure).toBeInstanceOf(NativeCommandError);
    expect(failure.name).toBe("NativeCommandError");
    expect([failure.code, failure.message]).toEqual([code, message]);
    if (code === "RESOURCE_NOT_FOUND") expect(failure.details).toEqual({ id: 1 });
  });

  it("turns a failure of the shell itself into STORAGE_ERROR", async () => {
    window.webkit!.messageHandlers!.norvo!.postMessage = () => Promise.reject(new Error("WebKit caiu"));
    await expect(invokeCommand("c")).rejects.toMatchObject({ code: "STORAGE_ERROR", message: "WebKit caiu" });
  });
});

describe("error classification", () => {
  it.each([
    [null, false],
    [new NativeCommandError("STORAGE_ERROR", "failed to fetch"), false],
    [{ code: "CONFLICT", message: "network error" }, false],
    [new TypeError("Cannot read properties of undefined; network error"), false],
    [new TypeError("FAILED TO FETCH"), true],
    ["net::ERR_CONNECTION_REFUSED", true],
    [Object.assign(new Error("x"), { name: "NetworkError" }), true],
    [new Error("algo"), false],
  ])("isOfflineError(%s) is %s", (error, expected) => {
    expect(isOfflineError(error)).toBe(expected);
  });

  it("saveStateOf maps conflict, other codes, offline and unknown failures", () => {
    expect(saveStateOf({ code: "CONFLICT", message: "Velha." }, "f")).toEqual({ status: "conflict", error: { code: "CONFLICT", message: "Velha." } });
    expect(saveStateOf(new NativeCommandError("NOT_INITIALIZED", "Não."), "f").status).toBe("error");
    expect(saveStateOf(new TypeError("Failed to fetch"), "f")).toEqual({ status: "offline", error: null });
    expect(saveStateOf(undefined, "Erro inesperado ao salvar nota.")).toEqual({
      status: "error",
      error: { code: "STORAGE_ERROR", message: "Erro inesperado ao salvar nota." },
    });
  });

  it("errorMessageOr prefers a non-blank message", () => {
    expect(errorMessageOr({ message: "  " }, "reserva")).toBe("reserva");
    expect(errorMessageOr("texto", "reserva")).toBe("texto");
    expect(errorMessageOr(new Error("erro"), "reserva")).toBe("erro");
  });
});

describe("native events", () => {
  it("delivers decoded payloads until unsubscribed, and tells the shell", async () => {
    const seen: unknown[] = [];
    const off = await listenNativeEvent("sync://applied", (e) => seen.push([e.event, e.payload]));
    shell.emit("sync://applied", { workspaceId: "w1" });
    off();
    shell.emit("sync://applied", { workspaceId: "w2" });
    expect(seen).toEqual([["sync://applied", { workspaceId: "w1" }]]);
    expect(shell.callsOf("shell:listen")).toEqual([{ event: "sync://applied", target: null }]);
    expect(shell.callsOf("shell:unlisten")).toHaveLength(1);
  });

  it("tells the shell only when the last subscription to an event ends", async () => {
    const first = await listenNativeEvent("window://close-requested", () => {});
    const second = await listenNativeEvent("window://close-requested", () => {});
    first();
    expect(shell.callsOf("shell:unlisten")).toHaveLength(0);
    second();
    expect(shell.callsOf("shell:unlisten")).toHaveLength(1);
  });

  it("a labelled subscription ignores events for other windows; once fires once", async () => {
    const labelled = vi.fn();
    const once = vi.fn();
    await listenNativeEvent("calendario:reabrir", labelled, { target: "calendario" });
    await listenNativeEventOnce("calendario:reabrir", once);
    shell.emit("calendario:reabrir", null, "main");
    shell.emit("calendario:reabrir", null, "calendario");
    expect(labelled).toHaveBeenCalledTimes(1);
    expect(once).toHaveBeenCalledTimes(1);
  });

  it("answers a no-op outside the shell or when the shell refuses the subscription", async () => {
    shell.on("shell:listen", () => reject("não"));
    const handler = vi.fn();
    const off = await listenNativeEvent("sync://changed", handler);
    shell.emit("sync://changed");
    expect(handler).not.toHaveBeenCalled();
    expect(() => off()).not.toThrow();
  });
});
