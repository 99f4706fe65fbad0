// The holiday tests' world: a migrated database in a temporary folder, the
// log captured to a file, the holiday commands behind the real dispatcher
// reaching a loopback fake of the site, a clock that moves only when told,
// and a catalog the test shapes and publishes with its digests.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/ids.h"
#include "core/json.h"
#include "core/log.h"
#include "dispatch/commands.h"
#include "fakes/holiday_site_fake.h"
#include "imports/holiday_commands.h"
#include "imports/holiday_site.h"
#include "store/migrations.h"
#include "store/mod.h"
#include "store/rows.h"

namespace norvo::test {

using Ordered = json::Ordered;

// One national holiday as the year file writes it.
inline Ordered national_holiday(std::string regra, std::string data, std::string regiao = "BR",
                                std::string tipo = "HOLIDAY", std::string nome = "Feriado", std::string fonte = "") {
  Ordered h = Ordered::object();
  h["regra"] = std::move(regra);
  h["data"] = std::move(data);
  h["regiao"] = std::move(regiao);
  h["tipo"] = std::move(tipo);
  h["nome"] = std::move(nome);
  h["fonte"] = std::move(fonte);
  return h;
}

// The parameters take any JSON value, so a test can put a wrong type into a column, such as a text
// where the code should be a number.
inline Ordered city_row(Ordered ibge, Ordered name, Ordered uf) {
  return Ordered::array({std::move(ibge), std::move(name), std::move(uf)});
}

// The columns have no names in the file, so their order is the format: code, date, name, origin.
inline Ordered municipal_row(Ordered ibge, Ordered date, Ordered name, Ordered origin = "dados") {
  return Ordered::array({std::move(ibge), std::move(date), std::move(name), std::move(origin)});
}

// Both catalogs as the site publishes them. The indexes are built from the
// files: each entry names its file, the SHA-256 of the file's text and the
// number of rows the test gave. A test spoils what it needs through
// `edits` (on a built file or index, before it is written), `raw` (a
// file's whole text) and `pad_to` (a file's text padded with blanks).
struct HolidayCatalogFixture {
  // One value goes into both indexes and every file. A test that needs them to disagree changes
  // one through `edits`.
  std::string version = "2026.1";
  std::map<int, Ordered> national;   // year -> "feriados"
  Ordered cities = Ordered::array();  // rows of cidades.json
  std::map<int, Ordered> municipal;  // year -> rows
  // The three maps share one kind of key, the path that files() gives, such as "2026.json" or
  // "municipios/cidades.json". A key that matches no file has no effect.
  std::map<std::string, std::function<void(Ordered&)>> edits;
  std::map<std::string, std::string> raw;
  std::map<std::string, std::size_t> pad_to;

