// Configurações → Agentes: letting AI agents reach this computer's Norvo,
// their keys and what they did. The server, the key checks and the log are
// native; this tab only asks and listens.
import { useEffect, useRef, useState } from "react";
import { Bot, History, KeyRound, Trash2 } from "lucide-react";
import { listenNativeEvent } from "../bridge/events";
import { errorMessageOr } from "../bridge/errors";
import { invoke } from "../bridge/shell";
import { useAppStore } from "../store/appStore";
import type { Workspace } from "../model/types";
import { CreatedKeyPanel } from "./CreatedKeyPanel";
import {
  AGENT_ACTIVITY_EVENT,
  type ActivityEntry,
  type AgentKeyDto,
  type AgentPermissions,
  type AgentsStatusDto,
  type CreatedKeyDto,
} from "./connection";
import "./agents.css";

const FALLBACK = "Não deu certo. Tente de novo.";

const dateTime = new Intl.DateTimeFormat("pt-BR", { dateStyle: "short", timeStyle: "short" });
function brazilianDateTime(text: string): string {
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? text : dateTime.format(d);
}

export function keySpacesText(spaces: string[] | null, known: Pick<Workspace, "id" | "name">[]): string {
  if (spaces === null) return "Todos os espaços";
  return spaces.map((id) => known.find((w) => w.id === id)?.name ?? "espaço removido").join(", ");
}

export function permissionsText(p: AgentPermissions): string {
  return ["ler", p.write ? "mudar" : null, p.delete ? "apagar de vez" : null, p.admin ? "administrar" : null]
    .filter(Boolean)
    .join(", ");
}

/** One activity line after its muted time: key, title, the detail in quotes and the space. */
export function activityText(entry: ActivityEntry, known: Pick<Workspace, "id" | "name">[]): string {
  let text = `${entry.keyName}: ${entry.title}`;
  if (entry.detail) text += ` “${entry.detail}”`;
  if (entry.space) text += ` em ${known.find((w) => w.id === entry.space)?.name ?? entry.space}`;
  return text;
}

interface KeyForm {
  open: boolean;
  name: string;
  everySpace: boolean;
  spaces: string[];
  permissions: AgentPermissions;
}

const PERMISSION_LABELS: [keyof AgentPermissions, string][] = [
  ["write", "Criar, mudar, renomear, mover e mandar para a lixeira"],
  ["delete", "Apagar de vez (sem volta)"],
  ["admin", "Administrar espaços: criar, convidar, papéis e permissões"],
];

