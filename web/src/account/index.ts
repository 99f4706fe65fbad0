// The account in the page: signing in and out, the welcome, the account
// photo and button, and the account tab of the settings.
export { AccountDialog } from "./AccountDialog";
export { AccountWatcher } from "./AccountWatcher";
export { AccountButton } from "./AccountButton";
export { WelcomeDialog } from "./WelcomeDialog";
export { AccountTab } from "./AccountTab";
export { accountCalls, openAccountDialog } from "../bridge/accountCalls";
export { AccountAvatar, prepareAvatarImage, useAccountAvatar } from "./avatar";