  // The files by their path below /feriados/v1/.
  std::map<std::string, std::string> files() const {
    // Each file gets its final text before its index entry is made, and each index is finished
    // after all its entries. The digests depend on this order.
    std::map<std::string, std::string> out;
    Ordered index = Ordered::object();
    index["formato"] = 1;
    index["versao"] = version;
    index["anos"] = Ordered::object();
    for (const auto& [year, holidays] : national) {
      const std::string name = std::to_string(year) + ".json";
      Ordered file = Ordered::object();
      file["formato"] = 1;
      file["ano"] = year;
      file["versao"] = version;
      file["feriados"] = holidays;
      const std::string text = finish(name, std::move(file));
      // The digest covers the text after edits, raw and padding, so a spoilt file still agrees
      // with its digest and is judged by its content. The count comes from the rows the test gave,
      // so an edit that removes a row leaves the two in disagreement.
      index["anos"][std::to_string(year)] = entry("arquivo", name, text, "feriados", holidays.size());
      out[name] = text;
    }
    // An edit on this path is how a test falsifies a digest, a count or a file name, because
    // nothing is calculated from the index afterwards.
    out["indice.json"] = finish("indice.json", std::move(index));

    Ordered mindex = Ordered::object();
    mindex["formato"] = 1;
    mindex["versao"] = version;
    mindex["fonte"] = "Dados abertos de feriados municipais";
    Ordered list = Ordered::object();
    list["formato"] = 1;
    list["versao"] = version;
    list["cidades"] = cities;
    const std::string cities_text = finish("municipios/cidades.json", std::move(list));
    out["municipios/cidades.json"] = cities_text;
    // The index names the file relative to its own folder, "cidades.json", while the key in `out`
    // carries the "municipios/" prefix.
    mindex["cidades"] = entry("arquivo", "cidades.json", cities_text, "total", cities.size());
    mindex["anos"] = Ordered::object();
    for (const auto& [year, rows] : municipal) {
      const std::string name = std::to_string(year) + ".json";
      Ordered file = Ordered::object();
      file["formato"] = 1;
      file["ano"] = year;
      file["versao"] = version;
      file["feriados"] = rows;
      const std::string text = finish("municipios/" + name, std::move(file));
      mindex["anos"][std::to_string(year)] = entry("arquivo", name, text, "feriados", rows.size());
      out["municipios/" + name] = text;
    }
    out["municipios/indice.json"] = finish("municipios/indice.json", std::move(mindex));
    return out;
  }

  // The files are built anew on each call, so a change to the catalog reaches the site only when
  // it is published again. A path put earlier that the catalog no longer has is not removed here.
  void publish(HolidaySiteFake& site) const {
    for (const auto& [path, text] : files()) site.put(path, text);
  }

  // A small catalog of two years with three cities.
  static HolidayCatalogFixture sample() {
    HolidayCatalogFixture c;
    c.national[2025] = Ordered::array({national_holiday("confraternizacao", "2025-01-01", "BR", "HOLIDAY",
                                                        "Confraternização Universal", "Lei 662/1949")});
    c.national[2026] = Ordered::array(
        {national_holiday("confraternizacao", "2026-01-01", "BR", "HOLIDAY", "Confraternização Universal",
                          "Lei 662/1949"),
         national_holiday("carnaval", "2026-02-17", "BR", "OPTIONAL", "Carnaval"),
         national_holiday("sp.revolucao", "2026-07-09", "BR-SP", "HOLIDAY", "Revolução Constitucionalista")});
    // The cities stand in falling order of code, so a sorted result can't owe its order to the
    // file.
    c.cities = Ordered::array({city_row(3550308, "São Paulo", "SP"), city_row(3304557, "Rio de Janeiro", "RJ"),
                               city_row(1200401, "Rio Branco", "AC")});
    c.municipal[2025] = Ordered::array({municipal_row(3550308, "2025-01-25", "Aniversário de São Paulo")});
    c.municipal[2026] = Ordered::array({municipal_row(3550308, "2026-01-25", "Aniversário de São Paulo"),
                                        municipal_row(3304557, "2026-01-20", "São Sebastião")});
    return c;
  }

