import { settingsTabContent } from "../settings/SettingsDialog";
import { AccountTab } from "./AccountTab";

settingsTabContent.account = () => <AccountTab />;
