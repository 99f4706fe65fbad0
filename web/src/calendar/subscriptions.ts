// Where an imported event comes from: the page keeps, from the last list of
// subscriptions, which import belongs to a calendar subscribed by link and
// which to a calendar someone shared.
import { invokeCommand } from "../bridge/errors";

export interface SubscriptionDto {
  id: string;
  workspaceId: string;
  calendarId: string;
  importId: string | null;
  name: string;
  color: string | null;
  createdAt?: string;
  lastCheckedAt?: string | null;
  lastOkAt?: string | null;
  lastError?: string | null;
  eventCount?: number;
  shareId?: string | null;
  shareOwner?: string | null;
}

let namesByImport = new Map<string, string>();
let ownersByImport = new Map<string, string>();

/** Rebuilds both lookups from a subscription list. */
export function rememberSubscriptions(list: readonly SubscriptionDto[]): void {
  const names = new Map<string, string>();
  const owners = new Map<string, string>();
  for (const s of list) {
    if (!s || typeof s.importId !== "string" || s.importId === "") continue;
    names.set(s.importId, s.name);
    if (s.shareId && s.shareOwner) owners.set(s.importId, s.shareOwner);
  }
  namesByImport = names;
  ownersByImport = owners;
}

/** The user's subscriptions; the lookups follow the list answered. */
export async function loadSubscriptions(): Promise<SubscriptionDto[]> {
  const answer = await invokeCommand<SubscriptionDto[]>("calendar_subscriptions");
  const list = Array.isArray(answer) ? answer : [];
  rememberSubscriptions(list);
  return list;
}

export function subscriptionNameOfImport(importId: string | null | undefined): string | null {
  return importId ? (namesByImport.get(importId) ?? null) : null;
}

export function shareOwnerOfImport(importId: string | null | undefined): string | null {
  return importId ? (ownersByImport.get(importId) ?? null) : null;
}
