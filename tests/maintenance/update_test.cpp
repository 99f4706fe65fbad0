// The update: the signature check against the build's key (the test key's
// secret half is in tests/fixtures), and the check and install through a
// copy of norvo-invoke against the real norvo-server's feed.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/build_settings.h"
#include "core/errors.h"
#include "core/json.h"
#include "fakes/norvo_server.h"
#include "fixtures/db_fixture.h"
#include "fixtures/tool_run.h"
#include "maintenance/update.h"

namespace norvo::test {
namespace {

namespace fs = std::filesystem;

// Returns the fixture's first line without its line break, so the result can be compared with a
// key built into the program. A file that cannot be opened yields an empty string, not an error.
std::string read_fixture(const char* name) {
  std::ifstream in(fs::path(NORVO_TEST_FIXTURES) / name);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string b64(std::string_view bytes) {
  // sodium_base64_encoded_len counts the closing NUL that sodium_bin2base64 writes: 3 bytes encode
  // to 4 characters, so the buffer is 5 long. The pop_back below takes that NUL off again; left
  // in, it would end up inside the signature text.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

std::string unb64(std::string_view text) {
  // The text's own length is more than enough room, since 4 base64 characters decode to at most 3
  // bytes. The resize then cuts the buffer to what was really decoded: 100 characters without
  // padding give 75 bytes.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &len,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(len);
  return out;
}

// The signature file the release tooling writes: the file through its
// BLAKE2b-512, then the signature with the trusted comment.
std::string sign(std::string_view file, const std::string& trusted = "timestamp:1767225600\tfile:norvo",
                 std::string_view algorithm = "ED") {
  // Once decoded, the fixture is an 8-byte key id followed by the libsodium signing key. That is
  // why the key pointer starts at offset 8 and the same first 8 bytes are copied into the
  // signature line below.
  const std::string secret = unb64(read_fixture("update-test-key.secret"));
  const auto* sk = reinterpret_cast<const unsigned char*>(secret.data() + 8);
  unsigned char hash[crypto_generichash_BYTES_MAX];
  // The signature covers this 64-byte digest and not the file itself, so the checker has to hash
  // the whole file the same way, with no key and the full length.
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr, 0);
  std::string sig(64, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr, hash, sizeof hash, sk);
  // The second signature covers the first one's 64 bytes followed by the trusted comment. It ties
  // the two together: neither can be swapped for another without this signature failing.
  const std::string both = sig + trusted;
  std::string global(64, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(global.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(both.data()), both.size(), sk);
  // Four lines come out: a free comment, the signature, the trusted comment and the second
  // signature. The signature line packs 2 bytes of algorithm, 8 of key id and 64 of signature, 74
  // bytes in all, which encode to 100 characters.
  return "untrusted comment: signature from minisign secret key\n" +
         b64(std::string(algorithm) + secret.substr(0, 8) + sig) + "\ntrusted comment: " + trusted + "\n" +
         b64(global) + "\n";
}

// Starts from one good signature and spoils a single thing per case, so each expected cause can
// come from one check alone. sodium_init has to come first, since signing and encoding both rely
// on the library being set up.
TEST(UpdateSignature, OnlyTheKeysOwnSignatureOfTheWholeFilePasses) {
  ASSERT_EQ(sodium_init() >= 0, true);
  const std::string key = read_fixture("update-test-key.pub");
  const std::string file = "#!/bin/sh\necho nova\n";
  const std::string good = sign(file);
  EXPECT_EQ(verify_update_signature(file, good, key), std::nullopt);

  std::string other_comment = good;
  // Both texts are 10 characters long, so only the comment's content changes. The file's own
  // signature still matches; the second signature, made over the old comment, is what must fail.
  other_comment.replace(other_comment.find("file:norvo"), 10, "file:outro");
  std::string other_id = sign(file);
  {
    // The same signature under another key id.
    const auto first = other_id.find('\n') + 1, end = other_id.find('\n', first);
    std::string raw = unb64(other_id.substr(first, end - first));
    // Bytes 0 and 1 are the algorithm and bytes 2 to 9 the key id, so flipping a bit of byte 3
    // changes the id alone. The signature bytes stay valid for this key, which shows that the id
    // is compared too.
    raw[3] ^= 1;
    other_id.replace(first, end - first, b64(raw));
  }
  // The first two rows keep the signature and alter the file, once by a byte added at the end and
  // once by cutting it to 10 bytes. The last row has nothing wrong but the empty key, which is
  // refused with a cause of its own.
  const struct {
    std::string file, signature, key, cause;
  } refused[] = {
      {file + " ", good, key, "assinatura do arquivo não confere"},
      {file.substr(0, 10), good, key, "assinatura do arquivo não confere"},
      {file, other_comment, key, "comentário confiável não confere"},
      {file, other_id, key, "assinatura de outra chave"},
      {file, sign(file, "x", "Ed"), key, "assinatura em formato não aceito"},
      {file, "lixo", key, "assinatura ilegível"},
      {file, good, "", "nenhuma chave de atualização neste programa"},
  };
  for (const auto& c : refused) EXPECT_EQ(verify_update_signature(c.file, c.signature, c.key), c.cause) << c.cause;
}

// The numbers in a version must compare as numbers: as text, 1.10.0 would sort below 1.9.9 and
// teste.10 below teste.9. A test build comes before the release with the same numbers but after an
// earlier release, as 0.9.0 against 1.0.0-teste.1 shows.
TEST(UpdateVersions, TestBuildsSortBelowTheirRelease) {
  const struct {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"1.0.0", "1.0.0", 0},           {"1.0.1", "1.0.0", 1},     {"1.10.0", "1.9.9", 1},
      {"1.0.0-teste.2", "1.0.0", -1},  {"1.0.0-teste.10", "1.0.0-teste.9", 1},
      {"0.9.0", "1.0.0-teste.1", -1},
  };
  for (const auto& c : cases) {
    const int r = compare_versions(c.a, c.b);
    // Reduces the result to -1, 0 or 1, so compare_versions may return a difference of any size
    // and only its sign is checked.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

// Gives each test a program of its own to be replaced, in a bin folder that holds nothing else,
// and a server whose update feed the test writes. The tool runs as a separate process, so a test
// sees its output, its exit status and the files it leaves.
class UpdateInvoke : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    // A second name of the built tool: the install renames over this name
    // alone, and nothing is copied.
    std::error_code ec;
    fs::create_hard_link(NORVO_INVOKE_PATH, program(), ec);
    // A hard link cannot cross file systems, so when the temporary folder is on another one than
    // the build, a real copy takes its place.
    if (ec) fs::copy_file(NORVO_INVOKE_PATH, program());
    fs::create_directories(server.data_dir() / "atualizacao");
  }
  // Publishes the file first and then the manifest that names it. The signature is passed in
  // separately and not computed here, so a test can offer a file together with a signature that
  // does not fit it.
  void offer(const std::string& version, const std::string& file, const std::string& signature) {
    std::ofstream(server.data_dir() / "atualizacao" / "norvo", std::ios::binary) << file;
    // Drops the last three characters of the server's base address, because the feed is served
    // beside that path and not below it. channel() cuts the address the same way, and the two must
    // stay alike.
    const std::string origin = server.base().substr(0, server.base().size() - 3);
    const json::Value manifest = {
        {"versao", version}, {"endereco", origin + "/atualizacao/norvo"}, {"assinatura", signature}};
    std::ofstream(server.data_dir() / "atualizacao" / "latest.json") << json::write(manifest);
  }
  // Feeds the lines to the tool's standard input through a file and collects both outputs from
  // files. The values are wrapped in single quotes for the shell, so none of them may contain a
  // single quote. NORVO_TEST_STARTED goes into the tool's environment, where a program it starts
  // can inherit it.
  ToolRun run(const std::string& lines) {
    const fs::path input = dir.path() / "entrada.txt";
    std::ofstream(input) << lines;
    std::string env;
    for (const auto& [k, v] : server.env()) env += k + "='" + v + "' ";
    const std::string command = env + "NORVO_TEST_STARTED='" + started().string() + "' '" + program().string() +
                                "' --data '" + data().string() + "' --stdin < '" + input.string() + "' > '" +
                                (dir.path() / "out").string() + "' 2> '" + (dir.path() / "err").string() + "'";
    ToolRun r;
    r.status = WEXITSTATUS(std::system(command.c_str()));
    r.out = slurp(dir.path() / "out");
    r.err = slurp(dir.path() / "err");
    return r;
  }
  std::string program_bytes() const {
    std::ifstream in(program(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path bin() const { return dir.path() / "bin"; }
  fs::path program() const { return bin() / "norvo-invoke"; }
  fs::path data() const { return dir.path() / "dados"; }
  fs::path started() const { return dir.path() / "iniciado.txt"; }

  norvo::testing::TempDir dir;
  NorvoServer server;
};

// The flows that reach the signature check need the key scripts/test builds
// with; a plain build skips them and says so.
bool carries_test_key() { return std::string(build::kUpdatePublicKey) == read_fixture("update-test-key.pub"); }
constexpr const char* kNoTestKey = "this build does not carry the test key (scripts/test sets it)";

// Stands in for the new version: when started, it writes its arguments to the file
// NORVO_TEST_STARTED names. That the file exists proves the start, and its content shows which
// arguments were handed on.
const std::string kNewProgram = "#!/bin/sh\necho \"$@\" > \"$NORVO_TEST_STARTED\"\n";

// Needs no skip for a plain build: with the test key the feed offers nothing newer, and without
// one the check offers nothing at all. Either way the check prints null and the install finds no
// update waiting.
TEST_F(UpdateInvoke, TheRunningVersionIsNoUpdate) {
  offer(build::kVersionText, kNewProgram, sign(kNewProgram));
  const ToolRun r = run("update_check\nupdate_install\n");
  EXPECT_EQ(r.out, "null\n");
  EXPECT_NE(r.err.find("Esta atualização não está mais disponível."), std::string::npos) << r.err;
}

TEST_F(UpdateInvoke, AGarbageFeedIsTheChecksFailure) {
  // Without a key the check finds nothing before it reads the feed.
  if (!carries_test_key()) GTEST_SKIP() << kNoTestKey;
  // The JSON stops after the first key's colon, so the feed is reached but cannot be parsed. That
  // has to be reported as a failed check, not as null, which would mean that no update exists.
  std::ofstream(server.data_dir() / "atualizacao" / "latest.json") << "{\"versao\":";
  const ToolRun r = run("update_check\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Não foi possível procurar atualizações agora."), std::string::npos) << r.err;
}

TEST_F(UpdateInvoke, ABadSignatureOrACutDownloadChangesNothing) {
  if (!carries_test_key()) GTEST_SKIP() << kNoTestKey;
  const std::string before = program_bytes();
  // The signature belongs to a file one byte longer. The check still offers 99.0.0, since the
  // signature is judged against the downloaded file, and the install is the step that refuses.
  offer("99.0.0", kNewProgram, sign(kNewProgram + "x"));
  ToolRun r = run("update_check\nupdate_install\n");
  EXPECT_EQ(r.out, "{\"version\":\"99.0.0\"}\n");
  EXPECT_NE(r.err.find("A atualização baixada não tem a assinatura do Norvo e foi descartada."), std::string::npos)
      << r.err;
  server.fault_cut("/atualizacao/norvo");
  // This time the signature is right, so the cut download is the only thing left that can stop the
  // install, and the message differs from the one for a bad signature.
  offer("99.0.0", kNewProgram, sign(kNewProgram));
  r = run("update_check\nupdate_install\n");
  EXPECT_NE(r.err.find("Não foi possível baixar a atualização."), std::string::npos) << r.err;
  EXPECT_TRUE(program_bytes() == before) << "the program was replaced";
  EXPECT_FALSE(fs::exists(started()));
  for (const auto& e : fs::directory_iterator(bin())) EXPECT_EQ(e.path(), program()) << "a leftover beside it";
}

TEST_F(UpdateInvoke, ANewerSignedVersionReplacesTheProgramAndStartsIt) {
  if (!carries_test_key()) GTEST_SKIP() << kNoTestKey;
  offer("99.0.0", kNewProgram, sign(kNewProgram));
  const ToolRun r = run("update_check\nupdate_install\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"version\":\"99.0.0\"}\n");
  EXPECT_EQ(program_bytes(), kNewProgram);
  struct stat st {};
  ASSERT_EQ(::stat(program().c_str(), &st), 0);
  // The new file must carry the run permission for its owner, its group and others, or the program
  // could not be started again from this path.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The new program runs on its own after the tool has ended, so its file may show up late. The
  // loop polls 100 times at 50 ms, about 5 seconds, before the comparison below fails.
  for (int i = 0; i < 100 && !fs::exists(started()); ++i) usleep(50'000);
  // The new program gets the old one's arguments in the same order, without the program name, so
  // it opens the same data folder.
  EXPECT_EQ(slurp(started()), "--data " + data().string() + " --stdin\n");
  const std::string log = slurp(data() / "logs" / "norvo.log");
  EXPECT_NE(log.find("[norvo-invoke] evento update://progress {\"received\":" + std::to_string(kNewProgram.size()) +
                     ",\"total\":" + std::to_string(kNewProgram.size()) + "}"),
            std::string::npos)
      << log;
}

// A public key file of a key pair made here: not the Norvo key.
std::string other_public_key() {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  // Lays the key out as 2 bytes of algorithm, 8 of id and 32 of key, 42 bytes in all. The return
  // line encodes that and then encodes the whole key file again, comment included, so the result
  // is a single line like the fixture's.
  const std::string key = "Ed" + std::string("12345678") + std::string(reinterpret_cast<char*>(pk), sizeof pk);
  return b64("untrusted comment: minisign public key 12345678\n" + b64(key) + "\n");
}

// The check and the install in this process, through the channel a test
// names: the real norvo-server's feed, a key and the program to replace.
class UpdateChannelTest : public UpdateInvoke {
 protected:
  // Builds a fresh channel on each call, pointing at the test server, its certificate and this
  // test's program. Tests vary the key or replace the program path, and pass the result to the
  // check and the install alike.
  UpdateChannel channel(const std::string& key) const {
    UpdateChannel c;
    for (const auto& [k, v] : server.env())
      if (k == "NORVO_SERVER_CA") c.ca_file = v;
    c.feed_url = server.base().substr(0, server.base().size() - 3) + "/atualizacao/latest.json";
    c.public_key = key;
    c.program = program();
    return c;
  }
  // The install's refusal: code and text.
  std::pair<CommandErrorCode, std::string> refusal(const UpdateChannel& c) {
    try {
      update_install(pending, c);
    } catch (const CommandError& e) {
      return {e.code, e.message};
    }
    // Reached only when the install did not throw. The failure is recorded, and the empty pair
    // lets the caller's own comparison run instead of ending the test here.
    ADD_FAILURE() << "the install went on";
    return {};
  }
  // Carries what update_check found over to update_install, so the install depends on a check made
  // earlier with this same object.
  PendingUpdate pending;
};

TEST_F(UpdateChannelTest, EachRefusalSaysItsCauseAndReplacesNothing) {
  ASSERT_GE(sodium_init(), 0);
  const std::string key = read_fixture("update-test-key.pub");
  const std::string before = program_bytes();
  const auto file_requests = [&] { return server.requests("/atualizacao/norvo"); };
  const std::string signed_text(kUpdateNotSigned), system_text(kUpdateBySystem);
  struct Case {
    const char* what;
    std::string file, signature, key;
    std::optional<fs::path> program;
    CommandErrorCode code;
    std::string text;
    bool downloaded;
  };
  const std::vector<Case> cases = {
      {"a tampered file", kNewProgram + "x", sign(kNewProgram), key, {}, CommandErrorCode::ValidationError,
       signed_text, true},
      {"another key", kNewProgram, sign(kNewProgram), other_public_key(), {}, CommandErrorCode::ValidationError,
       signed_text, true},
      {"no signature", kNewProgram, "", key, {}, CommandErrorCode::ValidationError, signed_text, true},
      {"a copy the system installed", kNewProgram, sign(kNewProgram), key, fs::path("/usr/lib/norvo/norvo"),
       CommandErrorCode::ValidationError, system_text, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    offer("99.0.0", c.file, c.signature);
    UpdateChannel ch = channel(c.key);
    if (c.program) ch.program = *c.program;
    // The offer is made in each case, even with a missing or foreign signature, so the refusal
    // below is known to come from the install.
    ASSERT_EQ(update_check(pending, ch), std::optional<std::string>("99.0.0"));
    // The server's count keeps growing from case to case, so it is taken just before the install
    // and compared afterwards. For the copy under /usr/lib it must not move: that refusal comes
    // before any download.
    const auto asked = file_requests();
    EXPECT_EQ(refusal(ch), std::pair(c.code, c.text));
    EXPECT_EQ(file_requests() > asked, c.downloaded);
    EXPECT_TRUE(program_bytes() == before) << "the program was replaced";
    for (const auto& e : fs::directory_iterator(bin())) EXPECT_EQ(e.path(), program()) << "a leftover beside it";
  }
  // A retry can mend a download cut short: that one still says to try again.
  server.fault_cut("/atualizacao/norvo");
  offer("99.0.0", kNewProgram, sign(kNewProgram));
  ASSERT_TRUE(update_check(pending, channel(key)));
  EXPECT_EQ(refusal(channel(key)), std::pair(CommandErrorCode::StorageError,
                                             std::string("Não foi possível baixar a atualização. Tente de novo em "
                                                         "instantes.")));
}

TEST_F(UpdateChannelTest, ABuildThatCannotInstallUpdatesOffersNone) {
  offer("99.0.0", kNewProgram, sign(kNewProgram));
  std::vector<bool> tray;
  pending.show_download_item = [&](bool shown) { tray.push_back(shown); };
  // A good check comes first, so that an update is really waiting. The checks in the loop, with an
  // empty or unreadable key, must then withdraw it, or the install would still find it.
  ASSERT_TRUE(update_check(pending, channel(read_fixture("update-test-key.pub"))));
  const auto asked = server.requests("/atualizacao/latest.json");
  for (const std::string& key : {std::string(), std::string("não é uma chave")}) {
    EXPECT_EQ(update_check(pending, channel(key)), std::nullopt);
    EXPECT_EQ(refusal(channel(key)),
              std::pair(CommandErrorCode::ValidationError, std::string("Esta atualização não está mais disponível.")));
  }
  EXPECT_EQ(server.requests("/atualizacao/latest.json"), asked) << "a build without a key asked for the feed";
  // One call per check: true for the good one and false for each of the two without a usable key.
  // The refused installs in between do not touch the item.
  EXPECT_EQ(tray, (std::vector<bool>{true, false, false}));
}

}  // namespace
}  // namespace norvo::test
