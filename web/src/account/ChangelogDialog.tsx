import { useEffect, useRef, useState } from "react";
import { Sparkles } from "lucide-react";
import { AppEvents, useAppEvent } from "../bridge/events";
import { invoke, isShellPresent } from "../bridge/shell";
import { useDataAdapter } from "../data/DataProvider";
import { readStored, writeStored } from "../lib/storage";
import type { DataAdapter } from "../model/types";
import { useAppStore } from "../store/appStore";
import { CHANGELOG, newChangelogEntries, type ChangelogEntry } from "./changelog";
import { NoticeKeys, type AppInfoDto } from "./notices";
import "./notices.css";
import { useFocusTrap } from "../lib/useFocusTrap";

const longDate = new Intl.DateTimeFormat("pt-BR", { day: "numeric", month: "long", year: "numeric" });
export function changelogDate(day: string): string {
  const d = new Date(`${day}T12:00:00`);
  return Number.isNaN(d.getTime()) ? day : longDate.format(d);
}

// One row says as much as the whole list here, which on a large space is
// megabytes crossing the bridge at start.
async function hasNotes(adapter: DataAdapter, spaceId: string): Promise<boolean> {
  if (adapter.getNotesHead) return (await adapter.getNotesHead(spaceId, {}, 1)).total > 0;
  return (await adapter.getNotes(spaceId)).length > 0;
}

export function ChangelogDialog() {
  const adapter = useDataAdapter();
  const spaceId = useAppStore((s) => s.activeWorkspaceId);
  const [entries, setEntries] = useState<ChangelogEntry[] | null>(null);
  const version = useRef<string | null>(null);
  const hadSpace = useRef(false);
  const okRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const opened = !hadSpace.current && !!spaceId;
    hadSpace.current = !!spaceId;
    if (!opened || !spaceId || !isShellPresent()) return;
    let live = true;
    (async () => {
      const info = await invoke<AppInfoDto>("app_info");
      if (!info?.version) return;
      version.current = info.version;
      const lastSeen = readStored(NoticeKeys.changelogLastSeen);
      const existing = lastSeen !== null || (await hasNotes(adapter, spaceId));
      const shown = newChangelogEntries(info.version, lastSeen, existing);
      if (!live) return;
      if (shown.length > 0) setEntries(shown);
      else writeStored(NoticeKeys.changelogLastSeen, info.version);
    })().catch((error) => console.error("Novidades indisponíveis:", error));
    return () => {
      live = false;
    };
  }, [spaceId, adapter]);

  useAppEvent(AppEvents.showChangelog, () => {
    setEntries(CHANGELOG);
    if (!version.current && isShellPresent())
      invoke<AppInfoDto>("app_info").then(
        (info) => (version.current = info?.version ?? null),
        () => {},
      );
  });

  const close = () => {
    if (version.current) writeStored(NoticeKeys.changelogLastSeen, version.current);
    setEntries(null);
  };
  useEffect(() => {
    if (entries) okRef.current?.focus();
  }, [entries]);
  const dialog = useRef<HTMLElement>(null);
  useFocusTrap(dialog, !!entries, close);

  if (!entries) return null;
  return (
    <div className="modal-cover changelog-cover">
      <section ref={dialog} className="modal changelog-dialog" role="dialog" aria-modal="true" aria-label="Novidades do Norvo">
        <h2 className="changelog-head">
          <Sparkles aria-hidden /> Novidades do Norvo
        </h2>
        <div className="changelog-list">
          {entries.map((e) => (
            <section key={e.version} aria-label={`Versão ${e.version}`}>
              <h3>
                Versão {e.version} · {changelogDate(e.date)}
              </h3>
              <ul>
                {e.items.map((item) => (
                  <li key={item}>{item}</li>
                ))}
              </ul>
            </section>
          ))}
        </div>
        <div className="button-row">
          <button ref={okRef} type="button" className="btn" onClick={close}>
            Entendi
          </button>
        </div>
      </section>
    </div>
  );
}
