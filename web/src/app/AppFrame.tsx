import { useEffect, useState } from "react";
import { AccountWatcher } from "../account/AccountWatcher";
import { AppEvents, onAppEvent, sendAppEvent, useNativeEvent } from "../bridge/events";
import { invoke, isShellPresent } from "../bridge/shell";
import { useDataAdapter, useNoteSaveQueue } from "../data/DataProvider";
import { loadAtStart, useStoreLoading } from "../data/loading";
import { checkpointOnLeave } from "../data/noteChanges";
import { StorageKeys, readStored } from "../lib/storage";
import { FileDropImport } from "../notes/FileDropImport";
import { ImageZoomOverlay } from "../notes/ImageZoomOverlay";
import { NewNotebookFirstDialog } from "../notes/NotebookList";
import { NoteEditorPanel, NoteInspectorPanel, NoteListPanel } from "../notes/NotesArea";
import { createNoteAction, toggleFavoriteAction, trashNoteAction } from "../notes/noteActions";
import type { RestoredEdits } from "../notes/noteDrafts";
import { NavigationRail } from "../rail/NavigationRail";
import { useAppStore } from "../store/appStore";
import { AreaErrorBoundary } from "./AreaErrorBoundary";
import { StartupError } from "./StartupError";
import { CloseTroubleDialog } from "./CloseTroubleDialog";
import { ConfirmHost } from "../lib/confirm";
import { UnsavedEditsNotice } from "./UnsavedEditsNotice";
import { installCloseGuard, type CloseTrouble } from "./closeGuard";
import { LazyArea, loadAreasInBackground } from "./lazyAreas";
import { applySyncApplied, type SyncAppliedPayload } from "./syncReactions";
import { handleShortcut } from "./shortcuts";

// The open notes' drafts (and the block conversion under them) come with the
// note's screen; the start and the close reach them when they need them.
const noteDrafts = () => import("../notes/noteDrafts");

type StartState = { phase: "starting" } | { phase: "running" } | { phase: "failed"; title: string; message: string };

export function minimizeToTraySetting(): boolean {
  return readStored(StorageKeys.minimizeToTray) !== "false";
}

// Fetched as soon as it is opened; the flag is read here, not by the frame,
// so opening search redraws only this.
function SearchArea() {
  const open = useAppStore((s) => s.isSearchModalOpen);
  return <LazyArea name="search" waits now={open} />;
}

