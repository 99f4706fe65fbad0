import { afterEach, describe, expect, it, vi } from "vitest";
import { withIcalWorker as withWorker } from "../testing/icalWorker";

const SP = "America/Sao_Paulo";
const file = (name: string, uids: string[]) => ({
  name,
  text: [
    "BEGIN:VCALENDAR",
    "VERSION:2.0",
    ...uids.flatMap((uid, i) => ["BEGIN:VEVENT", `UID:${uid}`, `DTSTART:2025031${i}T200000Z`, `SUMMARY:Sessão ${uid}`, "END:VEVENT"]),
    "END:VCALENDAR",
  ].join("\r\n"),
});
const files = [file("a.ics", ["a1", "a2"]), file("b.ics", ["b1"])];
const argsOf = { workspaceId: "w", payload: { sourceName: "a", items: [] } };
const uidsOf = (args: unknown) =>
  (typeof args === "string" ? JSON.parse(args) : args).items.map((i: { externalUid: string }) => i.externalUid);

afterEach(() => vi.unstubAllGlobals());

describe("calendar files read off the page's thread", () => {
  it("the argument written in the worker is the one the page would write, for the chosen files only", async () => {
    const { jobs: onPage } = await withWorker("refused");
    const pagePlans = await onPage.readPlans(files, SP);
    expect(pagePlans.read).toBeNull();
    const pageArgs = await onPage.importArgs(argsOf, ["payload", "items"], [{ read: null, index: 1, plan: pagePlans.plans[1] }]);

    const { jobs, posted } = await withWorker("works");
    const read = await jobs.readPlans(files, SP);
    expect(read.plans).toEqual(pagePlans.plans);
    const text = await jobs.importArgs(argsOf, ["payload", "items"], [{ read: read.read, index: 1, plan: read.plans[1] }]);
    expect(posted).toEqual(["read", "args"]);
    expect(typeof text).toBe("string");
    expect(JSON.parse(text as string)).toEqual(pageArgs);
    expect((pageArgs as { payload: { items: { externalUid: string }[] } }).payload.items.map((i) => i.externalUid)).toEqual(["b1"]);
    // The caller's argument is left as it was.
    expect(argsOf.payload.items).toEqual([]);
  });

  it("a worker that dies, or whose read was replaced, leaves the work to the page", async () => {
    const { jobs } = await withWorker("dies");
    const read = await jobs.readPlans(files, SP);
    expect([read.read, read.plans.map((p) => p.items.length)]).toEqual([null, [2, 1]]);
    const straight = await jobs.filesArgs(files, SP, { items: [] }, ["items"]);
    expect([typeof straight, uidsOf(straight)]).toEqual(["object", ["a1", "a2", "b1"]]);

    const { jobs: again } = await withWorker("works");
    const first = await again.readPlans(files, SP);
    await again.readPlans([file("c.ics", ["c1"])], SP);
    const args = await again.importArgs({ items: [] }, ["items"], [{ read: first.read, index: 0, plan: first.plans[0] }]);
    expect(uidsOf(args)).toEqual(["a1", "a2"]);
  });

  it("files needing no preview go straight into the argument in the worker, leaving the dialog's read in place", async () => {
    const { jobs: onPage } = await withWorker("refused");
    const pageArgs = await onPage.filesArgs(files, SP, { id: "s", items: [] }, ["items"]);
    expect(uidsOf(pageArgs)).toEqual(["a1", "a2", "b1"]);

    const { jobs, posted } = await withWorker("works");
    const read = await jobs.readPlans(files, SP);
    const text = await jobs.filesArgs(files, SP, { id: "s", items: [] }, ["items"]);
    expect(typeof text).toBe("string");
    expect(JSON.parse(text as string)).toEqual(pageArgs);
    // A refresh between the dialog's read and its import: the import is still written in the worker.
    const dialogArgs = await jobs.importArgs(argsOf, ["payload", "items"], [{ read: read.read, index: 0, plan: read.plans[0] }]);
    expect(typeof dialogArgs).toBe("string");
    expect(posted).toEqual(["read", "files", "args"]);
  });

  it("a fault of the files found in the worker is raised as the page raises it", async () => {
    const { jobs, posted } = await withWorker("works");
    await expect(jobs.filesArgs(files, "Mars/Olympus", { items: [] }, ["items"])).rejects.toThrow(
      'Fuso horário desconhecido: "Mars/Olympus"',
    );
    expect(posted).toEqual(["files"]);
  });
});
