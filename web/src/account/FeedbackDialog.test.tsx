import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, onAppEvent } from "../bridge/events";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { FeedbackDialog } from "./FeedbackDialog";
import { attachImages, fileToBase64, isAttachableImage, saveLabel } from "./feedback";

let shell: FakeShell;
const png = (name: string) => new File([new Uint8Array([137, 80, 78, 71])], name, { type: "image/png" });

beforeEach(() => {
  shell = installFakeShell();
  shell.on("prepare_feedback", (a) => ({ text: `Relato: ${a.message as string}`, fileName: "relato.txt" }));
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.restoreAllMocks();
});

function open() {
  render(<FeedbackDialog onClose={() => {}} />);
}
const attach = (files: File[]) => fireEvent.change(screen.getByLabelText("Anexar imagem ao relato"), { target: { files } });
const diagnostic = () => screen.getByLabelText(/^Incluir diagnóstico/) as HTMLInputElement;

describe("report images", () => {
  it.each([
    [{ type: "image/PNG", name: "a" }, true],
    [{ type: "", name: "Print.JPEG" }, true],
    [{ type: "", name: "foto.webp" }, true],
    [{ type: "application/pdf", name: "ficha.pdf" }, false],
    [{ type: "image/svg+xml", name: "logo.svg" }, false],
  ])("%o attachable: %s", (file, ok) => expect(isAttachableImage(file)).toBe(ok));

  it("of twelve offered with a PDF among them, attaches the first ten images and says why", () => {
    const offered = [{ type: "application/pdf", name: "x.pdf" }, ...Array.from({ length: 11 }, (_, i) => ({ type: "image/png", name: `${i}.png` }))];
    const { taken, error } = attachImages(0, offered);
    expect(taken.map((f) => f.name)).toEqual(["0.png", "1.png", "2.png", "3.png", "4.png", "5.png", "6.png", "7.png", "8.png", "9.png"]);
    expect(error).toBe("Dá para anexar até 10 imagens por relato.");
    expect(attachImages(3, [{ type: "application/pdf", name: "x.pdf" }])).toEqual({ taken: [], error: "Só dá para anexar imagens PNG, JPG, GIF ou WebP." });
  });

  it("encodes bytes as standard base64 across slices", async () => {
    const bytes = new Uint8Array(70_000).map((_, i) => (i * 7) % 256);
    const text = await fileToBase64(new Blob([bytes]));
    const back = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    expect(back).toEqual(bytes);
    expect(await fileToBase64(new Blob([new Uint8Array([255, 254])]))).toBe("//4=");
    expect([saveLabel(0), saveLabel(1), saveLabel(2)]).toEqual([
      "Salvar como arquivo…",
      "Salvar como arquivo .zip (com 1 imagem)…",
      "Salvar como arquivo .zip (com 2 imagens)…",
    ]);
  });
});

