// Maintenance: the user's backups and their restore, exports (notes as
// Markdown, the user's data), diagnostics and the feedback package, error
// reports sent to the maker's server, and updates (checked, downloaded,
// verified and installed). This header only says what the area is for;
// include the header of the piece you use.
#pragma once
