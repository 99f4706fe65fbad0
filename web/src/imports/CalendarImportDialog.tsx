// "Trazer eventos de outro calendário": the four roads into a space's
// calendar (the online calendar service's account, its export page and the
// Downloads folder, a pasted link, a chosen file), the preview of what is new,
// the import or the subscription that keeps a link up to date, and the undo.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Info, X } from "lucide-react";
import { errorMessageOr, invokeCommand } from "../bridge/errors";
import { fetchGoogleCalendars, type ImportSourceDto } from "./googleCalendar";
import { warningText } from "./icalReader";
import { firstCodePoints } from "./icalText";
import {
  ICLOUD_DOMAIN,
  argsWithItems,
  isICloudLink,
  planImportSources,
  type ImportEventsResultDto,
  type PlannedSource,
  type RecentDownloadDto,
  type RefreshResultDto,
} from "./importSources";
import { countWith, monthsCovered, wordFor } from "./importTexts";
import type { SubscriptionDto } from "../calendar/subscriptions";
import type { CalendarDto } from "../calendar/types";
import "./calendarImport.css";
import { useFocusTrap } from "../lib/useFocusTrap";

export const DOWNLOAD_POLL_MS = 1500;

export interface CalendarImportDialogProps {
  workspaceId: string;
  workspaceName: string;
  calendar: Pick<CalendarDto, "id" | "timezoneId">;
  onClose: () => void;
  /** Called after events were imported, subscribed or taken out again. */
  onChanged: () => void;
}

interface ShownResult {
  name: string;
  result: ImportEventsResultDto;
}

type DialogState =
  | { kind: "choose" }
  | { kind: "link" }
  | { kind: "waiting"; since: number }
  | { kind: "connecting" }
  | { kind: "reading" }
  | { kind: "preview"; fileName: string; sources: PlannedSource[] }
  | { kind: "importing"; done: number; total: number }
  | { kind: "done"; results: ShownResult[]; subscription: SubscriptionDto | null }
  | { kind: "undone"; count: number };

/** Where the previewed source came from: a link (kept or not), or anything else. */
interface Origin {
  link: string | null;
  iCloud: boolean;
  keepUpdated: boolean;
}

const NO_ORIGIN: Origin = { link: null, iCloud: false, keepUpdated: false };

function newOf(source: PlannedSource): number {
  return Math.max(0, source.plan.items.length - source.alreadyPresent);
}

