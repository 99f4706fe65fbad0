/*
 * Stores a batch of calendar items as events of one calendar, lists the imports a calendar has
 * had, and undoes one of them. import_calendar_events takes the payload read from JSON and leads
 * each item through the identifier check, the search for an event already there, field validation,
 * insertion, linking and its overrides. The event_imports row and the external_uid and import_id
 * columns of events tie the parts together: importing fills them, the presence check and the
 * listing read them, and removal clears them. Both changes do all their database writes in one
 * transaction, after authorize_event_change has passed.
 */
#include "imports/calendar_imports.h"

#include "calendar/calendars.h"
#include "calendar/event_overrides.h"
#include "calendar/event_rows.h"
#include "calendar/event_validation.h"
#include "core/db_error.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "store/backup.h"
#include "store/block_sql.h"
#include "store/mod.h"
#include "store/outbox.h"

namespace norvo::imports {

using db::Statement;

ImportItemDto read_import_item(json::Node n) {
  ImportItemDto item;
  // The identifier's length and characters are not looked at here. The import checks them item by
  // item, so a bad identifier costs its own item and not the whole payload.
  json::Fields(n, "struct ImportItemDto")
      .required("externalUid", item.external_uid)
      .required("fields", [&](json::Node v) { item.fields = calendar::read_event_fields(v); })
      .optional("overrides",
                [&](json::Node v) {
                  item.overrides = v.list<calendar::SetEventOverridePayloadDto>(
                      [](json::Node o) { return calendar::read_set_event_override_payload(o); });
                })
      .read();
  return item;
}

ImportItemDto ImportItemDto::from_json(const json::Value& value) { return read_import_item(value); }

ImportEventsPayloadDto ImportEventsPayloadDto::from_json(const json::Value& value) {
  ImportEventsPayloadDto p;
  json::Fields(value, "struct ImportEventsPayloadDto")
      .required("sourceName", p.source_name)
      .required("items", [&](json::Node v) { p.items = v.list<ImportItemDto>(read_import_item); })
      .read();
  return p;
}

json::Ordered ImportRejectedDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["title"] = title;
  o["reason"] = reason;
  return o;
}

json::Ordered rejected_json(const std::vector<ImportRejectedDto>& rejected) {
  json::Ordered list = json::Ordered::array();
  for (const ImportRejectedDto& r : rejected) list.push_back(r.to_json());
  return list;
}

void push_import_rejection(std::string_view title, std::string_view reason, std::vector<ImportRejectedDto>& list) {
  list.push_back({std::string(title), std::string(reason)});
}

json::Ordered ImportEventsResultDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  // The key is written as null, not left out, when no event was created.
  o["importId"] = import_id ? json::Ordered(*import_id) : json::Ordered(nullptr);
  o["imported"] = imported;
  o["alreadyPresent"] = already_present;
  o["overrides"] = overrides;
  o["rejected"] = rejected_json(rejected);
  return o;
}

json::Ordered EventImportDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["id"] = id;
  o["sourceName"] = source_name;
  o["importedCount"] = imported_count;
  o["activeCount"] = active_count;
  o["createdAt"] = created_at;
  return o;
}

namespace {

// SQLite's text functions stop at U+0000: such a text would be stored whole
// but compared and shown cut short. The other controls but tab are refused
// with it: they come from no calendar program and would garble the lists
// that show these texts.
bool has_control(std::string_view text) noexcept {
  for (const char c : text) {
    // Without the cast, where char is signed, the bytes of "ã" (0xC3 0xA3) would be negative, fall
    // below 0x20 and be taken for controls.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && u != '\t') return true;
  }
  return false;
}

}  // namespace

// The checks run on the trimmed text, and that same text is returned, so what is measured is what
// gets stored and compared. An identifier holding a control character is refused too. The limit
// goes by scalar_count, not by the size in bytes.
std::optional<std::string> checked_external_uid(std::string_view given) {
  const std::string_view uid = trim_white_space(given);
  if (uid.empty() || has_control(uid) || scalar_count(uid) > kMaxExternalUidChars) return std::nullopt;
  return std::string(uid);
}

