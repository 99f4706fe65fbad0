/*
 * Stores polls and their votes, and lets the outbox carry both. A poll keeps its options as a JSON
 * array, and a vote keeps the chosen option ids of one voter in the same form.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

// poll_id and event_id are length-checked but are not foreign keys, so a vote can be stored before
// its poll, and deleting a poll leaves its votes in place. Each voter has one row per poll, so a
// changed vote must update that row or replace it.
std::string m0022_polls() {
  // deadline_date needs no separate NULL test: date() of NULL is NULL, and NULL IS NULL holds. The
  // outbox list must keep the nine earlier types, or copying queued rows of a dropped type would
  // fail.
  return R"sql(
CREATE TABLE polls (
  id TEXT NOT NULL PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  creator_id TEXT NULL CHECK (creator_id IS NULL OR length(creator_id) BETWEEN 1 AND 64),
  creator_name TEXT NOT NULL DEFAULT '' CHECK (length(creator_name) <= 255),
  title TEXT NOT NULL CHECK (trim(title) <> '' AND length(title) <= 200),
  description TEXT NOT NULL DEFAULT '' CHECK (length(description) <= 2000),
  kind TEXT NOT NULL CHECK (kind IN ('DATES', 'TEXT')),
  multiple INTEGER NOT NULL DEFAULT 1 CHECK (multiple IN (0, 1)),
  options TEXT NOT NULL CHECK (json_valid(options) AND json_type(options) = 'array'
    AND length(options) <= 20000),
  deadline_date TEXT NULL CHECK (date(deadline_date, '+0 days') IS deadline_date),
  status TEXT NOT NULL DEFAULT 'OPEN' CHECK (status IN ('OPEN', 'CLOSED')),
  chosen_option_id TEXT NULL
    CHECK (chosen_option_id IS NULL OR length(chosen_option_id) BETWEEN 1 AND 64),
  event_id TEXT NULL CHECK (event_id IS NULL OR length(event_id) = 36),
  sync_revision INTEGER NOT NULL DEFAULT 1 CHECK (sync_revision BETWEEN 1 AND 9007199254740991),
  created_at TEXT NOT NULL CHECK (trim(created_at) <> ''),
  updated_at TEXT NOT NULL CHECK (trim(updated_at) <> '')
);
CREATE INDEX idx_polls_workspace ON polls(workspace_id, status);

CREATE TABLE poll_votes (
  id TEXT NOT NULL PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  poll_id TEXT NOT NULL CHECK (length(poll_id) = 36),
  voter_id TEXT NOT NULL CHECK (length(voter_id) BETWEEN 1 AND 64),
  voter_name TEXT NOT NULL DEFAULT '' CHECK (length(voter_name) <= 255),
  option_ids TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(option_ids)
    AND json_type(option_ids) = 'array' AND length(option_ids) <= 4000),
  sync_revision INTEGER NOT NULL DEFAULT 1 CHECK (sync_revision BETWEEN 1 AND 9007199254740991),
  updated_at TEXT NOT NULL CHECK (trim(updated_at) <> ''),
  CONSTRAINT uq_poll_votes_voter UNIQUE (poll_id, voter_id)
);
CREATE INDEX idx_poll_votes_poll ON poll_votes(poll_id);
)sql" + rebuild_sync_outbox("0022",
                            "'NOTEBOOK', 'NOTE', 'TAG', 'CALENDAR', 'EVENT', 'EVENT_OVERRIDE', "
                            "'WORKSPACE', 'ASSET', 'SESSION_RECORD', 'POLL', 'POLL_VOTE'");
}

}  // namespace norvo::db::migrations
