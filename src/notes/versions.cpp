/*
 * Reads, verifies, numbers and writes the version rows of a note, and decides when a save deserves
 * one. Stored rows are not taken on faith: a broken invariant is logged in detail and answered
 * with one fixed storage error. Full snapshots go through a row check whose successes are kept in
 * a small process-wide cache shared by the single-version read and the latest-version check. The
 * list command never loads snapshots and checks just the columns it selects. Inserting a version
 * does not touch the notes row, so the caller must advance current_version in the same
 * transaction.
 */
#include "notes/versions.h"

#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_set>

#include <date/date.h>

#include "core/db_error.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "core/validators.h"
#include "notes/blocks.h"
#include "notes/note_access.h"
#include "notes/note_links.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/mod.h"
#include "store/outbox.h"
#include "store/store_failures.h"

namespace norvo::db {

namespace {

constexpr std::string_view kStorageAnswer = "Falha interna ao acessar o armazenamento local.";

// A stored row that breaks an invariant: the cause goes to the log, the user
// gets the fixed storage answer.
CommandError integrity_failure(std::string_view line) {
  write_log(LogLevel::Erro, line);
  return storage_error(std::string(kStorageAnswer));
}

// Turns the throwing parser into a yes or no, so a bad id found in a stored row is reported as an
// integrity failure and not as the caller's invalid input.
bool is_v4(std::string_view text) {
  try {
    parse_uuid_v4(text);
    return true;
  } catch (const CommandError&) {
    return false;
  }
}

// Milliseconds since the epoch of a checked record-time text.
std::int64_t record_time_ms(std::string_view t) {
  // Digits are taken from fixed offsets without any check, so the text must already have the shape
  // YYYY-MM-DDTHH:MM:SS.mmm. For example "1970-01-02T00:00:01.500Z" is 1 day and 1.5 seconds,
  // giving 86401500.
  auto num = [&](std::size_t at, std::size_t len) {
    std::int64_t n = 0;
    for (std::size_t i = at; i < at + len; ++i) n = n * 10 + (t[i] - '0');
    return n;
  };
  const date::sys_days day{date::year{static_cast<int>(num(0, 4))} / static_cast<unsigned>(num(5, 2)) /
                           static_cast<unsigned>(num(8, 2))};
  const std::int64_t days = day.time_since_epoch().count();
  return (((days * 24 + num(11, 2)) * 60 + num(14, 2)) * 60 + num(17, 2)) * 1000 + num(20, 3);
}

std::string optional_debug(const std::optional<std::int64_t>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : "None";
}

// The space is part of the lookup, so a note that exists in another space is answered as not
// found, exactly like a missing one.
void require_note_in_space(sqlite3* conn, std::string_view space_id, std::string_view note_id) {
  const bool found = with_storage_errors([&] {
    Statement st(conn, "SELECT 1 FROM notes WHERE id = ?1 AND workspace_id = ?2");
    st.bind(1, note_id).bind(2, space_id);
    return st.step();
  });
  if (!found) throw not_found_error("Nota não encontrada.");
}


LocalNoteVersionSummaryDto summary_of(const NoteVersionRow& r) {
  return {r.id,          r.note_id,     r.version_number,   r.title_snapshot, r.author_id,
          r.author_type, r.author_name, r.agent_identifier, r.change_summary, r.created_at};
}

json::Ordered nullable(const std::optional<std::string>& s) { return s ? json::Ordered(*s) : json::Ordered(); }

}  // namespace

// Columns are read by position, so this order must match kNoteVersionColumns; a change to one
// needs the same change in the other.
NoteVersionRow read_version_row(const Statement& r) {
  return NoteVersionRow{r.text(0), r.text(1),          r.int64(2), r.text(3),          r.text(4), r.text(5),
                        r.optional_text(6), r.text(7), r.text(8),  r.optional_text(9), r.text(10), r.text(11)};
}

// Both ids must match: the id of another note's version gives nothing, not that version.
std::optional<NoteVersionRow> find_version(sqlite3* conn, std::string_view note_id, std::string_view version_id) {
  return with_storage_errors([&]() -> std::optional<NoteVersionRow> {
    // Put together once, so the statement is kept with the connection.
    static const std::string kSql =
        "SELECT " + std::string(kNoteVersionColumns) + "\n         FROM note_versions\n         WHERE id = ?1 AND note_id = ?2";
    Statement st(conn, std::string_view(kSql));
    st.bind(1, version_id).bind(2, note_id);
    if (!st.step()) return std::nullopt;
    return read_version_row(st);
  });
}

void check_current_version_is_max(sqlite3* conn, std::string_view note_id, std::int64_t current_version) {
  const std::optional<std::int64_t> max = with_storage_errors([&] {
    Statement st(conn, "SELECT MAX(version_number) FROM note_versions WHERE note_id = ?1");
    st.bind(1, note_id);
    // The result of step is not needed: MAX without GROUP BY yields one row even for a note with
    // no versions, and its value is then NULL, read as an empty optional.
    st.step();
    return st.optional_int64(0);
  });
  // Fails for a note without versions, for a highest number below 1, and for a mismatch either
  // way, such as current_version 5 against a maximum of 4.
  if (!max || *max < 1 || *max != current_version) {
    throw integrity_failure("[TOP INTEGRITY ERROR] notes.current_version=" + std::to_string(current_version) +
                            " diverge de MAX(version_number)=" + optional_debug(max));
  }
}

namespace {

// Cheap column checks come first, then parsing, then hashing; the first failure throws, so a row
// with several faults logs only one.
ValidatedVersion check_version_row(const NoteVersionRow& row) {
  constexpr std::string_view kTag = "[SNAPSHOT INTEGRITY] ";
  auto fail = [&](std::string rest) { return integrity_failure(std::string(kTag) + rest); };

  if (!is_v4(row.id) || !is_v4(row.note_id)) {
    throw fail("UUID inválido em note_versions: id='" + row.id + "', note_id='" + row.note_id + "'");
  }
  if (row.author_id && !is_v4(*row.author_id)) {
    throw fail("author_id UUID inválido em note_versions: '" + *row.author_id + "'");
  }
  if (row.version_number < 1) throw fail("version_number inválido (< 1): " + std::to_string(row.version_number));
  ValidatedVersion out;
  // The author type and agent_identifier must agree: USER requires it to be absent, AGENT requires
  // it to hold more than white space, and other types are refused.
  if (row.author_type == "USER") {
    if (row.agent_identifier) {
      throw fail("agent_identifier presente para author_type USER: Some(\"" + *row.agent_identifier + "\")");
    }
    out.author_type = NoteAuthorType::User;
  } else if (row.author_type == "AGENT") {
    if (!row.agent_identifier || trim_white_space(*row.agent_identifier).empty()) {
      throw fail("agent_identifier ausente ou vazio para author_type AGENT");
    }
    out.author_type = NoteAuthorType::Agent;
  } else {
    throw fail("author_type desconhecido: '" + row.author_type + "'");
  }
  try {
    check_utc_timestamp(row.created_at);
  } catch (const CommandError&) {
    throw fail("Timestamp inválido em note_versions.created_at: '" + row.created_at + "'");
  }
  try {
    out.blocks = read_block_list_text(row.materialized_content_json);
  } catch (const json::DecodeError& e) {
    throw fail(std::string("Falha na desserialização de materialized_content_json: ") + e.what());
  }
  // The set holds views into the ids in out.blocks, so that vector must not be changed while the
  // set is in use.
  std::unordered_set<std::string_view> seen;
  for (const auto& b : out.blocks) {
    try {
      validate_block_id(b.id);
    } catch (const CommandError& e) {
      throw fail("Block ID inválido no snapshot: " + b.id + ": " + display_form(e));
    }
    if (!seen.insert(b.id).second) throw fail("Block ID duplicado no snapshot: " + b.id);
  }
  CanonicalBlocks canonical;
  try {
    canonical = canonical_blocks_json(out.blocks);
  } catch (const CommandError& e) {
    throw fail("Falha ao canonicalizar blocos: " + display_form(e));
  } catch (const std::exception& e) {
    throw fail(std::string("Falha ao canonicalizar blocos: ") + e.what());
  }
  // The hash is recomputed from the parsed blocks, not from the stored text, which shows that the
  // content is what was hashed when the version was written.
  if (canonical.sha256_hex != row.content_hash) {
    throw fail("Divergência de hash SHA-256: armazenado='" + row.content_hash + "', recalculado='" +
               canonical.sha256_hex + "'");
  }
  // The hash test alone would miss this: stored text with extra spaces or another key order can
  // parse to the same blocks and give the same hash, yet it is not the canonical text.
  if (canonical.json != row.materialized_content_json) {
    throw fail("JSON armazenado não é estritamente canônico byte a byte");
  }
  return out;
}

// Every save checks the latest version of its note, whose snapshot holds the
// whole note; the check is a function of the row alone, so rows that passed
// are remembered (exactly as read) and not parsed again.
class CheckedVersions {
 public:
  // Compares the whole row, snapshot text included, so a row with a known id but altered bytes
  // misses and is checked afresh. The shared pointer keeps a result alive even if another thread
  // evicts its entry.
  std::shared_ptr<const ValidatedVersion> find(const NoteVersionRow& row) {
    std::lock_guard lock(mu_);
    for (const auto& e : entries_) {
      if (e.first == row) return e.second;
    }
    return nullptr;
  }
  void add(const NoteVersionRow& row, std::shared_ptr<const ValidatedVersion> v) {
    std::lock_guard lock(mu_);
    // The oldest entry added goes first, and a hit does not renew an entry: with eight held, the
    // ninth row pushes out the first.
    if (entries_.size() == kEntries) entries_.pop_front();
    entries_.emplace_back(row, std::move(v));
  }

