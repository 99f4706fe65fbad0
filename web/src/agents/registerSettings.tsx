import { settingsTabContent } from "../settings/SettingsDialog";
import { AgentsTab } from "./AgentsTab";

settingsTabContent.agents = () => <AgentsTab />;
