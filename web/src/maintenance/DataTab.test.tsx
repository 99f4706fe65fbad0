import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, onAppEvent } from "../bridge/events";
import { resetNativeSubscriptions } from "../bridge/shell";
import { DataProvider, useNoteSaveQueue } from "../data/DataProvider";
import type { NoteSaveQueue } from "../data/saveQueue";
import type { DataAdapter, Note, Workspace } from "../model/types";
import { resetAppStore, useAppStore } from "../store/appStore";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { DataTab, RELOAD_AFTER_RESTORE_MS, SYNCED_RESTORE_TEXT, restoreText, type BackupSummaryDto } from "./DataTab";

let shell: FakeShell;
let queue: NoteSaveQueue;
let stopListening: () => void = () => {};

const SPACE = { id: "w1", name: "Mesa de Sábado: Crônicas de Aurélia", slug: "m", ownerId: "u", role: "OWNER" } as Workspace;
const BACKUP = { path: "/home/ana/Backups do Norvo/Norvo-backup-2025-03-01_142500.norvo-backup", fileName: "x", folder: "/f", sizeBytes: 1536, noteCount: 3, eventCount: 2 };
const SUMMARY: BackupSummaryDto = { token: "t1", fileName: "Norvo-backup.norvo-backup", noteCount: 1, notebookCount: 2, eventCount: 0, savedAt: null };

function QueueProbe() {
  queue = useNoteSaveQueue();
  return null;
}

const adapter = {
  getNote: async (_w: string, id: string) => ({ id, title: "Nota", tags: [], properties: [], blocks: [] }) as unknown as Note,
} as unknown as DataAdapter;

function setup() {
  render(
    <DataProvider adapter={adapter}>
      <QueueProbe />
      <DataTab />
    </DataProvider>,
  );
}
const disabled = (scope: Pick<typeof screen, "getByRole">, name: string) =>
  (scope.getByRole("button", { name }) as HTMLButtonElement).disabled;
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));
const card = (name: string) => within(screen.getByRole("region", { name }));

function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

beforeEach(() => {
  resetAppStore();
  resetNativeSubscriptions();
  useAppStore.getState().setWorkspaces([SPACE, { ...SPACE, id: "w2", name: "Outro" }]);
  useAppStore.getState().setActiveWorkspaceId("w1");
  shell = installFakeShell();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  stopListening();
  cleanup();
  shell.uninstall();
  vi.useRealTimers();
});