export function CalendarImportDialog({ workspaceId, workspaceName, calendar, onClose, onChanged }: CalendarImportDialogProps) {
  const [state, setState] = useState<DialogState>({ kind: "choose" });
  const [error, setError] = useState<string | null>(null);
  const [googleAvailable, setGoogleAvailable] = useState(false);
  const [link, setLink] = useState("");
  const [keepUpdated, setKeepUpdated] = useState(true);
  const [origin, setOrigin] = useState<Origin>(NO_ORIGIN);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [warningsOpen, setWarningsOpen] = useState(false);
  // An action waiting on a native dialog or the browser: its buttons stay disabled.
  const [pending, setPending] = useState(false);
  const alive = useRef(true);
  const step = useRef(0);
  const googleSettled = useRef(true);
  const typedLink = useRef("");
  typedLink.current = link;

  const busy = state.kind === "reading" || state.kind === "importing";

  /** A new step of the dialog: whatever an earlier one answers later is dropped. */
  function begin(): () => boolean {
    const mine = ++step.current;
    return () => alive.current && step.current === mine;
  }

  function go(next: DialogState) {
    begin();
    setState(next);
  }

  /** A failure's text for the error line; a subscription's link never shows there. */
  function failure(e: unknown, fallback: string): string {
    const message = errorMessageOr(e, fallback);
    const links = [typedLink.current, typedLink.current.trim(), origin.link ?? ""].filter((l) => l.length >= 4);
    return links.some((l) => message.includes(l)) ? fallback : message;
  }

  useEffect(() => {
    alive.current = true;
    invokeCommand<boolean>("google_calendar_available").then(
      (answer) => alive.current && setGoogleAvailable(answer === true),
      () => alive.current && setGoogleAvailable(false),
    );
    return () => {
      alive.current = false;
    };
  }, []);

  // Leaving the sign-in before it answered (also by closing) gives the browser's wait up.
  useEffect(() => {
    if (state.kind !== "connecting") return;
    return () => {
      if (!googleSettled.current) invokeCommand("google_calendar_cancel").catch(() => {});
    };
  }, [state.kind]);

  // Waiting for the exported file: look now and every 1500 ms, until one comes or the state is left.
  const waitingSince = state.kind === "waiting" ? state.since : null;
  useEffect(() => {
    if (waitingSince === null) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      try {
        const found = await invokeCommand<RecentDownloadDto | null>("calendar_import_find_download", { sinceMs: waitingSince });
        if (stopped || !alive.current) return;
        if (found && typeof found.name === "string") {
          stopped = true;
          void takeDownload(found.name);
        } else {
          timer = setTimeout(poll, DOWNLOAD_POLL_MS);
        }
      } catch (e) {
        if (stopped || !alive.current) return;
        go({ kind: "choose" });
        setError(failure(e, "Não foi possível ler o arquivo baixado."));
      }
    };
    void poll();
    return () => {
      stopped = true;
      if (timer !== undefined) clearTimeout(timer);
    };
    // Only the wait matters: the dialog's props do not change while it is open.
  }, [waitingSince]);

  const dialog = useRef<HTMLElement>(null);
  useFocusTrap(dialog, true, () => {
    if (!busy) onClose();
  });

  /** Every road ends here: the source read into planned sources, then the preview. */
  async function preview(source: ImportSourceDto, current: () => boolean, from: Origin): Promise<void> {
    // Reading a large file holds the page: let "Lendo o arquivo…" show first.
    await new Promise((resolve) => setTimeout(resolve, 0));
    if (!current()) return;
    const sources = await planImportSources(source, workspaceId, calendar.id, calendar.timezoneId);
    if (!current()) return;
    if (sources.length === 0) {
      setState({ kind: "choose" });
      setError("O arquivo não tem nenhum evento para trazer.");
      return;
    }
    setSelected(new Set(sources.filter((s) => s.selectedByDefault).map((s) => s.key)));
    setWarningsOpen(false);
    setOrigin(from);
    setState({ kind: "preview", fileName: source.fileName, sources });
  }

  async function connectGoogle() {
    const current = begin();
    setError(null);
    googleSettled.current = false;
    setState({ kind: "connecting" });
    try {
      const source = await fetchGoogleCalendars();
      googleSettled.current = true;
      if (!current()) return;
      setState({ kind: "reading" });
      await preview(source, current, NO_ORIGIN);
    } catch (e) {
      googleSettled.current = true;
      if (!current()) return;
      setState({ kind: "choose" });
      setError(failure(e, "Não foi possível trazer as agendas do Google."));
    }
  }

  async function openGoogleExport() {
    const current = begin();
    setError(null);
    const since = Date.now();
    setPending(true);
    try {
      await invokeCommand("calendar_import_open_google_export");
      if (current()) setState({ kind: "waiting", since });
    } catch (e) {
      if (current()) setError(failure(e, "Não foi possível abrir o navegador."));
    } finally {
      if (alive.current) setPending(false);
    }
  }

  async function takeDownload(name: string) {
    const current = begin();
    setError(null);
    setState({ kind: "reading" });
    try {
      const source = await invokeCommand<ImportSourceDto>("calendar_import_read_download", { name });
      if (!current()) return;
      await preview(source, current, NO_ORIGIN);
    } catch (e) {
      if (!current()) return;
      setState({ kind: "choose" });
      setError(failure(e, "Não foi possível ler o arquivo baixado."));
    }
  }

  async function pickFile() {
    const back = state;
    const current = begin();
    setError(null);
    setPending(true);
    try {
      const source = await invokeCommand<ImportSourceDto | null>("calendar_import_pick_file");
      if (!current() || !source) return;
      setState({ kind: "reading" });
      await preview(source, current, NO_ORIGIN);
    } catch (e) {
      if (!current()) return;
      setState(back.kind === "waiting" ? back : { kind: "choose" });
      setError(failure(e, "Não foi possível ler o arquivo."));
    } finally {
      if (alive.current) setPending(false);
    }
  }

  async function submitLink() {
    const trimmed = link.trim();
    if (trimmed === "") {
      setError("Cole o link da agenda.");
      return;
    }
    const current = begin();
    setError(null);
    setState({ kind: "reading" });
    const from: Origin = { link: trimmed, iCloud: isICloudLink(trimmed), keepUpdated };
    try {
      const source = await invokeCommand<ImportSourceDto>("calendar_import_fetch_link", { url: link });
      if (!current()) return;
      await preview(source, current, from);
    } catch (e) {
      if (!current()) return;
      setState({ kind: "link" });
      setError(failure(e, "Não foi possível baixar a agenda do link."));
    }
  }

  async function importTicked(sources: PlannedSource[], fileName: string) {
    const ticked = sources.filter((s) => selected.has(s.key));
    const current = begin();
    setError(null);
    setState({ kind: "importing", done: 0, total: ticked.length });
    const results: ShownResult[] = [];
    try {
      for (const source of ticked) {
        const args = await argsWithItems(
          { workspaceId, calendarId: calendar.id, payload: { sourceName: firstCodePoints(source.plan.name, 255), items: [] } },
          ["payload", "items"],
          [source],
        );
        const result = await invokeCommand<ImportEventsResultDto>("db_import_calendar_events", args);
        results.push({ name: source.plan.name, result: { ...result, rejected: Array.isArray(result?.rejected) ? result.rejected : [] } });
        if (current()) setState({ kind: "importing", done: results.length, total: ticked.length });
      }
      onChanged();
      if (current()) setState({ kind: "done", results, subscription: null });
    } catch (e) {
      if (results.length > 0) onChanged();
      if (!current()) return;
      setState(results.length > 0 ? { kind: "done", results, subscription: null } : { kind: "preview", fileName, sources });
      setError(failure(e, "Não foi possível importar os eventos."));
    }
  }

  async function subscribeTicked(sources: PlannedSource[], fileName: string) {
    const ticked = sources.filter((s) => selected.has(s.key));
    const current = begin();
    setError(null);
    setState({ kind: "importing", done: 0, total: 1 });
    let subscription: SubscriptionDto | null = null;
    try {
      subscription = await invokeCommand<SubscriptionDto>("calendar_subscribe", {
        workspaceId,
        calendarId: calendar.id,
        url: origin.link,
        name: firstCodePoints(ticked[0]?.plan.name || "Agenda do link", 255),
        color: null,
      });
      const refresh = await invokeCommand<RefreshResultDto>(
        "db_apply_subscription",
        await argsWithItems({ id: subscription.id, items: [] }, ["items"], ticked),
      );
      onChanged();
      if (!current()) return;
      const result: ImportEventsResultDto = {
        importId: null,
        imported: refresh.added + refresh.updated,
        alreadyPresent: refresh.unchanged,
        rejected: Array.isArray(refresh.rejected) ? refresh.rejected : [],
      };
      setState({ kind: "done", results: [{ name: subscription.name, result }], subscription });
    } catch (e) {
      // Nothing half-kept: a subscription made before the failure goes away with its events.
      if (subscription) await invokeCommand("calendar_unsubscribe", { id: subscription.id, removeEvents: true }).catch(() => {});
      if (!current()) return;
      setState({ kind: "preview", fileName, sources });
      setError(failure(e, "Não foi possível manter a agenda atualizada."));
    }
  }

  async function undo(results: ShownResult[], subscription: SubscriptionDto | null) {
    const current = begin();
    setError(null);
    setPending(true);
    try {
      let count = 0;
      if (subscription) count += Number(await invokeCommand<number>("calendar_unsubscribe", { id: subscription.id, removeEvents: true })) || 0;
      for (const { result } of results) {
        if (!result.importId) continue;
        count += Number(await invokeCommand<number>("db_remove_calendar_import", { workspaceId, importId: result.importId })) || 0;
      }
      onChanged();
      if (current()) setState({ kind: "undone", count });
    } catch (e) {
      if (current()) setError(failure(e, "Não foi possível desfazer a importação."));
    } finally {
      if (alive.current) setPending(false);
    }
  }

  function toggle(key: string) {
    setSelected((old) => {
      const next = new Set(old);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  }

  let body: ReactNode = null;
  switch (state.kind) {
    case "choose":
      body = (
        <ChooseRoad
          googleAvailable={googleAvailable}
          disabled={pending}
          onGoogle={connectGoogle}
          onExport={openGoogleExport}
          onLink={() => {
            setError(null);
            go({ kind: "link" });
          }}
          onFile={pickFile}
        />
      );
      break;
    case "link":
      body = (
        <LinkRoad
          link={link}
          error={error}
          keepUpdated={keepUpdated}
          onLink={setLink}
          onKeepUpdated={setKeepUpdated}
          onSubmit={submitLink}
          onBack={() => {
            setError(null);
            go({ kind: "choose" });
          }}
        />
      );
      break;
    case "waiting":
      body = (
        <div className="import-waiting">
          <ol>
            <li>Na página que abriu no navegador, entre na sua conta Google, se ele pedir.</li>
            <li>
              Clique em <b>Exportar</b>.
            </li>
            <li>Pronto: assim que o arquivo terminar de baixar, o Norvo mostra o que vai trazer.</li>
          </ol>
          <p className="import-status" role="status">
            Esperando o arquivo chegar na pasta Downloads…
          </p>
          <div className="button-row">
            <button type="button" className="btn btn-secondary" disabled={pending} onClick={openGoogleExport}>
              Abrir a página de novo
            </button>
            <button type="button" className="btn btn-secondary" disabled={pending} onClick={pickFile}>
              Escolher o arquivo eu mesmo
            </button>
            <button
              type="button"
              className="btn btn-secondary"
              onClick={() => {
                setError(null);
                go({ kind: "choose" });
              }}
            >
              Voltar
            </button>
          </div>
        </div>
      );
      break;
    case "connecting":
      body = (
        <div className="import-connecting">
          <p>
            Na janela do navegador que abriu, entre na sua conta Google e permita que o Norvo <b>veja</b> suas agendas. Depois é só voltar
            aqui.
          </p>
          <p className="import-status" role="status">
            Esperando o Google…
          </p>
          <div className="button-row">
            <button type="button" className="btn btn-secondary" onClick={() => go({ kind: "choose" })}>
              Cancelar
            </button>
          </div>
        </div>
      );
      break;
    case "reading":
      body = (
        <p className="import-status" role="status">
          Lendo o arquivo…
        </p>
      );
      break;
    case "preview":
      body = (
        <Preview
          sources={state.sources}
          selected={selected}
          warningsOpen={warningsOpen}
          fromLink={origin.link !== null && origin.keepUpdated}
          onToggle={toggle}
          onWarnings={() => setWarningsOpen((open) => !open)}
          onImport={() => importTicked(state.sources, state.fileName)}
          onSubscribe={() => subscribeTicked(state.sources, state.fileName)}
          onBack={() => {
            setError(null);
            go({ kind: "choose" });
          }}
        />
      );
      break;
    case "importing":
      body = (
        <p className="import-status" role="status">
          {`Importando… (${state.done} de ${state.total} ${wordFor(state.total, "agenda", "agendas")})`}
        </p>
      );
      break;
    case "done":
      body = (
        <Done
          results={state.results}
          subscription={state.subscription}
          iCloud={origin.iCloud}
          disabled={pending}
          onView={onClose}
          onUndo={() => undo(state.results, state.subscription)}
        />
      );
      break;
    case "undone":
      body = (
        <div>
          <p>{`Importação desfeita: ${countWith(state.count, "evento foi", "eventos foram")} para a lixeira do calendário.`}</p>
          <div className="button-row">
            <button type="button" className="btn" onClick={onClose}>
              Fechar
            </button>
          </div>
        </div>
      );
      break;
  }

  return (
    <div className="modal-cover" role="presentation" onMouseDown={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <section ref={dialog} className="modal calendar-import" role="dialog" aria-modal="true" aria-labelledby="calendar-import-title">
        <header className="calendar-import-header">
          <h2 id="calendar-import-title">Trazer eventos de outro calendário</h2>
          <button type="button" className="icon-button" aria-label="Fechar" disabled={busy} onClick={onClose}>
            <X aria-hidden />
          </button>
        </header>
        <p className="calendar-import-intro">
          {`Os eventos entram no calendário de ${workspaceName}. É uma cópia: o Norvo não fica ligado à sua conta e não muda nada no outro calendário.`}
        </p>
        {/* The link road says what went wrong beside its own button, far below. */}
        {error && state.kind !== "link" ? (
          <p className="alert-line" role="alert">
            {error}
          </p>
        ) : null}
        {body}
      </section>
    </div>
  );
}

function ChooseRoad(props: {
  googleAvailable: boolean;
  disabled: boolean;
  onGoogle: () => void;
  onExport: () => void;
  onLink: () => void;
  onFile: () => void;
}) {
  const exportRoad = (main: boolean) => (
    <>
      <p>
        O Norvo abre a página do Google Agenda no navegador. Lá você clica em <b>Exportar</b>, e o Norvo encontra o arquivo sozinho.
      </p>
      <button type="button" className={main ? "btn" : "btn btn-secondary"} disabled={props.disabled} onClick={props.onExport}>
        Abrir o Google Agenda
      </button>
    </>
  );
  return (
    <div className="import-roads">
      {props.googleAvailable ? (
        <>
          <div className="import-card">
            <h3>Conectar com o Google</h3>
            <p>Entre na sua conta Google e o Norvo traz as agendas. Ele só lê, e devolve o acesso logo depois de trazer.</p>
            <button type="button" className="btn" disabled={props.disabled} onClick={props.onGoogle}>
              Entrar com o Google
            </button>
          </div>
          <div className="import-card">
            <h3>Do Google Agenda, sem conectar a conta</h3>
            {exportRoad(false)}
          </div>
        </>
      ) : (
        <>
          <div className="import-card">
            <h3>Do Google Agenda</h3>
            {exportRoad(true)}
          </div>
          <div className="import-card is-dimmed" aria-disabled="true">
            <h3>Conectar com o Google</h3>
            <p>Em breve: entrar com a conta Google e importar com um clique, sem baixar nada.</p>
          </div>
        </>
      )}
      <div className="import-card">
        <h3>Do iPhone (iCloud) ou de um link</h3>
        <p>O iPhone não exporta arquivo, mas dá um link da agenda. Cole o link aqui e o Norvo traz os eventos.</p>
        <button type="button" className="btn btn-secondary" disabled={props.disabled} onClick={props.onLink}>
          Colar o link da agenda
        </button>
      </div>
      <div className="button-row">
        <button type="button" className="btn btn-secondary" disabled={props.disabled} onClick={props.onFile}>
          Já tenho o arquivo (Google, Outlook, Apple…)
        </button>
      </div>
    </div>
  );
}

function LinkRoad(props: {
  link: string;
  error: string | null;
  keepUpdated: boolean;
  onLink: (text: string) => void;
  onKeepUpdated: (on: boolean) => void;
  onSubmit: () => void;
  onBack: () => void;
}) {
  return (
    <form
      className="import-link"
      onSubmit={(e) => {
        e.preventDefault();
        props.onSubmit();
      }}
    >
      <h3>No iPhone</h3>
      <ol>
        <li>
          Abra o app <b>Calendário</b> e toque em <b>Calendários</b>, embaixo.
        </li>
        <li>
          Toque no <Info className="inline-icon" size={15} strokeWidth={2.25} role="img" aria-label="ícone de informações (i)" /> ao lado
          da agenda e ligue <b>Calendário Público</b>.
        </li>
        <li>
          Toque em <b>Compartilhar Link…</b> e mande o link para este computador (por e-mail ou mensagem para você mesmo).
        </li>
      </ol>
      <p>
        {`No computador, dá para fazer o mesmo no site ${ICLOUD_DOMAIN}: em Calendário, clique no ícone de compartilhar ao lado da agenda, marque Calendário Público e copie o link.`}
      </p>
      <p className="import-hint">
        Só aparece Calendário Público nas agendas do iCloud. Se a agenda do iPhone for do Google ou do Outlook, use o caminho do Google ou o
        arquivo exportado do Outlook. Serve também o link de qualquer agenda publicada (.ics).
      </p>
      <label className="import-field">
        <span>Link da agenda</span>
        <input
          type="text"
          value={props.link}
          placeholder="webcal://…"
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => props.onLink(e.target.value)}
        />
      </label>
      <label className="check-row">
        <input type="checkbox" checked={props.keepUpdated} onChange={(e) => props.onKeepUpdated(e.target.checked)} />
        <span>
          <b>Manter atualizada</b>: o Norvo busca esta agenda de novo a cada 6 horas e acompanha o que mudar lá. O link fica guardado só neste
          computador, no cofre de senhas do sistema.
        </span>
      </label>
      {props.error ? (
        <p className="alert-line import-link-error" role="alert">
          {props.error}
        </p>
      ) : null}
      <div className="button-row">
        <button type="submit" className="btn">
          Trazer a agenda
        </button>
        <button type="button" className="btn btn-secondary" onClick={props.onBack}>
          Voltar
        </button>
      </div>
    </form>
  );
}

function presentText(source: PlannedSource): string | null {
  const present = source.alreadyPresent;
  if (present <= 0) return null;
  if (newOf(source) === 0) return "Todos já estão no Norvo.";
  return `${countWith(present, "já está", "já estão")} no Norvo e ${wordFor(present, "fica", "ficam")} como ${wordFor(present, "está", "estão")}.`;
}

function Preview(props: {
  sources: PlannedSource[];
  selected: ReadonlySet<string>;
  warningsOpen: boolean;
  fromLink: boolean;
  onToggle: (key: string) => void;
  onWarnings: () => void;
  onImport: () => void;
  onSubscribe: () => void;
  onBack: () => void;
}) {
  const { sources, selected } = props;
  const ticked = sources.filter((s) => selected.has(s.key));
  const fresh = ticked.reduce((sum, s) => sum + newOf(s), 0);
  const warnings = ticked.flatMap((s) => s.plan.warnings);
  return (
    <div className="import-preview">
      <p>{`${sources.length === 1 ? "O arquivo tem 1 agenda." : `O arquivo tem ${sources.length} agendas.`} Escolha quais trazer:`}</p>
      <ul className="import-sources">
        {sources.map((source) => {
          const { plan } = source;
          const series = plan.counts.series;
          const months = monthsCovered(plan.firstDate, plan.lastDate);
          const present = presentText(source);
          return (
            <li key={source.key}>
              <label className="check-row">
                <input
                  type="checkbox"
                  checked={selected.has(source.key)}
                  disabled={newOf(source) === 0}
                  onChange={() => props.onToggle(source.key)}
                />
                <span className="import-source-name">{plan.name}</span>
              </label>
              <span className="import-source-count">
                {countWith(plan.items.length, "evento", "eventos")}
                {series > 0 ? ` (${countWith(series, "se repete", "se repetem")})` : ""}
                {months ? ` ${months}` : ""}
              </span>
              {present ? <p className="import-source-note">{present}</p> : null}
              {plan.looksLikeHolidays ? <p className="import-source-note">O Norvo já mostra os feriados; esta agenda vem desmarcada.</p> : null}
            </li>
          );
        })}
      </ul>
      {warnings.length > 0 ? (
        <div className="import-warnings">
          <button type="button" className="link-button" aria-expanded={props.warningsOpen} onClick={props.onWarnings}>
            {`${props.warningsOpen ? "Esconder" : "Ver"} ${countWith(warnings.length, "aviso", "avisos")} sobre o que não veio igual`}
          </button>
          {props.warningsOpen ? (
            <ul>
              {warnings.map((w, i) => (
                <li key={i}>{warningText(w)}</li>
              ))}
            </ul>
          ) : null}
        </div>
      ) : null}
      <div className="button-row">
        {props.fromLink ? (
          <button type="button" className="btn" disabled={ticked.length === 0} onClick={props.onSubscribe}>
            Trazer e manter atualizada
          </button>
        ) : (
          <button type="button" className="btn" disabled={fresh === 0} onClick={props.onImport}>
            {fresh === 0 ? "Nada novo para trazer" : `Importar ${countWith(fresh, "evento", "eventos")}`}
          </button>
        )}
        <button type="button" className="btn btn-secondary" onClick={props.onBack}>
          Voltar
        </button>
      </div>
    </div>
  );
}

function Done(props: {
  results: ShownResult[];
  subscription: SubscriptionDto | null;
  iCloud: boolean;
  disabled: boolean;
  onView: () => void;
  onUndo: () => void;
}) {
  const imported = props.results.reduce((sum, r) => sum + (Number(r.result.imported) || 0), 0);
  const present = props.results.reduce((sum, r) => sum + (Number(r.result.alreadyPresent) || 0), 0);
  const rejected = props.results.flatMap((r) => r.result.rejected);
  const canUndo = imported > 0 || props.subscription !== null;
  return (
    <div className="import-done">
      <p>{imported > 0 ? `Pronto! ${countWith(imported, "evento importado", "eventos importados")}.` : "Nenhum evento novo."}</p>
      {present > 0 ? (
        <p>{`${countWith(present, "já estava", "já estavam")} no Norvo e ${wordFor(present, "ficou", "ficaram")} como ${wordFor(present, "estava", "estavam")}.`}</p>
      ) : null}
      {rejected.length > 0 ? (
        <div className="import-rejected">
          <p>{`${countWith(rejected.length, "item não pôde vir", "itens não puderam vir")}:`}</p>
          <ul>
            {rejected.map((r, i) => (
              <li key={i}>{`${r.title}: ${r.reason}`}</li>
            ))}
          </ul>
        </div>
      ) : null}
      {props.subscription ? (
        <p>
          A agenda <b>{props.subscription.name}</b> vai ficar atualizada: o Norvo busca de novo a cada 6 horas. Os eventos dela mudam lá, não
          aqui. Para parar, vá em Configurações → Calendário.
          {props.iCloud ? " Deixe o Calendário Público ligado no iPhone, senão o Norvo não consegue buscar." : null}
        </p>
      ) : props.iCloud ? (
        <p>
          Quem tiver o link vê a agenda enquanto ela estiver pública. Se quiser, desligue agora o <b>Calendário Público</b> no iPhone: o que veio
          continua no Norvo.
        </p>
      ) : null}
      <div className="button-row">
        <button type="button" className="btn" onClick={props.onView}>
          Ver o calendário
        </button>
        {canUndo ? (
          <button type="button" className="btn btn-secondary" disabled={props.disabled} onClick={props.onUndo}>
            {props.subscription ? "Desfazer e parar de atualizar" : "Desfazer esta importação"}
          </button>
        ) : null}
      </div>
    </div>
  );
}