// Cuts the identifier at fixed places: bytes 0 to 35 are the id, byte 36 is "@", bytes 37 to 52
// are the 16 of the domain, and whatever follows must be empty or begin with "#". So
// "<id>@norvo.quorvelden#x" gives the id, while "<id>@norvo.quorveldenx" gives nothing. The size
// test (at least 53 bytes) has to stay first, because the indexing and the cuts rely on it.
std::optional<std::string> own_event_id_of_uid(std::string_view uid) {
  constexpr std::size_t kUuidChars = 36;
  if (uid.size() < kUuidChars + 1 + kOwnUidDomain.size() || uid[kUuidChars] != '@') return std::nullopt;
  const std::string_view domain = uid.substr(kUuidChars + 1, kOwnUidDomain.size());
  const std::string_view rest = uid.substr(kUuidChars + 1 + kOwnUidDomain.size());
  if (domain != kOwnUidDomain || !(rest.empty() || rest.front() == '#')) return std::nullopt;
  if (!parse_uuid_text(uid.substr(0, kUuidChars))) return std::nullopt;
  return std::string(uid.substr(0, kUuidChars));
}

namespace {

// Whether the calendar holds the item already: imported before under this
// identifier, or one of its own events our export named so. Trashed events
// count: bringing them back is the trash's work.
class PresentUids {
 public:
  // Both statements are prepared once and run again for each identifier, which matters for a batch
  // of up to 20000 items.
  PresentUids(sqlite3* conn, std::string_view calendar_id)
      : calendar_id_(calendar_id),
        imported_(conn, "SELECT 1 FROM events WHERE calendar_id = ?1 AND external_uid = ?2"),
        own_(conn, "SELECT 1 FROM events WHERE calendar_id = ?1 AND id = ?2") {}

  // Looks for the stored link first, and only when that misses for an event of this calendar whose
  // own id the identifier carries.
  bool has(std::string_view uid) {
    if (step(imported_, uid)) return true;
    const std::optional<std::string> own = own_event_id_of_uid(uid);
    return own && step(own_, *own);
  }

 private:
  bool step(Statement& st, std::string_view value) {
    st.bind(1, calendar_id_).bind(2, value);
    const bool found = st.step();
    // Reset before returning: SQLite refuses new bindings on a statement that has been stepped and
    // not reset, so the next identifier would fail.
    st.reset();
    return found;
  }

  std::string calendar_id_;
  Statement imported_;
  Statement own_;
};

}  // namespace

// Written before any event so that the events have an import id to be linked to; the caller sets
// the real count, or deletes the row, once the batch is done.
std::string insert_import_row(sqlite3* conn, std::string_view calendar_id, std::string_view source_name,
                              std::string_view now) {
  const std::string id = new_uuid_v4().to_string();
  Statement(conn,
            "INSERT INTO event_imports (id, calendar_id, source_name, imported_count, created_at) "
            "VALUES (?1, ?2, ?3, 0, ?4)")
      .bind(1, id)
      .bind(2, calendar_id)
      .bind(3, source_name)
      .bind(4, now)
      .run();
  return id;
}

std::int64_t apply_item_overrides(sqlite3* conn, const db::SpaceWriteContext& ctx, std::string_view space_id,
                                  const calendar::EventDto& event,
                                  const std::vector<calendar::SetEventOverridePayloadDto>& overrides,
                                  std::string_view title, std::vector<ImportRejectedDto>& rejected) {
  std::int64_t stored = 0;
  for (const calendar::SetEventOverridePayloadDto& o : overrides) {
    // A refusal may come after the override row was written (its outbox
    // record refused): the savepoint takes the row back with it, so no
    // override stays without its record. Any other failure ends the whole
    // change, whose transaction rolls back the savepoint too.
    db::exec(conn, "SAVEPOINT import_override");
    try {
      calendar::set_event_override(conn, ctx, space_id, event, o);
    } catch (const CommandError& e) {
      if (e.code != CommandErrorCode::ValidationError) throw;
      // ROLLBACK TO undoes the writes but leaves the savepoint open; the RELEASE closes it, or
      // each refusal would leave one more level nested under the next override.
      db::exec(conn, "ROLLBACK TO import_override; RELEASE import_override");
      push_import_rejection(title, "Ocorrência " + o.original_start + ": " + e.message, rejected);
      continue;
    }
    db::exec(conn, "RELEASE import_override");
    ++stored;
  }
  return stored;
}

