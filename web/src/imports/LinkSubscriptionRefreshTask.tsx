// While a space is open: the calendars kept from a link are looked at once
// and then every 30 minutes; the native side says which are due.
import { useEffect } from "react";
import { errorMessageOr } from "../bridge/errors";
import { isShellPresent } from "../bridge/shell";
import { useAppStore } from "../store/appStore";
import { refreshDueSubscriptions } from "./linkSubscriptions";
import { loadSubscriptions } from "../calendar/subscriptions";

export const LINK_REFRESH_EVERY_MS = 30 * 60_000;

export function LinkSubscriptionRefreshTask() {
  const spaceOpen = useAppStore((s) => s.activeWorkspaceId !== null);

  useEffect(() => {
    if (!spaceOpen || !isShellPresent()) return;
    let running = false;
    const run = async () => {
      // A run still going when the next is due: that one is skipped, not queued.
      if (running) return;
      running = true;
      try {
        await loadSubscriptions();
        await refreshDueSubscriptions();
      } catch (error) {
        console.warn("Agendas por link não atualizadas agora:", errorMessageOr(error, "falha desconhecida"));
      } finally {
        running = false;
      }
    };
    void run();
    const timer = setInterval(() => void run(), LINK_REFRESH_EVERY_MS);
    return () => clearInterval(timer);
  }, [spaceOpen]);

  return null;
}
