import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AppEvents, onAppEvent } from "../bridge/events";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { newChangelogEntries, type ChangelogEntry } from "./changelog";
import { NoticeKeys, compareVersions, imageSource, pollNotices, readIdSet, writeIdSet, type Announcement } from "./notices";

const NOW = Date.parse("2026-12-19T12:00:00Z");
const DAY = 86_400_000;
const aviso = (id: string, tipo: string, ageDays: number): Announcement => ({
  id, tipo, titulo: "", texto: `texto ${id}`, botao: "", link: "", temImagem: false, em: new Date(NOW - ageDays * DAY).toISOString(),
});

let shell: FakeShell;
beforeEach(() => {
  localStorage.clear();
  shell = installFakeShell();
});
afterEach(() => shell.uninstall());

describe("versions", () => {
  it.each([
    ["0.8.0-teste.27", "0.8.0-teste.30", -1],
    ["0.8.0-teste.30", "0.8.0", -1],
    ["0.8.0", "0.8.0", 0],
    ["0.10.0", "0.9.9", 1],
    ["0.8", "0.8.0", 0],
    ["0.8.0", "0.8.0-teste.x", 1],
    ["1.x.0", "1.0.0", 0],
  ])("%s against %s is %i", (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
    expect(compareVersions(b, a)).toBe(-expected || 0);
  });

  const LIST: ChangelogEntry[] = [
    { version: "0.9.0", date: "2027-01-10", items: ["futura"] },
    { version: "0.8.0", date: "2026-12-08", items: ["b"] },
    { version: "0.8.0-teste.30", date: "2026-12-01", items: ["a"] },
    { version: "0.7.0", date: "2026-10-01", items: ["velha"] },
  ];
  it.each([
    ["a fresh installation sees nothing", null, false, []],
    ["an existing user without a last seen version sees the running one", null, true, ["0.8.0"]],
    ["an update shows every entry between the two versions", "0.7.0", true, ["0.8.0", "0.8.0-teste.30"]],
    ["nothing new", "0.8.0", true, []],
  ])("%s", (_, lastSeen, existing, versions) => {
    expect(newChangelogEntries("0.8.0", lastSeen, existing, LIST).map((e) => e.version)).toEqual(versions);
  });
});

describe("the notices poll", () => {
  const serve = (notices: object, version = "0.8.0-teste.27", relatos: object[] = []) =>
    shell
      .on("account_notices", () => ({ avisos: [], banner: null, versaoMinima: null, ...notices }))
      .on("app_info", () => ({ version }))
      .on("app_notify", () => null)
      .on("account_my_feedback", () => ({ relatos }));

  it.each([
    ["0.8.0-teste.27", true],
    ["0.8.0", false],
  ])("running %s under a minimum of 0.8.0: bar due %s", async (version, due) => {
    serve({ versaoMinima: { versao: "0.8.0", texto: "Atualize" } }, version);
    expect((await pollNotices(() => NOW))?.updateDue).toBe(due);
  });

  it("shows the emergency among the new ones, marks every new one seen and never shows a 91-day-old one", async () => {
    serve({ avisos: [aviso("n1", "novidade", 1), aviso("e1", "emergencia", 2), aviso("old", "emergencia", 91)] });
    const first = await pollNotices(() => NOW);
    expect(first?.shown?.id).toBe("e1");
    expect(readIdSet(NoticeKeys.seenAnnouncements)).toEqual(["n1", "e1"]);
    expect(shell.callsOf("app_notify")).toEqual([{ title: "Aviso do Norvo", body: "texto e1" }]);
    expect((await pollNotices(() => NOW))?.shown).toBeNull();
    expect(shell.callsOf("app_notify")).toHaveLength(1);
  });

  it("a failed read of the notices ends the run before anything else", async () => {
    shell.on("account_notices", () => {
      throw new Error("sem rede");
    });
    expect(await pollNotices(() => NOW)).toBeNull();
    expect(shell.calls.map((c) => c.name)).toEqual(["account_notices"]);
  });

  it("notifies a reply once, across restarts, while the rail keeps hearing it is unseen", async () => {
    serve({}, "0.8.0", [{ id: "r1", kind: "problema", titulo: "", criadoEm: "", respostas: [{ id: "x1", texto: "oi", em: "", vista: false }] }]);
    const heard: unknown[] = [];
    const off = onAppEvent(AppEvents.feedbackReplies, (d) => heard.push(d));
    await pollNotices(() => NOW);
    await pollNotices(() => NOW);
    off();
    expect(shell.callsOf("app_notify")).toEqual([
      { title: "A equipe do Norvo respondeu", body: "Veja em Relatar problema ou sugestão → Meus relatos." },
    ]);
    expect(heard).toEqual([{ unseen: 1 }, { unseen: 1 }]);
  });

  it("reads a damaged set as empty and keeps only the last 500 ids", () => {
    localStorage.setItem(NoticeKeys.seenAnnouncements, "{não é json");
    expect(readIdSet(NoticeKeys.seenAnnouncements)).toEqual([]);
    writeIdSet(NoticeKeys.seenAnnouncements, Array.from({ length: 503 }, (_, i) => `a${i}`));
    const kept = readIdSet(NoticeKeys.seenAnnouncements);
    expect([kept[0], kept[kept.length - 1], kept.length]).toEqual(["a3", "a502", 500]);
  });

  it.each([
    ["image/png", "data:image/png;base64,AAAA"],
    ["image/webp", "data:image/webp;base64,AAAA"],
    ["image/svg+xml", null],
    ["text/html", null],
  ])("an image of type %s from the server shows as %s", (mime, src) => {
    expect(imageSource({ mime, dataBase64: "AAAA" })).toBe(src);
  });
});
