import type { NoteMetadata } from "../model/types";

type Revision = number | null | undefined;

/**
 * Runs the changes of one note strictly one after another, each with the
 * newest content revision known when it starts, so the page never conflicts
 * with its own earlier save.
 */
export class NoteSaveQueue {
  private readonly tails = new Map<string, Promise<void>>();
  private readonly revisions = new Map<string, Revision>();

  getKnownRevision(noteId: string): Revision {
    return this.revisions.get(noteId);
  }

  resolveRevision(noteId: string, given: Revision): Revision {
    const known = this.revisions.get(noteId);
    if (typeof known === "number" && typeof given === "number") return Math.max(known, given);
    if (typeof known === "number") return known;
    return given;
  }

  remember(noteId: string, revision: Revision): void {
    const known = this.revisions.get(noteId);
    if (typeof known === "number" && typeof revision === "number" && known > revision) return;
    this.revisions.set(noteId, revision);
  }

  enqueue<T extends Pick<NoteMetadata, "contentRevision">>(
    noteId: string,
    givenRevision: Revision,
    operation: (revision: Revision) => Promise<T>,
  ): Promise<T> {
    const tail = this.tails.get(noteId) ?? Promise.resolve();
    const step = tail.then(async () => {
      const answer = await operation(this.resolveRevision(noteId, givenRevision));
      if (answer && typeof answer === "object" && "contentRevision" in answer) {
        this.remember(noteId, answer.contentRevision);
      }
      return answer;
    });
    const settled = step.then(
      () => undefined,
      () => undefined,
    );
    this.tails.set(noteId, settled);
    settled.then(() => {
      if (this.tails.get(noteId) === settled) this.tails.delete(noteId);
    });
    return step;
  }

  hasPending(): boolean {
    return this.tails.size > 0;
  }

  async flushAll(): Promise<void> {
    while (this.tails.size > 0) {
      await Promise.all([...this.tails.values()]);
    }
  }
}
