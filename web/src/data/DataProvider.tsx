import { createContext, useContext, useMemo, type ReactNode } from "react";
import { isShellPresent } from "../bridge/shell";
import { createRestDataAdapter } from "./restAdapter";
import { NoteSaveQueue } from "./saveQueue";
import { createShellDataAdapter } from "./shellAdapter";
import type { DataAdapter } from "../model/types";

export function createDataAdapter(): DataAdapter {
  return isShellPresent() ? createShellDataAdapter() : createRestDataAdapter();
}

interface DataContextValue {
  adapter: DataAdapter;
  queue: NoteSaveQueue;
}

const DataContext = createContext<DataContextValue | null>(null);

export function DataProvider({ adapter, children }: { adapter?: DataAdapter; children: ReactNode }) {
  const value = useMemo(() => {
    const chosen = adapter ?? createDataAdapter();
    return { adapter: chosen, queue: new NoteSaveQueue() };
  }, [adapter]);
  return <DataContext.Provider value={value}>{children}</DataContext.Provider>;
}

export function useDataAdapter(): DataAdapter {
  const value = useContext(DataContext);
  if (!value) throw new Error("useDataAdapter deve ser utilizado dentro de um <DataProvider>");
  return value.adapter;
}

export function useNoteSaveQueue(): NoteSaveQueue {
  const value = useContext(DataContext);
  if (!value) throw new Error("useNoteSaveQueue deve ser utilizado dentro de um <DataProvider>");
  return value.queue;
}
