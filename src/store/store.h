// The local store: the one connection and its lock, the migrations, row
// readers, access rules, the outbox of changes for sync, the first-start
// bootstrap, spaces, the profile and preferences, the link of the local user
// to an account, and the database's own backups. Every area that keeps data
// goes through it. This header only says what the area is for; include the
// header of the piece you use.
#pragma once
