// Sharing: invitations to a space, approving a new device, members and
// their roles, the space keys and their rotation, organizations and shared
// calendars. Each concern has files of its own in this folder.
#pragma once
