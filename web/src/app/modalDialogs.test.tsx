// Every dialog that covers the page holds the keyboard the same way: it takes
// the focus, Tab and Shift+Tab stay in it, Escape closes it and nothing
// under it, and the focus goes back to the control that opened it.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useRef, useState, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FeedbackDialog } from "../account/FeedbackDialog";
import { NoticePopup } from "../account/NoticesLayer";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { MoveScopeDialog } from "../calendar/views/MoveScopeDialog";
import { createShellDataAdapter } from "../data/shellAdapter";
import { DataProvider } from "../data/DataProvider";
import { CalendarImportDialog } from "../imports/CalendarImportDialog";
import { ConfirmHost, askToConfirm } from "../lib/confirm";
import { resetFocusTraps, useFocusTrap } from "../lib/useFocusTrap";
import { CloseTroubleDialog } from "./CloseTroubleDialog";
import { ImageZoomOverlay } from "../notes/ImageZoomOverlay";
import { NewNotebookFirstDialog } from "../notes/NotebookList";
import { PollsDialog } from "../play/PollsDialog";
import { SessionReportDialog } from "../play/SessionReportDialog";
import { DeleteSpaceForm } from "../rail/SpacePopover";
import { GlobalSearch } from "../search/GlobalSearch";
import { SettingsDialog } from "../settings/SettingsDialog";
import { useAppStore } from "../store/appStore";
import { RecoveryKeyDialog } from "../sync/RecoveryKeyDialog";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";

interface Case {
  name: string;
  /** The dialog as its owner renders it while open; `onClose` is how it asks to close. */
  dialog?: (onClose: () => void) => ReactNode;
  /** A dialog that opens and closes itself: always mounted, opened by this. */
  mounted?: ReactNode;
  open?: () => void;
  role?: "dialog" | "alertdialog";
}

const CASES: Case[] = [
  { name: "Relatar problema ou sugestão", dialog: (onClose) => <FeedbackDialog onClose={onClose} /> },
  {
    name: "Enquetes",
    dialog: (onClose) => (
      <PollsDialog
        spaces={[{ workspaceId: "w1", name: "Mesa", canManage: true }]}
        polls={[]}
        today="2026-11-02"
        onClose={onClose}
        onChanged={() => {}}
        onCreateEvent={() => {}}
      />
    ),
  },
  {
    name: "Relatório das sessões · Mesa",
    dialog: (onClose) => <SessionReportDialog spaceId="w1" spaceName="Mesa" anchor="2026-11-02" onClose={onClose} />,
  },
  {
    name: "Trazer eventos de outro calendário",
    dialog: (onClose) => (
      <CalendarImportDialog workspaceId="w1" workspaceName="Mesa" calendar={{ id: "c1", timezoneId: "America/Sao_Paulo" }} onClose={onClose} onChanged={() => {}} />
    ),
  },
  { name: "Criptografia de ponta a ponta", dialog: (onClose) => <RecoveryKeyDialog renewing={false} onClose={onClose} /> },
  {
    name: 'Mover "Sessão"',
    dialog: (onClose) => (
      <MoveScopeDialog
        title="Sessão"
        busy={false}
        choices={[
          { id: "this", label: "Só esta", disabled: false, hint: null },
          { id: "all", label: "Todas", disabled: false, hint: null },
        ]}
        onChoose={() => {}}
        onCancel={onClose}
      />
    ),
  },
  {
    name: "Apagar espaço",
    dialog: (onClose) => (
      <DeleteSpaceForm space={{ id: "w1", name: "Mesa" } as Parameters<typeof DeleteSpaceForm>[0]["space"]} onClose={onClose} />
    ),
  },
  {
    name: "Aviso",
    dialog: (onClose) => (
      <NoticePopup
        notice={{ id: "n1", tipo: "novidade", titulo: "Aviso", texto: "Texto", botao: "", link: "", temImagem: false, em: "" }}
        onClose={onClose}
      />
    ),
  },
  { name: "Crie outro caderno", mounted: <NewNotebookFirstDialog />, open: () => sendAppEvent(AppEvents.needNewNotebook, { thenTrash: "b1" }) },
  { name: "Pesquisa Global", mounted: <GlobalSearch />, open: () => useAppStore.getState().setSearchModalOpen(true) },
  { name: "Imagem ampliada", mounted: <ImageZoomOverlay />, open: () => sendAppEvent(AppEvents.zoomImage, { src: "data:image/png;base64,AA==" }) },
  { name: "Configurações", mounted: <SettingsDialog />, open: () => sendAppEvent(AppEvents.openSettings) },
  {
    name: "Sair do espaço?",
    mounted: <ConfirmHost />,
    role: "alertdialog",
    open: () => void askToConfirm({ title: "Sair do espaço?", text: "A cópia fica aqui.", confirmLabel: "Sair" }),
  },
];

// A dialog already open underneath (as Configurações is under Novidades) holding the opener.
function Under({ onEscape, children }: { onEscape: () => void; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useFocusTrap(ref, true, onEscape);
  return (
    <div ref={ref} role="dialog" aria-label="Embaixo">
      {children}
    </div>
  );
}

function Page({ item, under }: { item: Case; under: () => void }) {
  const [shown, setShown] = useState(false);
  const open = () => (item.open ? item.open() : setShown(true));
  return (
    <DataProvider adapter={createShellDataAdapter()}>
      <Under onEscape={under}>
        <button type="button" onClick={open}>
          Abrir
        </button>
      </Under>
      {item.mounted ?? (shown && item.dialog ? item.dialog(() => setShown(false)) : null)}
    </DataProvider>
  );
}

const inside = (dialog: HTMLElement) => dialog.contains(document.activeElement) || document.activeElement === dialog;
const key = (k: string, shiftKey = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: k, shiftKey });

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => {
  cleanup();
  resetFocusTraps();
  shell.uninstall();
  useAppStore.getState().setSearchModalOpen(false);
});

describe("modal dialogs", () => {
  it.each(CASES.map((c) => [c.name, c] as const))("%s holds the keyboard and gives it back", async (name, item) => {
    const under = vi.fn();
    render(<Page item={item} under={under} />);
    const opener = screen.getByRole("button", { name: "Abrir" });
    opener.focus();
    act(() => opener.click());
    const dialog = await screen.findByRole(item.role ?? "dialog", { name });
    await waitFor(() => expect(inside(dialog)).toBe(true));
    for (let i = 0; i < 14; i++) {
      key("Tab", i >= 7);
      expect(inside(dialog)).toBe(true);
    }
    act(() => void key("Escape"));
    await waitFor(() => expect(screen.queryByRole(item.role ?? "dialog", { name })).toBeNull());
    expect(under).not.toHaveBeenCalled();
    await waitFor(() => expect(document.activeElement).toBe(opener));
  });

  it("the close trouble dialog has nothing to close it with but its buttons: Escape stays in it", async () => {
    const under = vi.fn();
    const trouble = { writing: false, reason: "Disco cheio.", retry: vi.fn(), closeAnyway: vi.fn() };
    render(
      <>
        <Under onEscape={under}>
          <button type="button">Abrir</button>
        </Under>
        <CloseTroubleDialog trouble={trouble} />
      </>,
    );
    const dialog = screen.getByRole("alertdialog", { name: "Ainda há alterações não gravadas" });
    await waitFor(() => expect(inside(dialog)).toBe(true));
    key("Tab", true);
    key("Tab", true);
    expect(inside(dialog)).toBe(true);
    key("Escape");
    expect(under).not.toHaveBeenCalled();
    expect(screen.getByRole("alertdialog")).toBe(dialog);
  });
});
