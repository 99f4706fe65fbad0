// A space with its calendar for the import and subscription tests: items
// built from event fields, imports run on the fixture's connection and
// clock, and a keyring kept in memory installed as the platform's.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "calendar/event_store_fixture.h"
#include "imports/calendar_imports.h"
#include "platform/fake/fake_platform.h"
#include "platform/shell_services.h"

namespace norvo::test {

class ImportStore : public EventStore {
 protected:
  void SetUp() override {
    EventStore::SetUp();
    paths.app_dir.path = std::filesystem::temp_directory_path() / "norvo-perfil-de-teste";
    install_platform_services({.paths = &paths, .shell = &shell, .autostart = &autostart, .secrets = &keyring});
  }
  void TearDown() override {
    install_platform_services({});
    EventStore::TearDown();
  }

  static calendar::EventFieldsDto weekly(std::string title = "Mesa semanal") {
    calendar::EventFieldsDto f = timed(std::move(title));
    f.rrule = "FREQ=WEEKLY";
    return f;
  }
  static calendar::SetEventOverridePayloadDto cancelled(std::string original_start) {
    calendar::SetEventOverridePayloadDto o;
    o.original_start = std::move(original_start);
    o.override_type = "CANCELLED";
    return o;
  }
  static imports::ImportItemDto item(std::string uid, calendar::EventFieldsDto fields = timed(),
                                     std::vector<calendar::SetEventOverridePayloadDto> overrides = {}) {
    return imports::ImportItemDto{std::move(uid), std::move(fields), std::move(overrides)};
  }

  imports::ImportEventsResultDto import(std::vector<imports::ImportItemDto> items,
                                        std::string source = "Agenda.ics") {
    return imports::import_calendar_events(conn, backups_dir(), space, calendar_id,
                                           {std::move(source), std::move(items)}, clock);
  }

  // Events of the calendar by source identifier, live or trashed.
  std::string event_by_uid(const std::string& uid) {
    db::Statement st(conn, "SELECT id FROM events WHERE external_uid = ?1");
    st.bind(1, uid);
    return st.step() ? st.text(0) : "<none>";
  }

  platform::FakePaths paths;
  platform::RecordingShell shell;
  platform::FakeAutostart autostart;
  platform::FakeSecretStore keyring;
};

}  // namespace norvo::test
