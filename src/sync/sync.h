// The sync engine: each synchronised item's sealed state, the push of this
// computer's changes and the pull of the others', received states written
// into the tables, conflicts merged or kept as copies with a notice, the
// account's and the spaces' keys (with their rotation), the links between
// local spaces and the server's, and joining a space. By road:
// - transport/: what travels, the push, the pull and their loop;
// - received/: received states written into the tables, and merges;
// - keys/: sealing, the account's and the spaces' keys, recovery;
// - spaces/: links, the overview, joining, kept copies, sharing asks;
// - here: the engine's state, its commands, its notices and the account's
//   reminders document.
// This header only says what the area is for; include the header of the
// piece you use.
#pragma once
