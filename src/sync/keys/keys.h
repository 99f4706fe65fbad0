// The keys: sealing and opening items, the account's keys, the spaces' keys
// and their versions, and the recovery key that brings them to another
// computer. This header only says what the road is for; include the header
// you use.
#pragma once
