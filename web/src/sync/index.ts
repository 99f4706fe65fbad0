// Sync in the page: the sync section of the account tab, the recovery key,
// opening the account key with another computer's approval, and the pop-up
// that answers such requests.
export { SyncSection, type SyncSharingParts } from "./SyncSection";
export { RecoveryKeyDialog } from "./RecoveryKeyDialog";
export { ApprovalPrompt, ApprovalRequestBox } from "./approval";
export { printRecoveryKey } from "./printRecoveryKey";
export { formatAccountBytes, roleLabel, syncCalls } from "./calls";
