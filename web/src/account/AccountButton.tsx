// The account's photo at the foot of the rail; opens the account tab.
import { useEffect, useState } from "react";
import { AppEvents, onAppEvent, sendAppEvent } from "../bridge/events";
import { AccountAvatar, useAccountAvatar } from "./avatar";
import { accountCalls, photoKey, type AccountDto } from "../bridge/accountCalls";

export function useSignedInAccount(): AccountDto | null {
  const [account, setAccount] = useState<AccountDto | null>(null);
  useEffect(() => {
    let mounted = true;
    let round = 0;
    const load = () => {
      const mine = ++round;
      accountCalls.status().then(
        (s) => mounted && mine === round && setAccount(s?.signedIn === true && s.account ? s.account : null),
        () => mounted && mine === round && setAccount(null),
      );
    };
    load();
    const off = onAppEvent(AppEvents.accountChanged, load);
    return () => {
      mounted = false;
      off();
    };
  }, []);
  return account;
}

export function AccountButton() {
  const account = useSignedInAccount();
  const photo = useAccountAvatar(photoKey(account));
  if (!account) return null;
  return (
    <button
      type="button"
      className="rail-button account-button"
      title={`${account.displayName}: sua conta`}
      aria-label="Sua conta"
      onClick={() => sendAppEvent(AppEvents.openSettings, { tab: "account" })}
    >
      <AccountAvatar url={photo} name={account.displayName} size={28} />
    </button>
  );
}
