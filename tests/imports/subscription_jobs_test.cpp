/*
 * Subscribes to a calendar by link, downloads the feed and unsubscribes, and checks at each stage
 * where the link is stored. The tests go through the fixture's state, a fake feed and a fake
 * keyring, then read back the database, the keyring entries and the log. The link belongs in the
 * keyring alone, so the database files and the log are searched for pieces of it. Keyring faults
 * are switched on by giving a refuse_ field a message and last until that field is cleared, so a
 * test clears them before its next step.
 */
#include "imports/subscription_jobs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "core/ids.h"
#include "core/time.h"
#include "fakes/link_fake.h"
#include "import_store_fixture.h"

namespace norvo::test {
namespace {

constexpr const char* kNotKept = "O cofre de senhas do sistema não guardou o link da agenda.";

class SubscriptionLink : public ImportStore {
 protected:
  void SetUp() override {
    ImportStore::SetUp();
    feed.start();
  }
  // The feed's link as a phone copies it.
  std::string webcal(const std::string& path) {
    std::string link = feed.url(path);
    return "webcal://" + link.substr(link.find("://") + 3);
  }
  imports::SubscriptionDto subscribe_link(const std::string& path, std::string name = "Clube") {
    return imports::subscribe_by_link(state(), space, calendar_id, webcal(path), name, std::nullopt, clock);
  }
  imports::ImportSourceDto fetch(const std::string& id) {
    return imports::fetch_subscription(state(), id, clock, feed.transport());
  }
  std::string target(const std::string& id) const { return "Norvo/conta/agenda/" + id; }

  // Every byte the program wrote: the database with its journal, and the log.
  std::string everything_written() {
    std::string all = log_text();
    // The empty suffix names the database itself and "-wal" SQLite's write-ahead log, where
    // committed rows can sit before they reach the main file. A file that is not there adds
    // nothing.
    for (const char* suffix : {"", "-wal"}) {
      std::ifstream in(state().db_path().string() + suffix, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }

  LinkFake feed;
};

TEST_F(SubscriptionLink, TheLinkIsKeptOnlyInTheKeyring) {
  const auto sub = subscribe_link("/agenda.ics");
  EXPECT_EQ(keyring.entries(), (std::map<std::string, std::string>{{target(sub.id), feed.url("/agenda.ics")}}));
  EXPECT_EQ(imports::list_subscriptions(conn), std::vector<imports::SubscriptionDto>{sub});

  const imports::ImportSourceDto got = fetch(sub.id);
  ASSERT_EQ(got.files.size(), 1u);
  EXPECT_EQ(got.files[0].text, kLinkFakeCalendar);
  // Only the refresh that follows records a check.
  EXPECT_EQ(imports::load_subscription(conn, sub.id).last_checked_at, std::nullopt);

  const std::string port_and_path = feed.url("/agenda.ics").substr(std::string("https://").size());
  EXPECT_EQ(everything_written().find(port_and_path), std::string::npos);

  // No refresh has applied items yet, so there are no events to count.
  EXPECT_EQ(imports::unsubscribe(state(), sub.id, false, clock), 0u);
  EXPECT_TRUE(keyring.entries().empty());
  EXPECT_TRUE(imports::list_subscriptions(conn).empty());
}

TEST_F(SubscriptionLink, ASubscriptionWhoseLinkWasNotKeptDoesNotExist) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    CommandErrorCode code;
    std::string message;
    std::string logged;
  } cases[] = {
      {"keyring refuses", [&] { keyring.refuse_writes = "Secret Service: coleção trancada"; },
       CommandErrorCode::StorageError, kNotKept,
       "[AVISO] [Norvo Agenda] Cofre de senhas do sistema indisponível: Secret Service: coleção trancada"},
      {"no data folder", [&] { paths.app_dir = {std::nullopt, "sem pasta pessoal"}; },
       CommandErrorCode::StorageError, "Não foi possível localizar a pasta de dados.",
       "[ERRO] [Norvo Sobre] Diretório de dados indisponível: "},
  };
  // The cases share one fixture and one log, so each looks for its own log line.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.arrange();
    const CommandError e = error_of([&] { subscribe_link("/agenda.ics"); });
    EXPECT_EQ(e.code, k.code);
    EXPECT_EQ(e.message, k.message);
    EXPECT_NE(log_text().find(k.logged), std::string::npos) << log_text();
    EXPECT_TRUE(imports::list_subscriptions(conn).empty());
    // Both faults are undone whichever one was set. Otherwise the keyring refusal would still be
    // active in the folder case.
    keyring.refuse_writes.clear();
    paths.app_dir.path = std::filesystem::temp_directory_path() / "norvo-perfil-de-teste";
  }
  EXPECT_TRUE(keyring.entries().empty());

