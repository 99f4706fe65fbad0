// The calendar-file worker, run in the test's own process through the same job
// runner the real one uses; or one the page refuses, or one that dies. Modules
// are loaded afresh, so what is imported after this sees that worker.
import { vi } from "vitest";
import type { IcalJob, IcalReply } from "../imports/icalJobs";

export async function withIcalWorker(kind: "works" | "refused" | "dies") {
  vi.resetModules();
  const jobs = await import("../imports/icalJobs");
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
