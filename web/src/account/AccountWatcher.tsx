// Draws nothing: whenever nobody is signed in it opens the required sign-in
// dialog, and it answers another computer disconnecting this one.
import { useEffect } from "react";
import { AppEvents, onAppEvent, sendAppEvent, useNativeEvent } from "../bridge/events";
import { accountCalls, endedSessionLogin, forgetEndedSession, openAccountDialog } from "../bridge/accountCalls";

export function AccountWatcher() {
  useEffect(() => {
    let mounted = true;
    const check = () => {
      accountCalls.status().then(
        (status) => {
          if (!mounted || !status || status.signedIn !== false) return;
          // An account that was signed in here is asked back; otherwise the dialog starts with a new one.
          const login = endedSessionLogin();
          if (login) openAccountDialog("login", true, login);
          else openAccountDialog("register", true);
        },
        () => {},
      );
    };
    check();
    const off = onAppEvent(AppEvents.accountChanged, check);
    return () => {
      mounted = false;
      off();
    };
  }, []);

  // The program cleared the stored session (a renewal refused, a disconnect
  // order, a sign-out): every screen showing the account reads it again, and
  // the check above opens the required dialog.
  useNativeEvent("account://changed", () => sendAppEvent(AppEvents.accountChanged));

  useNativeEvent<{ wipe?: unknown } | null>("account://disconnected", (event) => {
    if (event.payload?.wipe === true) {
      // Everything here went: the next dialog must not say that nothing was lost.
      forgetEndedSession();
      window.alert("Este computador foi desconectado da sua conta por outro computador, e tudo daqui foi apagado.");
      window.location.reload();
      return;
    }
    window.alert(
      "Este computador foi desconectado da sua conta por outro computador. O que já está aqui ficou; para continuar, entre de novo.",
    );
    sendAppEvent(AppEvents.accountChanged);
  });
  return null;
}
