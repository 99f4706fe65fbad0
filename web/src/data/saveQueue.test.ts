import { describe, expect, it, vi } from "vitest";
import { NoteSaveQueue } from "./saveQueue";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const answer = (contentRevision: number) => ({ contentRevision });

describe("NoteSaveQueue", () => {
  it("runs saves of one note in order, each with the newest revision", async () => {
    const queue = new NoteSaveQueue();
    const sent: unknown[] = [];
    const first = deferred<{ contentRevision: number }>();
    const a = queue.enqueue("n1", 5, (rev) => {
      sent.push(rev);
      return first.promise;
    });
    const b = queue.enqueue("n1", 5, async (rev) => {
      sent.push(rev);
      return answer(7);
    });
    await Promise.resolve();
    expect(sent).toEqual([5]);
    first.resolve(answer(6));
    await expect(a).resolves.toEqual(answer(6));
    await expect(b).resolves.toEqual(answer(7));
    expect(sent).toEqual([5, 6]);
    expect(queue.getKnownRevision("n1")).toBe(7);
    expect(queue.hasPending()).toBe(false);
  });

  it("a failed save does not stop the next one, which is sent with the same revision", async () => {
    const queue = new NoteSaveQueue();
    const sent: unknown[] = [];
    const a = queue.enqueue("n1", 3, async (rev) => {
      sent.push(rev);
      throw { code: "CONFLICT", message: "Conflito." };
    });
    const b = queue.enqueue("n1", 3, async (rev) => {
      sent.push(rev);
      return answer(4);
    });
    await expect(a).rejects.toMatchObject({ code: "CONFLICT" });
    await expect(b).resolves.toEqual(answer(4));
    expect(sent).toEqual([3, 3]);
  });

  it("notes run independently; the known revision never goes back", async () => {
    const queue = new NoteSaveQueue();
    const slow = deferred<{ contentRevision: number }>();
    const order: string[] = [];
    const a = queue.enqueue("n1", 1, () => slow.promise.then((r) => (order.push("n1"), r)));
    await queue.enqueue("n2", 1, async () => (order.push("n2"), answer(2)));
    slow.resolve(answer(9));
    await a;
    expect(order).toEqual(["n2", "n1"]);
    queue.remember("n1", 4);
    expect(queue.getKnownRevision("n1")).toBe(9);
    expect(queue.resolveRevision("n1", 12)).toBe(12);
    expect(queue.resolveRevision("unknown", null)).toBe(null);
  });

  it("flushAll waits for saves queued by an earlier save's completion", async () => {
    const queue = new NoteSaveQueue();
    const done = vi.fn();
    const first = deferred<{ contentRevision: number }>();
    const second = deferred<{ contentRevision: number }>();
    queue
      .enqueue("n1", 1, () => first.promise)
      .then(() => queue.enqueue("n1", 1, () => second.promise));
    const flushed = queue.flushAll().then(done);
    first.resolve(answer(2));
    await new Promise((r) => setTimeout(r, 0));
    expect(done).not.toHaveBeenCalled();
    expect(queue.hasPending()).toBe(true);
    second.resolve(answer(3));
    await flushed;
    expect(done).toHaveBeenCalled();
    expect(queue.getKnownRevision("n1")).toBe(3);
  });
});
