// The sync engine: each synchronised item's sealed state, the push of this
// computer's changes and the pull of the others', received states written
// into the tables, conflicts merged or kept as copies with a notice, the
// account's and the spaces' keys (with their rotation), the links between
// local spaces and the server's, and joining a space.
//
// The roads are layers, lowest first; a road includes only the roads below
// it (tests/app/layers.cpp reads this list and holds them to it):
// 1. keys/: sealing, the account's and the spaces' keys, recovery;
// 2. received/: the state an item travels as, received states written into
//    the tables, and merges;
// 3. spaces/: links, the overview, joining, kept copies, sharing asks, the
//    images that arrive with a space;
// 4. transport/: the push and the pull, a server put back from a backup,
//    images no note uses any more.
// Here, beside the roads: the engine's state and its notices, below them
// all; the account's reminders document, on keys; and above them all the
// pass's conductor with its threads (sync_loop.h) and the commands.
// This header only says what the area is for; include the header of the
// piece you use.
#pragma once