 private:
  static constexpr std::size_t kEntries = 8;
  std::mutex mu_;
  std::deque<std::pair<NoteVersionRow, std::shared_ptr<const ValidatedVersion>>> entries_;
};

// The lock is not held during the check, so two threads may verify the same row and both add it,
// which costs a slot but gives equal results. A row that fails throws before add, so failures are
// never cached and are logged again on the next read.
std::shared_ptr<const ValidatedVersion> checked_version(const NoteVersionRow& row) {
  static CheckedVersions cache;
  if (auto hit = cache.find(row)) return hit;
  auto v = std::make_shared<const ValidatedVersion>(check_version_row(row));
  cache.add(row, v);
  return v;
}

}  // namespace

// Returns a copy, so callers can move or change the blocks without touching the cached value.
ValidatedVersion read_note_version(const NoteVersionRow& row) { return *checked_version(row); }

bool seconds_elapsed_at_least(std::string_view since, std::string_view now_utc, std::int64_t seconds) {
  if (since.empty() || since.back() != 'Z' || now_utc.empty() || now_utc.back() != 'Z') {
    throw integrity_failure("[COOLDOWN ERROR] Timestamp UTC sem terminação 'Z': since='" + std::string(since) +
                            "', now='" + std::string(now_utc) + "'");
  }
  auto read = [](std::string_view name, std::string_view text) {
    try {
      // record_time_ms relies on the fixed layout that parse_utc_timestamp returns; raw text must
      // not be passed to it directly.
      return record_time_ms(parse_utc_timestamp(text));
    } catch (const CommandError& e) {
      throw integrity_failure("[COOLDOWN ERROR] Falha ao fazer parse de " + std::string(name) + "='" +
                              std::string(text) + "': " + e.message);
    }
  };
  const std::int64_t from = read("since", since);
  const std::int64_t to = read("now_utc", now_utc);
  // Part seconds are dropped: 299999 ms counts as 299 and does not meet a limit of 300. Since -500
  // ms also becomes 0, the order of the two times is tested separately below.
  const std::int64_t elapsed = (to - from) / 1000;  // toward zero
  return to >= from && elapsed >= seconds;
}

NoteVersionRow check_latest_version(sqlite3* conn, std::string_view note_id, std::int64_t current_version) {
  // Run first so that the row fetched next is known to be the newest and not merely the one the
  // note points at.
  check_current_version_is_max(conn, note_id, current_version);
  auto row = with_storage_errors([&]() -> std::optional<NoteVersionRow> {
    static const std::string kSql = "SELECT " + std::string(kNoteVersionColumns) +
                                    "\n         FROM note_versions\n         WHERE note_id = ?1 AND version_number = ?2";
    Statement st(conn, std::string_view(kSql));
    st.bind(1, note_id).bind(2, current_version);
    if (!st.step()) return std::nullopt;
    return read_version_row(st);
  });
  if (!row) {
    throw integrity_failure("[DB CORRUPTION] Versão " + std::to_string(current_version) +
                            " não encontrada para note_id='" + std::string(note_id) + "'");
  }
  // The result is dropped: the call is made for its throw on a damaged snapshot, and it leaves a
  // good row in the cache for later saves.
  checked_version(*row);
  return std::move(*row);
}

std::optional<CheckpointDecision> checkpoint_rule(const CheckpointInputs& in) {
  const NoteVersionRow& latest = *in.latest;
  // An explicit intent ignores both timers and compares the state after the save with the latest
  // version. The hash is asked for only when the titles are equal, since a changed title already
  // settles it.
  if (in.intent) {
    if (in.effective_title == latest.title_snapshot && in.effective_hash() == latest.content_hash) return std::nullopt;
    return CheckpointDecision{true, *in.intent == CheckpointIntent::ManualSave ? "Salvamento manual" : "Troca de nota"};
  }
  // Without an intent, time decides: 300 seconds since the note's last update, or 600 since the
  // latest version. A note edited 2 minutes ago whose last version is 11 minutes old is due by the
  // second timer only.
  const bool inactive = seconds_elapsed_at_least(in.stored_updated_at, in.now, kInactivitySeconds);
  const bool periodic = seconds_elapsed_at_least(latest.created_at, in.now, kPeriodicSeconds);
  if (!inactive && !periodic) return std::nullopt;
  // Here the stored state is compared, because this kind of version records the note as it was
  // before the save; new edits alone do not cause one.
  if (in.stored_title == latest.title_snapshot && in.stored_hash() == latest.content_hash) return std::nullopt;
  // When both timers have run out, inactivity gives the summary.
  return CheckpointDecision{false, inactive ? "Cooldown de inatividade" : "Checkpoint periódico"};
}

// The limit is tested before adding, as the sum would overflow; a note at the maximum can take no
// further versions.
std::int64_t next_version_number(std::int64_t current_version) {
  if (current_version == std::numeric_limits<std::int64_t>::max()) {
    throw integrity_failure("[VERSION OVERFLOW] Limite máximo de version_number atingido: " +
                            std::to_string(current_version));
  }
  return current_version + 1;
}

void insert_note_version(sqlite3* conn, std::string_view note_id, std::int64_t number, std::string_view title,
                         std::string_view content_hash, std::string_view canonical_json,
                         std::string_view user_id, std::string_view summary, std::string_view now) {
  with_storage_errors([&] {
    // The display name is copied into the version row, so a later change in users does not alter
    // history. A user without a row stops the insert.
    Statement name(conn, "SELECT display_name FROM users WHERE id = ?1");
    name.bind(1, user_id);
    if (!name.step()) throw no_row_error();
    const std::string author_name = name.text(0);
    // The fixed 'USER' and NULL agent_identifier satisfy the author rule in check_version_row. The
    // hash and JSON are stored as given: the caller must pass a matching canonical pair, or later
    // reads of this version will fail.
    Statement(conn,
              "INSERT INTO note_versions (\n"
              "                 id, note_id, version_number, title_snapshot, content_hash,\n"
              "                 materialized_content_json, author_id, author_type, author_name,\n"
              "                 agent_identifier, change_summary, created_at\n"
              "             ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'USER', ?8, NULL, ?9, ?10)")
        .bind(1, new_uuid_v4().to_string())
        .bind(2, note_id)
        .bind(3, number)
        .bind(4, title)
        .bind(5, content_hash)
        .bind(6, canonical_json)
        .bind(7, user_id)
        .bind(8, author_name)
        .bind(9, summary)
        .bind(10, now)
        .run();
  });
}

// ---- version commands ----------------------------------------------------

json::Ordered LocalNoteVersionSummaryDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["id"] = id;
  o["noteId"] = note_id;
  o["versionNumber"] = version_number;
  o["titleSnapshot"] = title_snapshot;
  // An absent author still gets its key, so readers find the same set of keys for each version.
  o["authorId"] = nullable(author_id);
  o["authorType"] = author_type;
  o["authorName"] = author_name;
  o["agentIdentifier"] = nullable(agent_identifier);
  o["changeSummary"] = change_summary;
  o["createdAt"] = created_at;
  return o;
}

