import { DataProvider } from "../data/DataProvider";
import type { DataAdapter } from "../model/types";
import { AppFrame } from "./AppFrame";
import { AreaErrorBoundary } from "./AreaErrorBoundary";

export function AppRoot({ adapter }: { adapter?: DataAdapter }) {
  return (
    <DataProvider adapter={adapter}>
      <AreaErrorBoundary area="o Norvo" className="h-screen w-screen">
        <AppFrame />
      </AreaErrorBoundary>
    </DataProvider>
  );
}
