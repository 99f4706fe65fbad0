// The space switcher's popover: the list of spaces, its forms and menus, and
// Radix's popover with its positioning library. Its own chunk: the rail's
// button (SpaceSwitcher) fetches it once the pointer or the focus reaches it.
import { useEffect, useRef, useState, type FormEvent, type RefObject } from "react";
import * as Popover from "@radix-ui/react-popover";
import { Check, Plus } from "lucide-react";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { errorMessageOr } from "../bridge/errors";
import { invoke } from "../bridge/shell";
import { useDataAdapter } from "../data/DataProvider";
import { useFocusTrap } from "../lib/useFocusTrap";
import type { Workspace } from "../model/types";
import { useAppStore } from "../store/appStore";
import { sameNameMarks, spaceInitial } from "./spaceRules";

async function reloadSpaces(adapter: ReturnType<typeof useDataAdapter>): Promise<Workspace[]> {
  const list = await adapter.getWorkspaces();
  useAppStore.getState().setWorkspaces(list);
  return list;
}

export function SpacePopover({
  open,
  setOpen,
  anchor,
}: {
  open: boolean;
  setOpen: (open: boolean) => void;
  /** The rail's button: the popover is placed beside it and gives it the focus back. */
  anchor: RefObject<HTMLButtonElement>;
}) {
  const adapter = useDataAdapter();
  const workspaces = useAppStore((s) => s.workspaces);
  const activeWorkspaceId = useAppStore((s) => s.activeWorkspaceId);
  const [menu, setMenu] = useState<{ space: Workspace; x: number; y: number } | null>(null);
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  const [deleting, setDeleting] = useState<Workspace | null>(null);
  const [creating, setCreating] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [synced, setSynced] = useState<ReadonlySet<string>>(new Set());
  const twinNames = new Set(workspaces.map((w) => w.name.trim())).size < workspaces.length;
  // Only when two spaces share a name is it worth asking which one synchronises.
  useEffect(() => {
    if (!open || !twinNames) return;
    let live = true;
    invoke<{ workspaces?: { workspaceId: string; state: string }[] } | null>("sync_overview").then(
      (o) => live && setSynced(new Set((o?.workspaces ?? []).filter((w) => w.state === "LINKED").map((w) => w.workspaceId))),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [open, twinNames]);
  const marks = sameNameMarks(workspaces, synced);

  const choose = (id: string) => {
    if (id !== useAppStore.getState().activeWorkspaceId) {
      sendAppEvent(AppEvents.flushSave);
      useAppStore.getState().setActiveWorkspaceId(id);
    }
    setOpen(false);
  };

  const rename = async (e: FormEvent) => {
    e.preventDefault();
    if (!renaming || renaming.name.trim() === "" || busy) return;
    setBusy(true);
    setError(null);
    try {
      await invoke("db_rename_workspace", { workspaceId: renaming.id, payload: { name: renaming.name } });
      await reloadSpaces(adapter);
      setRenaming(null);
    } catch (failure) {
      setError(errorMessageOr(failure, "Não foi possível renomear."));
    } finally {
      setBusy(false);
    }
  };

  const create = async (e: FormEvent) => {
    e.preventDefault();
    if (creating === null || creating.trim() === "" || busy) return;
    setBusy(true);
    setError(null);
    try {
      const space = await adapter.createWorkspace(creating.trim());
      const store = useAppStore.getState();
      store.setWorkspaces([...store.workspaces, space]);
      sendAppEvent(AppEvents.flushSave);
      store.setActiveWorkspaceId(space.id);
      setCreating(null);
      setOpen(false);
    } catch (failure) {
      console.error("Erro ao criar workspace:", failure);
      setError(errorMessageOr(failure, "Não foi possível criar o espaço."));
    } finally {
      setBusy(false);
    }
  };

  // What the popover had open goes when it closes, however it closed.
  useEffect(() => {
    if (open) return;
    setMenu(null);
    setRenaming(null);
    setCreating(null);
    setError(null);
  }, [open]);
  // Closed by a click or the focus elsewhere: the focus stays where it went.
  const leftOutside = useRef(false);

  return (
    <>
      <Popover.Root open={open} onOpenChange={setOpen}>
        <Popover.Anchor virtualRef={anchor} />
        <Popover.Portal>
          <Popover.Content
            side="right"
            align="start"
            sideOffset={12}
            className="popover space-popover"
            onOpenAutoFocus={() => {
              leftOutside.current = false;
            }}
            onInteractOutside={(e) => {
              // The button itself toggles the popover on its click.
              if (anchor.current?.contains(e.target as Node)) e.preventDefault();
              else leftOutside.current = true;
            }}
            onCloseAutoFocus={(e) => {
              e.preventDefault();
              if (!leftOutside.current) anchor.current?.focus();
            }}
          >
            <div className="popover-header">
              <span>Espaços de Trabalho</span>
              <span className="count">{workspaces.length}</span>
            </div>
            <ul className="space-list" role="list">
              {workspaces.map((w) =>
                renaming?.id === w.id ? (
                  <li key={w.id}>
                    <form className="inline-form" onSubmit={rename}>
                      <input
                        autoFocus
                        maxLength={100}
                        aria-label="Novo nome do espaço"
                        value={renaming.name}
                        onChange={(e) => setRenaming({ id: w.id, name: e.target.value })}
                        onKeyDown={(e) => {
                          if (e.key === "Escape") {
                            e.preventDefault();
                            e.stopPropagation();
                            setRenaming(null);
                          }
                        }}
                      />
                      <button type="submit" className="btn btn-small" disabled={busy || renaming.name.trim() === ""}>
                        OK
                      </button>
                    </form>
                  </li>
                ) : (
                  <li key={w.id}>
                    <button
                      type="button"
                      className={`space-item ${w.id === activeWorkspaceId ? "is-active" : ""}`}
                      title="Botão direito: renomear ou apagar"
                      onClick={() => choose(w.id)}
                      onContextMenu={(e) => {
                        e.preventDefault();
                        setMenu({ space: w, x: e.clientX, y: e.clientY });
                      }}
                    >
                      <span className="space-initial small">{spaceInitial(w.name)}</span>
                      <span className="space-name">
                        {w.name}
                        {marks.has(w.id) ? <small className="space-mark">{marks.get(w.id)}</small> : null}
                      </span>
                      {w.id === activeWorkspaceId ? <Check className="space-check" aria-label="Aberto" /> : null}
                    </button>
                  </li>
                ),
              )}
            </ul>
            {error ? (
              <p className="alert-line" role="alert">
                {error}
              </p>
            ) : null}
            {creating !== null ? (
              <form className="new-space-form" onSubmit={create}>
                <label>
                  Nome do espaço:
                  <input
                    autoFocus
                    maxLength={100}
                    placeholder="Ex: Projetos da equipe"
                    value={creating}
                    onChange={(e) => setCreating(e.target.value)}
                  />
                </label>
                <div className="button-row">
                  <button type="button" className="btn btn-secondary btn-small" onClick={() => setCreating(null)}>
                    Cancelar
                  </button>
                  <button type="submit" className="btn btn-small" disabled={busy || creating.trim() === ""}>
                    {busy ? "Criando..." : "Criar"}
                  </button>
                </div>
              </form>
            ) : (
              <button type="button" className="popover-action" onClick={() => setCreating("")}>
                <Plus aria-hidden /> Novo espaço
              </button>
            )}
            <button
              type="button"
              className="popover-action"
              onClick={() => {
                setOpen(false);
                sendAppEvent(AppEvents.openSettings);
              }}
            >
              Gerenciar Workspaces / IA
            </button>
            {menu ? (
              <SpaceMenu
                x={menu.x}
                y={menu.y}
                onClose={() => setMenu(null)}
                onRename={() => {
                  setRenaming({ id: menu.space.id, name: menu.space.name });
                  setMenu(null);
                }}
                onDelete={() => {
                  setDeleting(menu.space);
                  setMenu(null);
                  setOpen(false);
                }}
              />
            ) : null}
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      {deleting ? <DeleteSpaceForm space={deleting} onClose={() => setDeleting(null)} /> : null}
    </>
  );
}

function SpaceMenu(props: { x: number; y: number; onClose(): void; onRename(): void; onDelete(): void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const away = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) props.onClose();
    };
    window.addEventListener("mousedown", away);
    return () => window.removeEventListener("mousedown", away);
  }, [props]);
  return (
    <div
      ref={ref}
      role="menu"
      aria-label="Ações do espaço"
      className="context-menu"
      style={{ position: "fixed", left: props.x, top: props.y }}
    >
      <button type="button" role="menuitem" onClick={props.onRename}>
        Renomear espaço
      </button>
      <button type="button" role="menuitem" className="danger" onClick={props.onDelete}>
        Apagar espaço…
      </button>
    </div>
  );
}

