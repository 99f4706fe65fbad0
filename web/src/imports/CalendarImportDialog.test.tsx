import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { icsOf, sessionsFile, sessionsUids } from "../testing/calendarFiles";
import { CalendarImportDialog } from "./CalendarImportDialog";
import type { ImportItemDto } from "./icalReader";

const calendar = { id: "cal-1", timezoneId: "America/Sao_Paulo" };
const LINK = "webcal://p12-caldav.icloud.com/published/2/segredo-da-agenda";

let shell: FakeShell;
let onClose: ReturnType<typeof vi.fn>;
let onChanged: ReturnType<typeof vi.fn>;

function fileSource(files: { name: string; text: string }[], fileName = files[0]?.name ?? "agenda.ics") {
  return { fileName, files };
}

/** A native side that knows nothing yet and imports everything it is given. */
function standardShell(existing: string[] = []): FakeShell {
  let imports = 0;
  return installFakeShell()
    .on("google_calendar_available", () => true)
    .on("google_calendar_cancel", () => null)
    .on("calendar_import_pick_file", () => fileSource([{ name: "mesa.ics", text: sessionsFile }]))
    .on("db_calendar_import_existing", (args) => (args.uids as string[]).filter((u) => existing.includes(u)))
    .on("db_import_calendar_events", (args) => {
      const items = (args.payload as { items: ImportItemDto[] }).items;
      const present = items.filter((i) => existing.includes(i.externalUid)).length;
      imports++;
      return { importId: `imp-${imports}`, imported: items.length - present, alreadyPresent: present, rejected: [] };
    })
    .on("db_remove_calendar_import", () => 2);
}

function renderDialog() {
  return render(<CalendarImportDialog workspaceId="w1" workspaceName="Mesa da Quinta" calendar={calendar} onClose={onClose} onChanged={onChanged} />);
}

/** The dialog once it knows the account can be connected (its roads no longer move). */
async function open() {
  const view = renderDialog();
  await screen.findByRole("button", { name: "Entrar com o Google" });
  return view;
}

function button(name: string | RegExp) {
  return screen.getByRole("button", { name });
}

beforeEach(() => {
  onClose = vi.fn();
  onChanged = vi.fn();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  shell?.uninstall();
});

