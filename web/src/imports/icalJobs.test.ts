import { afterEach, describe, expect, it, vi } from "vitest";
import type { IcalJob, IcalReply } from "./icalJobs";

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

// A worker run in this process, through the same job runner the real one uses.
async function withWorker(kind: "works" | "refused" | "dies") {
  vi.resetModules();
  const jobs = await import("./icalJobs");
  const posted: string[] = [];
  class FakeWorker {
    onmessage: ((e: { data: IcalReply }) => void) | null = null;
    onerror: ((e: { preventDefault?(): void }) => void) | null = null;
    constructor() {
      if (kind === "refused") throw new Error("refused by the page's rules");
    }
    postMessage(job: IcalJob) {
      posted.push(job.kind);
      setTimeout(() => {
        if (kind === "dies") return this.onerror?.({});
        let reply: IcalReply;
        try {
          reply = { id: job.id, ok: true, value: jobs.runIcalJob(job) };
        } catch (e) {
          reply = { id: job.id, ok: false, error: String(e) };
        }
        this.onmessage?.({ data: reply });
      });
    }
    terminate() {}
  }
  vi.stubGlobal("Worker", FakeWorker);
  return { jobs, posted };
}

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

    const { jobs: again } = await withWorker("works");
    const first = await again.readPlans(files, SP);
    await again.readPlans([file("c.ics", ["c1"])], SP);
    const args = await again.importArgs({ items: [] }, ["items"], [{ read: first.read, index: 0, plan: first.plans[0] }]);
    expect((args as { items: { externalUid: string }[] }).items.map((i) => i.externalUid)).toEqual(["a1", "a2"]);
  });
});
