import { afterEach, beforeEach, describe, expect, it } from "vitest";
import YAML from "yaml";
import { markdownToNote } from "../blocks/markdown";
import { resetNativeSubscriptions } from "../bridge/shell";
import { allDayEvent, SP, timedEvent } from "../calendar/calendarFixtures";
import { describeRrule } from "../calendar/dates/recurrence";
import type { DataAdapter, Note } from "../model/types";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { collectMyData, linkedEventsFrontmatter, myDataReadme, renderNotesForExport } from "./exports";

let shell: FakeShell;
beforeEach(() => {
  resetNativeSubscriptions();
  shell = installFakeShell();
});
afterEach(() => shell.uninstall());

function note(id: string, title: string, text: string, extra: Partial<Note> = {}): Note {
  return {
    id, workspaceId: "w1", notebookId: null, title, isFavorite: false, isTrashed: false, trashedAt: null, currentVersion: 1,
    contentRevision: 1, createdAt: "", updatedAt: "", tags: [], visibility: "VISIBLE", canEdit: true, canChangeVisibility: true,
    blocks: [{ id: `${id}-b`, type: "paragraph", properties: {}, content: [{ type: "text", text }] }], properties: [], backlinks: [],
    ...extra,
  };
}

function adapterOf(notes: Note[]): DataAdapter {
  return {
    getNote: async (_space: string, id: string) => {
      const found = notes.find((n) => n.id === id);
      if (!found) throw { code: "RESOURCE_NOT_FOUND", message: "Nota não encontrada." };
      return found;
    },
  } as unknown as DataAdapter;
}

const frontOf = (markdown: string) => YAML.parse(markdown.split("---\n")[1]);

describe("linked events in the front matter", () => {
  it("an all-day event without rule holds the day and no zone, rule or place", () => {
    const [entry] = linkedEventsFrontmatter([
      { relationType: "PREPARATION", event: allDayEvent("e1", "Sessão 12: A Torre", "2025-03-08", "2025-03-09") },
    ]);
    expect(Object.entries(entry)).toEqual([
      ["titulo", "Sessão 12: A Torre"], ["papel", "Preparação"], ["inicio", "2025-03-08"], ["fim", "2025-03-09"], ["dia_inteiro", true],
    ]);
  });

  it("a timed event with rule, zone and place holds them in order", () => {
    const rule = "FREQ=WEEKLY;BYDAY=SA";
    const event = timedEvent("e2", "Mesa de sábado", "2025-03-08T19:30:00", "2025-03-08T23:00:00", { rrule: rule, location: "Casa da Bia" });
    const [entry] = linkedEventsFrontmatter([{ relationType: "SUMMARY", event }]);
    expect(Object.keys(entry)).toEqual(["titulo", "papel", "inicio", "fim", "fuso", "repeticao", "rrule", "local"]);
    expect(entry).toMatchObject({
      papel: "Ata / resumo", inicio: "2025-03-08T19:30:00", fim: "2025-03-08T23:00:00", fuso: SP, rrule: rule, local: "Casa da Bia",
      repeticao: describeRrule(rule, { startDate: "2025-03-08", timezoneId: SP }),
    });
    expect(entry.repeticao).not.toBe("");
  });
});

