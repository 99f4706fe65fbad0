// Sharing: invitations to a space, approving a new device, members and
// their roles, organizations and shared calendars (the space keys and their
// rotation, which the sync pass runs, live in src/sync/). Every operation that asks the server changes the local
// database only after the server accepted, and holds no lock while it
// waits.
#pragma once
