import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { mayManagePolls, pollEventTarget, pollSpacesOf, pollsButtonState, usePolls, useSessionFeatures } from "./calendarArea";
import type { PollDto, PollSpace } from "./polls";

const poll = (id: string, patch: Partial<PollDto> = {}) =>
  ({ id, workspaceId: "w1", status: "OPEN", canVote: true, myOptionIds: [], options: [], votes: [], ...patch }) as unknown as PollDto;

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.restoreAllMocks();
});

describe("the spaces whose polls the area shows", () => {
  const others = [
    { workspaceId: "w2", name: "Dois", canCreatePolls: true, shown: true },
    { workspaceId: "w3", name: "Três", canCreatePolls: false, shown: false },
  ];
  it.each([
    [{ role: "VIEWER" }, false],
    [{ role: "EDITOR", canCreatePolls: false }, false],
    [{ role: "EDITOR", canCreatePolls: null }, true],
    [null, false],
  ])("may manage polls in %o: %s", (space, may) => {
    expect(mayManagePolls(space)).toBe(may);
  });

  it("are the active space, plus the shown other spaces only in the main calendar", () => {
    const active = { workspaceId: "w1", name: "Um", mayManagePolls: false };
    expect(pollSpacesOf(active, others, true)).toEqual([
      { workspaceId: "w1", name: "Um", canManage: false },
      { workspaceId: "w2", name: "Dois", canManage: true },
    ]);
    expect(pollSpacesOf(active, others, false)).toEqual([{ workspaceId: "w1", name: "Um", canManage: false }]);
  });
});

describe("usePolls", () => {
  const spaces: PollSpace[] = [{ workspaceId: "w1", name: "Um", canManage: true }];

  it("loads while a calendar is loaded, again on the polls event, and shows none after a failure", async () => {
    let answer: () => unknown = () => [poll("p1")];
    shell.on("db_list_polls", () => answer());
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { result: loaded, rerender } = renderHook(({ enabled }) => usePolls(spaces, 0, enabled), { initialProps: { enabled: false } });
    const result = { get current() { return loaded.current.polls; } };
    expect(shell.callsOf("db_list_polls")).toEqual([]);
    rerender({ enabled: true });
    await waitFor(() => expect(result.current.map((p) => p.id)).toEqual(["p1"]));
    expect(shell.callsOf("db_list_polls")).toEqual([{ workspaceIds: ["w1"] }]);
    answer = () => [poll("p1"), poll("p2")];
    act(() => sendAppEvent(AppEvents.pollsChanged));
    await waitFor(() => expect(result.current).toHaveLength(2));
    answer = () => [poll("p3")];
    act(() => loaded.current.refresh());
    await waitFor(() => expect(result.current.map((p) => p.id)).toEqual(["p3"]));
    answer = () => reject({ code: "STORAGE_ERROR", message: "x" });
    act(() => sendAppEvent(AppEvents.pollsChanged));
    await waitFor(() => expect(result.current).toEqual([]));
    expect(warn.mock.calls[0][0]).toBe("Enquetes indisponíveis:");
  });

  it("drops an answer that comes after its spaces changed", async () => {
    const pending: ((v: unknown) => void)[] = [];
    shell.on("db_list_polls", () => new Promise((resolve) => pending.push(resolve)));
    const { result, rerender } = renderHook(({ s }) => usePolls(s, 0, true).polls, { initialProps: { s: spaces } });
    await waitFor(() => expect(pending).toHaveLength(1));
    rerender({ s: [{ workspaceId: "w9", name: "Nove", canManage: false }] });
    await waitFor(() => expect(pending).toHaveLength(2));
    act(() => pending[1]([poll("new")]));
    act(() => pending[0]([poll("old")]));
    await waitFor(() => expect(result.current.map((p) => p.id)).toEqual(["new"]));
  });
});

describe("useSessionFeatures", () => {
  it("reads the active space's features, and counts a failure as neither", async () => {
    shell.on("db_session_features", () => ({ canRecord: true, report: true }));
    const calendar = { id: "c1" };
    const { result, rerender } = renderHook(({ id }) => useSessionFeatures(id, calendar, 0), { initialProps: { id: "w1" } });
    await waitFor(() => expect(result.current).toEqual({ canRecord: true, report: true }));
    shell.on("db_session_features", () => reject({ code: "STORAGE_ERROR", message: "x" }));
    rerender({ id: "w2" });
    await waitFor(() => expect(result.current).toEqual({ canRecord: false, report: false }));
  });
});

describe("the polls button", () => {
  it.each([
    [[], [{ workspaceId: "w1", name: "Um", canManage: false }], true, { shown: false, waiting: 0, label: "Enquetes" }],
    [[], [{ workspaceId: "w1", name: "Um", canManage: true }], true, { shown: true, waiting: 0, label: "Enquetes" }],
    [[poll("p1"), poll("p2", { myOptionIds: ["o"] }), poll("p3", { status: "CLOSED" })], [], false, { shown: false, waiting: 1, label: "Enquetes: 1 esperando o seu voto" }],
    [[poll("p1"), poll("p2")], [], true, { shown: true, waiting: 2, label: "Enquetes: 2 esperando o seu voto" }],
  ] as [PollDto[], PollSpace[], boolean, object][])("%#", (polls, spaces, loaded, state) => {
    expect(pollsButtonState(polls, spaces, loaded)).toEqual(state);
  });
});

describe("a poll's chosen date as a new event", () => {
  const request = { workspaceId: "w2", date: "2026-11-13", time: "20:00", title: "Qual sexta?", description: "" };
  it.each([
    ["the active space", "w2", [], "w2"],
    ["another space the user may add events to", "w1", [{ workspaceId: "w2", canAddEvents: true }], "w2"],
    ["a space without that right: the active space", "w1", [{ workspaceId: "w2", canAddEvents: false }], "w1"],
  ])("goes to %s", (_, active, others, space) => {
    expect(pollEventTarget(request, active, others)).toEqual({
      kind: "create",
      date: "2026-11-13",
      time: "20:00",
      title: "Qual sexta?",
      description: "",
      workspaceId: space,
    });
  });
});
