import { useCallback, useEffect, useRef, useState } from "react";

/** A read shown in a tab: its answer, its failure and a way to repeat it. Older answers never replace newer ones. */
export function useRead<T>(load: () => Promise<T>, deps: unknown[]) {
  const [data, setData] = useState<T | null>(null);
  const [failed, setFailed] = useState(false);
  const turn = useRef(0);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const run = useCallback(load, deps);
  const reload = useCallback(() => {
    const mine = ++turn.current;
    setFailed(false);
    return run().then(
      (answer) => {
        if (mine === turn.current) setData(answer);
      },
      () => {
        if (mine === turn.current) setFailed(true);
      },
    );
  }, [run]);
  useEffect(() => {
    void reload();
    return () => {
      turn.current++;
    };
  }, [reload]);
  return { data, setData, failed, reload };
}
