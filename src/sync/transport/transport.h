// How items travel between this computer and the server: the push of this
// computer's changes, the pull of the others' pages, a server put back from
// a backup, and images no note uses any more. The highest road: it calls
// the ones below; the pass that runs it sits above, in sync_loop.h.
// This header only says what the road is for; include the header you use.
#pragma once
