/*
 * Works through the queued image downloads of one linked space. process_asset_downloads checks the
 * link and the session, loads the space keys and takes a batch of due rows; each image is then
 * fetched and decrypted outside the database callback, and a second callback either stores it or
 * postpones it. Fetch, decryption and validation failures affect just their own row, whereas an
 * SqliteError from the storing transaction or the rescheduling ends the call. A row leaves the
 * queue in the same transaction that stores its image.
 */
#include "sync/spaces/asset_downloads.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/account_client.h"
#include "core/db_error.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/time.h"
#include "notes/images_ref.h"
#include "store/block_sql.h"
#include "store/rows.h"
#include "store/store_failures.h"
#include "sync/engine_state.h"
#include "sync/keys/account_keys.h"
#include "sync/received/apply_received.h"
#include "sync/received/received_fields.h"
#include "sync/received/received_traces.h"
#include "sync/keys/seal.h"
#include "sync/keys/seal_contexts.h"
#include "sync/spaces/sync_links.h"

namespace norvo::sync {

namespace {

// 10 MiB, that is 10 × 1,024 × 1,024 bytes, measured on the decrypted image.
constexpr std::size_t kMaxImageBytes = 10'485'760;
// Both pauses are in seconds.
constexpr std::int64_t kFirstPause = 30;
constexpr std::int64_t kLongestPause = 3600;

// Writes two lowercase digits per byte, high half first: 0xA7 becomes "a7", and 32 bytes become 64
// characters. The comparison in store_image is exact, so a description with uppercase digits would
// not match.
std::string hex_sha256(const Bytes& data) {
  const auto digest = sha256(as_text(data));
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

CommandError mismatch() {
  return {CommandErrorCode::ValidationError, "A imagem recebida não confere com os dados dela."};
}

// Fetches and opens one image; any failure is the row's to keep.
Bytes fetch_image(SyncEngine& engine, const std::vector<SpaceKey>& keys, std::string_view space,
                  const std::string& asset) {
  // Only a well-formed id ever becomes part of the request's path.
  parse_uuid_v4(asset);
  const json::Value reply =
      engine.account_client()->authorized_call("GET", "/sync/assets/" + std::string(space) + "/" + asset);
  const json::Value* sealed = item_member(reply, "sealed");
  // A reply without a "sealed" string becomes empty content. That skips the private branch, since
  // the first byte may be read only when there is one.
  const Bytes content = decode_base64(sealed && sealed->is_string() ? sealed->get<std::string>() : std::string());
  // The associated data ties the ciphertext to this space, this image id and the image content
  // context, so bytes sealed for a different image fail to open even under the right key.
  const std::string aad = item_aad(space, contexts::kImageContent, asset);
  // The leading byte tells which key applies. A private image is opened with the account key
  // alone; when that key is absent or doesn't fit, the function throws instead of going on to the
  // space keys.
  if (!content.empty() && content[0] == kPrivateMark) {
    auto held = held_account_key(engine);
    if (!held) throw account_key_needed();
    auto opened = open_private_item(held->secret, content, aad);
    if (!opened) {
      throw CommandError(CommandErrorCode::StorageError, "Uma imagem particular não abriu com a chave da conta.");
    }
    return std::move(*opened.value);
  }
  // A space may have several keys, and the reply isn't asked which one was used, so they are tried
  // in order until one opens the content.
  for (const SpaceKey& k : keys) {
    auto opened = open_payload(k.key, content, aad);
    if (opened) return std::move(*opened.value);
  }
  throw CommandError(CommandErrorCode::StorageError, "Uma imagem recebida não abriu com a chave do espaço.");
}

// Checks the image against its description and stores it, and drops its
// queue row, in one transaction.
void store_image(sqlite3* conn, std::string_view space, const std::string& asset, const json::Value& state,
                 const Bytes& content, const Clock& clock) {
  db::Transaction tx(conn);
  // When the image is already stored, the checks and the insert are skipped and the queue row is
  // simply removed.
  if (asset_missing_locally(conn, asset, space)) {
    const std::string mime = required_item_field(state, "mime");
    const auto size = item_integer(state, "byteSize");
    const auto sha = item_text(state, "sha256");
    const auto kind = db::sniff_image_mime(as_text(content));
    // Size, hash and type must all agree with the description, and the type is sniffed from the
    // bytes rather than taken on trust. Throwing here leaves before the commit, so the queue row
    // remains for the caller to postpone.
    if (content.empty() || content.size() > kMaxImageBytes || !size ||
        *size != static_cast<std::int64_t>(content.size()) || !sha || *sha != hex_sha256(content) || !kind ||
        kind->mime != mime) {
      throw mismatch();
    }
    const std::string digest = required_item_field(state, "sha256");
    // Width and height are optional extras: a value outside 1 to 100,000 is dropped to none
    // instead of rejecting the image.
    auto dimension = [&](const char* key) -> std::optional<std::int64_t> {
      auto v = item_integer(state, key);
      if (v && *v >= 1 && *v <= 100'000) return v;
      return std::nullopt;
    };
    const auto revision = item_integer(state, "revision");
    db::with_storage_errors([&] {
      db::Statement(conn,
                    "INSERT INTO note_assets (id, workspace_id, mime, byte_size, sha256, data, width, height, "
                    "created_at, sync_revision, private_owner)\n"
                    "      VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)")
          .bind(1, asset)
          .bind(2, space)
          .bind(3, mime)
          .bind(4, static_cast<std::int64_t>(content.size()))
          .bind(5, digest)
          .bind_blob(6, content.data(), content.size())
          .bind(7, dimension("width"))
          .bind(8, dimension("height"))
          .bind(9, now_text(clock))
          .bind(10, revision && *revision >= 2 ? *revision : std::int64_t{1})
          .bind(11, item_text_within(state, "privateOwner", 64))
          .run();
    });
  }
  db::with_storage_errors([&] {
    db::Statement(conn, "DELETE FROM sync_asset_downloads WHERE workspace_id = ?1 AND asset_id = ?2")
        .bind(1, space)
        .bind(2, asset)
        .run();
  });
  tx.commit();
}

// A CommandError keeps its user-facing text in its own field, so that is preferred over what().
std::string message_of(const std::exception& e) {
  if (const auto* c = dynamic_cast<const CommandError*>(&e)) return c->message;
  return e.what();
}

}  // namespace

void reschedule_asset_download(sqlite3* conn, std::string_view workspace_id, std::string_view asset_id,
                               std::string_view message, const Clock& clock) {
  db::with_storage_errors([&] {
    db::Statement st(conn, "SELECT attempts FROM sync_asset_downloads WHERE workspace_id = ?1 AND asset_id = ?2");
    st.bind(1, workspace_id).bind(2, asset_id);
    std::int64_t pause = kFirstPause;
    if (st.step()) {
      // The count is read before this failure is added, so a first failure shifts by 0 and waits
      // 30 s; a count of 6 gives 1,920 s, and 7 gives 3,840 s, cut to 3,600. Clamping to 7 also
      // keeps the shift small however large the count grows, and a negative count is treated as 0.
      const std::int64_t a = std::clamp<std::int64_t>(st.int64(0), 0, 7);
      pause = std::min(kFirstPause << a, kLongestPause);
    }
    const std::string next = format_record_time(clock.now_utc() + std::chrono::seconds(pause));
    db::Statement(conn,
                  "UPDATE sync_asset_downloads SET attempts = attempts + 1, next_attempt_at = ?1, last_error = ?2 "
                  "WHERE workspace_id = ?3 AND asset_id = ?4")
        .bind(1, next)
        .bind(2, message)
        .bind(3, workspace_id)
        .bind(4, asset_id)
        .run();
  });
}

std::uint64_t process_asset_downloads(SyncEngine& engine, db::DbState& db, std::string_view workspace_id,
                                      const Clock& clock) {
  const auto link = locked(db, [&](sqlite3* c) { return load_sync_link(c, workspace_id); });
  if (!link || link->state != "LINKED") return 0;
  // The keys and the requests belong to the signed-in account, so a space linked under a different
  // account is left alone.
  if (require_sync_session(engine) != link->account_id) return 0;
  const std::vector<SpaceKey> keys = load_space_keys(engine, db, *link);

  struct Due {
    std::string asset;
    json::Value state;
  };
  // The due rows are copied out so that the slow network calls happen after this callback has
  // ended. Times are compared as text, so their stored form has to sort in time order. The oldest
  // queued images go first.
  const auto due = locked(db, [&](sqlite3* c) {
    return db::guarded(log_sqlite_storage_failure, [&] {
      db::Statement st(c,
                       "SELECT asset_id, state_json FROM sync_asset_downloads WHERE workspace_id = ?1 AND "
                       "next_attempt_at <= ?2\n"
                       "      ORDER BY created_at, asset_id LIMIT ?3");
      st.bind(1, workspace_id).bind(2, now_text(clock)).bind(3, kAssetDownloadsPerCall);
      std::vector<Due> out;
      while (st.step()) {
        try {
          out.push_back({st.text(0), json::parse(st.text(1))});
        } catch (const json::ParseError&) {
        }
      }
      return out;
    });
  });

  std::uint64_t stored = 0;
  for (const Due& row : due) {
    std::optional<Bytes> content;
    std::string failure;
    try {
      content = fetch_image(engine, keys, workspace_id, row.asset);
    } catch (const std::exception& e) {
      failure = message_of(e);
    }
    locked(db, [&](sqlite3* c) {
      if (content) {
        try {
          store_image(c, workspace_id, row.asset, row.state, *content, clock);
          // Counted after store_image returns, hence after its commit. The return then skips the
          // logging and rescheduling below, which serve both a failed fetch and a failed store.
          ++stored;
          return;
        } catch (const CommandError& e) {
          // The statements' own failures arrive here already logged.
          failure = e.message;
        } catch (const SqliteError& e) {
          // Beginning or committing the transaction: the call ends.
          throw log_sqlite_storage_failure(e);
        }
      }
      write_log(LogLevel::Aviso, "[Norvo Sincronização] Imagem " + row.asset + " não baixou ainda: " + failure);
      try {
        reschedule_asset_download(c, workspace_id, row.asset, failure, clock);
      } catch (const SqliteError& e) {
        throw log_sqlite_storage_failure(e);
      }
    });
    // The decrypted bytes are wiped after a stored image and after a postponed one alike.
    if (content) wipe(*content);
  }
  return stored;
}

}  // namespace norvo::sync