// The caller passes the revision it has just read for this event: the UPDATE does not compare it
// with the row, and the outbox record is given it as the one before the change.
void trash_imported_event(sqlite3* conn, const db::SpaceWriteContext& ctx, std::string_view space_id,
                          std::string_view event_id, std::int64_t sync_revision) {
  const std::int64_t next = db::next_sync_revision(sync_revision);
  Statement(conn,
            "UPDATE events SET is_trashed = 1, trashed_at = ?1, sync_revision = ?2, updated_at = ?1 WHERE id = ?3")
      .bind(1, ctx.now)
      .bind(2, next)
      .bind(3, event_id)
      .run();
  // Loaded after the UPDATE, so that the recorded state is the trashed event with its new
  // revision.
  const calendar::EventDto loaded = calendar::load_event(conn, space_id, event_id);
  db::record_outbox_change(conn, ctx, space_id, db::SyncEntityType::Event, event_id, db::OutboxOperation::Update,
                           sync_revision, next, calendar::event_sync_state(loaded));
}

ImportEventsResultDto import_calendar_events(sqlite3* conn, const std::filesystem::path& backups_dir,
                                             std::string_view space_id, std::string_view calendar_id,
                                             const ImportEventsPayloadDto& payload, const Clock& clock) {
  // The ids, the source name and the item count are checked before the backup, so a malformed
  // request costs no copy of the database.
  parse_uuid_v4(space_id);
  parse_uuid_v4(calendar_id);
  const std::string source(trim_white_space(payload.source_name));
  if (source.empty() || has_control(source) || scalar_count(source) > kMaxSourceNameChars)
    throw validation_error("Nome do calendário de origem inválido.");
  if (payload.items.size() > kMaxImportItems)
    throw validation_error("São muitos eventos de uma vez (máximo de 20000).");
  ImportEventsResultDto result;
  if (payload.items.empty()) return result;

  // Taken before the transaction opens, so the copy holds the database as it stood before this
  // import.
  const std::filesystem::path safety_backup =
      db::logged([&] { return db::create_automatic_backup(conn, backups_dir, kImportBackupLabel, clock); });
  // The copy is there to undo an import that happened; one that failed, or
  // that found every item present or refused, changed nothing, and its copy
  // would only take disk from the next try (above all on a disk that is full).
  struct SafetyBackupUndo {
    const std::filesystem::path& path;
    bool keep = false;
    // Runs on a normal return and on an exception alike. The error_code form of remove keeps a
    // failed deletion from throwing out of the destructor, which would end the program if another
    // exception were already on its way.
    ~SafetyBackupUndo() {
      if (keep) return;
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  } undo{safety_backup};

  ImportEventsResultDto done = db::with_storage_errors([&] {
    db::Transaction tx(conn);
    const db::SpaceWriteContext ctx = calendar::authorize_event_change(conn, space_id, clock);
    calendar::load_space_calendar(conn, space_id, calendar_id);
    const std::string import_id = insert_import_row(conn, calendar_id, source, ctx.now);

    PresentUids present(conn, calendar_id);
    Statement link(conn, "UPDATE events SET external_uid = ?1, import_id = ?2 WHERE id = ?3");
    // For example, take three items: the first is stored with one of its two overrides refused,
    // the second is already there, the third has a bad identifier. The result is imported 1,
    // already_present 1, overrides 1 and two entries in rejected.
    for (const ImportItemDto& item : payload.items) {
      const std::string_view title = trim_white_space(item.fields.title);
      const std::optional<std::string> uid = checked_external_uid(item.external_uid);
      if (!uid) {
        push_import_rejection(title, kBadExternalUidText, result.rejected);
        continue;
      }
      // Events linked earlier in this loop are found as well, so an identifier repeated within the
      // batch is stored once and then counted as present. As this comes before validation, a
      // present item with bad fields is counted here and not listed as refused.
      if (present.has(*uid)) {
        ++result.already_present;
        continue;
      }
      calendar::ValidatedEventFields values;
      // Only validation is inside the try, and it comes before the insert, so a refused item
      // leaves no event behind and needs no savepoint. An error thrown by insert_event_row ends
      // the whole import.
      try {
        values = calendar::validate_event_fields(item.fields);
      } catch (const CommandError& e) {
        if (e.code != CommandErrorCode::ValidationError) throw;
        push_import_rejection(title, e.message, result.rejected);
        continue;
      }
      const calendar::EventDto event =
          calendar::insert_event_row(conn, ctx, space_id, calendar_id, values, std::nullopt);
      // The link must be set before the next item is looked at, since the presence check reads
      // external_uid.
      link.bind(1, *uid).bind(2, import_id).bind(3, event.id);
      link.run();
      link.reset();
      ++result.imported;
      // The event stays, and stays counted, even when its overrides are refused.
      result.overrides += apply_item_overrides(conn, ctx, space_id, event, item.overrides, title, result.rejected);
    }

    // With nothing stored the row would be listed as an empty import, so it goes and import_id
    // stays unset.
    if (result.imported == 0) {
      Statement(conn, "DELETE FROM event_imports WHERE id = ?1").bind(1, import_id).run();
    } else {
      Statement(conn, "UPDATE event_imports SET imported_count = ?1 WHERE id = ?2")
          .bind(1, result.imported)
          .bind(2, import_id)
          .run();
      result.import_id = import_id;
    }
    tx.commit();
    return result;
  });
  // Reached only after the commit; an exception before this leaves keep false and the backup is
  // deleted.
  undo.keep = done.imported > 0;
  return done;
}

namespace {

// The reads of a space's imports need membership and the calendar.
void require_calendar_reader(sqlite3* conn, std::string_view space_id, std::string_view calendar_id) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(calendar_id);
  const std::string user = db::current_user_id(conn);
  db::require_space_role(conn, user, space_id, db::AccessMode::Read);
  calendar::load_space_calendar(conn, space_id, calendar_id);
}

}  // namespace

