// The page's areas that are not needed for its first paint (the frame, the
// rail and the notes list): each comes in its own chunk, fetched once the
// first screen is up or when it is first shown. A new area that may wait
// goes in `lazyAreas` and is rendered through <LazyArea>.
import { Suspense, lazy, useEffect, useRef, useSyncExternalStore, type ComponentType } from "react";
import { AppEvents, onAppEvent, sendAppEvent, type AppEventName } from "../bridge/events";
import { loadCalendarParts, loadNoticesParts, settingsLayout } from "./pageLayout";

interface AreaSpec {
  load: () => Promise<ComponentType>;
  /** Events that open the area: one sent before its chunk arrived is sent again once it is mounted. */
  opensOn?: readonly AppEventName[];
}

// The calendar's parts (polls, play sessions, files) arrive before any
// screen that shows the calendar is loaded.
const withCalendarParts = <T,>(load: () => Promise<T>) => () => loadCalendarParts().then(load);

// In the order the background loads fetch them: the background tasks and
// toasts first, then what opens on demand.
const specs = {
  // Opened at once when nobody is signed in.
  account: { load: () => import("../account/AccountDialog").then((m) => m.AccountDialog), opensOn: [AppEvents.openAccount] },
  // Asks for a name once the first space is there.
  welcome: { load: () => import("../account/WelcomeDialog").then((m) => m.WelcomeDialog) },
  reminderPlanning: {
    load: withCalendarParts(() => import("../calendar/editor/ReminderPlanningTask").then((m) => m.ReminderPlanningTask)),
  },
  invitationToasts: { load: () => import("../sharing/invitations").then((m) => m.InvitationToasts) },
  approvalPrompt: { load: () => import("../sync/approval").then((m) => m.ApprovalPrompt) },
  notices: {
    // The mandatory update's bar belongs to the updates; the layer shows it as its part.
    load: () =>
      Promise.all([import("../account/NoticesLayer"), loadNoticesParts()]).then(([{ NoticesLayer }]) => function Notices() {
        return <NoticesLayer />;
      }),
  },
  testVersion: { load: () => import("../account/TestVersionNotice").then((m) => m.TestVersionNotice) },
  linkSubscriptionRefresh: {
    load: withCalendarParts(() => import("../imports/LinkSubscriptionRefreshTask").then((m) => m.LinkSubscriptionRefreshTask)),
  },
  search: { load: () => import("../search/GlobalSearch").then((m) => m.GlobalSearch) },
  settings: {
    // What other areas draw in the dialog is declared in pageLayout; the
    // parts that come with the dialog arrive before it is first shown.
    load: withCalendarParts(() =>
      Promise.all([import("../settings/SettingsDialog"), import("../settings/layout")]).then(
        async ([{ SettingsDialog }, { preloadSettings }]) => {
          await preloadSettings(settingsLayout);
          return function Settings() {
            return <SettingsDialog layout={settingsLayout} />;
          };
        },
      ),
    ),
    opensOn: [AppEvents.openSettings],
  },
  changelog: { load: () => import("../account/ChangelogDialog").then((m) => m.ChangelogDialog), opensOn: [AppEvents.showChangelog] },
  calendar: {
    load: withCalendarParts(() => import("../calendar/CalendarArea").then((m) => m.CalendarArea)),
  },
  moderation: { load: () => import("../account/moderation/ModerationArea").then((m) => m.ModerationArea) },
} satisfies Record<string, AreaSpec>;

export type LazyAreaName = keyof typeof specs;
export const lazyAreas: Record<LazyAreaName, AreaSpec> = specs;

// Each area's component once its chunk has arrived; a listener per mounted
// waiting area.
const loaded = new Map<LazyAreaName, ComponentType>();
const loadedListeners = new Set<() => void>();
const loads = new Map<LazyAreaName, Promise<ComponentType>>();

/** Starts fetching an area's chunk (once); answers its component. */
export function loadArea(name: LazyAreaName): Promise<ComponentType> {
  let p = loads.get(name);
  if (!p) {
    p = lazyAreas[name].load().then((Area) => {
      const shown = lazyAreas[name].opensOn?.length ? replaying(name, Area) : Area;
      loaded.set(name, shown);
      loadedListeners.forEach((listener) => listener());
      return shown;
    });
    loads.set(name, p);
    // A failed fetch may be tried again by the next render.
    p.catch(() => loads.delete(name));
  }
  return p;
}

// Mounted after the area's own effects, so its listeners hear the replay.
function replaying(name: LazyAreaName, Area: ComponentType): ComponentType {
  return function Replaying() {
    useEffect(() => replayHeld(name), []);
    return <Area />;
  };
}

// A window that starts hidden (minimized to the tray) draws no frames.
const BACKGROUND_FALLBACK_MS = 1000;
let backgroundStarted = false;

/**
 * Fetches every area's chunk once the first screen has been painted, one at
 * a time with a task between them, so the list, a click or an answer is not
 * kept waiting behind a row of chunks being evaluated.
 */
export function loadAreasInBackground(): void {
  if (backgroundStarted) return;
  backgroundStarted = true;
  let begun = false;
  const begin = () => {
    if (begun) return;
    begun = true;
    void (async () => {
      for (const name of Object.keys(lazyAreas) as LazyAreaName[]) {
        if (!loaded.has(name)) await loadArea(name).catch(() => {});
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    })();
  };
  setTimeout(begin, BACKGROUND_FALLBACK_MS);
  if (typeof window.requestAnimationFrame === "function") {
    // The frame after the first screen's own: that one has been painted.
    window.requestAnimationFrame(() => window.requestAnimationFrame(() => setTimeout(begin, 0)));
  }
}

const components = new Map<LazyAreaName, ComponentType>();
function componentOf(name: LazyAreaName): ComponentType {
  let c = components.get(name);
  if (!c) {
    c = lazy(async () => ({ default: await loadArea(name) }));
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
    onAppEvent(event, (detail) => {
      held.set(name, { event, detail });
      // Asked for now: it no longer waits its turn.
      void loadArea(name).catch(() => {});
    }),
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

const subscribeLoaded = (listener: () => void) => {
  loadedListeners.add(listener);
  return () => loadedListeners.delete(listener);
};

/**
 * Renders an area from its chunk; nothing while the chunk is on the way.
 * A waiting area (`waits`) is not fetched for its own sake: it comes with
 * the background loads, or at once when one of its opening events is sent
 * or `now` is set.
 */
export function LazyArea({ name, waits = false, now = false }: { name: LazyAreaName; waits?: boolean; now?: boolean }) {
  const started = useRef(false);
  if (!started.current) {
    started.current = true;
    holdOpenings(name);
  }
  const arrived = useSyncExternalStore(subscribeLoaded, () => loaded.get(name) ?? null);
  useEffect(() => {
    if (waits && now) void loadArea(name).catch(() => {});
  }, [name, waits, now]);
  // One component for the area's whole life: a change of it would mount the area again.
  const shown = useRef<ComponentType | null>(null);
  if (waits) {
    const Area = arrived;
    return Area ? <Area /> : null;
  }
  shown.current ??= arrived ?? componentOf(name);
  const Area = shown.current;
  return (
    <Suspense fallback={null}>
      <Area />
    </Suspense>
  );
}