describe("the import dialog", () => {
  it("previews a file, imports what is new and undoes the import", async () => {
    shell = standardShell();
    await open();
    expect(screen.getByText(/Os eventos entram no calendário de Mesa da Quinta\. É uma cópia/)).toBeTruthy();
    fireEvent.click(await screen.findByRole("button", { name: "Já tenho o arquivo (Google, Outlook, Apple…)" }));
    expect(await screen.findByText("O arquivo tem 1 agenda. Escolha quais trazer:")).toBeTruthy();
    expect(screen.getByText("2 eventos (1 se repete) de mar. de 2025 a abr. de 2025")).toBeTruthy();
    expect(screen.getByRole("checkbox", { name: "Mesa de terça" })).toHaveProperty("checked", true);
    expect(shell.callsOf("db_calendar_import_existing")).toEqual([{ workspaceId: "w1", calendarId: "cal-1", uids: sessionsUids }]);

    fireEvent.click(button("Importar 2 eventos"));
    expect(await screen.findByText("Pronto! 2 eventos importados.")).toBeTruthy();
    const [call] = shell.callsOf("db_import_calendar_events");
    expect(call).toMatchObject({ workspaceId: "w1", calendarId: "cal-1", payload: { sourceName: "Mesa de terça" } });
    const items = (call.payload as { items: ImportItemDto[] }).items;
    expect(items.map((i) => [i.externalUid, i.overrides.map((o) => o.overrideType)])).toEqual([
      ["mesa-terca@exemplo", ["CANCELLED", "MODIFIED"]],
      ["oneshot@exemplo", []],
    ]);
    expect(Object.keys(items[0])).toEqual(["externalUid", "fields", "overrides"]);
    expect(onChanged).toHaveBeenCalledTimes(1);

    fireEvent.click(button("Desfazer esta importação"));
    expect(await screen.findByText("Importação desfeita: 2 eventos foram para a lixeira do calendário.")).toBeTruthy();
    expect(shell.callsOf("db_remove_calendar_import")).toEqual([{ workspaceId: "w1", importId: "imp-1" }]);
    expect(onChanged).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getAllByRole("button", { name: "Fechar" }).at(-1)!);
    expect(onClose).toHaveBeenCalled();
  });

  it("has nothing to bring from a file already imported", async () => {
    shell = standardShell(sessionsUids);
    await open();
    fireEvent.click(await screen.findByRole("button", { name: /Já tenho o arquivo/ }));
    expect(await screen.findByText("Todos já estão no Norvo.")).toBeTruthy();
    const box = screen.getByRole("checkbox", { name: "Mesa de terça" });
    expect([box.getAttribute("disabled") !== null, (box as HTMLInputElement).checked]).toEqual([true, false]);
    expect(button("Nada novo para trazer")).toHaveProperty("disabled", true);
  });

  it("plans each file of an archive, leaves out empty members and unticks holiday calendars", async () => {
    shell = standardShell(["b1"]).on("calendar_import_pick_file", () =>
      fileSource(
        [
          { name: "mesa.ics", text: sessionsFile },
          { name: "vazio.ics", text: icsOf([]) },
          { name: "feriados.ics", text: icsOf([["UID:f1", "SUMMARY:Natal", "DTSTART;VALUE=DATE:20251225"]]) },
          { name: "outra.ics", text: icsOf([["UID:b1", "DTSTART;VALUE=DATE:20250101"], ["UID:b2", "DTSTART;VALUE=DATE:20250102"], ["UID:b3", "DTSTART:20250103T100000Z", "DTSTART;TZID=Marte:x"]]) },
        ],
        "agendas.zip",
      ),
    );
    await open();
    fireEvent.click(await screen.findByRole("button", { name: /Já tenho o arquivo/ }));
    expect(await screen.findByText("O arquivo tem 3 agendas. Escolha quais trazer:")).toBeTruthy();
    const boxes = screen.getAllByRole("checkbox") as HTMLInputElement[];
    expect(boxes.map((b) => [b.closest("li")!.querySelector(".import-source-name")!.textContent, b.checked])).toEqual([
      ["Mesa de terça", true],
      ["feriados", false],
      ["outra", true],
    ]);
    expect(screen.getByText("O Norvo já mostra os feriados; esta agenda vem desmarcada.")).toBeTruthy();
    expect(screen.getByText("1 já está no Norvo e fica como está.")).toBeTruthy();
    expect(button("Importar 4 eventos")).toBeTruthy();
    fireEvent.click(boxes[1]);
    fireEvent.click(button("Importar 5 eventos"));
    expect(await screen.findByText("Pronto! 5 eventos importados.")).toBeTruthy();
    expect(shell.callsOf("db_import_calendar_events").map((c) => (c.payload as { sourceName: string }).sourceName)).toEqual(["Mesa de terça", "feriados", "outra"]);
    expect(screen.getByText("1 já estava no Norvo e ficou como estava.")).toBeTruthy();
  });

  it("lists the warnings of the ticked sources when asked", async () => {
    shell = standardShell().on("calendar_import_pick_file", () =>
      fileSource([{ name: "x.ics", text: icsOf([["UID:a", "SUMMARY:Sessão", "DTSTART;TZID=Marte/Base:20250310T200000"], ["UID:b", "SUMMARY:Plantão", "DTSTART:20250310T100000Z", "RRULE:FREQ=HOURLY"]]) }]),
    );
    await open();
    fireEvent.click(await screen.findByRole("button", { name: /Já tenho o arquivo/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Ver 2 avisos sobre o que não veio igual" }));
    expect(screen.getByText("Sessão: fuso desconhecido (Marte/Base); ficou no fuso do calendário.")).toBeTruthy();
    expect(screen.getByText("Plantão: repete de um jeito que o Norvo ainda não tem; veio só a primeira vez.")).toBeTruthy();
    fireEvent.click(button("Esconder 2 avisos sobre o que não veio igual"));
    fireEvent.click(screen.getByRole("checkbox", { name: "x" }));
    expect(screen.queryByRole("button", { name: /avisos? sobre/ })).toBeNull();
  });

  it.each([
    ["a file without events", () => fileSource([{ name: "x.ics", text: icsOf([]) }]), "O arquivo não tem nenhum evento para trazer."],
    ["a file the native side refuses", () => reject({ code: "VALIDATION_ERROR", message: "O arquivo é grande demais para importar (máximo de 30 MB)." }), "O arquivo é grande demais para importar (máximo de 30 MB)."],
    ["a failure without words", () => reject({ code: "STORAGE_ERROR", message: " " }), "Não foi possível ler o arquivo."],
  ])("goes back to the roads after %s", async (_label, answer, text) => {
    shell = standardShell().on("calendar_import_pick_file", answer);
    await open();
    fireEvent.click(await screen.findByRole("button", { name: /Já tenho o arquivo/ }));
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    expect(button("Colar o link da agenda")).toBeTruthy();
  });

  it("changes nothing when the file dialog is cancelled", async () => {
    shell = standardShell().on("calendar_import_pick_file", () => null);
    await open();
    fireEvent.click(await screen.findByRole("button", { name: /Já tenho o arquivo/ }));
    await waitFor(() => expect(shell.callsOf("calendar_import_pick_file")).toHaveLength(1));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(button(/Já tenho o arquivo/)).toHaveProperty("disabled", false);
  });

  it("keeps a failed import's roads: back to the preview, or done with what came when some came", async () => {
    shell = standardShell()
      .on("calendar_import_pick_file", () => fileSource([{ name: "a.ics", text: sessionsFile }, { name: "b.ics", text: icsOf([["UID:z", "DTSTART;VALUE=DATE:20250101"]]) }]))
      .on("db_import_calendar_events", () => reject({ code: "STORAGE_ERROR", message: "" }));
    await open();
    fireEvent.click(await screen.findByRole("button", { name: /Já tenho o arquivo/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Importar 3 eventos" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Não foi possível importar os eventos.");
    expect(button("Importar 3 eventos")).toBeTruthy();
    expect(onChanged).not.toHaveBeenCalled();

    let calls = 0;
    shell.on("db_import_calendar_events", () => {
      calls++;
      if (calls === 2) reject({ code: "STORAGE_ERROR", message: "Disco cheio." });
      return { importId: "imp-a", imported: 2, alreadyPresent: 0, rejected: [{ title: "Sessão extra", reason: "Título vazio." }] };
    });
    fireEvent.click(button("Importar 3 eventos"));
    expect(await screen.findByText("Pronto! 2 eventos importados.")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("Disco cheio.");
    expect(screen.getByText("1 item não pôde vir:")).toBeTruthy();
    expect(screen.getByText("Sessão extra: Título vazio.")).toBeTruthy();
    expect(onChanged).toHaveBeenCalledTimes(1);
  });

  it("waits for the exported file, looking every 1500 ms from the moment the wait began", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    vi.setSystemTime(new Date(Date.UTC(2025, 2, 10, 12, 0, 0)));
    // The wait begins a minute after the dialog opened.
    const since = Date.now() + 60_000;
    let looks = 0;
    shell = standardShell()
      .on("calendar_import_open_google_export", () => null)
      .on("calendar_import_find_download", () => (++looks === 3 ? { name: "mesa.ics", modifiedMs: since + 2000, size: 900 } : null))
      .on("calendar_import_read_download", () => fileSource([{ name: "mesa.ics", text: sessionsFile }]));
    renderDialog();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    vi.setSystemTime(since);
    fireEvent.click(button("Abrir o Google Agenda"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByText("Esperando o arquivo chegar na pasta Downloads…")).toBeTruthy();
    expect(shell.callsOf("calendar_import_find_download")).toEqual([{ sinceMs: since }]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1499);
    });
    expect(shell.callsOf("calendar_import_find_download")).toHaveLength(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(shell.callsOf("calendar_import_find_download")).toEqual([{ sinceMs: since }, { sinceMs: since }]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    expect(shell.callsOf("calendar_import_read_download")).toEqual([{ name: "mesa.ics" }]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(screen.getByText("O arquivo tem 1 agenda. Escolha quais trazer:")).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(6000);
    });
    expect(shell.callsOf("calendar_import_find_download")).toHaveLength(3);
  });

  it("stops looking when the wait is left, and goes back to the roads when looking fails", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    shell = standardShell()
      .on("calendar_import_open_google_export", () => null)
      .on("calendar_import_find_download", () => null);
    renderDialog();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    fireEvent.click(button("Abrir o Google Agenda"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(shell.callsOf("calendar_import_find_download")).toHaveLength(3);
    fireEvent.click(button("Voltar"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(6000);
    });
    expect(shell.callsOf("calendar_import_find_download")).toHaveLength(3);

    shell.on("calendar_import_find_download", () => reject({ code: "STORAGE_ERROR", message: "" }));
    fireEvent.click(button("Abrir o Google Agenda"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByRole("alert").textContent).toBe("Não foi possível ler o arquivo baixado.");
    expect(button("Colar o link da agenda")).toBeTruthy();
  });

  it("goes back to the wait when choosing the file from it fails", async () => {
    shell = standardShell()
      .on("calendar_import_open_google_export", () => null)
      .on("calendar_import_find_download", () => null)
      .on("calendar_import_pick_file", () => reject({ code: "VALIDATION_ERROR", message: "Este arquivo não tem nenhum calendário (.ics)." }));
    await open();
    fireEvent.click(await screen.findByRole("button", { name: "Abrir o Google Agenda" }));
    fireEvent.click(await screen.findByRole("button", { name: "Escolher o arquivo eu mesmo" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Este arquivo não tem nenhum calendário (.ics).");
    expect(screen.getByText("Esperando o arquivo chegar na pasta Downloads…")).toBeTruthy();
  });

  it("says when the browser did not open", async () => {
    shell = standardShell().on("calendar_import_open_google_export", () => reject({ code: "STORAGE_ERROR", message: "" }));
    await open();
    fireEvent.click(await screen.findByRole("button", { name: "Abrir o Google Agenda" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Não foi possível abrir o navegador.");
  });

  it("offers the export road first where the account cannot be connected", async () => {
    shell = standardShell().on("google_calendar_available", () => reject("indisponível"));
    renderDialog();
    await waitFor(() => expect(shell.callsOf("google_calendar_available")).toHaveLength(1));
    expect(screen.getByRole("heading", { name: "Do Google Agenda" })).toBeTruthy();
    expect(screen.getByText("Em breve: entrar com a conta Google e importar com um clique, sem baixar nada.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Entrar com o Google" })).toBeNull();
  });
});

describe("connecting the online calendar service", () => {
  function googleShell() {
    let answer!: (value: unknown) => void;
    const s = standardShell().on("google_calendar_fetch", () => new Promise((resolve) => (answer = resolve)));
    return { s, answer: (value: unknown) => answer(value) };
  }
  const calendars = [{ id: "c1", summary: "Mesa", timeZone: "America/Sao_Paulo", primary: true, events: [{ id: "e1", start: { date: "2025-03-10" }, summary: "Feira" }] }];

  it("reads the calendars brought back like files", async () => {
    const g = googleShell();
    shell = g.s;
    await open();
    fireEvent.click(await screen.findByRole("button", { name: "Entrar com o Google" }));
    expect(screen.getByText("Esperando o Google…")).toBeTruthy();
    await act(async () => g.answer(calendars));
    expect(await screen.findByText("1 evento em mar. de 2025")).toBeTruthy();
    expect(shell.callsOf("google_calendar_cancel")).toEqual([]);
  });

  it("gives the sign-in up on Cancelar, dropping its late answer", async () => {
    const g = googleShell();
    shell = g.s;
    await open();
    fireEvent.click(await screen.findByRole("button", { name: "Entrar com o Google" }));
    fireEvent.click(button("Cancelar"));
    expect(shell.callsOf("google_calendar_cancel")).toHaveLength(1);
    await act(async () => g.answer(calendars));
    expect(shell.callsOf("db_calendar_import_existing")).toEqual([]);
    expect(button("Entrar com o Google")).toBeTruthy();
  });

  it("gives the sign-in up when the dialog closes", async () => {
    const g = googleShell();
    shell = g.s;
    const view = await open();
    fireEvent.click(await screen.findByRole("button", { name: "Entrar com o Google" }));
    view.unmount();
    expect(shell.callsOf("google_calendar_cancel")).toHaveLength(1);
    await act(async () => g.answer(calendars));
    expect(shell.callsOf("db_calendar_import_existing")).toEqual([]);
  });

  it("shows the service's refusal", async () => {
    shell = standardShell().on("google_calendar_fetch", () => reject({ code: "VALIDATION_ERROR", message: "Já há uma conexão com o Google em andamento." }));
    await open();
    fireEvent.click(await screen.findByRole("button", { name: "Entrar com o Google" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Já há uma conexão com o Google em andamento.");
  });
});

describe("links", () => {
  function linkShell() {
    return standardShell()
      .on("calendar_import_fetch_link", () => fileSource([{ name: "iCloud", text: sessionsFile }], "iCloud"))
      .on("calendar_subscribe", (args) => ({ id: "sub-1", workspaceId: "w1", calendarId: "cal-1", importId: "imp-s", name: args.name, color: null }))
      .on("db_apply_subscription", () => ({ added: 2, updated: 0, removed: 0, unchanged: 1, rejected: [] }))
      .on("calendar_unsubscribe", () => 2);
  }

  async function bringLink(text: string, keep = true) {
    fireEvent.click(await screen.findByRole("button", { name: "Colar o link da agenda" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Link da agenda" }), { target: { value: text } });
    if (!keep) fireEvent.click(screen.getByRole("checkbox", { name: /Manter atualizada/ }));
    fireEvent.click(button("Trazer a agenda"));
  }

  it("asks for a link before fetching", async () => {
    shell = linkShell();
    await open();
    await bringLink("   ");
    expect(screen.getByRole("alert").textContent).toBe("Cole o link da agenda.");
    expect(shell.callsOf("calendar_import_fetch_link")).toEqual([]);
    expect(screen.getByText(/O link fica guardado só neste computador, no cofre de senhas do sistema\./)).toBeTruthy();
  });

  it("fetches the link as typed, keeps it updated under its trimmed form, and undoes it", async () => {
    shell = linkShell();
    await open();
    await bringLink(`  ${LINK} `);
    fireEvent.click(await screen.findByRole("button", { name: "Trazer e manter atualizada" }));
    expect(await screen.findByText("Pronto! 2 eventos importados.")).toBeTruthy();
    expect(shell.callsOf("calendar_import_fetch_link")).toEqual([{ url: `  ${LINK} ` }]);
    expect(shell.callsOf("calendar_subscribe")).toEqual([{ workspaceId: "w1", calendarId: "cal-1", url: LINK, name: "Mesa de terça", color: null }]);
    const [apply] = shell.callsOf("db_apply_subscription");
    expect([apply.id, (apply.items as ImportItemDto[]).map((i) => i.externalUid)]).toEqual(["sub-1", sessionsUids]);
    expect(screen.getByText("1 já estava no Norvo e ficou como estava.")).toBeTruthy();
    const kept = screen.getByText(/vai ficar atualizada/);
    expect(kept.textContent).toBe(
      "A agenda Mesa de terça vai ficar atualizada: o Norvo busca de novo a cada 6 horas. Os eventos dela mudam lá, não aqui. Para parar, vá em Configurações → Calendário. Deixe o Calendário Público ligado no iPhone, senão o Norvo não consegue buscar.",
    );
    expect(within(kept).getByText("Mesa de terça").tagName).toBe("B");
    expect(onChanged).toHaveBeenCalledTimes(1);

    fireEvent.click(button("Desfazer e parar de atualizar"));
    expect(await screen.findByText("Importação desfeita: 2 eventos foram para a lixeira do calendário.")).toBeTruthy();
    expect(shell.callsOf("calendar_unsubscribe")).toEqual([{ id: "sub-1", removeEvents: true }]);
    expect(shell.callsOf("db_remove_calendar_import")).toEqual([]);
  });

  it("takes the subscription away again when storing its events fails, and keeps the link out of the error line", async () => {
    shell = linkShell().on("db_apply_subscription", () => reject({ code: "STORAGE_ERROR", message: `Falhou ao guardar ${LINK}` }));
    await open();
    await bringLink(LINK);
    fireEvent.click(await screen.findByRole("button", { name: "Trazer e manter atualizada" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Não foi possível manter a agenda atualizada.");
    expect(shell.callsOf("calendar_unsubscribe")).toEqual([{ id: "sub-1", removeEvents: true }]);
    expect(button("Trazer e manter atualizada")).toBeTruthy();
    expect(onChanged).not.toHaveBeenCalled();

    shell.on("calendar_subscribe", () => reject({ code: "VALIDATION_ERROR", message: "Dá para manter até 30 agendas atualizadas." }));
    fireEvent.click(button("Trazer e manter atualizada"));
    expect((await screen.findByText("Dá para manter até 30 agendas atualizadas.")).getAttribute("role")).toBe("alert");
    expect(shell.callsOf("calendar_unsubscribe")).toHaveLength(1);
  });

  it("imports a link once when it is not kept updated", async () => {
    shell = linkShell();
    await open();
    await bringLink(LINK, false);
    fireEvent.click(await screen.findByRole("button", { name: "Importar 2 eventos" }));
    expect(await screen.findByText("Pronto! 2 eventos importados.")).toBeTruthy();
    expect(shell.callsOf("calendar_subscribe")).toEqual([]);
    expect(screen.getByText(/Quem tiver o link vê a agenda enquanto ela estiver pública\./).textContent).toBe(
      "Quem tiver o link vê a agenda enquanto ela estiver pública. Se quiser, desligue agora o Calendário Público no iPhone: o que veio continua no Norvo.",
    );
    fireEvent.click(button("Desfazer esta importação"));
    expect(await screen.findByText(/Importação desfeita/)).toBeTruthy();
    expect(shell.callsOf("db_remove_calendar_import")).toEqual([{ workspaceId: "w1", importId: "imp-1" }]);
  });

  it("goes back to the link with the native refusal", async () => {
    shell = linkShell().on("calendar_import_fetch_link", () =>
      reject({ code: "VALIDATION_ERROR", message: "Esse link abriu uma página, não uma agenda. Use o link de Calendário Público (começa com webcal://)." }),
    );
    await open();
    await bringLink("https://exemplo.com/pagina");
    expect((await screen.findByRole("alert")).textContent).toBe("Esse link abriu uma página, não uma agenda. Use o link de Calendário Público (começa com webcal://).");
    expect(screen.getByRole("textbox", { name: "Link da agenda" })).toHaveProperty("value", "https://exemplo.com/pagina");
  });

  it.each([
    ["an empty link", "   "],
    ["a refused one", "https://exemplo.com/pagina"],
  ])("says what went wrong with %s just above Trazer a agenda", async (_what, typed) => {
    shell = linkShell().on("calendar_import_fetch_link", () => reject({ code: "VALIDATION_ERROR", message: "Esse link abriu uma página, não uma agenda." }));
    await open();
    await bringLink(typed);
    const alert = await screen.findByRole("alert");
    expect(screen.getAllByRole("alert")).toHaveLength(1);
    expect(alert.closest("form.import-link")).toBeTruthy();
    expect(alert.nextElementSibling?.contains(button("Trazer a agenda"))).toBe(true);
  });

  it("draws the phone's info button as an icon, not a character the fonts may lack", async () => {
    shell = linkShell();
    await open();
    fireEvent.click(await screen.findByRole("button", { name: "Colar o link da agenda" }));
    const step = screen.getByText(/ao lado\s+da agenda e ligue/);
    expect(step.textContent).not.toContain("ⓘ");
    expect(within(step).getByRole("img", { name: "ícone de informações (i)" }).tagName.toLowerCase()).toBe("svg");
  });
});

describe("closing", () => {
  it("closes by Escape and by a click outside, but not while reading", async () => {
    let answer!: (value: unknown) => void;
    shell = standardShell().on("calendar_import_pick_file", () => new Promise((resolve) => (answer = resolve)));
    await open();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(document.querySelector(".modal-cover")!);
    expect(onClose).toHaveBeenCalledTimes(2);
    fireEvent.click(button(/Já tenho o arquivo/));
    await waitFor(() => expect(shell.callsOf("calendar_import_pick_file")).toHaveLength(1));
    // The native dialog answers; reading starts and the plan is asked for.
    shell.on("db_calendar_import_existing", () => new Promise(() => {}));
    await act(async () => answer(fileSource([{ name: "m.ics", text: sessionsFile }])));
    expect(screen.getByText("Lendo o arquivo…")).toBeTruthy();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    fireEvent.mouseDown(document.querySelector(".modal-cover")!);
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