export function AgentsTab() {
  const workspaces = useAppStore((s) => s.workspaces);
  const [status, setStatus] = useState<AgentsStatusDto | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [form, setForm] = useState<KeyForm>({
    open: false,
    name: "",
    everySpace: true,
    spaces: [],
    permissions: { write: true, delete: true, admin: true },
  });
  const [created, setCreated] = useState<CreatedKeyDto | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    const read = () =>
      invoke<AgentsStatusDto>("agents_status").then(
        (s) => live.current && setStatus(s),
        (failure) => live.current && setError(errorMessageOr(failure, "Não foi possível ler os agentes.")),
      );
    void read();
    let off: (() => void) | null = null;
    listenNativeEvent(AGENT_ACTIVITY_EVENT, () => void read()).then(
      (u) => (live.current ? (off = u) : u()),
      () => {},
    );
    return () => {
      live.current = false;
      off?.();
    };
  }, []);

  const act = async <T,>(run: () => Promise<T>, keep: (answer: T) => AgentsStatusDto): Promise<boolean> => {
    setBusy(true);
    setError(null);
    try {
      const answer = await run();
      if (live.current) setStatus(keep(answer));
      return true;
    } catch (failure) {
      if (live.current) setError(errorMessageOr(failure, FALLBACK));
      return false;
    } finally {
      if (live.current) setBusy(false);
    }
  };
  const same = (s: AgentsStatusDto) => s;

  if (!status) {
    return <div className="agents-tab">{error ? <p className="alert-line" role="alert">{error}</p> : <p>Carregando…</p>}</div>;
  }

  const trimmed = form.name.trim();
  const canCreate = !busy && trimmed !== "" && (form.everySpace || form.spaces.length > 0);
  const createKey = async () => {
    let made: CreatedKeyDto | null = null;
    const ok = await act(
      () =>
        invoke<CreatedKeyDto>("agents_create_key", {
          input: { name: trimmed, spaces: form.everySpace ? null : form.spaces, permissions: form.permissions },
        }),
      (answer) => {
        made = answer;
        return answer.status;
      },
    );
    if (ok && live.current) {
      setCreated(made);
      setForm((f) => ({ ...f, open: false, name: "" }));
    }
  };
  const toggleSpace = (id: string, on: boolean) =>
    setForm((f) => ({ ...f, spaces: on ? [...f.spaces, id] : f.spaces.filter((s) => s !== id) }));

  return (
    <div className="agents-tab">
      <section className="agents-card">
        <h3 className="agents-heading">
          <Bot aria-hidden /> Agentes de IA
        </h3>
        <p>
          Deixe o agente de IA que você já usa (Claude, Codex, Antigravity ou outro compatível com MCP) trabalhar no seu Norvo:
          ler e organizar notas, criar cadernos, mexer no calendário e nas enquetes, criar espaços e convidar pessoas. Ele faz,
          nos espaços que a chave alcança, tudo o que você faria, sem o Norvo perguntar a cada passo.
        </p>
        <p className="text-foreground-muted agents-small">
          O que o agente lê vai para o serviço de IA que você escolheu. Você responde pelo que ele fizer, como se fosse você
          (Termos de Uso, item 6).
        </p>
        <label className="check-row">
          <input
            type="checkbox"
            checked={status.enabled}
            disabled={busy || !status.allowed}
            onChange={(e) => {
              const enabled = e.target.checked;
              void act(() => invoke<AgentsStatusDto>("agents_set_enabled", { enabled }), same);
            }}
          />
          <span>Permitir agentes neste computador</span>
        </label>
        {status.enabled ? (
          <p className="agents-small">
            {status.port !== null
              ? `Porta aberta só para este computador (127.0.0.1:${status.port}). Funciona com o Norvo aberto.`
              : "A porta não abriu. Feche e abra o Norvo."}
          </p>
        ) : null}
      </section>

      {created ? <CreatedKeyPanel created={created} onClose={() => setCreated(null)} /> : null}

      {status.enabled ? (
        <section className="agents-card">
          <h3 className="agents-heading">
            <KeyRound aria-hidden /> Chaves
          </h3>
          <div className="agents-row">
            {!form.open ? (
              <button type="button" className="btn btn-small" disabled={busy} onClick={() => setForm((f) => ({ ...f, open: true }))}>
                Nova chave
              </button>
            ) : null}
            <span className="text-foreground-muted agents-small">Uma chave para cada agente. Revogar corta o acesso na hora.</span>
          </div>
          {form.open ? (
            <form
              className="agents-form"
              onSubmit={(e) => {
                e.preventDefault();
                if (canCreate) void createKey();
              }}
            >
              <label className="account-field">
                Nome da chave
                <input
                  autoFocus
                  maxLength={60}
                  placeholder="Ex.: Claude no computador de casa"
                  value={form.name}
                  onChange={(e) => {
                    const name = e.target.value;
                    setForm((f) => ({ ...f, name }));
                  }}
                />
              </label>
              <fieldset className="agents-fieldset">
                <legend>Espaços</legend>
                <label className="check-row">
                  <input type="radio" name="agents-spaces" checked={form.everySpace} onChange={() => setForm((f) => ({ ...f, everySpace: true }))} />
                  <span>Todos, inclusive os que forem criados depois</span>
                </label>
                <label className="check-row">
                  <input type="radio" name="agents-spaces" checked={!form.everySpace} onChange={() => setForm((f) => ({ ...f, everySpace: false }))} />
                  <span>Só estes:</span>
                </label>
                {!form.everySpace ? (
                  <div className="agents-space-list">
                    {workspaces.map((w) => (
                      <label key={w.id} className="check-row">
                        <input type="checkbox" checked={form.spaces.includes(w.id)} onChange={(e) => toggleSpace(w.id, e.target.checked)} />
                        <span>{w.name}</span>
                      </label>
                    ))}
                  </div>
                ) : null}
              </fieldset>
              <fieldset className="agents-fieldset">
                <legend>O que o agente pode fazer</legend>
                <label className="check-row">
                  <input type="checkbox" checked disabled />
                  <span>Ler notas, cadernos, etiquetas, calendário e enquetes</span>
                </label>
                {PERMISSION_LABELS.map(([key, label]) => (
                  <label key={key} className="check-row">
                    <input
                      type="checkbox"
                      checked={form.permissions[key]}
                      onChange={(e) => {
                        const on = e.target.checked;
                        setForm((f) => ({ ...f, permissions: { ...f.permissions, [key]: on } }));
                      }}
                    />
                    <span>{label}</span>
                  </label>
                ))}
              </fieldset>
              <div className="agents-actions">
                <button type="submit" className="btn btn-small" disabled={!canCreate}>
                  Criar chave
                </button>
                <button type="button" className="btn btn-secondary btn-small" onClick={() => setForm((f) => ({ ...f, open: false }))}>
                  Cancelar
                </button>
              </div>
            </form>
          ) : null}
          {status.keys.length === 0 && !form.open ? <p className="agents-small">Nenhuma chave ainda.</p> : null}
          {status.keys.length > 0 ? (
            <ul className="agents-keys" aria-label="Chaves">
              {status.keys.map((k: AgentKeyDto) => (
                <li key={k.id} className="agents-key">
                  <div className="agents-key-text">
                    <strong>{k.name}</strong>
                    <span className="agents-small text-foreground-muted">
                      …{k.hint} · {keySpacesText(k.spaces, workspaces)} · {permissionsText(k.permissions)}
                    </span>
                    <span className="agents-small text-foreground-muted">
                      {k.lastUsedAt ? `Último uso: ${brazilianDateTime(k.lastUsedAt)}` : "Ainda não usada"}
                    </span>
                  </div>
                  {confirming === k.id ? (
                    <div className="agents-actions">
                      <button
                        type="button"
                        className="btn btn-danger btn-small"
                        disabled={busy}
                        onClick={() =>
                          void act(() => invoke<AgentsStatusDto>("agents_revoke_key", { id: k.id }), same).then(
                            () => live.current && setConfirming(null),
                          )
                        }
                      >
                        Revogar
                      </button>
                      <button type="button" className="btn btn-secondary btn-small" onClick={() => setConfirming(null)}>
                        Não
                      </button>
                    </div>
                  ) : (
                    <button type="button" className="icon-button" aria-label={`Revogar ${k.name}`} onClick={() => setConfirming(k.id)}>
                      <Trash2 aria-hidden />
                    </button>
                  )}
                </li>
              ))}
            </ul>
          ) : null}
        </section>
      ) : null}

      {status.activity.length > 0 ? (
        <section className="agents-card">
          <div className="agents-row agents-between">
            <h3 className="agents-heading">
              <History aria-hidden /> O que os agentes fizeram
            </h3>
            <button
              type="button"
              className="btn btn-secondary btn-small"
              disabled={busy}
              onClick={() => void act(() => invoke<AgentsStatusDto>("agents_clear_activity"), same)}
            >
              Limpar
            </button>
          </div>
          <p className="text-foreground-muted agents-small">
            Só neste computador. Para voltar uma nota a como estava, abra o histórico de versões dela.
          </p>
          <ul className="agents-activity" aria-label="Atividade dos agentes">
            {status.activity.map((entry, i) => (
              <li key={`${entry.at}-${i}`}>
                <span className="text-foreground-muted">{brazilianDateTime(entry.at)} · </span>
                {activityText(entry, workspaces)}
                {!entry.ok ? <span className="agents-failed">Não feito: {entry.error}</span> : null}
              </li>
            ))}
          </ul>
        </section>
      ) : null}

      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}