export function AppFrame() {
  const adapter = useDataAdapter();
  const queue = useNoteSaveQueue();
  const [start, setStart] = useState<StartState>({ phase: "starting" });
  const [closeTrouble, setCloseTrouble] = useState<CloseTrouble | null>(null);
  const [restored, setRestored] = useState<RestoredEdits | null>(null);
  const activeArea = useAppStore((s) => s.activeArea);
  const activeNoteId = useAppStore((s) => s.activeNoteId);
  const isDrawerOpen = useAppStore((s) => s.isContextDrawerOpen);
  const isListCollapsed = useAppStore((s) => s.isNavigationCollapsed);

  useEffect(() => {
    let mounted = true;
    const inShell = isShellPresent();
    loadAtStart(adapter).then(
      () => mounted && setStart({ phase: "running" }),
      (error: unknown) => {
        const message = (error as { message?: unknown })?.message;
        const text = typeof message === "string" && message.trim() !== "" ? message : null;
        const failure = inShell
          ? {
              log: "Falha no bootstrap local do Norvo Desktop:",
              title: "Falha na Inicialização do Banco Local",
              fallback: "Falha crítica na inicialização do banco de dados local SQLite.",
            }
          : {
              log: "Falha na comunicação com o servidor web:",
              title: "Serviço Indisponível",
              fallback: "Não foi possível conectar ao servidor. Verifique se o serviço está ativo.",
            };
        console.error(failure.log, error);
        if (mounted) setStart({ phase: "failed", title: failure.title, message: text ?? failure.fallback });
      },
    );
    return () => {
      mounted = false;
    };
  }, [adapter]);

  useStoreLoading(adapter, start.phase === "running");
  useEffect(() => {
    if (start.phase === "running") loadAreasInBackground();
  }, [start.phase]);

  // What an earlier run typed but never got stored is sent again once the store is up.
  useEffect(() => {
    if (start.phase !== "running") return;
    let mounted = true;
    noteDrafts().then((drafts) => drafts.restoreUnsavedEdits(adapter, queue)).then(
      (outcome) => mounted && (outcome.saved.length > 0 || outcome.waiting.length > 0) && setRestored(outcome),
      (error: unknown) => console.error("Não foi possível retomar as alterações não gravadas:", error),
    );
    return () => {
      mounted = false;
    };
  }, [adapter, queue, start.phase]);

  // Native side: the user's tray choice, fresh data on focus, the tray's calendar.
  useEffect(() => {
    if (!isShellPresent()) return;
    invoke("tray_set_minimize_to_tray", { enabled: minimizeToTraySetting() }).catch(() => {});
    const onFocus = () => {
      invoke("sync_kick").catch(() => {});
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, []);
  useNativeEvent<SyncAppliedPayload>("sync://applied", (event) => {
    applySyncApplied(adapter, event.payload, () => queue.hasPending()).catch((error) =>
      console.warn("Não foi possível recarregar o que chegou da sincronização:", error),
    );
  });
  useNativeEvent<{ workspaceId?: string; eventId?: string; date?: string }>("norvo:abrir-aviso", (event) => {
    const target = event.payload ?? {};
    const store = useAppStore.getState();
    if (!target.workspaceId || !store.workspaces.some((w) => w.id === target.workspaceId)) return;
    sendAppEvent(AppEvents.flushSave);
    if (store.activeWorkspaceId !== target.workspaceId) store.setActiveWorkspaceId(target.workspaceId);
    useAppStore.getState().setPendingCalendarFocus({ eventId: String(target.eventId ?? ""), date: String(target.date ?? "") });
    useAppStore.getState().setActiveArea("calendar");
  });
  useNativeEvent("reminders://changed", () => sendAppEvent(AppEvents.remindersChanged));
  useNativeEvent("norvo:abrir-calendario", () => {
    sendAppEvent(AppEvents.flushSave);
    useAppStore.getState().setActiveArea("calendar");
  });

  useEffect(() => {
    window.addEventListener("keydown", handleShortcut);
    return () => window.removeEventListener("keydown", handleShortcut);
  }, []);

  useEffect(() => {
    const offs = [
      onAppEvent(AppEvents.createNote, () => void createNoteAction(adapter)),
      onAppEvent(AppEvents.toggleFavorite, () => void toggleFavoriteAction(adapter)),
      onAppEvent<string | undefined>(AppEvents.trashNote, (id) => void trashNoteAction(adapter, id)),
    ];
    return () => offs.forEach((off) => off());
  }, [adapter]);

  useEffect(() => {
    if (!isShellPresent()) return;
    let mounted = true;
    let remove: (() => void) | null = null;
    const flush = async () => {
      sendAppEvent(AppEvents.flushSave);
      const { activeWorkspaceId, activeNote } = useAppStore.getState();
      if (activeWorkspaceId && activeNote && !activeNote.isTrashed) {
        void checkpointOnLeave(adapter, queue, activeWorkspaceId, activeNote.id, activeNote.contentRevision);
      }
      await queue.flushAll();
      // The answers' handlers run a task after the queue empties.
      await new Promise((resolve) => setTimeout(resolve, 0));
      return (await noteDrafts()).unsavedReason();
    };
    installCloseGuard(flush, undefined, setCloseTrouble).then((off) => {
      if (mounted) remove = off;
      else off();
    });
    return () => {
      mounted = false;
      remove?.();
    };
  }, [adapter, queue]);

  if (start.phase === "failed") return <StartupError title={start.title} message={start.message} />;

  return (
    <div className="app-frame norvo-app-bg flex flex-col flex-1 overflow-hidden text-foreground">
      {start.phase === "running" ? <LazyArea name="notices" waits /> : null}
      <div className="app-row flex flex-1 overflow-hidden">
        {start.phase === "running" ? <NavigationRail trashNote={trashNoteAction} /> : null}
        {start.phase === "running" && activeArea === "moderation" ? (
          <AreaErrorBoundary area="a moderação" className="flex-1">
            <main className="moderation-column flex flex-1 overflow-hidden">
              <LazyArea name="moderation" />
            </main>
          </AreaErrorBoundary>
        ) : null}
        {start.phase === "running" && activeArea === "calendar" ? (
          <AreaErrorBoundary area="o calendário" className="flex-1">
            <main className="calendar-column flex flex-1">
              <LazyArea name="calendar" />
            </main>
          </AreaErrorBoundary>
        ) : null}
        {start.phase === "running" ? (
          <div className={`notes-area flex flex-1 overflow-hidden ${activeArea === "notes" ? "" : "hidden"}`}>
            <AreaErrorBoundary area="a lista de notas" className={`note-list-column ${isListCollapsed ? "is-collapsed" : ""}`}>
              <aside className={`note-list-column ${isListCollapsed ? "is-collapsed" : ""}`}>
                <NoteListPanel />
              </aside>
            </AreaErrorBoundary>
            <AreaErrorBoundary area="a nota" className="flex-1" resetKey={activeNoteId}>
              <main className="note-editor-column flex-1">
                <NoteEditorPanel />
              </main>
            </AreaErrorBoundary>
            {/* Without a chosen note there is nothing to inspect: no empty column either. */}
            {isDrawerOpen && activeNoteId ? (
              <AreaErrorBoundary area="o inspetor da nota" className="inspector-column" resetKey={activeNoteId}>
                <aside className="inspector-column">
                  <NoteInspectorPanel />
                </aside>
              </AreaErrorBoundary>
            ) : null}
          </div>
        ) : null}
      </div>
      {start.phase === "running" ? (
        <>
          <LazyArea name="reminderPlanning" waits />
          <LazyArea name="settings" waits />
          <LazyArea name="linkSubscriptionRefresh" waits />
          <SearchArea />
          <FileDropImport />
          <NewNotebookFirstDialog />
          <LazyArea name="changelog" waits />
          <ImageZoomOverlay />
          <LazyArea name="welcome" />
          <LazyArea name="account" waits />
          <AccountWatcher />
          <LazyArea name="testVersion" waits />
          <LazyArea name="invitationToasts" waits />
          <LazyArea name="approvalPrompt" waits />
        </>
      ) : null}
      {restored ? <UnsavedEditsNotice restored={restored} onDismiss={() => setRestored(null)} /> : null}
      {closeTrouble ? <CloseTroubleDialog trouble={closeTrouble} /> : null}
      <ConfirmHost />
    </div>
  );
}
