import { describe, expect, it } from "vitest";
import {
  closingPreset,
  initialDateRows,
  newPollForm,
  nextDateRow,
  pollMarksByDay,
  pollOptionText,
  pollPayload,
  pollStateText,
  voteCount,
  votersOf,
  type PollDto,
} from "./polls";

function poll(patch: Partial<PollDto>): PollDto {
  return {
    id: "p1",
    workspaceId: "w1",
    creatorName: "Ana",
    title: "Qual sexta?",
    description: "",
    kind: "DATES",
    multiple: true,
    options: [
      { id: "o1", label: "", date: "2026-11-06", time: "" },
      { id: "o2", label: "", date: "2026-11-13", time: "20:00" },
      { id: "o3", label: "", date: "2026-11-20", time: "" },
    ],
    deadlineDate: null,
    status: "OPEN",
    chosenOptionId: null,
    votes: [],
    canManage: true,
    canVote: true,
    myOptionIds: [],
    ...patch,
  };
}

describe("pollOptionText", () => {
  it.each([
    [{ id: "o", label: "", date: "2026-11-06", time: "" }, "sex., 06/11"],
    [{ id: "o", label: "na casa da Bia", date: "2026-11-07", time: "19:30" }, "sáb., 07/11 às 19:30 · na casa da Bia"],
    [{ id: "o", label: "", date: "2026-02-30", time: "" }, "2026-02-30"],
  ])("dates poll %#", (option, text) => {
    expect(pollOptionText({ kind: "DATES" }, option)).toBe(text);
  });

  it("is the label in a written poll", () => {
    expect(pollOptionText({ kind: "TEXT" }, { id: "o", label: "Ravenloft", date: "", time: "" })).toBe("Ravenloft");
  });
});

describe("votes", () => {
  const votes = [
    { voterName: "Ana", optionIds: ["o2"] },
    { voterName: "", optionIds: ["o2", "o3"] },
    { voterName: "Bia", optionIds: ["o1", "o3"] },
    { voterName: "Caio", optionIds: ["o1", "o2", "o3"] },
    { voterName: "Duda", optionIds: ["gone"] },
  ];

  it("counts only votes naming a current option, and names the voters in vote order", () => {
    expect(voteCount(poll({ votes }))).toBe(4);
    expect(votersOf(poll({ votes }), "o2")).toEqual(["Ana", "Alguém", "Caio"]);
  });

  it.each([
    ["2, 3 and 3 voters: the first of the most", votes, "o2"],
    ["nobody voted", [], null],
    ["only a removed option was voted", [{ voterName: "Duda", optionIds: ["gone"] }], null],
  ])("presets the closing to %s", (_, v, preset) => {
    expect(closingPreset(poll({ votes: v }))).toBe(preset);
  });

  it.each([
    [{ status: "CLOSED" }, "Encerrada"],
    [{ deadlineDate: null }, "Aberta"],
    [{ deadlineDate: "2026-11-05", canVote: true }, "Vota até 05/11"],
    [{ deadlineDate: "2026-11-05", canVote: false }, "O prazo acabou em 05/11"],
  ] as [Partial<PollDto>, string][])("state %o", (patch, text) => {
    expect(pollStateText(poll(patch))).toBe(text);
  });
});

describe("the form", () => {
  it("proposes a week and two weeks from today, then a week after the last row at its time", () => {
    const rows = initialDateRows("2026-11-02");
    expect(rows.map((r) => r.date)).toEqual(["2026-11-09", "2026-11-16"]);
    rows[1] = { ...rows[1], time: "20:30" };
    expect(nextDateRow(rows, "2026-11-02")).toEqual({ id: "", date: "2026-11-23", time: "20:30", label: "" });
    expect(nextDateRow([{ id: "", date: "", time: "", label: "" }], "2026-11-02").date).toBe("2026-11-09");
    expect(nextDateRow([], "2026-11-02").date).toBe("2026-11-02");
  });

  it("sends the rows that have a date or a label, of the chosen kind only", () => {
    const form = newPollForm("w1", "2026-11-02");
    form.title = "Qual sexta?";
    form.dateRows = [...form.dateRows, { id: "", date: "", time: "21:00", label: "" }];
    form.textRows = [{ id: "t1", label: "Ravenloft" }, { id: "", label: "   " }];
    expect(pollPayload(form)).toEqual({
      title: "Qual sexta?",
      description: "",
      kind: "DATES",
      multiple: true,
      deadlineDate: null,
      options: [
        { id: "", label: "", date: "2026-11-09", time: "" },
        { id: "", label: "", date: "2026-11-16", time: "" },
      ],
    });
    expect(pollPayload({ ...form, kind: "TEXT", deadlineDate: "2026-11-20" })).toMatchObject({
      kind: "TEXT",
      deadlineDate: "2026-11-20",
      options: [{ id: "t1", label: "Ravenloft", date: "", time: "" }],
    });
  });
});

describe("pollMarksByDay", () => {
  it("marks open polls only: each proposed day, or a written poll's deadline; one mark per poll and time, sorted by time", () => {
    const marks = pollMarksByDay([
      poll({
        options: [
          { id: "o1", label: "", date: "2026-11-06", time: "20:00" },
          { id: "o2", label: "tarde", date: "2026-11-06", time: "20:00" },
          { id: "o3", label: "", date: "2026-11-06", time: "" },
        ],
        myOptionIds: [],
      }),
      poll({ id: "p2", title: "Qual mesa?", kind: "TEXT", deadlineDate: "2026-11-06", myOptionIds: ["x"], options: [] }),
      poll({ id: "p3", status: "CLOSED" }),
    ]);
    expect([...marks.keys()]).toEqual(["2026-11-06"]);
    expect(marks.get("2026-11-06")).toEqual([
      { pollId: "p1", title: "Qual sexta?", time: "", kind: "option", awaitsMe: true },
      { pollId: "p2", title: "Qual mesa?", time: "", kind: "deadline", awaitsMe: false },
      { pollId: "p1", title: "Qual sexta?", time: "20:00", kind: "option", awaitsMe: true },
    ]);
  });
});
