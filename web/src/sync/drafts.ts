// Texts typed into a screen that a lost session may redraw (the account tab
// shows the signed-out form, then the screen again after the next sign-in):
// they live in the page's memory only, never stored, until the call that
// uses them succeeds.
import { useCallback, useState } from "react";

const drafts = new Map<string, string>();

export function useDraft(key: string): [string, (value: string) => void] {
  const [value, setValue] = useState(() => drafts.get(key) ?? "");
  const set = useCallback(
    (next: string) => {
      if (next === "") drafts.delete(key);
      else drafts.set(key, next);
      setValue(next);
    },
    [key],
  );
  return [value, set];
}

/** For tests: forgets every draft. */
export function resetDrafts(): void {
  drafts.clear();
}
