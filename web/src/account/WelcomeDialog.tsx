// The first start on a computer: how the user wants to be called (which
// names the personal space) and, when the space has none, its first notebook.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { Sparkles } from "lucide-react";
import { AppEvents, onAppEvent } from "../bridge/events";
import { errorMessageOr } from "../bridge/errors";
import { invoke } from "../bridge/shell";
import { useFocusTrap } from "../lib/useFocusTrap";
import { useDataAdapter } from "../data/DataProvider";
import { useAppStore } from "../store/appStore";
import { accountCalls } from "../bridge/accountCalls";
import "./account.css";

export function futureSpaceName(name: string): string {
  return `Espaço de ${name.replace(/\s+/g, " ").trim()}`;
}

export function WelcomeDialog() {
  const adapter = useDataAdapter();
  const activeWorkspaceId = useAppStore((s) => s.activeWorkspaceId);
  const hasSpace = activeWorkspaceId !== null && activeWorkspaceId !== undefined && activeWorkspaceId !== "";
  const [open, setOpen] = useState(false);
  const [name, setName] = useState("");
  const [notebook, setNotebook] = useState("Meu caderno");
  const [askNotebook, setAskNotebook] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  const dialogRef = useRef<HTMLFormElement>(null);
  useFocusTrap(dialogRef, open);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!hasSpace) return;
    let live = true;
    (async () => {
      const profile = await invoke<{ welcomed?: boolean }>("profile_get");
      if (profile?.welcomed === true) return;
      const spaceId = useAppStore.getState().activeWorkspaceId;
      if (!spaceId) return;
      const books = await adapter.getNotebooks(spaceId);
      if (!live) return;
      setAskNotebook(books.length === 0);
      setOpen(true);
    })().catch((failure) => console.warn("Boas-vindas indisponíveis:", errorMessageOr(failure, String(failure))));
    return () => {
      live = false;
    };
  }, [hasSpace, adapter]);

  useEffect(() => {
    if (!open) return;
    let live = true;
    const fill = () => {
      accountCalls.status().then(
        (s) => {
          const from = s?.account?.displayName;
          if (!live || typeof from !== "string" || from.trim() === "") return;
          setName((typed) => (typed === "" ? from.trim() : typed));
        },
        () => {},
      );
    };
    fill();
    const off = onAppEvent(AppEvents.accountChanged, fill);
    return () => {
      live = false;
      off();
    };
  }, [open]);

  const save = async (e?: FormEvent) => {
    e?.preventDefault();
    if (saving || name.trim() === "") return;
    const spaceId = useAppStore.getState().activeWorkspaceId;
    if (!spaceId) return;
    setSaving(true);
    setError(null);
    try {
      await invoke("profile_complete_welcome", { payload: { displayName: name } });
      if (askNotebook && notebook.trim() !== "") await adapter.createNotebook(spaceId, { name: notebook.trim() });
      const [spaces, books] = await Promise.all([adapter.getWorkspaces(), adapter.getNotebooks(spaceId)]);
      const store = useAppStore.getState();
      store.setWorkspaces(spaces);
      if (store.activeWorkspaceId === spaceId) store.setNotebooks(books);
      if (mounted.current) setOpen(false);
    } catch (failure) {
      if (mounted.current) setError(errorMessageOr(failure, "Não foi possível salvar agora."));
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  if (!open) return null;
  return (
    <div className="modal-cover welcome-cover">
      <form ref={dialogRef} className="modal welcome-dialog" role="dialog" aria-modal="true" aria-label="Boas-vindas ao Norvo!" onSubmit={save}>
        <h2 className="welcome-title">
          <span className="welcome-badge">
            <Sparkles aria-hidden size={18} />
          </span>
          Boas-vindas ao Norvo!
        </h2>
        <label className="account-field">
          <span>Como você quer ser chamado?</span>
          {/* Focused by the dialog's trap once it is the top dialog: it may open under the sign-in. */}
          <input maxLength={60} placeholder="Seu nome" value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        {name.trim() !== "" ? (
          <p className="text-foreground-muted welcome-preview">
            Seu espaço vai se chamar "{futureSpaceName(name)}".
          </p>
        ) : null}
        {askNotebook ? (
          <label className="account-field">
            <span>Seu primeiro caderno</span>
            <input maxLength={255} value={notebook} onChange={(e) => setNotebook(e.target.value)} />
            <small className="text-foreground-muted">As notas ficam dentro de cadernos. Dá para criar outros depois.</small>
          </label>
        ) : null}
        {error ? (
          <p className="alert-line" role="alert">
            {error}
          </p>
        ) : null}
        <div className="button-row">
          <button type="submit" className="btn" disabled={saving || name.trim() === ""}>
            {saving ? "Salvando..." : "Começar"}
          </button>
        </div>
      </form>
    </div>
  );
}
