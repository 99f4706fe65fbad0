import { Suspense, lazy, useEffect, useState, type DragEvent } from "react";
import { BookOpen, CalendarDays, FileUp, MessageSquareWarning, Plus, Search, Settings, ShieldCheck, Star, Trash } from "lucide-react";
import { AccountButton } from "../account/AccountButton";
import { AppEvents, onAppEvent, sendAppEvent, useAppEvent } from "../bridge/events";
import { errorMessageOr } from "../bridge/errors";
import { invoke, isShellPresent } from "../bridge/shell";
import { useDataAdapter } from "../data/DataProvider";
import { UpdateButton } from "../maintenance/UpdateButton";
import { isViewer, mayAddEvents, mayCreate } from "../model/spaceRights";
import type { DataAdapter } from "../model/types";
import { useAppStore, type Section } from "../store/appStore";
import { NOTEBOOK_DRAG_TYPE, NOTE_DRAG_TYPE, notebookTrashAction } from "../store/listDrags";
import { SpaceSwitcher } from "./SpaceSwitcher";

const VIEWER_TITLE = "Você só pode ler este espaço: quem administra deu a você o papel de Leitor.";
const NO_EVENTS_TITLE = "Neste espaço, só quem administra adiciona eventos.";
const NO_CREATE_TITLE =
  "Só quem criou este espaço cria cadernos e notas nele. Você lê o que foi liberado e edita o que ficou editável.";

const FeedbackDialog = lazy(() => import("../account/FeedbackDialog").then((m) => ({ default: m.FeedbackDialog })));

function useTeamAccount(): boolean {
  const [team, setTeam] = useState(false);
  useEffect(() => {
    if (!isShellPresent()) return;
    let mounted = true;
    const read = () =>
      invoke<{ signedIn?: boolean; account?: { team?: unknown } | null }>("account_status").then(
        (s) => mounted && setTeam(s?.signedIn === true && s.account?.team === true),
        () => mounted && setTeam(false),
      );
    void read();
    const off = onAppEvent(AppEvents.accountChanged, () => void read());
    return () => {
      mounted = false;
      off();
    };
  }, []);
  return team;
}

const SECTIONS: { id: Section; label: string; title?: string; Icon: typeof BookOpen }[] = [
  { id: "notebooks", label: "Cadernos", Icon: BookOpen },
  { id: "favorites", label: "Favoritos", Icon: Star },
  { id: "trash", label: "Lixeira", title: "Lixeira (arraste notas ou cadernos para cá)", Icon: Trash },
];

export interface NavigationRailProps {
  /** Moves a note dropped on the trash there; false when that failed. The notes area owns it. */
  trashNote(adapter: DataAdapter, noteId: string): Promise<boolean>;
}

