import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, onAppEvent } from "../bridge/events";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { icsOf, sessionsFile, sessionsUids } from "../testing/calendarFiles";
import { resetAppStore, useAppStore } from "../store/appStore";
import { isICloudLink } from "./importSources";
import { LinkSubscriptionRefreshTask } from "./LinkSubscriptionRefreshTask";
import { refreshChanges, refreshDueSubscriptions, refreshSubscription } from "./linkSubscriptions";
import { subscriptionNameOfImport, type SubscriptionDto } from "../calendar/subscriptions";
import type { ImportItemDto } from "./icalReader";
import { withIcalWorker } from "../testing/icalWorker";

let shell: FakeShell | undefined;
let changes: number;
let stopListening: () => void;

const sub: SubscriptionDto = { id: "sub-1", workspaceId: "w1", calendarId: "cal-1", importId: "imp-s", name: "Mesa do iCloud", color: null };

function subscriptionShell(result = { added: 1, updated: 0, removed: 0, unchanged: 1, rejected: [] }) {
  return installFakeShell()
    .on("calendar_subscription_fetch", () => ({ fileName: "iCloud", files: [{ name: "iCloud", text: sessionsFile }] }))
    .on("db_get_workspace_calendar", () => ({ id: "cal-1", workspaceId: "w1", timezoneId: "America/Sao_Paulo" }))
    .on("db_apply_subscription", () => result)
    .on("calendar_subscription_failed", () => null)
    .on("calendar_subscriptions", () => [sub])
    .on("calendar_subscriptions_due", () => [sub]);
}

beforeEach(() => {
  changes = 0;
  stopListening = onAppEvent(AppEvents.calendarEventsChanged, () => changes++);
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  stopListening();
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  shell?.uninstall();
});

describe("refreshing a subscription", () => {
  it("downloads, reads in the space calendar's zone and stores the items, then tells the views", async () => {
    shell = subscriptionShell();
    expect(await refreshSubscription(sub)).toMatchObject({ added: 1 });
    expect(shell.callsOf("calendar_subscription_fetch")).toEqual([{ id: "sub-1" }]);
    expect(shell.callsOf("db_get_workspace_calendar")[0]).toMatchObject({ workspaceId: "w1" });
    const [apply] = shell.callsOf("db_apply_subscription");
    expect([apply.id, (apply.items as ImportItemDto[]).map((i) => i.externalUid)]).toEqual(["sub-1", sessionsUids]);
    expect(subscriptionNameOfImport("imp-s")).toBe("Mesa do iCloud");
    expect(changes).toBe(1);
  });

  it("sends nothing when nothing changed, and says so", async () => {
    shell = subscriptionShell({ added: 0, updated: 0, removed: 0, unchanged: 2, rejected: [] });
    const result = await refreshSubscription(sub);
    expect(changes).toBe(0);
    expect(refreshChanges(result)).toBe("nada mudou");
  });

  it.each([
    [{ added: 2, updated: 1, removed: 0 }, "2 novos, 1 mudou"],
    [{ added: 1, updated: 0, removed: 3 }, "1 novo, 3 saíram"],
    [{ added: 0, updated: 2, removed: 1 }, "2 mudaram, 1 saiu"],
    [{ added: 1200, updated: 0, removed: 0 }, "1.200 novos"],
  ])("words the changes %o as %s", (result, text) => {
    expect(refreshChanges(result)).toBe(text);
  });

  it("records a download that cannot be read, and raises", async () => {
    shell = subscriptionShell().on("db_get_workspace_calendar", () => ({ id: "cal-1", timezoneId: "Mars/Olympus" }));
    await expect(refreshSubscription(sub)).rejects.toThrow('Fuso horário desconhecido: "Mars/Olympus"');
    expect(shell.callsOf("calendar_subscription_failed")).toEqual([{ id: "sub-1", message: 'Fuso horário desconhecido: "Mars/Olympus"' }]);
    expect(shell.callsOf("db_apply_subscription")).toEqual([]);
  });

  it("reads the download and writes the argument in the calendar-file worker when the page has one", async () => {
    const { posted } = await withIcalWorker("works");
    const fresh = await import("./linkSubscriptions");
    shell = subscriptionShell();
    expect(await fresh.refreshSubscription(sub)).toMatchObject({ added: 1 });
    const [sent] = shell.callsOf("db_apply_subscription") as unknown as { id: string; items: ImportItemDto[] }[];
    expect([sent.id, sent.items.map((i) => i.externalUid)]).toEqual(["sub-1", sessionsUids]);
    expect(posted).toEqual(["files"]);
  });

  it("leaves a failed download to the native side's record", async () => {
    shell = subscriptionShell().on("calendar_subscription_fetch", () => reject({ code: "STORAGE_ERROR", message: "O link não abriu." }));
    await expect(refreshSubscription(sub)).rejects.toMatchObject({ message: "O link não abriu." });
    expect(shell.callsOf("calendar_subscription_failed")).toEqual([]);
  });

  it("refreshes every due one in turn, goes on past a failure, and counts the successes", async () => {
    const other = { ...sub, id: "sub-2", name: "Campanha" };
    shell = subscriptionShell()
      .on("calendar_subscriptions_due", () => [other, sub])
      .on("calendar_subscription_fetch", (args) => (args.id === "sub-2" ? reject({ code: "STORAGE_ERROR", message: "A agenda parou de chegar no meio. Tente de novo." }) : { fileName: "x", files: [{ name: "x", text: icsOf([]) }] }));
    expect(await refreshDueSubscriptions()).toBe(1);
    expect(console.warn).toHaveBeenCalledWith('Agenda "Campanha" não atualizada agora:', "A agenda parou de chegar no meio. Tente de novo.");
  });

  it("does nothing outside the desktop shell", async () => {
    shell = undefined;
    expect(await refreshDueSubscriptions()).toBe(0);
  });
});

