// Reads calendar files and writes the import's argument away from the page's
// thread: a 10,000-event file takes the best part of a second either way, and
// on the page that second is a frozen window with no progress shown.
import { runIcalJob, type IcalJob, type IcalReply } from "./icalJobs";

self.onmessage = (e: MessageEvent<IcalJob>) => {
  const job = e.data;
  let reply: IcalReply;
  try {
    reply = { id: job.id, ok: true, value: runIcalJob(job) };
  } catch (failure) {
    reply = { id: job.id, ok: false, error: failure instanceof Error ? failure.message : String(failure) };
  }
  (self as unknown as Worker).postMessage(reply);
};