describe("rendering a space's notes", () => {
  const plan = [
    { noteId: "n1", title: "Ata: sessão 1", linkTarget: "Ata- sessão 1" },
    { noteId: "n2", title: "Personagens", linkTarget: "Personagens" },
  ];

  it("follows the plan's order, carries the linked events and leaves them out where they cannot be read", async () => {
    const link = { type: "internal_link" as const, targetNoteId: "n2", targetNoteTitle: "velho título" };
    const notes = [
      note("n1", "Ata: sessão 1", "", { blocks: [{ id: "b", type: "paragraph", properties: {}, content: [link] }] }),
      note("n2", "Personagens", "Ana e Bia"),
    ];
    shell
      .on("plan_notes_export", () => plan)
      .on("db_list_note_events", ({ noteId }) =>
        noteId === "n1"
          ? [{ relationType: "REFERENCE", event: allDayEvent("e1", "Sessão 1", "2025-03-08", "2025-03-09") }]
          : reject({ code: "STORAGE_ERROR", message: "disco" }),
      );
    const out = await renderNotesForExport(adapterOf(notes), "w1");
    expect(out.map((n) => n.noteId)).toEqual(["n1", "n2"]);
    expect(frontOf(out[0].content).eventos).toEqual([
      { titulo: "Sessão 1", papel: "Referência", inicio: "2025-03-08", fim: "2025-03-09", dia_inteiro: true },
    ]);
    expect(out[0].content).toContain("[[Personagens");
    expect(frontOf(out[1].content).eventos).toBeUndefined();
    expect(out[1].content).toContain("Ana e Bia");
  });

  it("gives files that read back whole, with a front matter another YAML reader takes", async () => {
    const code = (id: string, language: string, text: string) => ({
      id, type: "code_block", properties: { language }, content: [{ type: "text" as const, text }],
    });
    const para = (id: string, text: string) => ({ id, type: "paragraph", properties: {}, content: [{ type: "text" as const, text }] });
    const fences = "Antes\n```\nnão fecha\n```\n````ts\n~~~\nDepois";
    const notes = [
      note("n1", "Código", "", { blocks: [code("c1", "md", fences), para("p1", "Texto depois"), code("c2", "sh", "echo `x`")] }),
      note("n2", "Linha\u2028separada\u2029e\ttab", "corpo", {
        tags: ["npc", "\ufeffmarcada"],
        properties: [{ key: "nível", type: "number", value: "3" }, { key: "nota\tcom tab", type: "text", value: "\ufeffvalor\u2028" }],
      }),
      note("n3", "\ufeffInício", "- um\n  - dois", {
        blocks: [
          { id: "h", type: "heading", properties: { level: 2 }, content: [{ type: "text", text: "Seção" }] },
          { id: "q", type: "callout", properties: { variant: "tip" }, content: [{ type: "text", text: "Dica" }] },
          { id: "t", type: "task_item", properties: { checked: true }, content: [{ type: "text", text: "feito", marks: [{ type: "bold" }] }] },
        ],
      }),
    ];
    const fullPlan = notes.map((n) => ({ noteId: n.id, title: n.title, linkTarget: n.title }));
    shell
      .on("plan_notes_export", () => fullPlan)
      .on("db_list_note_events", ({ noteId }) =>
        noteId === "n3" ? [{ relationType: "REFERENCE", event: allDayEvent("e1", "Sessão\t1\u2028", "2025-03-08", "2025-03-09") }] : [],
      );
    const out = await renderNotesForExport(adapterOf(notes), "w1");
    expect(out).toHaveLength(3);
    // Node's own module, which the page's types leave out.
    const childProcess = "node:child_process";
    const { execFileSync } = (await import(/* @vite-ignore */ childProcess)) as {
      execFileSync: (file: string, args: string[], options: { input: string; encoding: "utf-8" }) => string;
    };
    for (const [i, file] of out.entries()) {
      const source = notes[i];
      const back = markdownToNote(file.content, "arquivo");
      expect(back.title).toBe(source.title);
      expect(back.tags).toEqual(source.tags);
      const codes = (source.blocks ?? []).filter((b) => b.type === "code_block");
      expect(back.blocks.filter((b) => b.type === "code_block").map((b) => [b.properties.language, b.content])).toEqual(
        codes.map((b) => [b.properties.language, (b.content as { text: string }[])[0].text]),
      );
      expect(back.blocks.map((b) => b.type)).toEqual((source.blocks ?? []).map((b) => b.type));
      // Debian's python3-yaml, a YAML 1.1 reader stricter than ours (its dates read back as text).
      const front = file.content.slice(4, file.content.indexOf("\n---\n"));
      const read = execFileSync("/usr/bin/python3", ["-c", "import json, sys, yaml; print(json.dumps(yaml.safe_load(sys.stdin.read()), default=str))"], {
        input: front,
        encoding: "utf-8",
      });
      expect(JSON.parse(read)).toEqual(YAML.parse(front));
      expect(JSON.parse(read).title).toBe(source.title);
    }
  });

  it("fails whole when a note cannot be read", async () => {
    shell.on("plan_notes_export", () => plan).on("db_list_note_events", () => []);
    await expect(renderNotesForExport(adapterOf([note("n1", "Ata: sessão 1", "")]), "w1")).rejects.toMatchObject({
      message: "Nota não encontrada.",
    });
  });
});

