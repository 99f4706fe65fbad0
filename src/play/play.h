// The play area: what a group arranges around its games besides notes and
// the calendar. Polls ask the members of a space one question (which day,
// or which of some written options) and every member votes until the
// deadline; whoever may manage polls closes one naming the chosen option
// and an event. The records of play sessions (held or not, who was
// absent, which day it made up) live here too. Every local change appends
// its outbox record in the same transaction, so it reaches the other
// members through the sync engine; the checks that guard local input also
// clean what arrives from other devices, strictly for the first and
// leniently for the second.
#pragma once

#include "play/poll_checks.h"
#include "play/poll_records.h"
#include "play/poll_rows.h"
#include "play/polls.h"