export function DeleteSpaceForm({ space, onClose }: { space: Workspace; onClose(): void }) {
  const adapter = useDataAdapter();
  const [typed, setTyped] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const matches = typed.trim() === space.name;
  const dialog = useRef<HTMLFormElement>(null);
  useFocusTrap(dialog, true, () => {
    if (!busy) onClose();
  });

  const confirm = async (e: FormEvent) => {
    e.preventDefault();
    if (!matches || busy) return;
    setBusy(true);
    setError(null);
    try {
      sendAppEvent(AppEvents.flushSave);
      await invoke("db_delete_workspace", { workspaceId: space.id, confirmName: typed });
      const list = await reloadSpaces(adapter);
      const store = useAppStore.getState();
      if (store.activeWorkspaceId === space.id) store.setActiveWorkspaceId(list[0]?.id ?? null);
      onClose();
    } catch (failure) {
      setError(errorMessageOr(failure, "Não foi possível apagar."));
      setBusy(false);
    }
  };

  return (
    <div className="modal-cover" role="presentation">
      <form ref={dialog} className="modal" role="dialog" aria-modal="true" aria-label="Apagar espaço" onSubmit={confirm}>
        <h2>{`Apagar o espaço "${space.name}"?`}</h2>
        <p>
          Some tudo o que está nele: cadernos, notas, calendário e eventos. Antes, o Norvo guarda uma cópia do banco na
          pasta de backups automáticos (Configurações → Sobre → pasta de dados).
        </p>
        <label>
          Para confirmar, escreva o nome do espaço:
          <input autoFocus value={typed} onChange={(e) => setTyped(e.target.value)} />
        </label>
        {error ? (
          <p className="alert-line" role="alert">
            {error}
          </p>
        ) : null}
        <div className="button-row">
          <button type="button" className="btn btn-secondary" onClick={onClose}>
            Cancelar
          </button>
          <button type="submit" className="btn btn-danger" disabled={!matches || busy}>
            Apagar para sempre
          </button>
        </div>
      </form>
    </div>
  );
}
