import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ColorPicker } from "./ColorPicker";
import { calendarColors, colorName, isPaletteColor, nextFreeColor, receivedColorOrder } from "./colors";

describe("the palette", () => {
  it("names its colours in either case and nothing else", () => {
    expect(calendarColors).toHaveLength(40);
    expect(new Set(calendarColors.map((c) => c.hex)).size).toBe(40);
    expect([colorName("#4FB36B"), colorName("#4fb36c"), colorName("verde"), colorName(null)]).toEqual(["Verde", null, null, null]);
    expect([isPaletteColor("#ffffff"), isPaletteColor("#fffffe")]).toEqual([true, false]);
  });

  it("gives the next received calendar the first free colour: Verde after three, Dourado after rows 1 to 3", () => {
    expect(nextFreeColor(["#e05a47", "#F08C3A", "#e5c03a"])).toBe("#4fb36b");
    expect(nextFreeColor([])).toBe("#e05a47");
    const rowsOneToThree = receivedColorOrder.slice(0, 29).map((c) => c.hex);
    expect(rowsOneToThree).not.toContain("#d8af60");
    expect(nextFreeColor(rowsOneToThree)).toBe("#d8af60");
    expect(nextFreeColor([...rowsOneToThree, "#d8af60"])).toBe("#ffffff");
  });

  it("cycles through the order once every colour is in use", () => {
    const all = receivedColorOrder.map((c) => c.hex);
    expect(nextFreeColor(all)).toBe(all[0]);
    expect(nextFreeColor([...all, "#123456", "#abcdef"])).toBe(all[2]);
  });
});

describe("ColorPicker", () => {
  it("checks the chosen swatch, offers none and passes on any other colour in lower case", () => {
    const onChange = vi.fn();
    const { rerender, container } = render(<ColorPicker value="#4FB36B" onChange={onChange} label="Cor do calendário" noneLabel="Cor da aparência" />);
    const group = screen.getByRole("radiogroup", { name: "Cor do calendário" });
    expect(group.querySelectorAll(".color-grid [role=radio]")).toHaveLength(40);
    expect(screen.getByRole("radio", { name: "Verde" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("radio", { name: "Outra cor" }).getAttribute("aria-checked")).toBe("false");

    fireEvent.click(screen.getByRole("radio", { name: "Cor da aparência" }));
    fireEvent.click(screen.getByRole("radio", { name: "Azul-céu" }));
    const chooser = container.querySelector<HTMLInputElement>("input[type=color]")!;
    expect(chooser.value).toBe("#4fb36b");
    chooser.value = "#12ab9f";
    fireEvent.change(chooser);
    expect(onChange.mock.calls).toEqual([[""], ["#4da6f5"], ["#12ab9f"]]);

    rerender(<ColorPicker value="#12AB9F" onChange={onChange} label="Cor do calendário" />);
    expect(screen.getByRole("radio", { name: "Outra cor" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.queryByRole("radio", { name: "Cor da aparência" })).toBeNull();
    expect(screen.getAllByRole("radio").filter((r) => r.getAttribute("aria-checked") === "true")).toHaveLength(1);
  });
});
