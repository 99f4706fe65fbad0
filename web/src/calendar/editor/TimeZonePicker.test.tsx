import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TimeZonePicker } from "./TimeZonePicker";

afterEach(cleanup);

function shown() {
  const select = screen.getByRole("combobox") as HTMLSelectElement;
  return Array.from(select.options).map((o) => o.value);
}

function filter(text: string) {
  fireEvent.change(screen.getByLabelText("Filtrar fuso horário"), { target: { value: text } });
}

describe("time-zone picker", () => {
  it("puts the system option first, then Brazil and the others as groups", () => {
    render(<TimeZonePicker label="Fuso horário" value="" onChange={() => {}} systemOption="Usar o do computador" />);
    const values = shown();
    expect(values[0]).toBe("");
    expect(values[1]).toBe("America/Sao_Paulo");
    expect(screen.getByRole("option", { name: "Usar o do computador" })).toBeTruthy();
    expect(Array.from(document.querySelectorAll("optgroup")).map((g) => g.label)).toEqual(["Brasil", "Outros"]);
    expect(screen.getByLabelText("Filtrar fuso horário").getAttribute("placeholder")).toBe("Filtrar (ex.: Lisboa, Tokyo, Manaus)");
  });

  it("filters by label or id and leaves out an empty group", () => {
    render(<TimeZonePicker label="Fuso horário" value="" onChange={() => {}} />);
    filter("  BRASÍLIA ");
    expect(shown()).toEqual(["America/Sao_Paulo"]);
    filter("asia/tok");
    expect(shown()).toEqual(["Asia/Tokyo"]);
    expect(Array.from(document.querySelectorAll("optgroup")).map((g) => g.label)).toEqual(["Outros"]);
    filter("new york");
    expect(shown()).toEqual(["America/New_York"]);
    filter("");
    expect(shown().length).toBeGreaterThan(100);
  });

  it.each([
    ["Lisboa", "Europe/Lisbon", "Lisboa (Europe/Lisbon)"],
    ["londres", "Europe/London", "Londres (Europe/London)"],
    ["Nova York", "America/New_York", "Nova York (America/New York)"],
    ["Madri", "Europe/Madrid", "Madri (Europe/Madrid)"],
    ["berlim", "Europe/Berlin", "Berlim (Europe/Berlin)"],
    ["Tóquio", "Asia/Tokyo", "Tóquio (Asia/Tokyo)"],
    ["toquio", "Asia/Tokyo", "Tóquio (Asia/Tokyo)"],
    ["Tokyo", "Asia/Tokyo", "Tóquio (Asia/Tokyo)"],
    ["Cidade do México", "America/Mexico_City", "Cidade do México (America/Mexico City)"],
    ["Luanda", "Africa/Luanda", "Luanda (Africa/Luanda)"],
    ["Maputo", "Africa/Maputo", "Maputo (Africa/Maputo)"],
  ])("the filter %s finds %s, labelled with its Portuguese name", (typed, zone, name) => {
    const onChange = vi.fn();
    render(<TimeZonePicker label="Fuso horário" value="" onChange={onChange} />);
    filter(typed);
    expect(shown()).toEqual([zone]);
    expect(screen.getByRole("option").textContent).toMatch(new RegExp(`^${name.replace(/[()]/g, "\\$&")} · UTC`));
    fireEvent.change(screen.getByRole("combobox"), { target: { value: zone } });
    expect(onChange).toHaveBeenCalledWith(zone);
  });

  it("the placeholder's own examples find their zones", () => {
    render(<TimeZonePicker label="Fuso horário" value="" onChange={() => {}} />);
    const examples = screen.getByLabelText("Filtrar fuso horário").getAttribute("placeholder")!.replace(/^Filtrar \(ex\.: |\)$/g, "").split(", ");
    expect(examples).toEqual(["Lisboa", "Tokyo", "Manaus"]);
    for (const example of examples) {
      filter(example);
      expect(shown()).toHaveLength(1);
    }
  });

  it("keeps the chosen zone first while the filter hides it, and reports choices", () => {
    const onChange = vi.fn();
    render(<TimeZonePicker label="Fuso horário" value="Asia/Tokyo" onChange={onChange} systemOption="Do sistema" />);
    filter("manaus");
    expect(shown()).toEqual(["", "Asia/Tokyo", "America/Manaus"]);
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe("Asia/Tokyo");
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "America/Manaus" } });
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "" } });
    expect(onChange.mock.calls).toEqual([["America/Manaus"], [""]]);
  });

  it("shows a zone the platform knows but does not list, such as UTC", () => {
    render(<TimeZonePicker label="Fuso horário" value="UTC" onChange={() => {}} disabled />);
    const select = screen.getByRole("combobox") as HTMLSelectElement;
    expect(select.value).toBe("UTC");
    expect(select.disabled).toBe(true);
    expect(within(select).getByRole("option", { name: "UTC · UTC+00:00" })).toBeTruthy();
  });
});