 private:
  // Three steps in a fixed order: the edit changes the built value, a raw text replaces the result
  // whole, and padding comes last. With both an edit and a raw text for one path, the edit still
  // runs but its result is dropped. `built` is a copy, so the fixture's own rows stay as they
  // were.
  std::string finish(const std::string& path, Ordered built) const {
    if (auto e = edits.find(path); e != edits.end()) e->second(built);
    std::string text = raw.count(path) ? raw.at(path) : json::write(built);
    // Padding only lengthens. With pad_to at 9000, a text of 300 bytes grows to 9000 and one of
    // 9500 stays. Blanks after a JSON value are allowed, so the file remains valid and differs
    // only in size.
    if (auto p = pad_to.find(path); p != pad_to.end() && text.size() < p->second) text.resize(p->second, ' ');
    return text;
  }
  static Ordered entry(const char* file_key, const std::string& file, const std::string& text, const char* count_key,
                       std::size_t count) {
    Ordered e = Ordered::object();
    e[file_key] = file;
    e["sha256"] = imports::sha256_hex(text);
    e[count_key] = count;
    return e;
  }
};

// Small limits, so an oversized file is small too.
inline imports::HolidayDownloadLimits test_limits() {
  // With 8192 bytes for every kind of file, a pad_to above that is enough to exceed the limit of
  // any one of them.
  return {.national_index = 8192,
          .national_year = 8192,
          .municipal_index = 8192,
          .municipal_cities = 8192,
          .municipal_year = 8192};
}

// Short, so stalls end quickly, yet long enough for a TLS handshake with the
// fake on a machine busy with parallel tests.
inline constexpr std::chrono::milliseconds kTestTimeLimit{2000};

// Hours count from midnight UTC on 1 March 2026 and may pass 24: test_instant(36) is noon on 2
// March.
inline std::chrono::system_clock::time_point test_instant(int hour) {
  using namespace std::chrono;
  return date::sys_days(date::year{2026} / 3 / 1) + hours(hour);
}

// Commands run behind the dispatcher with a worker pool, and their answers come back through
// `queue`, which the test's own thread has to empty. call() does that, and ok(), refused() and
// refresh() are built on it. A derived fixture must run this SetUp before it touches the database.
class HolidayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random name gives each test its own folder, so tests can run side by side.
    dir = std::filesystem::temp_directory_path() / ("norvo-feriados-" + new_uuid_v4().to_string());
    std::filesystem::create_directories(dir);
    // The result is false on success. A failure here ends SetUp, and the test body is then not
    // run.
    ASSERT_FALSE(install_log_file(dir / "norvo.log"));
    db::Connection conn = db::open_database(dir / "norvo.db");
    db::run_migrations(conn.get(), dir / "backups");
    // The migrations need the bare connection, so they run before it is moved into the shared
    // state. `conn` must not be used after this.
    db = std::make_shared<db::DbState>(dir / "norvo.db", dir / "backups", std::move(conn));
    states->manage(db);
    fake.start();
    // The fake is already running when its address is asked for. The test's time and size limits
    // go in here too.
    site = std::make_shared<imports::HolidaySite>(fake.base(), fake.transport(), kTestTimeLimit, test_limits());
    // The clock has to be in place before env is handed to the commands' registration.
    env.clock = &clock;
    CommandRegistry registry;
    register_holiday_commands(registry, env, site);
    dispatcher = std::make_unique<Dispatcher>(std::move(registry), states, pool, queue.poster());
  }
  void TearDown() override {
    // Released from the user down to the used: the dispatcher, then the states that hold the
    // database, then the database. The log is closed as well before the folder with both files is
    // deleted.
    dispatcher.reset();
    states.reset();
    db.reset();
    close_log_file();
    std::filesystem::remove_all(dir);
  }

  // Turns the dispatcher's callback into a plain return value. A name that is never answered is
  // recorded as a failure, and the caller gets an empty Answer instead of hanging.
  Answer call(std::string_view name, const json::Value& args) {
    std::optional<Answer> got;
    dispatcher->dispatch(name, json::write(args), [&](Answer a) { got = std::move(a); });
    // The callback can run only while this loop works the queue. 3000 rounds of at most 10 ms
    // limit the wait to about 30 seconds.
    for (int spins = 0; spins < 3000 && !got; ++spins) queue.run_one(std::chrono::milliseconds(10));
    if (!got) ADD_FAILURE() << name << " was never answered";
    return got.value_or(Answer{});
  }
  // A refusal is recorded with its JSON and gives null, so the test goes on and its later checks
  // may fail as well.
  json::Value ok(std::string_view name, const json::Value& args = json::Value::object()) {
    Answer a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.ok ? json::parse(a.json) : json::Value();
  }
  // Gives the parsed error, ready to be compared with error_value(). If the command succeeds, the
  // failure is recorded and its result is returned.
  json::Value refused(std::string_view name, const json::Value& args) {
    Answer a = call(name, args);
    EXPECT_FALSE(a.ok) << name << ": " << a.json;
    return json::parse(a.json);
  }
  json::Value refresh(std::vector<int> years) { return ok("holidays_refresh", {{"years", years}}); }

  std::string log_text() const {
    std::ifstream in(dir / "norvo.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Looks for the text anywhere in the log, so a part of a line is enough.
  bool logged(std::string_view line) const { return log_text().find(line) != std::string::npos; }

  void exec(std::string_view sql) {
    db->with_conn([&](sqlite3* conn) { db::exec(conn, sql); });
  }
  // Reads the first column of the first row. A query without rows gives 0, just like a count of
  // zero.
  std::int64_t count(std::string_view sql) {
    return db->with_conn([&](sqlite3* conn) {
      db::Statement st(conn, sql);
      return st.step() ? st.int64(0) : 0;
    });
  }
  // Every row of the query, its columns joined by "|", one row a line.
  std::string rows(std::string_view sql) {
    // A row of 2026, "BR" and a null becomes "2026|BR|NULL". A null and the text "NULL" therefore
    // look the same.
    return db->with_conn([&](sqlite3* conn) {
      db::Statement st(conn, sql);
      std::string out;
      while (st.step()) {
        const int n = sqlite3_column_count(st.handle());
        for (int i = 0; i < n; ++i) {
          // SQLite keeps this text only until the next step or conversion, so it is copied into a
          // string at once.
          const unsigned char* t = sqlite3_column_text(st.handle(), i);
          out += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        out += "\n";
      }
      return out;
    });
  }
  // Every holiday table, for before-and-after comparisons.
  std::string holiday_tables() {
    // The fixed order makes equal content give equal text, whatever order the rows were written
    // in.
    return rows("SELECT * FROM holiday_catalog_years ORDER BY year") +
           rows("SELECT * FROM holidays ORDER BY year, rule_id, holiday_date") + municipal_tables();
  }
  std::string municipal_tables() {
    return rows("SELECT * FROM municipal_catalog ORDER BY part") +
           rows("SELECT * FROM municipal_cities ORDER BY ibge") +
           rows("SELECT * FROM municipal_holidays ORDER BY year, ibge, holiday_date");
  }

  std::filesystem::path dir;
  // Starts at noon on 1 March 2026. A test moves it by hand, and the commands see the change
  // through env.clock.
  FakeClock clock{test_instant(12)};
  CommandEnv env;
  HolidaySiteFake fake;
  std::shared_ptr<imports::HolidaySite> site;
  std::shared_ptr<db::DbState> db;
  std::shared_ptr<ManagedStates> states = std::make_shared<ManagedStates>();
  WorkerPool pool{2};
  InterfaceQueue queue;
  // Declared after the pool and the queue it works with, so it is destroyed before them.
  std::unique_ptr<Dispatcher> dispatcher;
};

// The tests compare these texts letter by letter, so a changed message in the program must be
// changed here too.
inline const std::string kNoConnection =
    "Não foi possível buscar os feriados. Para buscar e atualizar os feriados, o Norvo precisa de conexão com a "
    "internet.";
inline const std::string kNationalRefused =
    "O catálogo de feriados recebido não passou na conferência. Os feriados já guardados continuam valendo.";
inline const std::string kMunicipalRefused =
    "O catálogo de feriados municipais recebido não passou na conferência. Os já guardados continuam valendo.";
inline const std::string kMunicipalUnreachable = "Não foi possível buscar os feriados municipais agora.";

// Has the shape of a refused answer, so one comparison checks the code and the message and also
// that there is no further field.
inline json::Value error_value(std::string_view code, std::string_view message) {
  return json::Value{{"code", code}, {"message", message}};
}

}  // namespace norvo::test
