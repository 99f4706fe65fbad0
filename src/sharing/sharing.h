// Sharing: invitations to a space, approving a new device, members and
// their roles, the space keys and their rotation, organizations and shared
// calendars. Every operation that asks the server changes the local
// database only after the server accepted, and holds no lock while it
// waits.
#pragma once
