import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { DataProvider } from "../data/DataProvider";
import type { DataAdapter } from "../model/types";
import { UPDATE_BAR_FALLBACK, UpdateBar } from "./UpdateBar";

afterEach(cleanup);

describe("the mandatory update's bar", () => {
  it.each([
    ["", UPDATE_BAR_FALLBACK],
    ["   ", UPDATE_BAR_FALLBACK],
    ["Atualize hoje: a sincronização mudou.", "Atualize hoje: a sincronização mudou."],
  ])("a message %j reads %j", (text, shown) => {
    render(
      <DataProvider adapter={{} as DataAdapter}>
        <UpdateBar text={text} />
      </DataProvider>,
    );
    expect(screen.getByRole("alert").textContent).toContain(shown);
  });
});
