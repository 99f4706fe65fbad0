// The local agents server in the page: switching it on, the agents' keys
// and the log of what they did. The folder holds no screens yet.
export {};
