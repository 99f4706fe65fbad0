// Configurações → Dados: a backup of everything, the two exports and a
// restore after seeing what the chosen backup holds. The native side does
// the work; the cards ask, show and, after a restore, reload the page.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { ArchiveRestore, DatabaseBackup, Download, FileText } from "lucide-react";
import { accountCalls } from "../bridge/accountCalls";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { invoke } from "../bridge/shell";
import { useDataAdapter, useNoteSaveQueue } from "../data/DataProvider";
import { useAppStore } from "../store/appStore";
import { collectMyData, exportNotesOfSpace, type MyDataExportDto, type NotesExportDto, type ReadmeAccount } from "./exports";
import {
  eventCount, failureText, formatByteSize, formatSavedAt, imageCount, noteCount, notebookCount, spaceCount,
} from "./texts";
import "./maintenance.css";

export interface UserBackupDto {
  path: string;
  fileName: string;
  folder: string;
  sizeBytes: number;
  noteCount: number;
  eventCount: number;
}

export interface BackupSummaryDto {
  token: string;
  fileName: string;
  noteCount: number;
  notebookCount: number;
  eventCount: number;
  savedAt: string | null;
}

export const RELOAD_AFTER_RESTORE_MS = 2500;
const RENAMED_SHOWN = 8;

/** Every pending edit reaches the database before it is copied, exported or replaced. */
function useFlush(): () => Promise<void> {
  const queue = useNoteSaveQueue();
  return useCallback(async () => {
    sendAppEvent(AppEvents.flushSave);
    await queue.flushAll();
  }, [queue]);
}

/** One action at a time: the flag is read at once, the state draws it. */
function useBusy(): [boolean, (run: () => Promise<boolean | void>) => Promise<void>] {
  const busyRef = useRef(false);
  const [busy, setBusy] = useState(false);
  const run = useCallback(async (action: () => Promise<boolean | void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    let keep = false;
    try {
      keep = (await action()) === true;
    } finally {
      if (!keep) {
        busyRef.current = false;
        setBusy(false);
      }
    }
  }, []);
  return [busy, run];
}

type RunBusy = (run: () => Promise<boolean | void>) => Promise<void>;

function Card({ icon, title, children }: { icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <section className="data-card" aria-label={title}>
      <h4 className="data-card-title">
        {icon}
        {title}
      </h4>
      {children}
    </section>
  );
}

export function BackupCard({ busy, runBusy }: { busy: boolean; runBusy: RunBusy }) {
  const flush = useFlush();
  const [result, setResult] = useState<UserBackupDto | null>(null);
  const [error, setError] = useState<string | null>(null);

  const backup = (chooseLocation: boolean) =>
    runBusy(async () => {
      setError(null);
      try {
        await flush();
        const answer = await invoke<UserBackupDto | null>("create_user_backup", { chooseLocation });
        if (answer) setResult(answer);
      } catch (failure) {
        console.error("Erro ao fazer backup:", failure);
        setError(failureText(failure, "Não foi possível fazer o backup."));
      }
    });

  const openFolder = async () => {
    setError(null);
    try {
      await invoke("open_user_backups_folder");
    } catch (failure) {
      console.error("Erro ao abrir a pasta de backups:", failure);
      setError(failureText(failure, "Não foi possível abrir a pasta de backups."));
    }
  };

  return (
    <Card icon={<DatabaseBackup aria-hidden />} title="Backup">
      <p>
        Um backup guarda num único arquivo todas as suas notas, cadernos, tags e o histórico de versões, de todos os espaços.
        Copie-o para outro lugar (pendrive, nuvem) para não perder nada se este computador tiver algum problema.
      </p>
      <div className="data-actions">
        <button type="button" className="btn" disabled={busy} onClick={() => void backup(false)}>
          {busy ? "Fazendo backup..." : "Fazer backup agora"}
        </button>
        <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => void backup(true)}>
          Salvar em outro local…
        </button>
        <button type="button" className="btn btn-secondary" onClick={() => void openFolder()}>
          Abrir pasta dos backups
        </button>
      </div>
      {result ? (
        <div className="data-result" role="status">
          <strong>Backup salvo</strong>
          <span>
            {noteCount(result.noteCount)}
            {result.eventCount > 0 ? ` · ${eventCount(result.eventCount)}` : ""} · {formatByteSize(result.sizeBytes)}
          </span>
          <code className="data-path">{result.path}</code>
        </div>
      ) : null}
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
    </Card>
  );
}

/** "Este backup tem …": the counts, the saved date when known, and what a restore does. */
export function restoreText(summary: BackupSummaryDto, synchronised = false): string {
  const saved = formatSavedAt(summary.savedAt);
  return (
    `Este backup tem ${noteCount(summary.noteCount)}, ${notebookCount(summary.notebookCount)} e ${eventCount(summary.eventCount)}` +
    (saved ? ` (salvo em ${saved})` : "") +
    ". Todas as notas e eventos atuais serão substituídos pelos do backup. O estado atual fica guardado num backup de segurança." +
    (synchronised ? ` ${SYNCED_RESTORE_TEXT}` : "")
  );
}