json::Ordered LocalNoteVersionDto::to_json() const {
  // The blocks are added to the summary's own object, so the result is flat and not nested under a
  // summary key.
  json::Ordered o = summary.to_json();
  o["materializedContent"] = to_ordered(materialized_content);
  return o;
}

RestoreNoteVersionPayloadDto RestoreNoteVersionPayloadDto::from_json(const json::Value& value) {
  RestoreNoteVersionPayloadDto p;
  json::Fields(value, "struct RestoreNoteVersionPayloadDto")
      .required("versionId",
                [&](json::Node v) {
                  p.version_id = v.string();
                  checked_string(v, [](const std::string& s) { return parse_uuid_v4(s); });
                })
      .required("expectedContentRevision",
                [&](json::Node v) { p.expected_content_revision = deserialize_content_revision(v); })
      .read();
  return p;
}

std::vector<LocalNoteVersionSummaryDto> list_note_versions(sqlite3* conn, std::string_view space_id,
                                                           std::string_view note_id) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(note_id);
  const std::string user = current_user_id(conn);
  require_space_role(conn, user, space_id, AccessMode::Read);
  require_note_in_space(conn, space_id, note_id);
  // Neither the hash nor the snapshot is selected, which keeps long histories cheap to list. A
  // version with damaged content can therefore appear here and fail only when it is opened.
  auto rows = with_storage_errors([&] {
    Statement st(conn,
                 "SELECT id, note_id, version_number, title_snapshot, author_id, author_type, author_name,\n"
                 "                agent_identifier, change_summary, created_at\n"
                 "         FROM note_versions\n"
                 "         WHERE note_id = ?1\n"
                 "         ORDER BY version_number DESC");
    st.bind(1, note_id);
    return collect_rows(st, [](const Statement& r) {
      return LocalNoteVersionSummaryDto{r.text(0), r.text(1), r.int64(2),          r.text(3), r.optional_text(4),
                                        r.text(5), r.text(6), r.optional_text(7), r.text(8), r.text(9)};
    });
  });
  constexpr std::string_view kTag = "[DB CORRUPTION] ";
  auto fail = [&](std::string rest) { return integrity_failure(std::string(kTag) + rest); };
  // These repeat the column rules of check_version_row, which needs a full row; a change to the
  // rules belongs in both places. A note without versions skips the loop and gives an empty list.
  for (const auto& v : rows) {
    if (!is_v4(v.id) || !is_v4(v.note_id)) {
      throw fail("UUID inválido em note_versions: id='" + v.id + "', note_id='" + v.note_id + "'");
    }
    if (v.author_id && !is_v4(*v.author_id)) throw fail("author_id inválido em note_versions: '" + *v.author_id + "'");
    if (v.version_number < 1) throw fail("version_number inválido (< 1): " + std::to_string(v.version_number));
    if (v.author_type == "USER") {
      if (v.agent_identifier) throw fail("agent_identifier presente para USER: " + *v.agent_identifier);
    } else if (v.author_type == "AGENT") {
      if (!v.agent_identifier || trim_white_space(*v.agent_identifier).empty()) {
        throw fail("agent_identifier ausente ou vazio para AGENT");
      }
    } else {
      throw fail("author_type desconhecido: '" + v.author_type + "'");
    }
    try {
      check_utc_timestamp(v.created_at);
    } catch (const CommandError&) {
      throw fail("Timestamp inválido em note_versions: '" + v.created_at + "'");
    }
  }
  return rows;
}

LocalNoteVersionDto get_note_version(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                                     std::string_view version_id) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(note_id);
  parse_uuid_v4(version_id);
  const std::string user = current_user_id(conn);
  require_space_role(conn, user, space_id, AccessMode::Read);
  // Comes before the version lookup, so a version is reachable only through the space that holds
  // its note.
  require_note_in_space(conn, space_id, note_id);
  auto row = find_version(conn, note_id, version_id);
  if (!row) throw not_found_error("Versão não encontrada.");
  ValidatedVersion v = read_note_version(*row);
  // Moving the blocks is fine because v is this call's own copy, not the cached one.
  return LocalNoteVersionDto{summary_of(*row), std::move(v.blocks)};
}

}  // namespace norvo::db
