import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, reject, type FakeShell } from "../../testing/fakeShell";
import { ConfirmHost } from "../../lib/confirm";
import { AccountsTab } from "./AccountsTab";
import { errorLine } from "./ErrorsQueue";
import { ModerationArea } from "./ModerationArea";
import { NoticesTab, announcementProblem, localToUtc } from "./NoticesTab";
import { StaffLog } from "./StaffLog";
import { byteSize } from "./moderation";

let shell: FakeShell;
type Route = (method: string, path: string, body: unknown) => unknown;
let route: Route;
beforeEach(() => {
  shell = installFakeShell();
  shell.on("moderation_api", (a) => route(a.method as string, a.path as string, a.body));
});
afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.restoreAllMocks();
});
const requests = () => shell.callsOf("moderation_api").map((a) => `${a.method as string} ${a.path as string}`);

describe("moderation texts", () => {
  it.each([
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1_572_864, "1,5 MB"],
    [1024 ** 3 * 2.5, "2,50 GB"],
  ])("%i bytes read %s", (n, text) => expect(byteSize(n)).toBe(text));

  it("an error of the server counts no accounts", () => {
    const base = { id: "e", vezes: 1, contas: 3, versao: "0.1.0", ultima: "", estado: "resolvido", texto: "" };
    expect(errorLine({ ...base, tipo: "servidor" })).toBe("Servidor · 1 vez · 0.1.0 ·  · resolvido");
    expect(errorLine({ ...base, tipo: "interface", vezes: 2, estado: "aberto" })).toBe("Tela · 2 vezes · 3 contas · 0.1.0 · ");
  });

  it.each([
    [{ texto: "oi" }, "Escreva o texto do anúncio (pelo menos 3 letras) antes de enviar."],
    [{ botao: "Ver" }, "Coloque o link do botão (ou apague o texto do botão)."],
    [{ botao: "Ver", link: "https://norvo.app/a b" }, "O link do botão precisa começar com https://"],
    [{ link: "http://norvo.app" }, "O link do botão precisa começar com https://"],
    [{ scheduled: true }, "Escolha o dia e a hora em que o anúncio começa."],
    [{ link: "https://norvo.app/planos", botao: "Ver" }, null],
  ])("announcement %o: %s", (f, problem) => {
    expect(announcementProblem({ texto: "Texto do anúncio", botao: "", link: "", scheduled: false, inicio: "", ...f })).toBe(problem);
  });

  it("sends a local start as the same instant in UTC", () => {
    expect(new Date(localToUtc("2026-12-24T20:30")).getTime()).toBe(new Date(2026, 11, 24, 20, 30).getTime());
    expect(localToUtc("2026-12-24T20:30")).toMatch(/Z$/);
  });
});

const REPORT = {
  id: "r 1", kind: "problema", autor: { nome: "Beatriz Albuquerque", usuario: "bia" }, criadoEm: "2026-12-19T10:00:00", appVersion: "0.1.0",
  status: "aberto", fechadoPor: null, fechadoEm: null, texto: "Travou\nao abrir", imagens: [], respostas: [], notas: [],
};

describe("moderation area", () => {
  it("concluding a report drops it from the open list and lowers the badge; no image group or replies without them", async () => {
    let open = [{ id: "r 1", kind: "problema", titulo: "Travou", autor: { nome: "Beatriz" }, criadoEm: "2026-12-19T10:00:00", imagens: 0, respostas: 0, status: "aberto" }];
    route = (method, path) => {
      if (path === "/moderacao/resumo") return { relatosAbertos: open.length };
      if (path.startsWith("/moderacao/relatos?")) return open;
      if (path === "/moderacao/relatos/r%201") return REPORT;
      if (method === "POST" && path === "/moderacao/relatos/r%201/estado") {
        open = [];
        return { ...REPORT, status: "concluido", fechadoPor: "equipe" };
      }
      throw new Error(path);
    };
    render(<ModerationArea />);
    expect(await screen.findByLabelText("1 abertos")).toBeTruthy();
    expect(screen.queryByLabelText(/erros abertos/)).toBeNull();
    fireEvent.click(await screen.findByText("Travou"));
    const detail = await screen.findByRole("article");
    expect(within(detail).queryByRole("group", { name: "Imagens do relato" })).toBeNull();
    expect(within(detail).queryByRole("list", { name: "Respostas" })).toBeNull();
    expect(within(detail).getByLabelText("Responder a Beatriz Albuquerque")).toBeTruthy();
    expect(within(detail).getByRole("region", { name: "Notas internas" })).toBeTruthy();
    fireEvent.click(within(detail).getByRole("button", { name: "Concluir" }));
    expect(await screen.findByText("Nenhum relato aberto.")).toBeTruthy();
    await waitFor(() => expect(screen.queryByLabelText("1 abertos")).toBeNull());
    expect(shell.callsOf("moderation_api").find((a) => a.method === "POST")?.body).toEqual({ estado: "concluido", nota: null });
  });

  it("a refused read shows the server's refusal with Tentar de novo, which reads again", async () => {
    let refuse = true;
    route = (_, path) => {
      if (refuse) reject({ code: "VALIDATION_ERROR", message: "Só a equipe." });
      return path.includes("relatos?") ? [] : { relatosAbertos: 0 };
    };
    render(<ModerationArea />);
    const failure = await screen.findByRole("alert");
    expect(failure.textContent).toContain("Não foi possível ler os relatos.Só a equipe.");
    refuse = false;
    fireEvent.click(within(failure).getByRole("button", { name: "Tentar de novo" }));
    expect(await screen.findByText("Nenhum relato aberto.")).toBeTruthy();
  });
});