describe("the background refresh", () => {
  it("runs at once and every 30 minutes while a space is open, skipping a turn while one still runs", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    resetAppStore();
    let finish: (() => void) | null = null;
    shell = subscriptionShell().on("calendar_subscriptions_due", () => []);
    render(<LinkSubscriptionRefreshTask />);
    await act(async () => {});
    expect(shell.callsOf("calendar_subscriptions")).toHaveLength(0);

    act(() => useAppStore.getState().setActiveWorkspaceId("w1"));
    await act(async () => {});
    expect(shell.callsOf("calendar_subscriptions_due")).toHaveLength(1);

    shell.on("calendar_subscriptions_due", () => new Promise<unknown[]>((resolve) => (finish = () => resolve([]))));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30 * 60_000);
    });
    expect(shell.callsOf("calendar_subscriptions_due")).toHaveLength(2);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30 * 60_000);
    });
    expect(shell.callsOf("calendar_subscriptions_due")).toHaveLength(2);
    shell.on("calendar_subscriptions_due", () => []);
    await act(async () => finish?.());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30 * 60_000);
    });
    expect(shell.callsOf("calendar_subscriptions_due")).toHaveLength(3);

    shell.on("calendar_subscriptions", () => reject({ code: "STORAGE_ERROR", message: "Banco ocupado." }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30 * 60_000);
    });
    expect(console.warn).toHaveBeenCalledWith("Agendas por link não atualizadas agora:", "Banco ocupado.");
  });
});

describe("links of the phone maker's cloud", () => {
  it.each([
    ["webcal://p12-caldav.icloud.com/published/2/abc", true],
    [" https://www.ICLOUD.com/calendar/ ", true],
    ["icloud.com", true],
    ["webcal://icloud.com:443/x", true],
    ["https://icloud.com.exemplo.net/x", false],
    ["https://naoicloud.com/x", false],
    ["https://exemplo.com/?icloud.com", false],
    ["", false],
  ])("%s → %s", (link, expected) => {
    expect(isICloudLink(link)).toBe(expected);
  });
});
