// The calendar area: each space's calendar and its events (all-day or timed,
// single or repeating by a checked rule), the per-occurrence overrides of a
// series, the links between notes and events, and each person's reminders.
// The native side stores a series as one row and never expands it: the page
// expands occurrences and hands back timings and occurrence keys, which this
// area checks, stores and lists. Every event record that enters or leaves
// the program (the window, imports, shared calendars, agents) has the shape
// of event_records.h and passes the checks of event_validation.h.
#pragma once

#include "calendar/event_records.h"
#include "calendar/event_validation.h"
#include "calendar/recurrence_rule.h"
#include "calendar/session_record_dto.h"
