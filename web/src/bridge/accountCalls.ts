// The account's calls to the native side, kept below every area that makes
// them (account, maintenance, sync, sharing) so none reaches up for them.
// They go through the shell's own invoke so a failure arrives as the native
// error record; a call that may change who is signed in tells the page only
// after it succeeded.
import { AppEvents, sendAppEvent } from "./events";
import { invoke } from "./shell";
import { StorageKeys, readStored, writeStored } from "../lib/storage";

export interface AccountDto {
  id: string;
  username: string;
  email: string;
  emailVerified: boolean;
  phone?: string | null;
  displayName: string;
  hasPassword: boolean;
  hasGoogle: boolean;
  createdAt?: string;
  team?: boolean;
  avatarUpdatedAt: string | null;
}

export interface AccountStatusDto {
  signedIn: boolean;
  account: AccountDto | null;
  offline: boolean;
}

export interface RegisterInputDto {
  displayName: string;
  username: string;
  email: string;
  phone: string;
  password: string;
}

export interface ResetInputDto {
  email: string;
  code: string;
  password: string;
}

export interface DeviceDto {
  deviceId: string;
  deviceName: string;
  lastUsedAt: string;
  current: boolean;
}

export interface DeletionCheckDto {
  needsPassword: boolean;
  blockedWorkspaces: string[];
}

async function announcing<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const answer = await invoke<T>(name, args);
  sendAppEvent(AppEvents.accountChanged);
  return answer;
}

export const accountCalls = {
  async status(): Promise<AccountStatusDto> {
    const answer = await invoke<AccountStatusDto>("account_status");
    if (answer?.signedIn === true) {
      sessionLossTold = false;
      if (answer.account?.username) writeStored(StorageKeys.lastLogin, answer.account.username);
    }
    return answer;
  },
  register: (input: RegisterInputDto) => announcing("account_register", { input }),
  login: (login: string, password: string) => announcing("account_login", { login, password }),
  loginGoogle: () => announcing("account_login_google"),
  cancelGoogle: () => invoke("google_calendar_cancel"),
  googleAvailable: () => invoke<boolean>("google_calendar_available"),
  async profileName(): Promise<string> {
    // Before the welcome the local profile carries a stand-in name, not the user's.
    const profile = await invoke<{ displayName?: unknown; welcomed?: unknown } | null>("profile_get");
    if (profile?.welcomed !== true) return "";
    return typeof profile.displayName === "string" ? profile.displayName.trim() : "";
  },
  async logout() {
    await invoke("account_logout");
    // Leaving on purpose is no lost session: the next dialog does not ask for this account back.
    writeStored(StorageKeys.lastLogin, null);
    sendAppEvent(AppEvents.accountChanged);
  },
  forgotPassword: (email: string) => invoke("account_forgot_password", { email }),
  resetPassword: (input: ResetInputDto) => announcing("account_reset_password", { input }),
  verifyEmail: (code: string) => announcing("account_verify_email", { code }),
  resendVerification: () => invoke("account_resend_verification"),
  avatar: () => invoke<unknown>("account_avatar"),
  setAvatar: (image: string) => announcing("account_set_avatar", { image }),
  deleteAvatar: () => announcing("account_delete_avatar"),
  devices: () => invoke<DeviceDto[]>("account_devices"),
  disconnectDevice: (deviceId: string, wipe: boolean) => invoke("account_disconnect_device", { deviceId, wipe }),
  deletionCheck: () => invoke<DeletionCheckDto>("account_deletion_check"),
  async deleteAccount(confirm: string, password: string | null, wipe: boolean) {
    const answer = await invoke("sync_delete_account", { confirm, password, wipe });
    writeStored(StorageKeys.lastLogin, null);
    return answer;
  },
};

/**
 * The login of the account last signed in here while nobody is now, unless
 * it signed out or was deleted: its session ended without being asked to.
 */
export function forgetEndedSession(): void {
  writeStored(StorageKeys.lastLogin, null);
}

export function endedSessionLogin(): string | null {
  const login = readStored(StorageKeys.lastLogin);
  return login && login.trim() !== "" ? login : null;
}

export function openAccountDialog(mode: AccountMode = "login", required = false, login?: string): void {
  sendAppEvent(AppEvents.openAccount, login === undefined ? { mode, required } : { mode, required, login, sessionEnded: true });
}

export type AccountMode = "login" | "register" | "forgot" | "reset" | "google";

/** The photo key: changes whenever the account or its photo does. */
export function photoKey(account: AccountDto | null | undefined): string | null {
  if (!account) return null;
  return `${account.id}:${account.avatarUpdatedAt ?? ""}`;
}

/** Six digits, whatever else was typed between them. */
export function hasSixDigits(text: string): boolean {
  return (text.match(/[0-9]/g) ?? []).length === 6;
}

/** The answer of a call that needs a session and found none. */
export function isSessionLost(error: unknown): boolean {
  const e = error as { code?: unknown; message?: unknown } | null;
  if (e?.code === "NO_ACTIVE_SESSION") return true;
  // Refused before any request: the program holds no session any more.
  return e?.code === "VALIDATION_ERROR" && e.message === NOT_SIGNED_IN;
}

export const NOT_SIGNED_IN = "Entre na sua conta primeiro.";

// A signed-in screen whose call found the session gone sends the page back
// to the required dialog; what was typed stays where it is. The page hears
// of a loss once, until it sees a signed-in account again: the screens that
// read again on that news find the session gone too, and telling the page
// each time started their reads over and over without a pause, for as long
// as the program kept a session it could not renew.
let sessionLossTold = false;
export function noticeSessionLost(error: unknown): void {
  if (!isSessionLost(error) || sessionLossTold) return;
  sessionLossTold = true;
  sendAppEvent(AppEvents.accountChanged);
}

/** The maker's site, a setting of the build. */
export const SITE_URL: string =
  (import.meta as unknown as { env?: Record<string, string | undefined> }).env?.VITE_NORVO_SITE_URL ?? "https://norvo.app";

export function openSiteLink(page: "termos" | "privacidade"): void {
  invoke("open_notice_link", { url: `${SITE_URL.replace(/\/$/, "")}/${page}` }).catch(() => {});
}
