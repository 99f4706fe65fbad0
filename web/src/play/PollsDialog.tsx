// The polls of the spaces in view: the list, one poll with its votes, voting,
// and for those who manage polls creating, changing, closing, reopening,
// deleting, and turning the chosen date into an event.
import { useEffect, useMemo, useRef, useState } from "react";
import { ArrowLeft, Check, X } from "lucide-react";
import { errorMessageOr } from "../bridge/errors";
import { PollForm } from "./PollForm";
import {
  awaitsMyVote,
  closingPreset,
  deletePoll,
  pollOptionText,
  pollStateText,
  setPollStatus,
  shortDeadline,
  voteCount,
  voteCountText,
  votePoll,
  votersOf,
  type PollDto,
  type PollEventRequest,
  type PollSpace,
} from "./polls";
import "./play.css";
import { useFocusTrap } from "../lib/useFocusTrap";

export interface PollsDialogProps {
  spaces: readonly PollSpace[];
  polls: readonly PollDto[];
  today: string;
  /** The poll to open first; the list otherwise. */
  initialPollId?: string | null;
  onClose(): void;
  /** Something changed: the area loads the list again. */
  onChanged(): void;
  onCreateEvent(request: PollEventRequest): void;
}

type Screen = { kind: "list" } | { kind: "poll"; pollId: string } | { kind: "form"; pollId: string | null };

export function PollsDialog({ spaces, polls, today, initialPollId, onClose, onChanged, onCreateEvent }: PollsDialogProps) {
  const [screen, setScreen] = useState<Screen>(initialPollId ? { kind: "poll", pollId: initialPollId } : { kind: "list" });
  // Answers received while the dialog is open win over the list, which may be older.
  const [kept, setKept] = useState<ReadonlyMap<string, PollDto>>(new Map());
  const shown = useMemo(() => polls.map((p) => kept.get(p.id) ?? p), [polls, kept]);
  const find = (id: string) => kept.get(id) ?? polls.find((p) => p.id === id) ?? null;
  const several = spaces.length > 1;
  const spaceName = (id: string) => spaces.find((s) => s.workspaceId === id)?.name ?? "";
  const managed = spaces.filter((s) => s.canManage);

  const dialog = useRef<HTMLElement>(null);
  useFocusTrap(dialog, true, onClose);

  const keep = (poll: PollDto) => {
    setKept((m) => new Map(m).set(poll.id, poll));
    onChanged();
  };
  const forget = (id: string) => {
    setKept((m) => {
      const next = new Map(m);
      next.delete(id);
      return next;
    });
    onChanged();
  };

  const heading = screen.kind === "form" ? (screen.pollId ? "Mudar a enquete" : "Nova enquete") : "Enquetes";
  const back = () => setScreen(screen.kind === "form" && screen.pollId ? { kind: "poll", pollId: screen.pollId } : { kind: "list" });

  let body;
  if (screen.kind === "list") {
    body = (
      <PollList
        polls={shown}
        several={several}
        spaceName={spaceName}
        mayCreate={managed.length > 0}
        onNew={() => setScreen({ kind: "form", pollId: null })}
        onOpen={(id) => setScreen({ kind: "poll", pollId: id })}
      />
    );
  } else if (screen.kind === "poll") {
    const poll = find(screen.pollId);
    body = poll ? (
      <PollView
        key={poll.id}
        poll={poll}
        spaceName={several ? spaceName(poll.workspaceId) : ""}
        onAnswer={keep}
        onDeleted={() => {
          forget(poll.id);
          setScreen({ kind: "list" });
        }}
        onChange={() => setScreen({ kind: "form", pollId: poll.id })}
        onCreateEvent={onCreateEvent}
      />
    ) : (
      <p className="poll-empty">Esta enquete foi apagada.</p>
    );
  } else {
    const poll = screen.pollId ? find(screen.pollId) : null;
    body =
      screen.pollId && !poll ? (
        <p className="poll-empty">Esta enquete foi apagada.</p>
      ) : (
        <PollForm
          poll={poll}
          spaces={managed}
          today={today}
          onCancel={back}
          onSaved={(saved) => {
            keep(saved);
            setScreen({ kind: "poll", pollId: saved.id });
          }}
        />
      );
  }

  return (
    <div className="modal-cover" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <section ref={dialog} className="modal polls-dialog" role="dialog" aria-modal="true" aria-label={heading}>
        <header className="polls-head">
          {screen.kind !== "list" ? (
            <button type="button" className="icon-button" aria-label="Voltar para as enquetes" title="Voltar para as enquetes" onClick={back}>
              <ArrowLeft aria-hidden size={16} />
            </button>
          ) : null}
          <h2>{heading}</h2>
          <button type="button" className="icon-button" aria-label="Fechar" title="Fechar" onClick={onClose}>
            <X aria-hidden size={16} />
          </button>
        </header>
        <div className="polls-body">{body}</div>
      </section>
    </div>
  );
}

