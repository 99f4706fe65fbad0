import { settingsTabContent } from "../settings/SettingsDialog";
import { ErrorReportSwitch } from "../maintenance/ErrorReportSwitch";
import { AccountTab, accountTabSlots } from "./AccountTab";

settingsTabContent.account = () => <AccountTab />;
accountTabSlots.errorReports = () => <ErrorReportSwitch />;
