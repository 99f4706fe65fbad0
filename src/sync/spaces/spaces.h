// The spaces: the links between local spaces and the server's, the overview
// the page shows, the server's list taken over on each check, joining a
// space and bringing it here, a kept copy joined again, the images that
// arrive with a space, and what the engine asks the server about sharing.
// This header only says what the road is for; include the header you use.
#pragma once