describe("the my-data readme", () => {
  const spaces = [{ id: "w1", name: "Mesa de Sábado: Campanha" }, { id: "w2", name: "Espaço de Conceição" }];
  const when = new Date(2025, 2, 5, 14, 7);

  it("names the account, the moment and the spaces, with CR LF ends and an empty last line", () => {
    const text = myDataReadme({ displayName: "Conceição", username: "conceicao", email: "c@example.com" }, spaces, when);
    const lines = text.split("\r\n");
    expect(lines.slice(0, 9)).toEqual([
      "MEUS DADOS DO NORVO", "", "Conta: Conceição (@conceicao), c@example.com", "Baixado em: 05/03/2025, 14:07", "", "Espaços:",
      "- Mesa de Sábado: Campanha", "- Espaço de Conceição", "",
    ]);
    expect(lines.at(-2)).toMatch(/^Norvo · Quorvelden · https?:\/\//);
    expect(lines.at(-1)).toBe("");
    expect(text.replace(/\r\n/g, "")).not.toMatch(/[\r\n]/);
  });

  it("says so without an account", () => {
    expect(myDataReadme(null, spaces, when).split("\r\n")[2]).toBe("Sem conta neste computador.");
  });
});

describe("gathering my data", () => {
  it("gives each space its calendar and sessions only where there are some, reporting progress space by space", async () => {
    const report = [{
      eventId: "e9", originalStart: "2025-03-08", sessionDate: "2025-03-08", table: "Mesa", rrule: null, startDay: "SA",
      gameMaster: "Bia", outcome: "HELD", extras: [], makeupOf: "", absences: [], attendance: "NONE", streaks: [], notes: "",
    }];
    shell
      .on("plan_notes_export", ({ workspaceId }) => [{ noteId: `${workspaceId}-n`, title: "Nota", linkTarget: "Nota" }])
      .on("db_list_note_events", () => [])
      .on("db_get_workspace_calendar", ({ workspaceId }) =>
        workspaceId === "w3" ? reject({ code: "STORAGE_ERROR", message: "x" }) : { id: `cal-${workspaceId}`, timezoneId: SP })
      .on("db_list_all_events", ({ workspaceId }) => (workspaceId === "w1" ? [timedEvent("e1", "Sessão", "2025-03-08T19:00:00", "2025-03-08T22:00:00")] : []))
      .on("db_session_report", ({ workspaceId }) => (workspaceId === "w2" ? report : workspaceId === "w3" ? reject("x") : []))
      .on("export_my_data", () => ({ path: "/p", folderName: "p", spaceCount: 3, noteCount: 3, imageCount: 0 }));
    const spaces = [{ id: "w1", name: "Um" }, { id: "w2", name: "Dois" }, { id: "w3", name: "Três" }];
    const adapter = adapterOf(spaces.map((s) => note(`${s.id}-n`, "Nota", s.name)));
    const steps: string[] = [];
    const answer = await collectMyData(adapter, spaces, null, true, (done, total) => steps.push(`${done}/${total}`));
    expect(answer?.folderName).toBe("p");
    expect(steps).toEqual(["0/3", "1/3", "2/3", "3/3"]);
    const [sent] = shell.callsOf("export_my_data") as { chooseLocation: boolean; readme: string; spaces: { workspaceId: string; calendarIcs: string | null; sessionsCsv: string | null }[] }[];
    expect(sent.chooseLocation).toBe(true);
    expect(sent.readme.split("\r\n")[2]).toBe("Sem conta neste computador.");
    expect(sent.spaces.map((s) => [s.workspaceId, s.calendarIcs?.startsWith("BEGIN:VCALENDAR") ?? null, s.sessionsCsv?.startsWith("\uFEFFData;") ?? null]))
      .toEqual([["w1", true, null], ["w2", null, true], ["w3", null, null]]);
  });

  it("ends when a space's notes cannot be rendered, and sends nothing", async () => {
    shell.on("plan_notes_export", () => reject({ code: "STORAGE_ERROR", message: "Não foi possível ler as notas." }));
    await expect(collectMyData(adapterOf([]), [{ id: "w1", name: "Um" }], null, false, () => {})).rejects.toMatchObject({
      message: "Não foi possível ler as notas.",
    });
    expect(shell.callsOf("export_my_data")).toEqual([]);
  });
});
