import { useCallback, useEffect, useRef, useState } from "react";
import { errorMessageOr } from "../../bridge/errors";

/** A read shown in a tab: its answer, its failure and a way to repeat it. Older answers never replace newer ones. */
export function useRead<T>(load: () => Promise<T>, deps: unknown[]) {
  const [data, setData] = useState<T | null>(null);
  const [failed, setFailed] = useState(false);
  // What the server said, shown beside the read's own words (a refusal names its reason).
  const [reason, setReason] = useState("");
  const turn = useRef(0);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const run = useCallback(load, deps);
  const reload = useCallback(() => {
    const mine = ++turn.current;
    setFailed(false);
    setReason("");
    return run().then(
      (answer) => {
        if (mine === turn.current) setData(answer);
      },
      (failure: unknown) => {
        if (mine !== turn.current) return;
        setFailed(true);
        setReason(errorMessageOr(failure, ""));
      },
    );
  }, [run]);
  useEffect(() => {
    void reload();
    return () => {
      turn.current++;
    };
  }, [reload]);
  return { data, setData, failed, reason, reload };
}
