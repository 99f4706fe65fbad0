// Events taken from a calendar source and stored in a space calendar as one
// import, which can be listed and undone. The page reads the iCalendar text
// and hands over items; here they are checked, de-duplicated by their
// source identifier and stored as ordinary events, each with its outbox
// record. The import rows and the two import columns of events are local
// bookkeeping: they never enter the outbox.
//
// The subscription refresh stores its events through the same pieces
// (import rows, the link UPDATE, overrides applied one savepoint each).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "calendar/event_records.h"
#include "core/clock.h"
#include "core/json.h"
#include "store/access.h"

namespace norvo::imports {

inline constexpr std::size_t kMaxImportItems = 20000;
inline constexpr std::size_t kMaxExternalUidChars = 1000;
inline constexpr std::size_t kMaxSourceNameChars = 255;
inline constexpr std::string_view kImportBackupLabel = "antes_de_importar_agenda";
inline constexpr std::string_view kBadExternalUidText = "Identificador de origem inválido.";
// Our exports write each event's UID as "<event id>@" this domain; the page
// names its own items of such an event (a changed date made an event of its
// own, say) by that UID, "#" and more.
inline constexpr std::string_view kOwnUidDomain = "norvo.quorvelden";

// One event taken from a calendar source, with its per-occurrence changes.
struct ImportItemDto {
  std::string external_uid;
  calendar::EventFieldsDto fields;
  std::vector<calendar::SetEventOverridePayloadDto> overrides;  // absent or null: none

  static ImportItemDto from_json(const json::Value& value);
};
ImportItemDto read_import_item(json::Node n);

struct ImportEventsPayloadDto {
  std::string source_name;
  std::vector<ImportItemDto> items;

  static ImportEventsPayloadDto from_json(const json::Value& value);
};

// One refused item or override, in the order met.
struct ImportRejectedDto {
  std::string title;
  std::string reason;
  json::Ordered to_json() const;
  bool operator==(const ImportRejectedDto&) const = default;
};

void push_import_rejection(std::string_view title, std::string_view reason, std::vector<ImportRejectedDto>& list);

struct ImportEventsResultDto {
  std::optional<std::string> import_id;  // none when no event was created
  std::int64_t imported = 0;
  std::int64_t already_present = 0;
  std::int64_t overrides = 0;
  std::vector<ImportRejectedDto> rejected;
  json::Ordered to_json() const;
};

struct EventImportDto {
  std::string id;
  std::string source_name;
  std::int64_t imported_count = 0;
  std::int64_t active_count = 0;  // not in the trash now
  std::string created_at;
  json::Ordered to_json() const;
};

json::Ordered rejected_json(const std::vector<ImportRejectedDto>& rejected);

// Stores a batch after an automatic backup into `backups_dir` (taken before
// any check of role or calendar, none for an empty batch). One immediate
// transaction: refused items are listed, any other failure rolls it all
// back. The caller holds the database lock and no transaction.
ImportEventsResultDto import_calendar_events(sqlite3* conn, const std::filesystem::path& backups_dir,
                                             std::string_view space_id, std::string_view calendar_id,
                                             const ImportEventsPayloadDto& payload,
                                             const Clock& clock = system_clock());

// Newest first; equal times in descending id order.
std::vector<EventImportDto> list_calendar_imports(sqlite3* conn, std::string_view space_id,
                                                  std::string_view calendar_id);

// The given identifiers (as given, untrimmed, repeats kept) that the
// calendar already holds, trashed events included: those of its imports,
// and those our export wrote for one of its own events.
std::vector<std::string> calendar_import_existing(sqlite3* conn, std::string_view space_id,
                                                  std::string_view calendar_id, const std::vector<std::string>& uids);

// Undoes an import of the space: its live events go to the trash, each with
// its EVENT UPDATE record; every event of the import loses its link; the
// import row goes. One immediate transaction; answers how many were trashed.
std::uint64_t remove_calendar_import(sqlite3* conn, std::string_view space_id, std::string_view import_id,
                                     const Clock& clock = system_clock());

// ---- pieces shared with the subscription refresh ------------------------
// All run inside the caller's transaction.

// A new import row with count 0; answers its id.
std::string insert_import_row(sqlite3* conn, std::string_view calendar_id, std::string_view source_name,
                              std::string_view now);

// Applies the overrides in order, each inside a savepoint: a refusal
// (VALIDATION_ERROR) rolls back whatever it wrote and is listed as
// "Ocorrência <originalStart>: <message>"; any other failure is thrown.
// Answers how many were stored.
std::int64_t apply_item_overrides(sqlite3* conn, const db::SpaceWriteContext& ctx, std::string_view space_id,
                                  const calendar::EventDto& event,
                                  const std::vector<calendar::SetEventOverridePayloadDto>& overrides,
                                  std::string_view title, std::vector<ImportRejectedDto>& rejected);

// Moves one live event to the trash at ctx.now with its EVENT UPDATE record.
void trash_imported_event(sqlite3* conn, const db::SpaceWriteContext& ctx, std::string_view space_id,
                          std::string_view event_id, std::int64_t sync_revision);

// The event id of a UID our export wrote ("<id>@domain", perhaps followed
// by "#..."); nothing for any other identifier.
std::optional<std::string> own_event_id_of_uid(std::string_view uid);

// The identifier of an item once trimmed; nothing when empty or too long.
std::optional<std::string> checked_external_uid(std::string_view given);

}  // namespace norvo::imports
