import { describe, expect, it } from "vitest";
import { toNoteMetadata } from "../model/mappers";
import { linkCandidates, offersCreate } from "./LinkMenu";

const notes = [
  "Cidade dos Dragões",
  "dragão vermelho",
  "Dracolich",
  "Adrano",
  "Dragonete",
  "Dramaturgia",
  "Drama",
  "Drakar",
  "Dravos",
  "Drama antigo",
].map((title, i) => toNoteMetadata({ id: `n${i}`, title }));

describe("link menu", () => {
  it("lists at most 8 notes containing the query, those starting with it first in collation order", () => {
    const titles = linkCandidates(notes, "n9", "dra").map((n) => n.title);
    expect(titles).toEqual(["Dracolich", "dragão vermelho", "Dragonete", "Drakar", "Drama", "Dramaturgia", "Dravos", "Adrano"]);
  });
  it("leaves out trashed notes and the open note, and offers to create a missing title", () => {
    const trashed = toNoteMetadata({ id: "t", title: "Drama", isTrashed: true });
    expect(linkCandidates([trashed, notes[6]], "n6", "drama")).toEqual([]);
    expect(offersCreate([trashed], " drama ")).toBe(true);
    expect(offersCreate(notes, "DRAMA")).toBe(false);
    expect(offersCreate(notes, "  ")).toBe(false);
  });
});
