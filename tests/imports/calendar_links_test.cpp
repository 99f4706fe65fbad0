#include "imports/calendar_links.h"

#include <gtest/gtest.h>

#include <string>

#include "core/build_settings.h"
#include "fakes/link_fake.h"
#include "imports_fixture.h"
#include "zip_fixture.h"

namespace norvo::imports {
namespace {

using namespace std::chrono_literals;
using test::error_of;

const std::string kNotALink = "Esse link não parece ser de uma agenda. Copie o link de novo.";
const std::string kScheme =
    "O link precisa começar com webcal:// ou https://, como o que o iPhone ou o iCloud copiam.";
const std::string kNoAnswer = "Não foi possível baixar a agenda. Confira a conexão com a internet e tente de novo.";
const std::string kDidNotOpen =
    "O link não abriu. Confira se a agenda continua como Calendário Público e copie o link de novo.";
const std::string kServerTrouble = "O servidor da agenda não respondeu direito. Tente de novo daqui a pouco.";
const std::string kAPage =
    "Esse link abriu uma página, não uma agenda. Use o link de Calendário Público (começa com webcal://).";
const std::string kCut = "A agenda parou de chegar no meio. Tente de novo.";
const std::string kTooLarge = "A agenda é grande demais para importar (máximo de 30 MB).";

TEST(CalendarLinks, PastedLinksAreCheckedAndRewrittenToHttps) {
  struct Case {
    std::string pasted, link;
  };
  const Case good[] = {
      {"  WEBCAL://p01-calendars.icloud.com/published/2/AbC  ", "https://p01-calendars.icloud.com/published/2/AbC"},
      {"webcals://calendar.google.com/x.ics", "https://calendar.google.com/x.ics"},
      {"HTTPS://Outlook.Office365.com/owa/Calendar.ics", "https://Outlook.Office365.com/owa/Calendar.ics"},
      {"https://agenda.exemplo.com.br:8443?x=1", "https://agenda.exemplo.com.br:8443?x=1"},
      {"https://user:senha@agenda.exemplo.com/a", "https://user:senha@agenda.exemplo.com/a"},
      {"\u3000https://a.b/c\u00a0", "https://a.b/c"},  // Unicode white space around it
  };
  for (const auto& c : good) EXPECT_EQ(normalize_calendar_link(c.pasted), c.link) << c.pasted;

  struct Refused {
    std::string pasted, message;
  };
  const Refused refused[] = {
      {"", "Cole o link da agenda."},
      {" \t\n ", "Cole o link da agenda."},
      {"http://agenda.exemplo.com/a.ics", kScheme},
      {"ftp://agenda.exemplo.com/a.ics", kScheme},
      {"agenda.exemplo.com/a.ics", kScheme},
      {"webcal:/agenda.exemplo.com", kScheme},
      {"webcal://localhost/a.ics", kNotALink},
      {"https://semponto", kNotALink},
      {"https:///a.b", kNotALink},
      {"https://user@/a.b", kNotALink},
      {"https://a.b@/x", kNotALink},  // the host is what follows the last "@"
      {"https://a.b/c\td", kNotALink},
      {"https://a.b/c d", kNotALink},
      {"https://a.b/c\u0085d", kNotALink},
      {"https://a.b/" + std::string(1989, 'x'), kNotALink},  // 2001 characters
  };
  for (const auto& r : refused) {
    const CommandError e = error_of([&] { normalize_calendar_link(r.pasted); });
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError) << r.pasted;
    EXPECT_EQ(e.message, r.message) << r.pasted;
  }
  EXPECT_EQ(normalize_calendar_link("https://a.b/" + std::string(1988, 'x')).size(), 2000u);
}

TEST(CalendarLinks, ALinksCalendarIsNamedByItsHost) {
  struct Case {
    std::string link, name;
  };
  const Case cases[] = {
      {"https://p59-caldav.icloud.com/published/2/x", "iCloud"},
      {"https://ICLOUD.com/x", "iCloud"},
      {"https://noticloud.com/x", "noticloud.com"},
      {"https://icloud.com.exemplo.net/x", "icloud.com.exemplo.net"},
      {"https://Agenda.Exemplo.com:8443/a.ics", "agenda.exemplo.com"},
      {"https://127.0.0.1:4443/a", "127.0.0.1"},
      {"https://a.b?x", "a.b"},
      {"https://a.b#x", "a.b"},
      // No part of a user name or password becomes the name.
      {"https://ana:s3nha@agenda.exemplo.com/a", "agenda.exemplo.com"},
      {"https://segredo@p01.icloud.com/a", "iCloud"},
      {"https://:8443/a", "Agenda do link"},
  };
  for (const auto& c : cases) EXPECT_EQ(link_source_name(c.link), c.name) << c.link;
}

class CalendarLinksFake : public test::ImportsTest {
 protected:
  void SetUp() override {
    ImportsTest::SetUp();
    fake.serve("/guardado.zip", "application/zip",
               test::build_zip({{.name = "a.ics", .content = test::kCalendarText, .method = 0}}));
    fake.serve("/comprimido.zip", "application/zip",
               test::build_zip({{.name = "a.ics", .content = test::kCalendarText}}));
    fake.start();
  }