  // A refused link is answered before anything is written.
  EXPECT_EQ(error_of([&] {
              imports::subscribe_by_link(state(), space, calendar_id, "ftp://agenda.exemplo.com/a.ics", "x",
                                         std::nullopt, clock);
            }).message,
            "O link precisa começar com webcal:// ou https://, como o que o iPhone ou o iCloud copiam.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM calendar_subscriptions"), 0);
  EXPECT_EQ(log_text().find("127.0.0.1"), std::string::npos);
}

TEST_F(SubscriptionLink, AFailedDownloadIsRecordedAndAnUnreadableKeyringIsNot) {
  const auto gone = subscribe_link("/status/404", "Some");
  const CommandError refused = error_of([&] { fetch(gone.id); });
  EXPECT_EQ(refused.message,
            "O link não abriu. Confira se a agenda continua como Calendário Público e copie o link de novo.");
  auto loaded = imports::load_subscription(conn, gone.id);
  // The stored error is the same text the caller gets. The time of the check is kept too, while
  // last_ok_at stays empty because no download has succeeded.
  EXPECT_EQ(loaded.last_error, refused.message);
  EXPECT_EQ(loaded.last_checked_at, now_text(clock));
  EXPECT_EQ(loaded.last_ok_at, std::nullopt);

  // With the clock moved, a check recorded by the next fetch would differ from the row loaded
  // above.
  clock.advance(std::chrono::minutes(5));
  keyring.refuse_reads = "Secret Service: sem resposta";
  const CommandError unreadable = error_of([&] { fetch(gone.id); });
  EXPECT_EQ(unreadable.code, CommandErrorCode::StorageError);
  EXPECT_EQ(unreadable.message, kNotKept);
  EXPECT_NE(log_text().find("[AVISO] [Norvo Agenda] Cofre de senhas do sistema indisponível: Secret Service: sem "
                            "resposta"),
            std::string::npos);
  // The whole row is compared: a keyring that cannot be read says nothing about the feed, so the
  // earlier 404 error and its time stay.
  EXPECT_EQ(imports::load_subscription(conn, gone.id), loaded);
  keyring.refuse_reads.clear();

  // Here the keyring answers but has no entry for the row. That gets its own message, asking the
  // user to subscribe again, unlike the keyring that failed to answer.
  std::string error;
  keyring.remove(target(gone.id), error);
  EXPECT_EQ(error_of([&] { fetch(gone.id); }).message,
            "O link desta agenda não está mais guardado neste computador. Assine de novo.");
  EXPECT_EQ(error_of([&] { fetch(new_uuid_v4().to_string()); }).message, "Agenda não encontrada.");
  EXPECT_EQ(log_text().find("/status/404"), std::string::npos);
}

TEST_F(SubscriptionLink, UnsubscribingLetsTheKeyringEntryGoLast) {
  const auto sub = subscribe_link("/agenda.ics");
  apply(sub.id, {item("1"), item("2")});
  keyring.refuse_removes = "Secret Service: coleção trancada";
  // The keyring's refusal does not fail the call: the row goes, the two events are trashed and
  // counted, and the leftover entry is only logged.
  EXPECT_EQ(imports::unsubscribe(state(), sub.id, true, clock), 2u);
  EXPECT_NE(log_text().find("[AVISO] [Norvo Agenda] Link não apagado do cofre: Secret Service: coleção trancada"),
            std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM calendar_subscriptions"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE is_trashed = 1"), 2);
  keyring.refuse_removes.clear();

  // A refused unsubscribe keeps the subscription and its link.
  const auto stays = subscribe_link("/agenda.ics", "Fica");
  apply(stays.id, {item("3")});
  // An EDITOR in a linked space may not trash events, so unsubscribing with removal is denied.
  set_member(space, ids.user_id, "EDITOR");
  link_space(space, nullptr, 1, 0, 1);
  EXPECT_EQ(error_of([&] { imports::unsubscribe(state(), stays.id, true, clock); }).code,
            CommandErrorCode::WorkspaceAccessDenied);
  // The entry must outlive the denial, because the subscription still needs its link for later
  // downloads.
  EXPECT_EQ(keyring.entries().count(target(stays.id)), 1u);
}

}  // namespace
}  // namespace norvo::test