// The next pull brings the server's newest versions back over a restored
// copy of a synchronised space: the confirmation must not promise otherwise.
export const SYNCED_RESTORE_TEXT =
  "Atenção: nos espaços sincronizados, a próxima sincronização traz de volta as versões mais novas que estão no servidor, inclusive o que você mudou depois deste backup.";

/** Whether any space of this computer goes to the server; unknown reads as no. */
async function anySpaceSynchronised(): Promise<boolean> {
  try {
    const overview = await invoke<{ workspaces?: { state?: string }[] } | null>("sync_overview");
    return (overview?.workspaces ?? []).some((w) => w.state === "LINKED" || w.state === "LINKING");
  } catch {
    return false;
  }
}

export function RestoreCard({ busy, runBusy }: { busy: boolean; runBusy: RunBusy }) {
  const flush = useFlush();
  const [summary, setSummary] = useState<BackupSummaryDto | null>(null);
  const [synchronised, setSynchronised] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const confirmRef = useRef<HTMLDivElement>(null);
  // The confirmation opens at the foot of a long tab: it comes into view.
  useEffect(() => {
    if (summary) confirmRef.current?.scrollIntoView?.({ block: "nearest" });
  }, [summary]);

  const choose = () =>
    runBusy(async () => {
      setError(null);
      setStatus(null);
      try {
        await flush();
        const chosen = await invoke<BackupSummaryDto | null>("choose_backup_to_restore");
        setSynchronised(chosen ? await anySpaceSynchronised() : false);
        setSummary(chosen);
      } catch (failure) {
        console.error("Erro ao escolher o backup:", failure);
        setError(failureText(failure, "Não foi possível abrir o backup."));
      }
    });

  const restore = () => {
    if (!summary) return;
    return runBusy(async () => {
      setError(null);
      try {
        await flush();
        const answer = await invoke<{ safetyBackupPath: string }>("restore_user_backup", { token: summary.token });
        setSummary(null);
        setStatus(`Backup restaurado. O estado anterior foi salvo em ${answer.safetyBackupPath}. Recarregando…`);
        // Every screen then reads the restored data anew.
        setTimeout(() => window.location.reload(), RELOAD_AFTER_RESTORE_MS);
        return true;
      } catch (failure) {
        console.error("Erro ao restaurar o backup:", failure);
        setError(failureText(failure, "Não foi possível restaurar o backup."));
        return false;
      }
    });
  };

  return (
    <Card icon={<ArchiveRestore aria-hidden />} title="Restaurar">
      <p>
        Volta todas as notas para como estavam num backup. Antes de restaurar, o Norvo guarda um backup do estado atual, então nada
        se perde.
      </p>
      {summary ? (
        <div ref={confirmRef} className="data-confirm" role="alertdialog" aria-label="Confirmar restauração">
          <strong>Restaurar “{summary.fileName}”?</strong>
          <p>{restoreText(summary, synchronised)}</p>
          <div className="data-actions">
            <button type="button" className="btn btn-danger" disabled={busy} onClick={() => void restore()}>
              {busy ? "Restaurando..." : "Restaurar"}
            </button>
            <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => setSummary(null)}>
              Cancelar
            </button>
          </div>
        </div>
      ) : (
        <div className="data-actions">
          <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => void choose()}>
            Restaurar backup…
          </button>
        </div>
      )}
      {status ? (
        <p className="text-accent" role="status">
          {status}
        </p>
      ) : null}
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
    </Card>
  );
}

