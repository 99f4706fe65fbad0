// Puts the calendar tab into the settings dialog.
import { settingsTabContent } from "../settings/SettingsDialog";
import { CalendarSettingsTab } from "./CalendarSettingsTab";

settingsTabContent.calendar = () => <CalendarSettingsTab />;
