// The local agents server in the page: switching it on, the agents' keys
// and the log of what they did.
export { AgentsTab } from "./AgentsTab";
