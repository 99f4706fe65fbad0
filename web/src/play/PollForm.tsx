// Creating a poll or changing one: the question, the kind (new polls only),
// the proposed dates or written options, the choice rule and the deadline.
import { useState } from "react";
import { Plus, X } from "lucide-react";
import { errorMessageOr } from "../bridge/errors";
import {
  MAX_POLL_OPTIONS,
  MIN_POLL_OPTIONS,
  createPoll,
  newPollForm,
  nextDateRow,
  pollForm,
  pollPayload,
  updatePoll,
  type PollDto,
  type PollFormState,
  type PollKind,
  type PollSpace,
} from "./polls";

export interface PollFormProps {
  /** The poll being changed; none for a new one. */
  poll: PollDto | null;
  /** The spaces the user may manage polls in. */
  spaces: readonly PollSpace[];
  today: string;
  onCancel(): void;
  onSaved(poll: PollDto): void;
}

export function PollForm({ poll, spaces, today, onCancel, onSaved }: PollFormProps) {
  const [form, setForm] = useState<PollFormState>(() =>
    poll ? pollForm(poll, today) : newPollForm(spaces[0]?.workspaceId ?? "", today),
  );
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const change = (patch: Partial<PollFormState>) => setForm((f) => ({ ...f, ...patch }));
  const isNew = poll === null;
  const dates = form.kind === "DATES";
  const rows = dates ? form.dateRows.length : form.textRows.length;

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      const payload = pollPayload(form);
      const saved = isNew ? await createPoll(form.workspaceId, payload) : await updatePoll(poll.workspaceId, poll.id, payload);
      onSaved(saved);
    } catch (e) {
      setError(errorMessageOr(e, "Não foi possível guardar a enquete."));
    } finally {
      setSaving(false);
    }
  };

  const removeRow = (index: number) =>
    dates
      ? change({ dateRows: form.dateRows.filter((_, i) => i !== index) })
      : change({ textRows: form.textRows.filter((_, i) => i !== index) });
  const addRow = () =>
    dates
      ? change({ dateRows: [...form.dateRows, nextDateRow(form.dateRows, today)] })
      : change({ textRows: [...form.textRows, { id: "", label: "" }] });

  return (
    <form
      className="poll-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (!saving && form.title.trim() && form.workspaceId) void save();
      }}
    >
      {isNew && spaces.length > 1 ? (
        <label>
          <span>Espaço (os membros dele votam)</span>
          <select value={form.workspaceId} onChange={(e) => change({ workspaceId: e.target.value })}>
            {spaces.map((s) => (
              <option key={s.workspaceId} value={s.workspaceId}>
                {s.name}
              </option>
            ))}
          </select>
        </label>
      ) : null}
      <label>
        <span>Pergunta</span>
        <input
          autoFocus
          maxLength={200}
          placeholder="Ex.: Qual sexta fica melhor para a próxima mesa?"
          value={form.title}
          onChange={(e) => change({ title: e.target.value })}
        />
      </label>
      <label>
        <span>Explicação (opcional)</span>
        <textarea rows={2} maxLength={2000} value={form.description} onChange={(e) => change({ description: e.target.value })} />
      </label>
      {isNew ? (
        <fieldset className="poll-kind">
          <legend>Tipo de enquete</legend>
          {(
            [
              ["DATES", "Datas"],
              ["TEXT", "Opções escritas"],
            ] as [PollKind, string][]
          ).map(([kind, label]) => (
            <label key={kind} className="check-row">
              <input type="radio" name="poll-kind" checked={form.kind === kind} onChange={() => change({ kind })} />
              <span>{label}</span>
            </label>
          ))}
        </fieldset>
      ) : null}
      <fieldset className="poll-options-edit">
        <legend>{dates ? "Datas propostas (a hora é opcional; cada uma aparece no calendário)" : "Opções"}</legend>
        {dates
          ? form.dateRows.map((row, i) => (
              <div key={i} className="poll-option-row">
                <input
                  type="date"
                  aria-label={`Data da opção ${i + 1}`}
                  value={row.date}
                  onChange={(e) =>
                    change({ dateRows: form.dateRows.map((r, j) => (j === i ? { ...r, date: e.target.value } : r)) })
                  }
                />
                <input
                  type="time"
                  aria-label={`Hora da opção ${i + 1}`}
                  value={row.time}
                  onChange={(e) =>
                    change({ dateRows: form.dateRows.map((r, j) => (j === i ? { ...r, time: e.target.value } : r)) })
                  }
                />
                <RemoveRow index={i} disabled={rows <= MIN_POLL_OPTIONS} onRemove={removeRow} />
              </div>
            ))
          : form.textRows.map((row, i) => (
              <div key={i} className="poll-option-row">
                <input
                  aria-label={`Opção ${i + 1}`}
                  placeholder={`Opção ${i + 1}`}
                  maxLength={120}
                  value={row.label}
                  onChange={(e) =>
                    change({ textRows: form.textRows.map((r, j) => (j === i ? { ...r, label: e.target.value } : r)) })
                  }
                />
                <RemoveRow index={i} disabled={rows <= MIN_POLL_OPTIONS} onRemove={removeRow} />
              </div>
            ))}
        <button type="button" className="btn btn-secondary btn-small" disabled={rows >= MAX_POLL_OPTIONS} onClick={addRow}>
          <Plus aria-hidden size={14} /> {dates ? "Mais uma data" : "Mais uma opção"}
        </button>
      </fieldset>
      <label className="check-row">
        <input type="checkbox" checked={form.multiple} onChange={(e) => change({ multiple: e.target.checked })} />
        <span>Cada pessoa pode escolher mais de uma</span>
      </label>
      <label>
        <span>{dates ? "Votar até (opcional)" : "Votar até (é nesse dia que a enquete aparece no calendário)"}</span>
        <input type="date" value={form.deadlineDate} onChange={(e) => change({ deadlineDate: e.target.value })} />
      </label>
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
      <div className="button-row">
        <button type="button" className="btn btn-secondary" onClick={onCancel}>
          Cancelar
        </button>
        <button type="submit" className="btn" disabled={saving || !form.title.trim() || !form.workspaceId}>
          {isNew ? "Criar a enquete" : "Guardar"}
        </button>
      </div>
    </form>
  );
}

function RemoveRow({ index, disabled, onRemove }: { index: number; disabled: boolean; onRemove(index: number): void }) {
  return (
    <button
      type="button"
      className="icon-button"
      aria-label={`Tirar a opção ${index + 1}`}
      title={`Tirar a opção ${index + 1}`}
      disabled={disabled}
      onClick={() => onRemove(index)}
    >
      <X aria-hidden size={14} />
    </button>
  );
}