function PollList(p: {
  polls: readonly PollDto[];
  several: boolean;
  spaceName(id: string): string;
  mayCreate: boolean;
  onNew(): void;
  onOpen(id: string): void;
}) {
  return (
    <>
      <p className="poll-intro">
        Quem administra ou edita o espaço pergunta; todos os membros votam e veem quem votou em quê. As datas propostas aparecem no
        calendário até a enquete ser encerrada.
      </p>
      {p.mayCreate ? (
        <div>
          <button type="button" className="btn" onClick={p.onNew}>
            Nova enquete
          </button>
        </div>
      ) : null}
      {p.polls.length === 0 ? (
        <p className="poll-empty">Nenhuma enquete por aqui.</p>
      ) : (
        <ul className="poll-list">
          {p.polls.map((poll) => {
            const open = poll.status === "OPEN";
            const parts = [
              p.several ? p.spaceName(poll.workspaceId) : "",
              open ? "Aberta" : "Encerrada",
              voteCountText(voteCount(poll)),
              open && poll.deadlineDate ? `vota até ${shortDeadline(poll.deadlineDate)}` : "",
            ].filter(Boolean);
            return (
              <li key={poll.id}>
                <button type="button" className="poll-line" onClick={() => p.onOpen(poll.id)}>
                  <span className="poll-line-text">
                    <span className={`poll-line-title ${open ? "" : "is-closed"}`}>{poll.title}</span>
                    <span className="poll-line-meta">{parts.join(" · ")}</span>
                  </span>
                  {awaitsMyVote(poll) ? <span className="badge">Falta o seu voto</span> : null}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </>
  );
}

type Status = { kind: "ok" | "error"; text: string } | null;

function sameIds(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && [...a].sort().join("\u0000") === [...b].sort().join("\u0000");
}

function PollView(p: {
  poll: PollDto;
  spaceName: string;
  onAnswer(poll: PollDto): void;
  onDeleted(): void;
  onChange(): void;
  onCreateEvent(request: PollEventRequest): void;
}) {
  const { poll } = p;
  const mine = poll.myOptionIds ?? [];
  const mineKey = mine.join("\u0000");
  const [selection, setSelection] = useState<string[]>(mine);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<Status>(null);
  const [closing, setClosing] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const running = useRef(false);
  useEffect(() => setSelection(mine), [mineKey]); // eslint-disable-line react-hooks/exhaustive-deps

  const open = poll.status === "OPEN";
  const mayVote = poll.canVote === true;
  const counts = poll.options.map((o) => votersOf(poll, o.id));
  const most = Math.max(1, ...counts.map((c) => c.length));

  const run = async (action: () => Promise<PollDto | null>, ok: string, failure: string, after?: () => void) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setStatus(null);
    try {
      const answer = await action();
      if (answer) p.onAnswer(answer);
      setStatus({ kind: "ok", text: ok });
      after?.();
    } catch (e) {
      setStatus({ kind: "error", text: errorMessageOr(e, failure) });
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const toggle = (id: string) => {
    if (busy || !mayVote) return;
    if (poll.multiple) setSelection((s) => (s.includes(id) ? s.filter((x) => x !== id) : [...s, id]));
    else setSelection((s) => (s.length === 1 && s[0] === id ? [] : [id]));
  };

  const meta = [
    p.spaceName,
    poll.creatorName?.trim() ? `Perguntado por ${poll.creatorName.trim()}` : "",
    pollStateText(poll),
    poll.multiple ? "dá para escolher mais de uma" : "uma opção só",
  ].filter(Boolean);
  const chosen = poll.options.find((o) => o.id === poll.chosenOptionId) ?? null;

  return (
    <div className="poll-view">
      <h3>{poll.title}</h3>
      <p className="poll-line-meta">{meta.join(" · ")}</p>
      {poll.description ? <p className="poll-description">{poll.description}</p> : null}
      <ul className="poll-options" aria-label="Opções">
        {poll.options.map((option, i) => {
          const voters = counts[i];
          const selected = selection.includes(option.id);
          const isChosen = option.id === poll.chosenOptionId;
          return (
            <li key={option.id} className={`poll-option ${isChosen ? "is-chosen" : ""}`}>
              <span className="poll-bar" style={{ width: `${(voters.length / most) * 100}%` }} aria-hidden />
              <label className="poll-option-main">
                {mayVote ? (
                  <input
                    type={poll.multiple ? "checkbox" : "radio"}
                    name={`poll-${poll.id}`}
                    checked={selected}
                    disabled={busy}
                    onChange={() => {}}
                    onClick={() => toggle(option.id)}
                  />
                ) : null}
                <span className="poll-option-text">{pollOptionText(poll, option)}</span>
                {isChosen ? (
                  <span className="poll-chosen">
                    <Check aria-hidden size={12} /> Escolhida
                  </span>
                ) : null}
                <span className="poll-count">{voters.length}</span>
              </label>
              {voters.length > 0 ? <span className="poll-voters">{voters.join(", ")}</span> : null}
            </li>
          );
        })}
      </ul>
      {mayVote ? (
        <div className="button-row poll-actions">
          {mine.length > 0 ? (
            <button
              type="button"
              className="btn btn-secondary"
              disabled={busy}
              onClick={() => void run(() => votePoll(poll.workspaceId, poll.id, []), "Voto tirado.", "Não foi possível tirar o voto.")}
            >
              Tirar meu voto
            </button>
          ) : null}
          <button
            type="button"
            className="btn"
            disabled={busy || selection.length === 0 || sameIds(selection, mine)}
            onClick={() =>
              void run(
                () => votePoll(poll.workspaceId, poll.id, selection),
                "Voto guardado: todos do espaço veem.",
                "Não foi possível votar.",
              )
            }
          >
            {mine.length > 0 ? "Trocar o voto" : "Votar"}
          </button>
        </div>
      ) : null}
      {poll.canManage ? (
        <div className="poll-manage">
          {closing !== null ? (
            <div className="poll-closing">
              <label>
                <span>Encerrar escolhendo</span>
                <select value={closing} disabled={busy} onChange={(e) => setClosing(e.target.value)}>
                  <option value="">Sem escolher uma opção</option>
                  {poll.options.map((o, i) => (
                    <option key={o.id} value={o.id}>
                      {`${pollOptionText(poll, o)} (${counts[i].length})`}
                    </option>
                  ))}
                </select>
              </label>
              <div className="button-row">
                <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => setClosing(null)}>
                  Cancelar
                </button>
                <button
                  type="button"
                  className="btn"
                  disabled={busy}
                  onClick={() =>
                    void run(
                      () => setPollStatus(poll.workspaceId, poll.id, true, closing || null),
                      "Enquete encerrada: ninguém vota mais.",
                      "Não foi possível encerrar.",
                      () => setClosing(null),
                    )
                  }
                >
                  Encerrar
                </button>
              </div>
            </div>
          ) : confirmDelete ? (
            <div className="button-row">
              <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => setConfirmDelete(false)}>
                Cancelar
              </button>
              <button
                type="button"
                className="btn btn-danger"
                disabled={busy}
                onClick={() =>
                  void run(
                    async () => {
                      await deletePoll(poll.workspaceId, poll.id);
                      return null;
                    },
                    "",
                    "Não foi possível apagar a enquete.",
                    p.onDeleted,
                  )
                }
              >
                Apagar para todos, com os votos
              </button>
            </div>
          ) : (
            <div className="button-row">
              {open ? (
                <>
                  <button type="button" className="btn btn-secondary" disabled={busy} onClick={p.onChange}>
                    Mudar
                  </button>
                  <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => setClosing(closingPreset(poll) ?? "")}>
                    Encerrar
                  </button>
                </>
              ) : (
                <>
                  <button
                    type="button"
                    className="btn btn-secondary"
                    disabled={busy}
                    onClick={() =>
                      void run(() => setPollStatus(poll.workspaceId, poll.id, false, null), "Enquete reaberta.", "Não foi possível reabrir.")
                    }
                  >
                    Reabrir
                  </button>
                  {poll.kind === "DATES" && chosen ? (
                    <button
                      type="button"
                      className="btn"
                      disabled={busy}
                      onClick={() =>
                        p.onCreateEvent({
                          workspaceId: poll.workspaceId,
                          date: chosen.date,
                          time: chosen.time,
                          title: poll.title,
                          description: poll.description ?? "",
                        })
                      }
                    >
                      Criar evento nesta data
                    </button>
                  ) : null}
                </>
              )}
              <button type="button" className="btn btn-secondary poll-delete" disabled={busy} onClick={() => setConfirmDelete(true)}>
                Apagar a enquete
              </button>
            </div>
          )}
        </div>
      ) : null}
      {status && status.text ? (
        <p className={status.kind === "error" ? "alert-line" : "poll-status"} role={status.kind === "error" ? "alert" : "status"}>
          {status.text}
        </p>
      ) : null}
    </div>
  );
}