describe("backup card", () => {
  it("shows the saved backup; a cancelled save keeps the box as it was", async () => {
    const answers: unknown[] = [BACKUP, null];
    shell.on("create_user_backup", () => answers.shift());
    setup();
    click("Fazer backup agora");
    const box = await card("Backup").findByRole("status");
    expect(box.textContent).toBe(`Backup salvo3 notas · 2 eventos · 1,5 KB${BACKUP.path}`);
    click("Salvar em outro local…");
    await waitFor(() => expect(shell.callsOf("create_user_backup")).toEqual([{ chooseLocation: false }, { chooseLocation: true }]));
    await waitFor(() => expect(disabled(screen, "Fazer backup agora")).toBe(false));
    expect(card("Backup").getByRole("status").textContent).toBe(box.textContent);
  });

  it("an empty database has no event part", async () => {
    shell.on("create_user_backup", () => ({ ...BACKUP, noteCount: 0, eventCount: 0, sizeBytes: 900 }));
    setup();
    click("Fazer backup agora");
    expect((await card("Backup").findByRole("status")).textContent).toMatch(/^Backup salvo0 notas · 900 bytes\//);
  });

  it.each([
    ["create_user_backup", "Fazer backup agora", { code: "STORAGE_ERROR", message: "Não foi possível criar a pasta de backups." }, "Não foi possível criar a pasta de backups."],
    ["create_user_backup", "Fazer backup agora", { code: "STORAGE_ERROR" }, "Não foi possível fazer o backup."],
    ["open_user_backups_folder", "Abrir pasta dos backups", "sem xdg-open", "Não foi possível abrir a pasta de backups."],
  ])("%s failing shows its message or the card's own", async (command, button, error, text) => {
    shell.on(command, () => reject(error));
    setup();
    click(button);
    expect((await card("Backup").findByRole("alert")).textContent).toBe(text);
  });

  it("opens the folder while a backup is running", async () => {
    const slow = deferred();
    shell.on("create_user_backup", () => slow.promise).on("open_user_backups_folder", () => null);
    setup();
    click("Fazer backup agora");
    await screen.findByRole("button", { name: "Fazendo backup..." });
    click("Abrir pasta dos backups");
    await waitFor(() => expect(shell.callsOf("open_user_backups_folder")).toHaveLength(1));
    slow.resolve(BACKUP);
    await card("Backup").findByRole("status");
  });
});

describe("busy states", () => {
  it("a backup holds the notes export and the restore back, not the my-data card; a second press is ignored", async () => {
    const slow = deferred();
    shell.on("create_user_backup", () => slow.promise);
    setup();
    const start = screen.getByRole("button", { name: "Fazer backup agora" });
    fireEvent.click(start);
    fireEvent.click(start);
    await screen.findByRole("button", { name: "Fazendo backup..." });
    for (const name of ["Salvar em outro local…", "Exportar todas as notas", "Escolher pasta…", "Restaurar backup…"]) {
      expect(disabled(screen, name)).toBe(true);
    }
    expect(disabled(screen, "Baixar meus dados")).toBe(false);
    expect(disabled(screen, "Abrir pasta dos backups")).toBe(false);
    slow.resolve(BACKUP);
    await waitFor(() => expect(disabled(screen, "Exportar todas as notas")).toBe(false));
    expect(shell.callsOf("create_user_backup")).toHaveLength(1);
  });

  it("a my-data gathering leaves the backup free", async () => {
    const slow = deferred();
    shell.on("account_status", () => slow.promise);
    setup();
    click("Baixar meus dados");
    await screen.findByRole("button", { name: "Juntando…" });
    expect(disabled(screen, "Outra pasta…")).toBe(true);
    expect(disabled(screen, "Fazer backup agora")).toBe(false);
    slow.resolve({ signedIn: false, account: null, offline: false });
  });

  it("without a space neither export can start", () => {
    useAppStore.getState().setWorkspaces([]);
    useAppStore.getState().setActiveWorkspaceId(null);
    setup();
    for (const name of ["Exportar todas as notas", "Escolher pasta…", "Baixar meus dados", "Outra pasta…"]) {
      expect(disabled(screen, name)).toBe(true);
    }
    expect(screen.getByText(/^Cria uma pasta com um arquivo \.md para cada nota, com uma subpasta/)).toBeTruthy();
  });
});

describe("every command waits for the pending edits", () => {
  it.each([
    ["create_user_backup", "Fazer backup agora", () => BACKUP],
    ["choose_backup_to_restore", "Restaurar backup…", () => null],
    ["export_all_notes", "Exportar todas as notas", () => null],
    ["export_my_data", "Baixar meus dados", () => null],
  ])("%s is sent only after the word typed just before is saved", async (command, button, answer) => {
    shell
      .on(command, answer)
      .on("plan_notes_export", () => [])
      .on("account_status", () => ({ signedIn: false, account: null, offline: false }))
      .on("db_get_workspace_calendar", () => reject("x"))
      .on("db_session_report", () => []);
    setup();
    const save = deferred<{ contentRevision: number }>();
    let saved = false;
    stopListening = onAppEvent(AppEvents.flushSave, () => {
      void queue.enqueue("n1", 1, async () => {
        const done = await save.promise;
        saved = true;
        return done;
      });
    });
    click(button);
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(shell.callsOf(command)).toEqual([]);
    save.resolve({ contentRevision: 2 });
    await waitFor(() => expect(shell.callsOf(command)).toHaveLength(1));
    expect(saved).toBe(true);
  });
});

describe("restore card", () => {
  it("writes what the backup holds, with the date only when known", () => {
    const local = new Date(2025, 2, 1, 14, 25);
    expect(restoreText(SUMMARY)).toBe(
      "Este backup tem 1 nota, 2 cadernos e 0 eventos. Todas as notas e eventos atuais serão substituídos pelos do backup. O estado atual fica guardado num backup de segurança.",
    );
    expect(restoreText({ ...SUMMARY, noteCount: 4, notebookCount: 1, eventCount: 1, savedAt: local.toISOString() })).toMatch(
      /^Este backup tem 4 notas, 1 caderno e 1 evento \(salvo em 01\/03\/2025 às 14:25\)\. Todas/,
    );
  });

  it.each([
    ["LINKED", true],
    ["LOCAL", false],
  ])("with a space %s the confirmation says the next sync brings the server's versions back: %s", async (state, said) => {
    shell
      .on("choose_backup_to_restore", () => SUMMARY)
      .on("sync_overview", () => ({ keys: "READY", recoveryCheckDue: false, workspaces: [{ workspaceId: "w1", state }] }));
    const scrolled = vi.fn();
    HTMLElement.prototype.scrollIntoView = scrolled;
    setup();
    click("Restaurar backup…");
    const box = await screen.findByRole("alertdialog", { name: "Confirmar restauração" });
    expect(within(box).queryByText(new RegExp(SYNCED_RESTORE_TEXT.slice(0, 40))) !== null).toBe(said);
    // It opens below the fold of the tab: it comes into view.
    await waitFor(() => expect(scrolled).toHaveBeenCalled());
  });

  it("a cancelled choice shows nothing; a refused file shows its message", async () => {
    const answers = [() => null, () => reject({ code: "VALIDATION_ERROR", message: "Este arquivo não é um backup do Norvo." })];
    shell.on("choose_backup_to_restore", () => answers.shift()!());
    setup();
    click("Restaurar backup…");
    await waitFor(() => expect(shell.callsOf("choose_backup_to_restore")).toHaveLength(1));
    await waitFor(() => expect(disabled(screen, "Restaurar backup…")).toBe(false));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    click("Restaurar backup…");
    expect((await card("Restaurar").findByRole("alert")).textContent).toBe("Este arquivo não é um backup do Norvo.");
  });

  it("a failed restore keeps the box; the second press carries the native refusal; Cancelar drops it", async () => {
    const answers = [
      () => reject({ code: "STORAGE_ERROR", message: "Não foi possível restaurar o backup. Seus dados atuais foram mantidos." }),
      () => reject({ code: "VALIDATION_ERROR", message: "Escolha o backup de novo antes de restaurar." }),
    ];
    shell.on("choose_backup_to_restore", () => SUMMARY).on("restore_user_backup", () => answers.shift()!());
    setup();
    click("Restaurar backup…");
    const box = await screen.findByRole("alertdialog", { name: "Confirmar restauração" });
    expect(within(box).getByText("Restaurar “Norvo-backup.norvo-backup”?")).toBeTruthy();
    fireEvent.click(within(box).getByRole("button", { name: "Restaurar" }));
    expect((await card("Restaurar").findByRole("alert")).textContent).toBe("Não foi possível restaurar o backup. Seus dados atuais foram mantidos.");
    expect(screen.getByRole("alertdialog")).toBe(box);
    await waitFor(() => expect(disabled(within(box), "Restaurar")).toBe(false));
    fireEvent.click(within(box).getByRole("button", { name: "Restaurar" }));
    await waitFor(() => expect(card("Restaurar").getByRole("alert").textContent).toBe("Escolha o backup de novo antes de restaurar."));
    expect(shell.callsOf("restore_user_backup")).toEqual([{ token: "t1" }, { token: "t1" }]);
    click("Cancelar");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(disabled(screen, "Restaurar backup…")).toBe(false);
  });

  it("a restore says where the previous state went and reloads the page 2.5 s later, staying busy", async () => {
    const reload = vi.fn();
    vi.spyOn(window, "location", "get").mockReturnValue({ ...window.location, reload });
    shell.on("choose_backup_to_restore", () => SUMMARY).on("restore_user_backup", () => ({ safetyBackupPath: "/b/Norvo-antes-de-restaurar.norvo-backup" }));
    setup();
    click("Restaurar backup…");
    const confirm = within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Restaurar" });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.click(confirm);
    for (let i = 0; i < 100 && !card("Restaurar").queryByRole("status"); i++) await act(() => Promise.resolve());
    expect(card("Restaurar").getByRole("status").textContent).toBe(
      "Backup restaurado. O estado anterior foi salvo em /b/Norvo-antes-de-restaurar.norvo-backup. Recarregando…",
    );
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(disabled(screen, "Fazendo backup...")).toBe(true);
    act(() => vi.advanceTimersByTime(RELOAD_AFTER_RESTORE_MS - 1));
    expect(reload).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(reload).toHaveBeenCalledTimes(1);
  });
});

describe("notes export card", () => {
  const renamed = Array.from({ length: 12 }, (_, i) => ({ title: `Ata: sessão ${i + 1}`, file: `Ata- sessão ${i + 1}.md` }));

  it("names the space, shows the counts and the first eight renamed files", async () => {
    shell
      .on("plan_notes_export", () => [])
      .on("export_all_notes", () => ({ path: "/e/Norvo - Mesa", folderName: "Norvo - Mesa", noteCount: 1, notebookCount: 2, renamed }));
    setup();
    expect(screen.getByText(/para cada nota do espaço “Mesa de Sábado: Crônicas de Aurélia”, com uma subpasta/)).toBeTruthy();
    click("Exportar todas as notas");
    const box = await screen.findByRole("status", { name: "Exportação concluída" });
    expect(within(box).getByText("1 nota · 2 cadernos")).toBeTruthy();
    expect(within(box).getByText(/^12 arquivos ficaram com nome diferente do título \(caracteres/)).toBeTruthy();
    expect(within(box).getAllByRole("listitem").map((li) => li.textContent)).toEqual(renamed.slice(0, 8).map((r) => `“${r.title}” → ${r.file}`));
    expect(within(box).getByText("e mais 4.")).toBeTruthy();
    expect(shell.callsOf("export_all_notes")).toEqual([{ workspaceId: "w1", chooseLocation: false, notes: [] }]);
  });

  it("a failing rendering ends the export with its message; the folder's failure has its own", async () => {
    shell
      .on("plan_notes_export", () => reject({ code: "STORAGE_ERROR", message: "As notas mudaram durante a exportação. Tente exportar de novo." }));
    setup();
    click("Escolher pasta…");
    expect((await card("Exportar notas").findByRole("alert")).textContent).toBe("As notas mudaram durante a exportação. Tente exportar de novo.");
    expect(shell.callsOf("export_all_notes")).toEqual([]);
    await waitFor(() => expect(disabled(screen, "Exportar todas as notas")).toBe(false));
  });
});

describe("my-data card", () => {
  it("shows the progress space by space, then the result with the account in the readme", async () => {
    const gate = deferred();
    shell
      .on("account_status", () => ({ signedIn: true, offline: false, account: { displayName: "Ana", username: "ana", email: "a@x.com" } }))
      .on("plan_notes_export", async ({ workspaceId }) => {
        if (workspaceId === "w1") await gate.promise;
        return [];
      })
      .on("db_get_workspace_calendar", () => reject("x"))
      .on("db_session_report", () => [])
      .on("export_my_data", () => ({ path: "/e/Meus dados", folderName: "Meus dados do Norvo", spaceCount: 2, noteCount: 1, imageCount: 0 }));
    setup();
    click("Baixar meus dados");
    expect(await screen.findByText("Juntando o espaço 1 de 2…")).toBeTruthy();
    gate.resolve(null);
    const result = await card("Baixar meus dados").findByRole("status");
    expect(result.textContent).toBe("Pronto: 2 espaços, 1 nota e 0 imagens em “Meus dados do Norvo”.Abrir a pasta");
    expect(screen.queryByText(/Juntando o espaço|Gravando…/)).toBeNull();
    const [sent] = shell.callsOf("export_my_data") as { readme: string; spaces: { workspaceId: string }[] }[];
    expect(sent.readme.split("\r\n")[2]).toBe("Conta: Ana (@ana), a@x.com");
    expect(sent.spaces.map((s) => s.workspaceId)).toEqual(["w1", "w2"]);
  });

  it("a failure shows its message, else the card's own", async () => {
    shell.on("account_status", () => reject("offline")).on("plan_notes_export", () => []).on("db_get_workspace_calendar", () => reject("x"))
      .on("db_session_report", () => []).on("export_my_data", () => reject({ code: "STORAGE_ERROR" }));
    setup();
    click("Outra pasta…");
    expect((await card("Baixar meus dados").findByRole("alert")).textContent).toBe("Não foi possível baixar os seus dados.");
    const [sent] = shell.callsOf("export_my_data") as { readme: string; chooseLocation: boolean }[];
    expect([sent.chooseLocation, sent.readme.split("\r\n")[2]]).toEqual([true, "Sem conta neste computador."]);
  });
});
