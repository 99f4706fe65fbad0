// Plans the reminders while a space is open (see planningTask.ts for when).
// Outside the desktop shell nothing is planned and nothing is listened to.
import { useEffect } from "react";
import { errorMessageOr } from "../../bridge/errors";
import { AppEvents, onAppEvent, listenNativeEvent } from "../../bridge/events";
import { isShellPresent } from "../../bridge/shell";
import { useAppStore } from "../../store/appStore";
import { startPlanningRuns } from "./planningTask";
import { runReminderPlanning } from "./reminders";

const TRIGGERS = [
  AppEvents.remindersChanged,
  AppEvents.calendarEventsChanged,
  AppEvents.calendarPrefsChanged,
  AppEvents.holidaysChanged,
] as const;

export function ReminderPlanningTask() {
  const spaceId = useAppStore((s) => s.activeWorkspaceId);
  useEffect(() => {
    if (!spaceId || !isShellPresent()) return;
    const runs = startPlanningRuns(
      () => runReminderPlanning(Date.now()),
      (error) => console.warn("Avisos dos eventos indisponíveis agora:", errorMessageOr(error, "falha desconhecida")),
    );
    const offs = TRIGGERS.map((name) => onAppEvent(name, () => runs.trigger()));
    let live = true;
    let offSync: (() => void) | null = null;
    listenNativeEvent("sync://applied", () => runs.trigger()).then(
      (off) => (live ? (offSync = off) : off()),
      () => {},
    );
    return () => {
      live = false;
      runs.stop();
      offs.forEach((off) => off());
      offSync?.();
    };
  }, [spaceId]);
  return null;
}