export function NavigationRail({ trashNote }: NavigationRailProps) {
  const adapter = useDataAdapter();
  const workspaces = useAppStore((s) => s.workspaces);
  const activeWorkspaceId = useAppStore((s) => s.activeWorkspaceId);
  const activeArea = useAppStore((s) => s.activeArea);
  const activeSection = useAppStore((s) => s.activeSection);
  const space = workspaces.find((w) => w.id === activeWorkspaceId) ?? null;
  const team = useTeamAccount();
  const [dropOver, setDropOver] = useState(false);
  const [dropError, setDropError] = useState<string | null>(null);
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  const [repliesUnseen, setRepliesUnseen] = useState(false);
  useAppEvent<{ unseen?: unknown } | undefined>(AppEvents.feedbackReplies, (detail) =>
    setRepliesUnseen(typeof detail?.unseen === "number" && detail.unseen > 0),
  );

  const inCalendar = activeArea === "calendar";
  const viewer = isViewer(space);
  const allowed = inCalendar ? mayAddEvents(space) : mayCreate(space);
  const newTitle = viewer
    ? VIEWER_TITLE
    : !allowed
      ? inCalendar
        ? NO_EVENTS_TITLE
        : NO_CREATE_TITLE
      : inCalendar
        ? "Novo evento"
        : "Criar Nova Nota (Ctrl+N)";

  const showSection = (section: Section) => {
    const store = useAppStore.getState();
    if (store.activeArea !== "notes") sendAppEvent(AppEvents.flushSave);
    store.setActiveArea("notes");
    store.setActiveSection(section);
    if (section === "notebooks") store.setActiveNotebookId(null);
    // A narrow window shows the list only while the inspector is closed
    // (notes.css): choosing a list brings the list back.
    if (window.matchMedia?.("(max-width: 1100px)").matches) store.setContextDrawerOpen(false);
  };
  const showArea = (area: "calendar" | "moderation") => {
    sendAppEvent(AppEvents.flushSave);
    useAppStore.getState().setActiveArea(area);
  };

  const carriesItems = (e: DragEvent) =>
    e.dataTransfer.types.includes(NOTE_DRAG_TYPE) || e.dataTransfer.types.includes(NOTEBOOK_DRAG_TYPE);
  const onTrashDrop = async (e: DragEvent) => {
    e.preventDefault();
    setDropOver(false);
    const notebookId = e.dataTransfer.getData(NOTEBOOK_DRAG_TYPE);
    const noteIds = e.dataTransfer.getData(NOTE_DRAG_TYPE).split("\n").filter(Boolean);
    if (notebookId && notebookTrashAction.run) {
      try {
        await notebookTrashAction.run(notebookId);
      } catch (error) {
        console.error("Erro ao mandar o caderno para a lixeira:", error);
        setDropError(errorMessageOr(error, "Não foi possível mandar o caderno para a lixeira."));
      }
      return;
    }
    for (const id of noteIds) {
      if (!(await trashNote(adapter, id))) {
        setDropError("Não foi possível mover para a lixeira.");
        return;
      }
    }
  };

  return (
    <nav className="rail" aria-label="Navegação">
      <SpaceSwitcher />
      <button
        type="button"
        className="rail-button rail-new"
        disabled={viewer || !allowed}
        title={newTitle}
        aria-label={inCalendar ? "Novo evento" : "Criar nova nota"}
        onClick={() => sendAppEvent(inCalendar ? AppEvents.createEvent : AppEvents.createNote)}
      >
        <Plus aria-hidden />
      </button>
      <button
        type="button"
        className="rail-button"
        disabled={!mayCreate(space)}
        title="Importar arquivo (.md ou .txt): clique, ou arraste o arquivo para qualquer ponto da janela"
        aria-label="Importar arquivo"
        onClick={() => sendAppEvent(AppEvents.importFile)}
      >
        <FileUp aria-hidden />
      </button>
      <button
        type="button"
        className="rail-button"
        title="Pesquisa Global (Ctrl+K)"
        aria-label="Pesquisa Global"
        onClick={() => useAppStore.getState().setSearchModalOpen(true)}
      >
        <Search aria-hidden />
      </button>
      <div className="rail-separator" />
      {SECTIONS.map(({ id, label, title, Icon }) => {
        const current = activeArea === "notes" && activeSection === id;
        const isTrash = id === "trash";
        return (
          <button
            key={id}
            type="button"
            className={`rail-button ${current ? "is-current" : ""} ${isTrash && dropOver ? "is-drop-target" : ""}`}
            title={title ?? label}
            aria-label={label}
            aria-current={current ? "page" : undefined}
            onClick={() => showSection(id)}
            onDragOver={
              isTrash
                ? (e) => {
                    if (!carriesItems(e)) return;
                    e.preventDefault();
                    e.dataTransfer.dropEffect = "move";
                    setDropOver(true);
                  }
                : undefined
            }
            onDragLeave={isTrash ? () => setDropOver(false) : undefined}
            onDrop={isTrash ? (e) => void onTrashDrop(e) : undefined}
          >
            <Icon aria-hidden />
          </button>
        );
      })}
      <button
        type="button"
        className={`rail-button ${inCalendar ? "is-current" : ""}`}
        title="Calendário"
        aria-label="Calendário"
        aria-current={inCalendar ? "page" : undefined}
        onClick={() => showArea("calendar")}
      >
        <CalendarDays aria-hidden />
      </button>
      {team ? (
        <button
          type="button"
          className={`rail-button ${activeArea === "moderation" ? "is-current" : ""}`}
          title="Moderação (só a equipe do Norvo)"
          aria-label="Moderação (só a equipe do Norvo)"
          aria-current={activeArea === "moderation" ? "page" : undefined}
          onClick={() => showArea("moderation")}
        >
          <ShieldCheck aria-hidden />
        </button>
      ) : null}
      <div className="rail-spacer" />
      <UpdateButton />
      <AccountButton />
      <button
        type="button"
        className="rail-button rail-feedback"
        title={repliesUnseen ? "Relatar problema ou sugestão (a equipe respondeu)" : "Relatar problema ou sugestão"}
        aria-label="Relatar problema ou sugestão"
        onClick={() => setFeedbackOpen(true)}
      >
        <MessageSquareWarning aria-hidden />
        {repliesUnseen ? <span className="rail-dot" role="img" aria-label="Resposta nova da equipe" /> : null}
      </button>
      <button
        type="button"
        className="rail-button"
        title="Configurações & Integrações IA"
        aria-label="Configurações & Integrações IA"
        onClick={() => sendAppEvent(AppEvents.openSettings)}
      >
        <Settings aria-hidden />
      </button>
      {feedbackOpen ? (
        <Suspense fallback={null}>
          <FeedbackDialog onClose={() => setFeedbackOpen(false)} />
        </Suspense>
      ) : null}
      {dropError ? (
        <div className="rail-alert" role="alert">
          <span>{dropError}</span>
          <button type="button" className="btn btn-small" onClick={() => setDropError(null)}>
            Fechar
          </button>
        </div>
      ) : null}
    </nav>
  );
}
