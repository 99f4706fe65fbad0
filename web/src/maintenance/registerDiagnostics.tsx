import { aboutTabSlots } from "../settings/AboutTab";
import { DiagnosticsCard } from "./DiagnosticsCard";

aboutTabSlots.diagnostics = () => <DiagnosticsCard />;
