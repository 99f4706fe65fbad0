import { useEffect, useRef } from "react";
import { subscribeNativeEvent, type NativeEventHandler, type Unsubscribe } from "./shell";

export interface ListenOptions {
  /** Only events sent to this window label. */
  target?: string;
}

export function listenNativeEvent<T = unknown>(
  name: string,
  handler: NativeEventHandler<T>,
  options: ListenOptions = {},
): Promise<Unsubscribe> {
  return subscribeNativeEvent(name, handler as NativeEventHandler, options.target ?? null);
}

export function listenNativeEventOnce<T = unknown>(
  name: string,
  handler: NativeEventHandler<T>,
  options: ListenOptions = {},
): Promise<Unsubscribe> {
  let unsubscribe: Unsubscribe | null = null;
  let fired = false;
  const pending = listenNativeEvent<T>(
    name,
    (event) => {
      if (fired) return;
      fired = true;
      unsubscribe?.();
      handler(event);
    },
    options,
  );
  return pending.then((u) => {
    unsubscribe = u;
    if (fired) u();
    return u;
  });
}

/**
 * Subscribes while the component is mounted. A subscription confirmed after
 * unmounting is ended at once.
 */
export function useNativeEvent<T = unknown>(
  name: string,
  handler: NativeEventHandler<T>,
  options: ListenOptions = {},
): void {
  const latest = useRef(handler);
  latest.current = handler;
  const target = options.target;
  useEffect(() => {
    let mounted = true;
    let unsubscribe: Unsubscribe | null = null;
    listenNativeEvent<T>(name, (event) => latest.current(event), { target })
      .then((u) => {
        if (mounted) unsubscribe = u;
        else u();
      })
      .catch(() => {});
    return () => {
      mounted = false;
      unsubscribe?.();
    };
  }, [name, target]);
}

// --- the page's own window events --------------------------------------------

export const AppEvents = {
  flushSave: "quorvelden:flush_save",
  openSettings: "quorvelden:open_settings",
  createNote: "quorvelden:create_note",
  createEvent: "quorvelden:create_event",
  toggleFavorite: "quorvelden:toggle_favorite",
  trashNote: "quorvelden:trash_note",
  importFile: "quorvelden:import_file",
  insertImages: "quorvelden:insert_images",
  imagesArrived: "quorvelden:images_arrived",
  zoomImage: "quorvelden:zoom_image",
  needNewNotebook: "quorvelden:need_new_notebook",
  feedbackReplies: "quorvelden:feedback_replies",
  accountChanged: "quorvelden:account_changed",
  openAccount: "quorvelden:open_account",
  syncChanged: "quorvelden:sync_changed",
  invitesChanged: "quorvelden:invites_changed",
  calendarSharesChanged: "quorvelden:calendar_shares_changed",
  calendarPrefsChanged: "quorvelden:calendar_prefs_changed",
  calendarEventsChanged: "quorvelden:calendar_events_changed",
  holidaysChanged: "quorvelden:holidays_changed",
  showChangelog: "quorvelden:show_changelog",
  weekStartChanged: "norvo:week_start_changed",
  remindersChanged: "norvo:reminders_changed",
  pollsChanged: "norvo:polls_changed",
} as const;

export type AppEventName = (typeof AppEvents)[keyof typeof AppEvents];

export function sendAppEvent(name: AppEventName, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

export function onAppEvent<T = unknown>(name: AppEventName, handler: (detail: T) => void): () => void {
  const listener = (e: Event) => handler((e as CustomEvent<T>).detail);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}

export function useAppEvent<T = unknown>(name: AppEventName, handler: (detail: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => onAppEvent<T>(name, (d) => latest.current(d)), [name]);
}
