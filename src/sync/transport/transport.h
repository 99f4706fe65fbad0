// How items travel between this computer and the server: the state each
// item travels as, the push of this computer's changes, the pull of the
// others' pages, the loop that runs both, a server put back from a backup,
// images that arrive after their items, and images no note uses any more.
// This header only says what the road is for; include the header you use.
#pragma once