  ImportSourceDto fetch(const std::string& path, std::chrono::milliseconds cap = 10s) {
    return calendar_link_fetch_blocking(fake.url(path), fake.transport(cap));
  }

  test::LinkFake fake;
};

TEST_F(CalendarLinksFake, DownloadsACalendar) {
  const ImportSourceDto s = fetch("/agenda.ics");
  EXPECT_EQ(s.file_name, "127.0.0.1");
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].name, "127.0.0.1");
  EXPECT_EQ(s.files[0].text, test::kLinkFakeCalendar);
  const auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].accept, "text/calendar, */*");
  EXPECT_EQ(seen[0].user_agent, std::string("Norvo/") + build::kVersionText);

  // Five redirects are followed.
  EXPECT_EQ(fetch("/redirect/5").files.at(0).text, test::kLinkFakeCalendar);

  // An archive whose first bytes show the marker (a stored member) is read
  // as an archive.
  const ImportSourceDto zip = fetch("/guardado.zip");
  ASSERT_EQ(zip.files.size(), 1u);
  EXPECT_EQ(zip.files[0].name, "a.ics");
  EXPECT_EQ(zip.files[0].text, test::kCalendarText);

  const ImportSourceDto largest = fetch("/bytes/31457280");
  // Whole, less the line break and blank that join the padding to the
  // calendar's last line as its continuation.
  EXPECT_EQ(largest.files.at(0).text.size(), kMaxCalendarFileBytes - 3);
}

TEST_F(CalendarLinksFake, EachWayADownloadFailsHasItsMessage) {
  struct Case {
    std::string path;
    CommandErrorCode code;
    std::string message;
  };
  const Case cases[] = {
      {"/status/401", CommandErrorCode::ValidationError, kDidNotOpen},
      {"/status/403", CommandErrorCode::ValidationError, kDidNotOpen},
      {"/status/404", CommandErrorCode::ValidationError, kDidNotOpen},
      {"/status/410", CommandErrorCode::ValidationError, kDidNotOpen},
      {"/status/400", CommandErrorCode::ValidationError, kServerTrouble},
      {"/status/500", CommandErrorCode::ValidationError, kServerTrouble},
      {"/status/503", CommandErrorCode::ValidationError, kServerTrouble},
      {"/pagina", CommandErrorCode::ValidationError, kAPage},
      {"/comprimido.zip", CommandErrorCode::ValidationError, kAPage},
      {"/bytes/31457281", CommandErrorCode::ValidationError, kTooLarge},
      {"/corte", CommandErrorCode::StorageError, kCut},
      {"/redirect/6", CommandErrorCode::StorageError, kNoAnswer},
      {"/para-http", CommandErrorCode::StorageError, kNoAnswer},
  };
  for (const auto& c : cases) {
    const CommandError e = error_of([&] { fetch(c.path); });
    EXPECT_EQ(e.code, c.code) << c.path;
    EXPECT_EQ(e.message, c.message) << c.path;
  }
  const std::string log = log_text();
  EXPECT_NE(log.find("[AVISO] [Norvo Importação] O link da agenda respondeu 410"), std::string::npos);
  EXPECT_NE(log.find("[AVISO] [Norvo Importação] Falha ao baixar a agenda do link: redirecionamentos demais"),
            std::string::npos);
  // The link never reaches the log.
  EXPECT_EQ(log.find("127.0.0.1"), std::string::npos);
}

TEST_F(CalendarLinksFake, AStallEndsAtTheTimeLimitAndBadTlsGetsNoAnswer) {
  const CommandError stalled = error_of([&] { fetch("/para", 1500ms); });
  EXPECT_EQ(stalled.code, CommandErrorCode::StorageError);
  EXPECT_EQ(stalled.message, kCut);

  // A client that does not trust the fake's CA.
  http::TransportSettings untrusted;
  untrusted.time_limit_cap = 5s;
  const CommandError tls = error_of([&] { calendar_link_fetch_blocking(fake.url("/agenda.ics"), untrusted); });
  EXPECT_EQ(tls.code, CommandErrorCode::StorageError);
  EXPECT_EQ(tls.message, kNoAnswer);

  const http::Client agent = calendar_link_agent();
  EXPECT_EQ(agent.time_limit(), 60s);
  EXPECT_EQ(agent.max_redirects(), 5);
  EXPECT_EQ(agent.user_agent(), std::string("Norvo/") + build::kVersionText);
}

TEST_F(CalendarLinksFake, TheCommandChecksTheLinkBeforeAnyDownload) {
  for (const auto& [url, message] : {std::pair<std::string, std::string>{"webcal://localhost/a.ics", kNotALink},
                                     {"http://agenda.exemplo.com/a.ics", kScheme},
                                     {"   ", "Cole o link da agenda."}}) {
    const json::Value e = refused("calendar_import_fetch_link", {{"url", url}});
    EXPECT_EQ(e, (json::Value{{"code", "VALIDATION_ERROR"}, {"message", message}})) << url;
  }
  EXPECT_TRUE(fake.seen().empty());
}

}  // namespace
}  // namespace norvo::imports