// The subquery counts live events at the time of reading, while imported_count stays as stored: 10
// imported with 3 since trashed shows 10 and 7.
std::vector<EventImportDto> list_calendar_imports(sqlite3* conn, std::string_view space_id,
                                                  std::string_view calendar_id) {
  require_calendar_reader(conn, space_id, calendar_id);
  return db::with_storage_errors([&] {
    Statement st(conn,
                 "SELECT i.id, i.source_name, i.imported_count, (SELECT COUNT(*) FROM events e WHERE e.import_id = "
                 "i.id AND e.is_trashed = 0), i.created_at FROM event_imports i WHERE i.calendar_id = ?1 ORDER BY "
                 "i.created_at DESC, i.id DESC");
    st.bind(1, calendar_id);
    return db::collect_rows(st, [](const Statement& row) {
      // Filled by position, so the SELECT's column order must follow the field order of
      // EventImportDto.
      return EventImportDto{row.text(0), row.text(1), row.int64(2), row.int64(3), row.text(4)};
    });
  });
}

std::vector<std::string> calendar_import_existing(sqlite3* conn, std::string_view space_id,
                                                  std::string_view calendar_id,
                                                  const std::vector<std::string>& uids) {
  require_calendar_reader(conn, space_id, calendar_id);
  return db::with_storage_errors([&] {
    std::vector<std::string> found;
    PresentUids present(conn, calendar_id);
    for (const std::string& uid : uids) {
      if (present.has(uid)) found.push_back(uid);
    }
    return found;
  });
}

std::uint64_t remove_calendar_import(sqlite3* conn, std::string_view space_id, std::string_view import_id,
                                     const Clock& clock) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(import_id);
  return db::with_storage_errors([&] {
    db::Transaction tx(conn);
    const db::SpaceWriteContext ctx = calendar::authorize_event_change(conn, space_id, clock);
    {
      // The join ties the import to the space through its calendar, so an import id from another
      // space gets the same answer as an unknown one.
      Statement st(conn,
                   "SELECT 1 FROM event_imports i JOIN calendars c ON c.id = i.calendar_id WHERE i.id = ?1 AND "
                   "c.workspace_id = ?2");
      st.bind(1, import_id).bind(2, space_id);
      if (!st.step()) throw not_found_error("Importação não encontrada neste espaço.");
    }
    // The list is complete before any event is changed, because the loop alters is_trashed, which
    // this query filters on. Events already in the trash are left out and get no second record.
    const auto live = db::query_id_revisions(
        conn, "SELECT id, sync_revision FROM events WHERE import_id = ?1 AND is_trashed = 0 ORDER BY id",
        {std::string(import_id)});
    for (const auto& [event_id, revision] : live) trash_imported_event(conn, ctx, space_id, event_id, revision);
    // Must follow the query above, which finds the events by import_id. Trashed events are
    // unlinked too, so their external_uid no longer makes a later import count them as present.
    Statement(conn, "UPDATE events SET external_uid = NULL, import_id = NULL WHERE import_id = ?1")
        .bind(1, import_id)
        .run();
    Statement(conn, "DELETE FROM event_imports WHERE id = ?1").bind(1, import_id).run();
    tx.commit();
    return static_cast<std::uint64_t>(live.size());
  });
}

}  // namespace norvo::imports
