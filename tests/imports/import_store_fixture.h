// A space with its calendar for the import and subscription tests: items
// built from event fields, imports and refreshes run on the fixture's
// connection and clock, the log captured to a file, and a keyring kept in
// memory installed as the platform's.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "calendar/event_store_fixture.h"
#include "core/log.h"
#include "imports/calendar_imports.h"
#include "imports/subscription_refresh.h"
#include "imports/subscriptions.h"
#include "platform/fake/fake_platform.h"
#include "platform/shell_services.h"

namespace norvo::test {

// The connection, clock, space and calendar come from EventStore, so its SetUp must run before
// anything here uses them, and its TearDown comes last.
class ImportStore : public EventStore {
 protected:
  void SetUp() override {
    EventStore::SetUp();
    // The log goes beside the backups folder, not in it, so it does not mix with the files the
    // imports leave there.
    log_path = backups_dir().parent_path() / "norvo.log";
    ASSERT_FALSE(install_log_file(log_path));
    paths.app_dir.path = std::filesystem::temp_directory_path() / "norvo-perfil-de-teste";
    // The services receive pointers to this fixture's members, so they must be uninstalled before
    // the fixture is destroyed.
    install_platform_services({.paths = &paths, .shell = &shell, .autostart = &autostart, .secrets = &keyring});
  }
  void TearDown() override {
    // An empty set drops those pointers while the members still exist.
    install_platform_services({});
    close_log_file();
    EventStore::TearDown();
  }

  static calendar::EventFieldsDto weekly(std::string title = "Mesa semanal") {
    calendar::EventFieldsDto f = timed(std::move(title));
    // With neither COUNT nor UNTIL the series has no end.
    f.rrule = "FREQ=WEEKLY";
    return f;
  }
  // `original_start` picks the occurrence to cancel, so it must be the start the series gives it.
  static calendar::SetEventOverridePayloadDto cancelled(std::string original_start) {
    calendar::SetEventOverridePayloadDto o;
    o.original_start = std::move(original_start);
    o.override_type = "CANCELLED";
    return o;
  }
  // Without further arguments the item is a single timed event with no changed occurrences.
  static imports::ImportItemDto item(std::string uid, calendar::EventFieldsDto fields = timed(),
                                     std::vector<calendar::SetEventOverridePayloadDto> overrides = {}) {
    return imports::ImportItemDto{std::move(uid), std::move(fields), std::move(overrides)};
  }

  imports::ImportEventsResultDto import(std::vector<imports::ImportItemDto> items,
                                        std::string source = "Agenda.ics") {
    // The braces fill the payload in order: source name, then items.
    return imports::import_calendar_events(conn, backups_dir(), space, calendar_id,
                                           {std::move(source), std::move(items)}, clock);
  }

  imports::SubscriptionDto subscribe(std::string name = "Agenda do clube",
                                     std::optional<std::string> color = std::nullopt) {
    return imports::create_subscription(conn, space, calendar_id, name, color, clock);
  }
  imports::RefreshResultDto apply(const std::string& subscription, std::vector<imports::ImportItemDto> items) {
    return imports::apply_subscription_items(conn, subscription, items, clock);
  }

  std::string log_text() const {
    // The file is read anew on each call, so the text includes what was logged since the last one.
    std::ifstream in(log_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Events of the calendar by source identifier, live or trashed.
  std::string event_by_uid(const std::string& uid) {
    db::Statement st(conn, "SELECT id FROM events WHERE external_uid = ?1");
    st.bind(1, uid);
    return st.step() ? st.text(0) : "<none>";
  }

  std::filesystem::path log_path;
  platform::FakePaths paths;
  platform::RecordingShell shell;
  platform::FakeAutostart autostart;
  platform::FakeSecretStore keyring;
};

}  // namespace norvo::test