export function NotesExportCard({ busy, runBusy }: { busy: boolean; runBusy: RunBusy }) {
  const adapter = useDataAdapter();
  const flush = useFlush();
  const space = useAppStore((s) => s.workspaces.find((w) => w.id === s.activeWorkspaceId) ?? null);
  const [result, setResult] = useState<NotesExportDto | null>(null);
  const [error, setError] = useState<string | null>(null);

  const exportNotes = (chooseLocation: boolean) => {
    if (!space) return;
    return runBusy(async () => {
      setError(null);
      try {
        await flush();
        const answer = await exportNotesOfSpace(adapter, space.id, chooseLocation);
        if (answer) setResult(answer);
      } catch (failure) {
        console.error("Erro ao exportar as notas:", failure);
        setError(failureText(failure, "Não foi possível exportar as notas."));
      }
    });
  };

  const openFolder = async () => {
    setError(null);
    try {
      await invoke("open_last_notes_export");
    } catch (failure) {
      console.error("Erro ao abrir a pasta exportada:", failure);
      setError(failureText(failure, "Não foi possível abrir a pasta exportada."));
    }
  };

  const renamed = result?.renamed ?? [];
  return (
    <Card icon={<FileText aria-hidden />} title="Exportar notas">
      <p>
        Cria uma pasta com um arquivo .md para cada nota{space ? ` do espaço “${space.name}”` : ""}, com uma subpasta por caderno.
        Os links entre notas continuam funcionando, e a pasta pode ser aberta como cofre no Obsidian ou lida em qualquer editor de
        texto. Notas na lixeira não entram.
      </p>
      <div className="data-actions">
        <button type="button" className="btn" disabled={busy || !space} onClick={() => void exportNotes(false)}>
          Exportar todas as notas
        </button>
        <button type="button" className="btn btn-secondary" disabled={busy || !space} onClick={() => void exportNotes(true)}>
          Escolher pasta…
        </button>
      </div>
      {result ? (
        <div className="data-result" role="status" aria-label="Exportação concluída">
          <strong>Notas exportadas</strong>
          <span>
            {noteCount(result.noteCount)}
            {result.notebookCount > 0 ? ` · ${notebookCount(result.notebookCount)}` : ""}
          </span>
          <code className="data-path">{result.path}</code>
          {renamed.length ? (
            <div className="data-renamed">
              <span>
                {renamed.length === 1
                  ? "1 arquivo ficou com nome diferente do título"
                  : `${renamed.length} arquivos ficaram com nome diferente do título`}{" "}
                (caracteres que o Windows ou o Obsidian não aceitam, ou títulos repetidos):
              </span>
              <ul>
                {renamed.slice(0, RENAMED_SHOWN).map((r, i) => (
                  <li key={i}>
                    “{r.title}” → {r.file}
                  </li>
                ))}
              </ul>
              {renamed.length > RENAMED_SHOWN ? <span>e mais {renamed.length - RENAMED_SHOWN}.</span> : null}
            </div>
          ) : null}
          <div className="data-actions">
            <button type="button" className="btn btn-secondary" onClick={() => void openFolder()}>
              Abrir pasta exportada
            </button>
          </div>
        </div>
      ) : null}
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
    </Card>
  );
}

async function accountForReadme(): Promise<ReadmeAccount | null> {
  try {
    return (await accountCalls.status()).account ?? null;
  } catch {
    return null;
  }
}

/** Busy on its own: a long gathering does not hold up a backup. */
export function MyDataCard() {
  const adapter = useDataAdapter();
  const flush = useFlush();
  const spaces = useAppStore((s) => s.workspaces);
  const [busy, runBusy] = useBusy();
  const [progress, setProgress] = useState<string | null>(null);
  const [result, setResult] = useState<MyDataExportDto | null>(null);
  const [error, setError] = useState<string | null>(null);

  const gather = (chooseLocation: boolean) =>
    runBusy(async () => {
      setError(null);
      setResult(null);
      try {
        await flush();
        const account = await accountForReadme();
        const list = spaces.map((s) => ({ id: s.id, name: s.name }));
        const answer = await collectMyData(adapter, list, account, chooseLocation, (done, total) =>
          setProgress(done < total ? `Juntando o espaço ${done + 1} de ${total}…` : "Gravando…"),
        );
        if (answer) setResult(answer);
      } catch (failure) {
        setError(failureText(failure, "Não foi possível baixar os seus dados."));
      } finally {
        setProgress(null);
      }
    });

  const none = spaces.length === 0;
  return (
    <Card icon={<Download aria-hidden />} title="Baixar meus dados">
      <p>
        Junta tudo de todos os seus espaços numa pasta: as notas em .md, as imagens, o calendário de cada espaço em .ics e uma
        planilha das sessões registradas, quando houver. Abre fora do Norvo, e fica com você.
      </p>
      <div className="data-actions">
        <button type="button" className="btn" disabled={busy || none} onClick={() => void gather(false)}>
          {busy ? "Juntando…" : "Baixar meus dados"}
        </button>
        <button type="button" className="btn btn-secondary" disabled={busy || none} onClick={() => void gather(true)}>
          Outra pasta…
        </button>
      </div>
      {progress ? <p className="data-progress">{progress}</p> : null}
      {result ? (
        <div className="data-result" role="status">
          <span>
            Pronto: {spaceCount(result.spaceCount)}, {noteCount(result.noteCount)} e {imageCount(result.imageCount)} em “
            {result.folderName}”.
          </span>
          <div className="data-actions">
            <button type="button" className="btn btn-secondary" onClick={() => void invoke("open_last_notes_export").catch(() => {})}>
              Abrir a pasta
            </button>
          </div>
        </div>
      ) : null}
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
    </Card>
  );
}

export function DataTab() {
  const [busy, runBusy] = useBusy();
  return (
    <section className="data-tab" aria-label="Dados">
      <BackupCard busy={busy} runBusy={runBusy} />
      <MyDataCard />
      <NotesExportCard busy={busy} runBusy={runBusy} />
      <RestoreCard busy={busy} runBusy={runBusy} />
    </section>
  );
}
