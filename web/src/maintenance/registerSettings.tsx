// Puts the data tab into the settings dialog.
import { settingsTabContent } from "../settings/SettingsDialog";
import { DataTab } from "./DataTab";

settingsTabContent.data = () => <DataTab />;
