// Sharing in the page: inviting people to a space, approving a new device,
// members and their roles, the space keys, organizations and calendars
// shared with other people. The folder holds no screens yet.
export {};
