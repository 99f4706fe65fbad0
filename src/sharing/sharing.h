// Sharing: invitations to a space, approving a new device, members and
// their roles, the space keys and their rotation, organizations and shared
// calendars. The area holds no code yet; its library comes with its first
// source file.
#pragma once