describe("accounts, announcements and the log", () => {
  it("offers no action on a staff account and keeps Confirmar off for a reason of two letters", async () => {
    route = () => [
      { id: "s", nome: "Equipe", usuario: "eq", email: "e@x", emailConfirmado: true, equipe: true, desativadaEm: null, motivo: null, plano: null, criadaEm: "", vistaEm: null, computadores: 1, espacos: null, bytes: null },
      { id: "u/1", nome: "Caio", usuario: "caio", email: "c@x", emailConfirmado: false, equipe: false, desativadaEm: null, motivo: null, plano: null, criadaEm: "", vistaEm: null, computadores: 2, espacos: 3, bytes: 2048 },
    ];
    render(<AccountsTab />);
    const rows = (await screen.findByRole("table", { name: "Contas" })).querySelectorAll("tbody tr");
    expect(within(rows[0] as HTMLElement).queryAllByRole("button")).toHaveLength(0);
    fireEvent.click(within(rows[1] as HTMLElement).getByRole("button", { name: "Banir" }));
    const box = screen.getByRole("dialog", { name: "Banir a conta" });
    fireEvent.change(within(box).getByLabelText("Motivo (fica no Registro)"), { target: { value: " ab " } });
    expect((within(box).getByRole("button", { name: "Confirmar" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(within(box).getByLabelText("Motivo (fica no Registro)"), { target: { value: " spam " } });
    fireEvent.click(within(box).getByRole("button", { name: "Confirmar" }));
    await waitFor(() => expect(requests()).toContain("POST /moderacao/contas/u%2F1/desativar"));
    expect(shell.callsOf("moderation_api").find((a) => a.method === "POST")?.body).toEqual({ motivo: "spam" });
  });

  it("a refused or cancelled announcement sends nothing and keeps the form", async () => {
    route = () => ({ avisos: [], banner: { ativo: false, texto: "", tipo: "info" }, versaoMinima: null });
    render(
      <>
        <NoticesTab />
        <ConfirmHost />
      </>,
    );
    fireEvent.change(await screen.findByLabelText("Texto"), { target: { value: "Servidor em manutenção hoje" } });
    fireEvent.change(screen.getByLabelText("Botão (opcional)"), { target: { value: "Ver" } });
    fireEvent.click(screen.getByRole("button", { name: "Enviar" }));
    expect(screen.getByRole("alert").textContent).toBe("Coloque o link do botão (ou apague o texto do botão).");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    fireEvent.change(screen.getByLabelText("Link do botão"), { target: { value: "https://norvo.app/status" } });
    fireEvent.click(screen.getByRole("button", { name: "Enviar" }));
    const asked = await screen.findByRole("alertdialog", { name: "Enviar anúncio" });
    expect(asked.textContent).toContain("Enviar este anúncio para todo mundo?");
    fireEvent.click(within(asked).getByRole("button", { name: "Cancelar" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(requests()).toEqual(["GET /moderacao/avisos"]);
    expect((screen.getByLabelText("Texto") as HTMLTextAreaElement).value).toBe("Servidor em manutenção hoje");
  });

  it.each([
    [100, true],
    [99, false],
  ])("a log page of %i entries offers older ones: %s", async (n, more) => {
    route = () => Array.from({ length: n }, (_, i) => ({ id: `l${i}`, em: "", por: "Ana", acao: "relato.concluir", alvoNome: "", nota: "" }));
    render(<StaffLog />);
    await screen.findByRole("list", { name: "Registro" });
    expect(!!screen.queryByRole("button", { name: "Ver mais antigos" })).toBe(more);
    if (more) {
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Ver mais antigos" })));
      expect(requests()).toContain("GET /moderacao/registro?antes=l99");
    }
  });
});
