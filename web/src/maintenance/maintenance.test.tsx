import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, onAppEvent } from "../bridge/events";
import { resetNativeSubscriptions } from "../bridge/shell";
import { DataProvider } from "../data/DataProvider";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { DiagnosticsCard } from "./DiagnosticsCard";
import { ErrorReportSwitch } from "./ErrorReportSwitch";
import { UpdateButton } from "./UpdateButton";
import { progressText } from "./updates";

let shell: FakeShell;
beforeEach(() => {
  resetNativeSubscriptions();
  shell = installFakeShell();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.restoreAllMocks();
});

const TITLE = "Atualizar o Norvo para a versão 0.2.0. Ele fecha e abre de novo sozinho.";
const mountButton = () =>
  render(
    <DataProvider>
      <UpdateButton />
    </DataProvider>,
  );

describe("update button", () => {
  it.each([
    [null, "Baixando a atualização…"],
    [{ received: 500, total: null }, "Baixando a atualização…"],
    [{ received: 1, total: 3 }, "Baixando a atualização… 33%"],
    [{ received: 2, total: 3 }, "Baixando a atualização… 67%"],
    [{ received: 900, total: 300 }, "Baixando a atualização… 100%"],
  ])("progress %o reads %s", (progress, text) => expect(progressText(progress)).toBe(text));

  it("saves the edits, then installs once however often the tray asks, and shows the progress", async () => {
    let finish: (v: unknown) => void = () => {};
    const order: string[] = [];
    const off = onAppEvent(AppEvents.flushSave, () => order.push("flush"));
    shell.on("update_check", () => ({ version: "0.2.0" })).on("update_install", () => {
      order.push("install");
      return new Promise((r) => (finish = r));
    });
    mountButton();
    fireEvent.click(await screen.findByRole("button", { name: TITLE }));
    await waitFor(() => expect(order).toEqual(["flush", "install"]));
    await act(async () => shell.emit("update://progress", { received: 40, total: 80 }));
    expect(screen.getByRole("status").textContent).toBe("Baixando a atualização… 50%");
    await act(async () => shell.emit("norvo:baixar-atualizacao", null));
    expect(shell.callsOf("update_install")).toHaveLength(1);
    off();
    finish(null);
  });

  it("the tray starts the install while the button draws nothing; a failure shows its message and allows another try", async () => {
    shell.on("update_check", () => null).on("update_install", () => reject({ code: "STORAGE_ERROR", message: "" }));
    const { container } = mountButton();
    await waitFor(() => expect(shell.callsOf("update_check")).toHaveLength(1));
    expect(container.textContent).toBe("");
    await act(async () => shell.emit("norvo:baixar-atualizacao", null));
    await waitFor(() => expect(shell.callsOf("update_install")).toHaveLength(1));
    await act(async () => shell.emit("norvo:baixar-atualizacao", null));
    await waitFor(() => expect(shell.callsOf("update_install")).toHaveLength(2));
  });

  it("shows the failure's own message in the bubble", async () => {
    shell.on("update_check", () => ({ version: "0.2.0" })).on("update_install", () => reject({ code: "STORAGE_ERROR", message: "Download sumiu." }));
    mountButton();
    fireEvent.click(await screen.findByRole("button", { name: TITLE }));
    expect((await screen.findByRole("alert")).textContent).toBe("Download sumiu.");
    expect((screen.getByRole("button", { name: TITLE }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("mandatory update bar", () => {
  it.each([
    [true, 1],
    [false, 0],
  ])("a build that can install updates (%s) offers %i button to install one", async (canInstallUpdates, buttons) => {
    // The layer as the page mounts it, with the bar handed into its slot.
    const Notices = await (await import("../app/lazyAreas")).loadArea("notices");
    shell
      .on("account_notices", () => ({ avisos: [], banner: null, versaoMinima: { versao: "9.0.0", texto: "Atualize para continuar." } }))
      .on("app_info", () => ({ version: "0.1.0", canInstallUpdates }))
      .on("account_my_feedback", () => ({ relatos: [] }))
      .on("update_check", () => null);
    render(
      <DataProvider>
        <Notices />
      </DataProvider>,
    );
    const bar = await screen.findByRole("alert");
    expect(bar.textContent).toContain("Atualize para continuar.");
    const settled = () => {
      expect(screen.queryAllByRole("button", { name: "Atualizar agora" })).toHaveLength(buttons);
      expect(bar.textContent?.includes("Esta cópia do Norvo não instala atualizações. Baixe a nova versão em ")).toBe(!canInstallUpdates);
    };
    await waitFor(settled);
    await act(async () => {});
    settled();
    expect(shell.callsOf("update_install")).toHaveLength(0);
  });
});

describe("diagnostics card", () => {
  it("keeps the preview when the save dialog is cancelled, and names the file once saved", async () => {
    let answer: string | null = null;
    shell.on("prepare_diagnostic", () => ({ text: "Norvo 0.1.0\nbanco ok", fileName: "d.txt" })).on("save_diagnostic", () => answer);
    render(<DiagnosticsCard />);
    fireEvent.click(screen.getByRole("button", { name: "Gerar diagnóstico…" }));
    expect((await screen.findByLabelText("Prévia do diagnóstico")).textContent).toBe("Norvo 0.1.0\nbanco ok");
    fireEvent.click(screen.getByRole("button", { name: "Salvar diagnóstico…" }));
    await waitFor(() => expect(shell.callsOf("save_diagnostic")).toHaveLength(1));
    await waitFor(() => expect((screen.getByRole("button", { name: "Salvar diagnóstico…" }) as HTMLButtonElement).disabled).toBe(false));
    expect(screen.getByLabelText("Prévia do diagnóstico")).toBeTruthy();
    answer = "/home/ana/Norvo-diagnostico.txt";
    fireEvent.click(screen.getByRole("button", { name: "Salvar diagnóstico…" }));
    expect((await screen.findByRole("status")).textContent).toBe("Diagnóstico salvo em /home/ana/Norvo-diagnostico.txt");
    expect(screen.queryByLabelText("Prévia do diagnóstico")).toBeNull();
  });
});

describe("error report switch", () => {
  it("stays hidden when the choice cannot be read", async () => {
    shell.on("error_report_get", () => reject({ code: "STORAGE_ERROR", message: "Banco fechado" }));
    const { container } = render(<ErrorReportSwitch />);
    await waitFor(() => expect(shell.callsOf("error_report_get")).toHaveLength(1));
    expect(container.textContent).toBe("");
  });

  it("a refused change keeps the previous value and says so", async () => {
    shell.on("error_report_get", () => true).on("error_report_set", () => reject("   "));
    render(<ErrorReportSwitch />);
    const box = (await screen.findByRole("checkbox")) as HTMLInputElement;
    fireEvent.click(box);
    expect((await screen.findByRole("alert")).textContent).toBe("Não foi possível guardar a escolha.");
    expect(box.checked).toBe(true);
    expect(shell.callsOf("error_report_set")).toEqual([{ enabled: false }]);
  });
});
