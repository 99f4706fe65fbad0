/*
 * Builds the SQL for calendars, events with per-occurrence overrides, links from notes to events
 * and a holiday catalogue by year, then rebuilds the outbox so that it accepts the calendar kinds.
 * Deletes cascade from calendar to event to override, and remove note links too. A calendar has a
 * workspace only when its scope is WORKSPACE, and a trigger freezes both columns after insert; the
 * checks comparing workspaces across tables count on that. The rebuild lists the three earlier
 * outbox kinds again, because rows already queued may carry them.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

// Time texts are checked by letting SQLite normalise them ("+0 days" forces
// the round trip through a Julian day, which moves 2026-02-30 to March) and
// requiring the result to equal the stored text.
std::string m0003_local_calendar() {
  // An all-day event fills only the two dates, a timed one only the four local and UTC fields;
  // unused ones pass the format checks because NULL IS NULL is true. An override's original_start
  // is '2026-03-05' for an all-day event and '2026-03-05T09:00:00' for a timed one, told apart by
  // length 10. A MODIFIED override needs full times even if only its title differs. Calendars
  // without a workspace count as equal under IS NOT, so events can move between them, but the
  // equals sign in the note relation trigger never matches NULL, so their events can't be linked
  // to notes.
  return R"sql(
CREATE TABLE calendars (
  id TEXT NOT NULL PRIMARY KEY,
  scope TEXT NOT NULL CHECK (scope IN ('PERSONAL', 'SHARED', 'WORKSPACE')),
  workspace_id TEXT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  owner_id TEXT NOT NULL REFERENCES users(id) ON DELETE RESTRICT,
  name TEXT NOT NULL CHECK (trim(name) <> '' AND length(name) <= 255),
  color TEXT NULL CHECK (color IS NULL OR color GLOB '#[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]'),
  timezone_id TEXT NOT NULL CHECK (length(timezone_id) BETWEEN 1 AND 64
    AND timezone_id NOT GLOB '*[^A-Za-z0-9/_+-]*'),
  default_holiday_policy TEXT NOT NULL DEFAULT 'IGNORE' CHECK (default_holiday_policy IN
    ('IGNORE', 'NON_WORKING', 'MOVE_BEFORE', 'MOVE_AFTER', 'CANCEL_OCCURRENCE', 'ASK')),
  is_trashed INTEGER NOT NULL DEFAULT 0 CHECK (is_trashed IN (0, 1)),
  trashed_at TEXT NULL,
  sync_revision INTEGER NOT NULL DEFAULT 1 CHECK (sync_revision BETWEEN 1 AND 9007199254740991),
  created_at TEXT NOT NULL CHECK (trim(created_at) <> ''),
  updated_at TEXT NOT NULL CHECK (trim(updated_at) <> ''),
  CONSTRAINT chk_calendars_scope CHECK (
    (scope = 'WORKSPACE' AND workspace_id IS NOT NULL) OR
    (scope IN ('PERSONAL', 'SHARED') AND workspace_id IS NULL)),
  CONSTRAINT chk_calendars_trash_state CHECK (
    (is_trashed = 0 AND trashed_at IS NULL) OR (is_trashed = 1 AND trashed_at IS NOT NULL))
);
CREATE INDEX idx_calendars_workspace ON calendars(workspace_id) WHERE workspace_id IS NOT NULL;
CREATE INDEX idx_calendars_owner ON calendars(owner_id);

CREATE TABLE events (
  id TEXT NOT NULL PRIMARY KEY,
  calendar_id TEXT NOT NULL REFERENCES calendars(id) ON DELETE CASCADE,
  creator_id TEXT NOT NULL REFERENCES users(id) ON DELETE RESTRICT,
  title TEXT NOT NULL CHECK (trim(title) <> '' AND length(title) <= 255),
  description TEXT NOT NULL DEFAULT '' CHECK (length(description) <= 20000),
  location TEXT NOT NULL DEFAULT '' CHECK (length(location) <= 500),
  is_all_day INTEGER NOT NULL DEFAULT 0 CHECK (is_all_day IN (0, 1)),
  timezone_id TEXT NOT NULL CHECK (length(timezone_id) BETWEEN 1 AND 64
    AND timezone_id NOT GLOB '*[^A-Za-z0-9/_+-]*'),
  start_local TEXT NULL CHECK (strftime('%Y-%m-%dT%H:%M:%S', start_local, '+0 seconds') IS start_local),
  end_local TEXT NULL CHECK (strftime('%Y-%m-%dT%H:%M:%S', end_local, '+0 seconds') IS end_local),
  start_utc TEXT NULL CHECK (strftime('%Y-%m-%dT%H:%M:%SZ', start_utc, '+0 seconds') IS start_utc),
  end_utc TEXT NULL CHECK (strftime('%Y-%m-%dT%H:%M:%SZ', end_utc, '+0 seconds') IS end_utc),
  start_date TEXT NULL CHECK (date(start_date, '+0 days') IS start_date),
  end_date TEXT NULL CHECK (date(end_date, '+0 days') IS end_date),
  rrule TEXT NULL CHECK (rrule IS NULL OR (length(rrule) BETWEEN 6 AND 1000
    AND instr(upper(rrule), 'FREQ=') > 0 AND rrule NOT GLOB '*[^A-Za-z0-9=;,:+-]*')),
  holiday_policy TEXT NULL CHECK (holiday_policy IS NULL OR holiday_policy IN
    ('IGNORE', 'NON_WORKING', 'MOVE_BEFORE', 'MOVE_AFTER', 'CANCEL_OCCURRENCE', 'ASK')),
  availability TEXT NOT NULL DEFAULT 'BUSY' CHECK (availability IN ('BUSY', 'FREE', 'TENTATIVE')),
  status TEXT NOT NULL DEFAULT 'CONFIRMED' CHECK (status IN ('CONFIRMED', 'TENTATIVE', 'CANCELLED')),
  split_from_event_id TEXT NULL REFERENCES events(id) ON DELETE SET NULL,
  is_trashed INTEGER NOT NULL DEFAULT 0 CHECK (is_trashed IN (0, 1)),
  trashed_at TEXT NULL,
  sync_revision INTEGER NOT NULL DEFAULT 1 CHECK (sync_revision BETWEEN 1 AND 9007199254740991),
  created_at TEXT NOT NULL CHECK (trim(created_at) <> ''),
  updated_at TEXT NOT NULL CHECK (trim(updated_at) <> ''),
  CONSTRAINT chk_events_time_shape CHECK (
    (is_all_day = 1 AND start_date IS NOT NULL AND end_date IS NOT NULL
      AND end_date >= start_date
      AND start_local IS NULL AND end_local IS NULL AND start_utc IS NULL AND end_utc IS NULL) OR
    (is_all_day = 0 AND start_local IS NOT NULL AND end_local IS NOT NULL
      AND start_utc IS NOT NULL AND end_utc IS NOT NULL
      AND end_local >= start_local AND end_utc >= start_utc
      AND start_date IS NULL AND end_date IS NULL)),
  CONSTRAINT chk_events_split_not_self CHECK (
    split_from_event_id IS NULL OR split_from_event_id <> id),
  CONSTRAINT chk_events_trash_state CHECK (
    (is_trashed = 0 AND trashed_at IS NULL) OR (is_trashed = 1 AND trashed_at IS NOT NULL))
);
CREATE INDEX idx_events_calendar_timed ON events(calendar_id, is_trashed, start_utc);
CREATE INDEX idx_events_calendar_all_day ON events(calendar_id, is_trashed, start_date);
CREATE INDEX idx_events_split_from ON events(split_from_event_id)
  WHERE split_from_event_id IS NOT NULL;

CREATE TRIGGER trg_immut_calendar_scope
BEFORE UPDATE OF scope, workspace_id ON calendars
WHEN NEW.scope IS NOT OLD.scope OR NEW.workspace_id IS NOT OLD.workspace_id
BEGIN
  SELECT RAISE(ABORT, 'Imutabilidade de Workspace: O calendário não pode mudar de escopo nem de workspace.');
END;

CREATE TRIGGER trg_chk_event_calendar_ws_update
BEFORE UPDATE OF calendar_id ON events
WHEN NEW.calendar_id IS NOT OLD.calendar_id
  AND (SELECT workspace_id FROM calendars WHERE id = OLD.calendar_id)
    IS NOT (SELECT workspace_id FROM calendars WHERE id = NEW.calendar_id)
BEGIN
  SELECT RAISE(ABORT, 'Incoerência de Workspace: O evento não pode ir para um calendário de outro workspace.');
END;

CREATE TRIGGER trg_chk_event_split_insert
BEFORE INSERT ON events
WHEN NEW.split_from_event_id IS NOT NULL
  AND (SELECT calendar_id FROM events WHERE id = NEW.split_from_event_id) IS NOT NEW.calendar_id
BEGIN
  SELECT RAISE(ABORT, 'Incoerência de Calendário: A série de origem pertence a outro calendário.');
END;

CREATE TABLE event_overrides (
  id TEXT NOT NULL PRIMARY KEY,
  event_id TEXT NOT NULL REFERENCES events(id) ON DELETE CASCADE,
  original_start TEXT NOT NULL CHECK (
    date(original_start, '+0 days') IS original_start OR
    strftime('%Y-%m-%dT%H:%M:%S', original_start, '+0 seconds') IS original_start),
  override_type TEXT NOT NULL CHECK (override_type IN ('CANCELLED', 'MODIFIED')),
  source TEXT NOT NULL DEFAULT 'USER' CHECK (source IN ('USER', 'HOLIDAY_POLICY')),
  start_local TEXT NULL CHECK (strftime('%Y-%m-%dT%H:%M:%S', start_local, '+0 seconds') IS start_local),
  end_local TEXT NULL CHECK (strftime('%Y-%m-%dT%H:%M:%S', end_local, '+0 seconds') IS end_local),
  start_utc TEXT NULL CHECK (strftime('%Y-%m-%dT%H:%M:%SZ', start_utc, '+0 seconds') IS start_utc),
  end_utc TEXT NULL CHECK (strftime('%Y-%m-%dT%H:%M:%SZ', end_utc, '+0 seconds') IS end_utc),
  start_date TEXT NULL CHECK (date(start_date, '+0 days') IS start_date),
  end_date TEXT NULL CHECK (date(end_date, '+0 days') IS end_date),
  title TEXT NULL CHECK (title IS NULL OR (trim(title) <> '' AND length(title) <= 255)),
  description TEXT NULL CHECK (description IS NULL OR length(description) <= 20000),
  location TEXT NULL CHECK (location IS NULL OR length(location) <= 500),
  sync_revision INTEGER NOT NULL DEFAULT 1 CHECK (sync_revision BETWEEN 1 AND 9007199254740991),
  created_at TEXT NOT NULL CHECK (trim(created_at) <> ''),
  updated_at TEXT NOT NULL CHECK (trim(updated_at) <> ''),
  CONSTRAINT uq_event_overrides_occurrence UNIQUE (event_id, original_start),
  CONSTRAINT chk_event_overrides_shape CHECK (
    (override_type = 'CANCELLED'
      AND start_local IS NULL AND end_local IS NULL AND start_utc IS NULL AND end_utc IS NULL
      AND start_date IS NULL AND end_date IS NULL
      AND title IS NULL AND description IS NULL AND location IS NULL) OR
    (override_type = 'MODIFIED' AND (
      (start_date IS NOT NULL AND end_date IS NOT NULL AND end_date >= start_date
        AND start_local IS NULL AND end_local IS NULL AND start_utc IS NULL AND end_utc IS NULL) OR
      (start_local IS NOT NULL AND end_local IS NOT NULL
        AND start_utc IS NOT NULL AND end_utc IS NOT NULL
        AND end_local >= start_local AND end_utc >= start_utc
        AND start_date IS NULL AND end_date IS NULL))))
);
CREATE INDEX idx_event_overrides_event ON event_overrides(event_id);

CREATE TRIGGER trg_chk_event_override_shape_insert
BEFORE INSERT ON event_overrides
WHEN CASE (SELECT is_all_day FROM events WHERE id = NEW.event_id)
       WHEN 1 THEN length(NEW.original_start) <> 10
       ELSE length(NEW.original_start) = 10 END
BEGIN
  SELECT RAISE(ABORT, 'Incoerência de Série: A ocorrência original não corresponde ao tipo do evento.');
END;

CREATE TRIGGER trg_immut_event_override_event_id
BEFORE UPDATE OF event_id, original_start ON event_overrides
WHEN NEW.event_id IS NOT OLD.event_id OR NEW.original_start IS NOT OLD.original_start
BEGIN
  SELECT RAISE(ABORT, 'Imutabilidade: A exceção de série não pode mudar de evento nem de ocorrência.');
END;

CREATE TABLE note_event_relations (
  note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  event_id TEXT NOT NULL REFERENCES events(id) ON DELETE CASCADE,
  relation_type TEXT NOT NULL CHECK (relation_type IN
    ('PREPARATION', 'SUMMARY', 'LOGISTICS', 'REFERENCE')),
  created_at TEXT NOT NULL CHECK (trim(created_at) <> ''),
  PRIMARY KEY (note_id, event_id, relation_type)
);
CREATE INDEX idx_note_event_relations_event ON note_event_relations(event_id);

CREATE TRIGGER trg_chk_note_event_relations_ws_insert
BEFORE INSERT ON note_event_relations
WHEN NOT EXISTS (
  SELECT 1 FROM notes n, events e JOIN calendars c ON c.id = e.calendar_id
  WHERE n.id = NEW.note_id AND e.id = NEW.event_id AND n.workspace_id = c.workspace_id)
BEGIN
  SELECT RAISE(ABORT, 'Incoerência de Workspace: A nota e o evento pertencem a workspaces distintos.');
END;

CREATE TRIGGER trg_immut_note_event_relations_update
BEFORE UPDATE ON note_event_relations
BEGIN
  SELECT RAISE(ABORT, 'Imutabilidade: Relações note_event_relations são imutáveis; utilize DELETE e INSERT.');
END;

CREATE TABLE holiday_catalog_years (
  year INTEGER PRIMARY KEY CHECK (year BETWEEN 1900 AND 2200),
  catalog_version TEXT NOT NULL CHECK (trim(catalog_version) <> '' AND length(catalog_version) <= 64),
  content_sha256 TEXT NOT NULL CHECK (length(content_sha256) = 64
    AND content_sha256 NOT GLOB '*[^0-9a-f]*'),
  fetched_at TEXT NOT NULL CHECK (trim(fetched_at) <> '')
);

CREATE TABLE holidays (
  year INTEGER NOT NULL REFERENCES holiday_catalog_years(year) ON DELETE CASCADE,
  rule_id TEXT NOT NULL CHECK (length(rule_id) BETWEEN 1 AND 64
    AND rule_id NOT GLOB '*[^A-Za-z0-9_.-]*'),
  holiday_date TEXT NOT NULL CHECK (date(holiday_date, '+0 days') IS holiday_date),
  region TEXT NOT NULL CHECK (region = 'BR' OR region GLOB 'BR-[A-Z][A-Z]'),
  kind TEXT NOT NULL CHECK (kind IN ('HOLIDAY', 'OPTIONAL')),
  name TEXT NOT NULL CHECK (trim(name) <> '' AND length(name) <= 255),
  legal_source TEXT NOT NULL DEFAULT '' CHECK (length(legal_source) <= 500),
  PRIMARY KEY (year, rule_id, holiday_date),
  CONSTRAINT chk_holidays_date_in_year CHECK (CAST(substr(holiday_date, 1, 4) AS INTEGER) = year)
);
CREATE INDEX idx_holidays_date ON holidays(holiday_date, region);
)sql" + rebuild_sync_outbox("0003",
                            "'NOTEBOOK', 'NOTE', 'TAG', 'CALENDAR', 'EVENT', 'EVENT_OVERRIDE'");
}

}  // namespace norvo::db::migrations