describe("feedback dialog", () => {
  it("the kind sets the diagnostic check box whatever the user chose before", () => {
    open();
    fireEvent.click(diagnostic());
    expect(diagnostic().checked).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Problema" }));
    expect(diagnostic().checked).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Sugestão" }));
    expect(diagnostic().checked).toBe(false);
    expect(screen.getByLabelText("Qual é a sua ideia?")).toBeTruthy();
  });

  it("saves a report without images through the diagnostic's save, and with images as a package", async () => {
    shell.on("save_diagnostic", () => "/home/ana/relato.txt").on("save_feedback_with_images", () => "/home/ana/relato.zip");
    open();
    fireEvent.change(screen.getByLabelText("O que aconteceu?"), { target: { value: "  Travou  " } });
    fireEvent.click(screen.getByRole("button", { name: "Ver o texto" }));
    fireEvent.click(await screen.findByRole("button", { name: "Salvar como arquivo…" }));
    expect((await screen.findByRole("status")).textContent).toBe("Arquivo salvo em /home/ana/relato.txt");
    expect(shell.callsOf("prepare_feedback")).toEqual([{ kind: "problema", message: "  Travou  ", includeDiagnostic: true }]);
    fireEvent.click(screen.getByRole("button", { name: "Voltar e editar" }));
    attach([png("a.png"), png("")]);
    fireEvent.click(screen.getByRole("button", { name: "Ver o texto" }));
    fireEvent.click(await screen.findByRole("button", { name: "Salvar como arquivo .zip (com 2 imagens)…" }));
    await screen.findByText("Arquivo salvo em /home/ana/relato.zip");
    expect(shell.callsOf("save_feedback_with_images")).toEqual([{ images: [{ dataBase64: "iVBORw==" }, { dataBase64: "iVBORw==" }] }]);
  });

  it("a failed send shows the native words and keeps the report and its images; a later send goes through", async () => {
    shell.on("account_send_feedback", () =>
      reject({ code: "STORAGE_ERROR", message: "Sem conexão com o servidor do Norvo. Confira a internet e tente de novo." }),
    );
    open();
    fireEvent.change(screen.getByLabelText("O que aconteceu?"), { target: { value: "Travou" } });
    attach([png("tela.png")]);
    fireEvent.click(screen.getByRole("button", { name: "Ver o texto" }));
    fireEvent.click(await screen.findByRole("button", { name: "Enviar" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Sem conexão com o servidor do Norvo. Confira a internet e tente de novo.");
    expect(screen.getByLabelText("Prévia do relato").textContent).toBe("Relato: Travou");
    shell.on("account_send_feedback", () => null);
    fireEvent.click(screen.getByRole("button", { name: "Enviar" }));
    expect((await screen.findByRole("status")).textContent).toBe("Enviado. Obrigado! A equipe do Norvo vai ler.");
    expect(shell.callsOf("account_send_feedback")[1]).toEqual({
      kind: "problema", text: "Relato: Travou", images: [{ name: "tela.png", dataBase64: "iVBORw==" }],
    });
    expect((screen.getByRole("button", { name: "Enviado" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("Meus relatos marks the unseen replies seen, clears the rail's dot and keeps them highlighted", async () => {
    shell
      .on("account_my_feedback", () => ({
        relatos: [
          { id: "r1", kind: "sugestao", titulo: "", criadoEm: "2025-03-07T09:15:00", respostas: [{ id: "x1", texto: "Obrigado!\nVamos ver.", em: "2025-03-08T10:00:00", vista: false }] },
          { id: "r2", kind: "problema", titulo: "Travou", criadoEm: "2025-03-01T08:00:00", respostas: [] },
        ],
      }))
      .on("account_feedback_seen", () => null);
    const heard: unknown[] = [];
    const off = onAppEvent(AppEvents.feedbackReplies, (d) => heard.push(d));
    open();
    fireEvent.click(screen.getByRole("tab", { name: "Meus relatos" }));
    const list = await screen.findByRole("list", { name: "Meus relatos" });
    off();
    expect(list.textContent).toContain("(sem texto)Enviado em 07/03/2025, 09:15 · Respondido");
    expect(list.textContent).toContain("Equipe do Norvo, 08/03/2025, 10:00");
    expect(list.textContent).toContain("Recebido pela equipe");
    expect(list.querySelectorAll(".is-new")).toHaveLength(1);
    await waitFor(() => expect(shell.callsOf("account_feedback_seen")).toEqual([{ ids: ["x1"] }]));
    expect(heard).toEqual([{ unseen: 0 }]);
  });
});

describe("notices layer", () => {
  it("shows the bar, the banner and the pop-up with its image, and a failed link keeps it open", async () => {
    // The layer as the page mounts it, with the update's bar in its slot.
    const Notices = await (await import("../app/lazyAreas")).loadArea("notices");
    const { DataProvider } = await import("../data/DataProvider");
    shell
      .on("account_notices", () => ({
        avisos: [{ id: "e1", tipo: "emergencia", titulo: "Servidor instável", texto: "Linha 1\nLinha 2", botao: "", link: "https://norvo.app/status", temImagem: true, em: new Date().toISOString() }],
        banner: { tipo: "manutencao", texto: "Manutenção às 23h" },
        versaoMinima: { versao: "9.0.0", texto: "Atualize para continuar." },
      }))
      .on("app_info", () => ({ version: "0.1.0" }))
      .on("app_notify", () => null)
      .on("account_my_feedback", () => ({ relatos: [] }))
      .on("account_notice_image", () => ({ mime: "image/png", dataBase64: "AAAA" }))
      .on("open_notice_link", () => reject({ code: "STORAGE_ERROR", message: "" }));
    const { container } = render(
      <DataProvider>
        <Notices />
      </DataProvider>,
    );
    const popup = await screen.findByRole("dialog", { name: "Servidor instável" });
    expect(screen.getByRole("status", { name: "Aviso da equipe do Norvo" }).textContent).toBe("Manutenção às 23h");
    expect(screen.getByRole("alert").textContent).toContain("Atualize para continuar.");
    await waitFor(() => expect(popup.querySelector("img")?.getAttribute("src")).toBe("data:image/png;base64,AAAA"));
    fireEvent.click(screen.getByRole("button", { name: "Saiba mais" }));
    expect(await screen.findByText("Não foi possível abrir o navegador.")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Fechar o aviso" })));
    expect(container.querySelector(".notice-popup")).toBeNull();
  });
});
