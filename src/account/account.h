// The account client: the transport to the maker's server, the session and
// its tokens, the cached account record and picture, sign-in and sign-out,
// e-mail and password codes, this computer's devices, account deletion,
// feedback, notices and moderation, and a disconnect order waiting to be
// carried out. It knows no sync: what it needs of the sync engine is a small
// interface the engine fills. This header only says what the area is for;
// include the header of the piece you use.
#pragma once
