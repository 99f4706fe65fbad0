// The page's areas that are not needed for its first paint (the frame, the
// rail and the notes list): each comes in its own chunk, fetched once the
// first screen is up or when it is first shown. A new area that may wait
// goes in `lazyAreas` and is rendered through <LazyArea>.
import { Suspense, lazy, useEffect, useRef, type ComponentType } from "react";
import { AppEvents, onAppEvent, sendAppEvent, type AppEventName } from "../bridge/events";

interface AreaSpec {
  load: () => Promise<ComponentType>;
  /** Events that open the area: one sent before its chunk arrived is sent again once it is mounted. */
  opensOn?: readonly AppEventName[];
}

// The calendar's slots (polls, play sessions, files) are filled before any
// screen that shows the calendar is loaded.
const withSlots = <T,>(load: () => Promise<T>) => () => import("../wiring").then(load);

const specs = {
  calendar: {
    load: withSlots(() => import("../calendar/CalendarArea").then((m) => m.CalendarArea)),
  },
  settings: {
    // The calendar, the account and the data tab put their tabs in before
    // the dialog is first shown, and sharing its sections into the first two.
    load: withSlots(() =>
      Promise.all([
        import("../settings/SettingsDialog"),
        import("../calendar/registerSettings"),
        import("../account/registerSettings"),
        import("../maintenance/registerSettings"),
        import("../agents/registerSettings"),
        import("../maintenance/registerDiagnostics"),
        import("../sharing/registerSettings"),
      ]).then(([m]) => m.SettingsDialog),
    ),
    opensOn: [AppEvents.openSettings],
  },
  invitationToasts: { load: () => import("../sharing/invitations").then((m) => m.InvitationToasts) },
  approvalPrompt: { load: () => import("../sync/approval").then((m) => m.ApprovalPrompt) },
  search: { load: () => import("../search/GlobalSearch").then((m) => m.GlobalSearch) },
  moderation: { load: () => import("../account/moderation/ModerationArea").then((m) => m.ModerationArea) },
  notices: { load: () => import("../account/NoticesLayer").then((m) => m.NoticesLayer) },
  changelog: { load: () => import("../account/ChangelogDialog").then((m) => m.ChangelogDialog), opensOn: [AppEvents.showChangelog] },
  testVersion: { load: () => import("../account/TestVersionNotice").then((m) => m.TestVersionNotice) },
  reminderPlanning: {
    load: withSlots(() => import("../calendar/ReminderPlanningTask").then((m) => m.ReminderPlanningTask)),
  },
  linkSubscriptionRefresh: {
    load: withSlots(() => import("../imports/LinkSubscriptionRefreshTask").then((m) => m.LinkSubscriptionRefreshTask)),
  },
} satisfies Record<string, AreaSpec>;

export type LazyAreaName = keyof typeof specs;
export const lazyAreas: Record<LazyAreaName, AreaSpec> = specs;

const components = new Map<LazyAreaName, ComponentType>();
const loads = new Map<LazyAreaName, Promise<ComponentType>>();

/** Starts fetching an area's chunk (once); answers its component. */
export function loadArea(name: LazyAreaName): Promise<ComponentType> {
  let p = loads.get(name);
  if (!p) {
    p = lazyAreas[name].load();
    loads.set(name, p);
    // A failed fetch may be tried again by the next render.
    p.catch(() => loads.delete(name));
  }
  return p;
}

/** Fetches every area's chunk while the page is idle after its first paint. */
export function prefetchAreas(): void {
  const idle = (fn: () => void) =>
    typeof window.requestIdleCallback === "function" ? window.requestIdleCallback(fn) : setTimeout(fn, 50);
  for (const name of Object.keys(lazyAreas) as LazyAreaName[]) idle(() => void loadArea(name).catch(() => {}));
}

function componentOf(name: LazyAreaName): ComponentType {
  let c = components.get(name);
  if (!c) {
    const opensOn = lazyAreas[name].opensOn ?? [];
    c = lazy(async () => {
      const Area = await loadArea(name);
      // Mounted after the area's own effects, so its listeners hear the replay.
      function Replaying() {
        useEffect(() => replayHeld(name), []);
        return <Area />;
      }
      return { default: opensOn.length ? Replaying : Area };
    });
    components.set(name, c);
  }
  return c;
}

// The last opening event each area missed while its chunk was on the way.
const held = new Map<LazyAreaName, { event: AppEventName; detail: unknown }>();
const stopHolding = new Map<LazyAreaName, () => void>();

function holdOpenings(name: LazyAreaName): void {
  if (stopHolding.has(name)) return;
  const offs = (lazyAreas[name].opensOn ?? []).map((event) =>
    onAppEvent(event, (detail) => held.set(name, { event, detail })),
  );
  stopHolding.set(name, () => offs.forEach((off) => off()));
}

function replayHeld(name: LazyAreaName): void {
  stopHolding.get(name)?.();
  stopHolding.set(name, () => {});
  const missed = held.get(name);
  held.delete(name);
  if (missed) sendAppEvent(missed.event, missed.detail);
}

/** Renders an area from its chunk; nothing while the chunk is on the way. */
export function LazyArea({ name }: { name: LazyAreaName }) {
  const started = useRef(false);
  if (!started.current) {
    started.current = true;
    holdOpenings(name);
  }
  const Area = componentOf(name);
  return (
    <Suspense fallback={null}>
      <Area />
    </Suspense>
  );
}
