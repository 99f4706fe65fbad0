// The sync engine: each synchronised item's sealed state, the push of this
// computer's changes and the pull of the others', received states written
// into the tables, conflicts merged or kept as copies with a notice, the
// account's and the spaces' keys (with their rotation), the links between
// local spaces and the server's, and joining a space. This header only says
// what the area is for; include the header of the piece you use.
#pragma once
