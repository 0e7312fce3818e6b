// Staging with real signatures and real archives: each test makes an Ed25519 key pair of its own, signs
// the description the way the maker does, and writes the package with libarchive, entry by entry, so that
// archives no honest packer would make (a "../" name, a FIFO, a file written through a link) are among them.
// The package is served by our loopback HTTPS peer, and the bundle checks run stand-in tools.

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "corvenzo/updater/stage.hpp"
#include "test_peers/https_server.hpp"
#include "test_peers/test_ca.hpp"
#include "test_support/temp_dir.hpp"
#include "updater/archive_library.hpp"

namespace corvenzo::updater {
namespace {

namespace fs = std::filesystem;
using test_peers::HttpReply;
using test_peers::HttpRequest;
using test_peers::HttpsServer;

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(kDigits[md[i] >> 4]);
    out.push_back(kDigits[md[i] & 15]);
  }
  return out;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

// An Ed25519 key pair made for the test.
class Signer {
 public:
  Signer() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
  ~Signer() { EVP_PKEY_free(key_); }
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  std::string public_key() const {
    std::string raw(32, '\0');
    size_t n = raw.size();
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(raw.data()), &n);
    return base64_encode(raw);
  }
  std::string sign_raw(const std::string& text) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    std::string sig(64, '\0');
    size_t n = sig.size();
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(text.data()), text.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }
  std::string sign(const std::string& text) const { return base64_encode(sign_raw(text)); }

 private:
  EVP_PKEY* key_;
};

// One entry of a package: a folder, a file or a link, under any name.
struct Entry {
  enum Kind { dir, file, link } kind;
  std::string name;
  std::string content = {};  // the file's bytes, or the link's target
};

// ZIP carries a Unix mode in the central directory's external attributes; the writer refuses to store a
// FIFO, a socket or a device there, so such an entry is written as a file and its mode changed afterwards,
// as a hostile packer would.
std::string with_mode(std::string zip, const std::string& name, uint32_t mode) {
  const std::string signature("PK\x01\x02", 4);
  for (size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 4)) {
    auto u16 = [&](size_t off) {
      return static_cast<size_t>(static_cast<unsigned char>(zip[at + off])) |
             static_cast<size_t>(static_cast<unsigned char>(zip[at + off + 1])) << 8;
    };
    if (zip.compare(at + 46, u16(28), name) != 0) continue;
    const uint32_t external = mode << 16;
    for (int i = 0; i < 4; ++i)
      zip[at + 38 + i] = static_cast<char>((external >> (8 * i)) & 0xff);
    zip[at + 5] = 3;  // made by Unix, so that the mode is read
    return zip;
  }
  throw std::runtime_error("no such entry: " + name);
}

std::string zip_of(const std::vector<Entry>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* data, const void* buffer, size_t size) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const auto& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    switch (e.kind) {
      case Entry::dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case Entry::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 06755);  // set-id bits that must not survive
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == Entry::file && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Stand-ins for the system's tools: Info.plist holds "key=value" lines; codesign names no team, so the
// check ends after the code-signature verification.
const char* const kPlutil = R"(#!/bin/sh
line=$(grep "^$2=" "$6") || { echo "no value for $2" >&2; exit 1; }
printf '%s\n' "${line#*=}"
)";
const char* const kCodesign = R"(#!/bin/sh
[ "$1" = "--verify" ] && exit 0
echo "TeamIdentifier=not set" >&2
)";

const std::vector<Entry> kApp = {
    {Entry::dir, "Corvenzo.app/"},
    {Entry::dir, "Corvenzo.app/Contents/"},
    {Entry::file, "Corvenzo.app/Contents/Info.plist",
     "CFBundleIdentifier=it.belvanti.quillpost\nCFBundleShortVersionString=1.2\n"},
    {Entry::dir, "Corvenzo.app/Contents/MacOS/"},
    {Entry::file, "Corvenzo.app/Contents/MacOS/corvenzo", "#!/bin/sh\n"},
};

std::vector<Entry> app_with(std::vector<Entry> more) {
  auto out = kApp;
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

class UpdateStaging : public ::testing::Test {
 protected:
  UpdateStaging() {
    write_file(dir.file("tools/plutil"), kPlutil, 0755);
    write_file(dir.file("tools/codesign"), kCodesign, 0755);
    write_file(dir.file("tools/spctl"), "#!/bin/sh\nexit 0\n", 0755);
    write_file(dir.file("Running.app/Contents/Info.plist"), "CFBundleIdentifier=it.belvanti.quillpost\n");
    fs::create_directories(dir.file("tmp"));
    options.public_key = signer.public_key();
    options.temp_folder = dir.file("tmp");
    options.request.extra_ca_files = {test_peers::TestCa::shared().cert_file()};
    options.tools = Tools{dir.file("tools/plutil"), dir.file("tools/codesign"), dir.file("tools/spctl")};
  }

  // A payload for `bytes` served at `path`, signed for `version`.
  Payload offer(const std::string& bytes, const std::string& path = "/p.zip",
                const std::string& version = "1.2") {
    {
      std::lock_guard lock(mutex);
      served[path] = std::make_shared<const std::string>(bytes);
    }
    Payload p{server.url(path), bytes.size(), sha256_hex(bytes), ""};
    p.signature = signer.sign(signed_text(version, p.size, p.sha256));
    return p;
  }
  base::Result<Staged> stage_zip(const std::vector<Entry>& entries) {
    progress = 0;
    return stage(offer(zip_of(entries)), "1.2", target, progress, options);
  }
  std::vector<std::string> staging_folders() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.file("tmp")))
      out.push_back(e.path().filename().string());
    return out;
  }
  std::string failure(const std::vector<Entry>& entries) {
    auto r = stage_zip(entries);
    EXPECT_TRUE(staging_folders().empty()) << "a staging folder stayed behind";
    return r ? "staged" : r.error().to_string();
  }

  test_support::TempDir dir{"corvenzo-stage"};
  Signer signer;
  StageOptions options;
  Target target{dir.file("Running.app"), dir.file("Running.app")};
  std::atomic<uint64_t> progress{0};
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const std::string>> served;
  HttpsServer server{[this](const HttpRequest& r) {
    std::lock_guard lock(mutex);
    auto it = served.find(r.path);
    if (it == served.end()) return HttpReply{.status = 404, .reason = "Not Found"};
    return HttpReply{.data = it->second, .length = it->second->size()};
  }};
};

TEST(UpdateSignature, StrictBase64) {
  EXPECT_EQ(base64_decode(""), "");
  EXPECT_EQ(base64_decode("Zg=="), "f");
  EXPECT_EQ(base64_decode("Zm8="), "fo");
  EXPECT_EQ(base64_decode("Zm9v"), "foo");
  EXPECT_EQ(base64_decode("+/+/"), "\xfb\xff\xbf");
  for (const char* text : {"Zg", "Zg=", "Zm8", "Zg===", "Z===", "====", "Zg==Zg==", "Zm 9v", " Zm9v",
                           "Zm9v\n", "Zh==", "Zm9=", "Zm-v", "Zm_v", "Zg=a", "=Zm9"})
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  for (const std::string& bytes : {std::string(), std::string("a"), std::string(1, '\0'),
                                   std::string(32, '\xff'), std::string("hello world")})
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
}

TEST(UpdateSignature, TheSignedText) {
  EXPECT_EQ(signed_text("1.2", 42, "  ABCDEF0123\n"), "corvenzo-update:v1\nmacos\n1.2\n42\nabcdef0123\n");
}

// Every refusal of the description comes before any request and any file.
TEST_F(UpdateStaging, RefusalsBeforeAnyInput) {
  const std::string bytes = zip_of(kApp);
  const Payload good = offer(bytes);
  const std::string digest = good.sha256;
  auto signed_for = [&](uint64_t size, const std::string& sha, const std::string& version = "1.2") {
    Payload p{good.url, size, sha, ""};
    p.signature = signer.sign(signed_text(version, size, sha));
    return p;
  };
  Signer other;
  auto upper = digest;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string sig = good.signature;
  std::string flipped_pad = sig;  // the last character before "==" carries pad bits
  flipped_pad[sig.size() - 3] = flipped_pad[sig.size() - 3] == 'A' ? 'B' : 'A';
  std::string inner_space = sig;
  inner_space.insert(20, " ");
  Payload with_other_key = good;
  with_other_key.signature = other.sign(signed_text("1.2", good.size, digest));

  const struct {
    const char* name;
    Payload payload;
    std::string error;
  } cases[] = {
      {"size 0", signed_for(0, digest), "dimensione del pacchetto non valida"},
      {"size 2^30 + 1", signed_for(kMaxPackageSize + 1, digest), "dimensione del pacchetto non valida"},
      {"63 digits", signed_for(good.size, digest.substr(1)), "impronta del pacchetto non valida"},
      {"65 digits", signed_for(good.size, digest + "0"), "impronta del pacchetto non valida"},
      {"a g", signed_for(good.size, "g" + digest.substr(1)), "impronta del pacchetto non valida"},
      {"signed over v1.2", signed_for(good.size, digest, "v1.2"), "firma del pacchetto non valida"},
      {"no =", Payload{good.url, good.size, digest, sig.substr(0, sig.size() - 2)},
       "firma del pacchetto non valida"},
      {"inner white space", Payload{good.url, good.size, digest, inner_space},
       "firma del pacchetto non valida"},
      {"pad bits", Payload{good.url, good.size, digest, flipped_pad}, "firma del pacchetto non valida"},
      {"another key", with_other_key, "firma del pacchetto non valida"},
      {"other size", Payload{good.url, good.size + 1, digest, sig}, "firma del pacchetto non valida"},
  };
  for (const auto& c : cases) {
    auto r = stage(c.payload, "1.2", target, progress, options);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), c.error) << c.name;
  }
  // A build without a key refuses every package.
  auto keyless = options;
  keyless.public_key.clear();
  EXPECT_EQ(stage(good, "1.2", target, progress, keyless).error().to_string(),
            "firma del pacchetto non valida");
  EXPECT_TRUE(staging_folders().empty());
  EXPECT_TRUE(server.requests().empty());

  // The largest size passes; a digest in capitals with blanks is signed in lower case.
  EXPECT_TRUE(verify_payload(signed_for(kMaxPackageSize, digest), "1.2", options.public_key));
  Payload loud{good.url, good.size, "  " + upper + " \n", ""};
  loud.signature = " \t" + signer.sign(signed_text("1.2", good.size, digest)) + "\n";
  ASSERT_TRUE(stage(loud, "1.2", target, progress, options));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpdateStaging, OneAppIsStaged) {
  auto staged = stage_zip(app_with({{Entry::link, "Corvenzo.app/Contents/Current", "MacOS/corvenzo"}}));
  ASSERT_TRUE(staged) << staged.error().to_string();
  const auto folders = staging_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(folders[0].starts_with("corvenzo-update-")) << folders[0];
  EXPECT_EQ(folders[0].size(), std::string("corvenzo-update-").size() + 36);
  const std::string work = dir.file("tmp/" + folders[0]);
  EXPECT_EQ(*staged,
            (Staged{"1.2", Staged::Unpacked{work + "/extracted/Corvenzo.app", target.destination, work}}));
  EXPECT_FALSE(fs::exists(work + "/update.zip"));
  EXPECT_EQ(progress.load(), served["/p.zip"]->size());
  struct stat st {};
  ASSERT_EQ(::stat(work.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((work + "/extracted").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((work + "/extracted/Corvenzo.app/Contents/MacOS/corvenzo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u) << "set-id bits restored";
  EXPECT_NE(st.st_mode & 0100, 0u) << "the program lost its execute bit";
  EXPECT_EQ(read_all(work + "/extracted/Corvenzo.app/Contents/MacOS/corvenzo"), "#!/bin/sh\n");
}

TEST_F(UpdateStaging, ArchivesThatAreRefused) {
  auto second = kApp;
  for (auto& e : second)
    e.name.replace(0, 8, "Other");
  auto two = kApp;
  two.insert(two.end(), second.begin(), second.end());
  // The test process's own folder receives nothing from the package.
  const std::string outside = dir.file("outside");
  const struct {
    const char* name;
    std::vector<Entry> entries;
    std::string error;
  } cases[] = {
      {"two apps", two, "il pacchetto non contiene un'unica app"},
      {"no app",
       {{Entry::dir, "Corvenzo/"}, {Entry::file, "Corvenzo/x", "x"}},
       "il pacchetto non contiene un'unica app"},
      {"the only app a link",
       {{Entry::dir, "Real/"}, {Entry::link, "Corvenzo.app", "Real"}},
       "il pacchetto non contiene un'unica app"},
      {"a link to /etc", app_with({{Entry::link, "Corvenzo.app/Contents/etc", "/etc"}}),
       "collegamento esterno nel pacchetto"},
      {"a link out by ..", app_with({{Entry::link, "Corvenzo.app/Contents/up", "../../.."}}),
       "collegamento esterno nel pacchetto"},
      {"a link to a sibling with the bundle's name as prefix",
       app_with(
           {{Entry::dir, "Corvenzo.appx/"}, {Entry::link, "Corvenzo.app/Contents/x", "../../Corvenzo.appx"}}),
       "collegamento esterno nel pacchetto"},
      {"../x", app_with({{Entry::file, "../x", "escaped"}}), "Path contains '..': ../x"},
      {"a .. inside", app_with({{Entry::file, "Corvenzo.app/../../x", "escaped"}}),
       "Path contains '..': Corvenzo.app/../../x"},
      {"an absolute entry", app_with({{Entry::file, outside, "escaped"}}), "Path is absolute: " + outside},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.entries), c.error) << c.name;
    EXPECT_FALSE(fs::exists(outside)) << c.name;
    EXPECT_FALSE(fs::exists(dir.file("x"))) << c.name;
    EXPECT_FALSE(fs::exists(dir.file("tmp/x"))) << c.name;
  }

  // A FIFO, a socket and a device, by their modes: libarchive's ZIP reader hands some of them on as
  // regular files (an empty file then stands in their place), and the rest are refused.
  for (const uint32_t mode :
       {uint32_t{S_IFIFO | 0644}, uint32_t{S_IFSOCK | 0644}, uint32_t{S_IFCHR | 0644}}) {
    progress = 0;
    const auto bytes = with_mode(zip_of(app_with({{Entry::file, "Corvenzo.app/Contents/odd"}})),
                                 "Corvenzo.app/Contents/odd", mode);
    auto r = stage(offer(bytes), "1.2", target, progress, options);
    if (r) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(r->unpacked->app + "/Contents/odd"))) << mode;
      fs::remove_all(r->unpacked->work);
    } else {
      EXPECT_EQ(r.error().to_string(), "file speciale nel pacchetto") << mode;
    }
    EXPECT_TRUE(staging_folders().empty()) << mode;
  }
  // A FIFO that is there all the same (the macOS tool keeps them) stops the walk.
  fs::create_directories(dir.file("walked/Corvenzo.app/Contents"));
  ASSERT_EQ(::mkfifo(dir.file("walked/Corvenzo.app/Contents/pipe").c_str(), 0600), 0);
  EXPECT_EQ(walk_bundle(dir.file("walked/Corvenzo.app")).error().to_string(), "file speciale nel pacchetto");

  // A link, then a file written through it: libarchive refuses the path through the link.
  fs::create_directories(outside);
  const auto through = failure(app_with({{Entry::link, "Corvenzo.app/Contents/out", outside},
                                         {Entry::file, "Corvenzo.app/Contents/out/planted", "escaped"}}));
  EXPECT_NE(through.find("symlink"), std::string::npos) << through;
  EXPECT_FALSE(fs::exists(outside + "/planted"));

  // A dangling link fails with the system's error.
  const auto dangling = failure(app_with({{Entry::link, "Corvenzo.app/Contents/gone", "nothing-here"}}));
  EXPECT_TRUE(dangling.starts_with("No such file or directory (")) << dangling;
  EXPECT_NE(dangling.find("Corvenzo.app/Contents/gone)"), std::string::npos) << dangling;

  // A failed download leaves no staging folder either.
  progress = 0;
  auto missing = offer(zip_of(kApp));
  missing.url = server.url("/gone.zip");
  missing.signature = signer.sign(signed_text("1.2", missing.size, missing.sha256));
  auto r = stage(missing, "1.2", target, progress, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "HTTP 404");
  EXPECT_TRUE(staging_folders().empty());

  // The bundle check's failure too: another version than the release's.
  auto wrong = stage(offer(zip_of(kApp), "/p.zip", "1.3"), "1.3", target, progress, options);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "il pacchetto contiene la versione 1.2, non 1.3");
  EXPECT_TRUE(staging_folders().empty());
}

TEST_F(UpdateStaging, AtMostAHundredThousandEntries) {
  // Every entry below the bundle counts: Contents, Info.plist, MacOS and the program, then files up to the
  // limit, and one more passes it.
  std::vector<Entry> entries = kApp;
  const size_t inside = 4;  // Contents, Info.plist, MacOS, corvenzo
  for (size_t i = inside; i < kMaxBundleEntries; ++i)
    entries.push_back({Entry::file, "Corvenzo.app/f" + std::to_string(i)});
  auto at_limit = stage_zip(entries);
  ASSERT_TRUE(at_limit) << at_limit.error().to_string();
  fs::remove_all(at_limit->unpacked->work);
  entries.push_back({Entry::file, "Corvenzo.app/one-more"});
  EXPECT_EQ(failure(entries), "troppi file nel pacchetto");
}

TEST(UpdateTarget, WhereTheUpdateGoes) {
  test_support::TempDir root{"corvenzo-target"};
  const std::string applications = root.file("Applications");
  fs::create_directories(applications);
  const std::string translocated = root.file("private/var/folders/zz/T/AppTranslocation/1A2B/d/Corvenzo.app");
  auto yes = [](const std::string&) { return true; };
  auto no = [](const std::string&) { return false; };
  // A translocated copy, with the real check on a real (writable) folder.
  EXPECT_EQ(target_for(translocated, applications, writable),
            (Target{translocated, applications + "/Corvenzo.app"}));
  EXPECT_EQ(target_for(translocated, root.file("missing"), writable).error().to_string(),
            "sposta Corvenzo nella cartella Applicazioni per aggiornarlo");
  EXPECT_EQ(target_for("/Volumes/Corvenzo/Corvenzo.app", "/Applications", yes),
            (Target{"/Volumes/Corvenzo/Corvenzo.app", "/Applications/Corvenzo.app"}));
  EXPECT_EQ(target_for("/Volumes/Corvenzo/Corvenzo.app", "/Applications", no).error().to_string(),
            "sposta Corvenzo nella cartella Applicazioni per aggiornarlo");
  const std::string here = root.file("Apps/Corvenzo.app");
  fs::create_directories(here);
  EXPECT_EQ(target_for(here, applications, writable), (Target{here, here}));
  EXPECT_EQ(target_for("/", applications, yes).error().to_string(), "percorso dell'app non valido");
  EXPECT_EQ(target_for("Corvenzo.app", applications, yes).error().to_string(),
            "percorso dell'app non valido");
  for (const auto& e : fs::directory_iterator(root.file("Apps")))
    EXPECT_EQ(e.path().filename(), "Corvenzo.app") << "writable left its probe behind";

  // An unwritable parent, judged by an unprivileged user (root may write anywhere).
  ::chmod(root.file("Apps").c_str(), 0755);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    auto r = target_for(here, applications, writable);
    _exit(!r && r.error().to_string() == "non hai i permessi per aggiornare Corvenzo in " + root.file("Apps")
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no unprivileged user to switch to";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(UpdateTarget, TheRunningBundle) {
  EXPECT_EQ(bundle_of("/Applications/Corvenzo.app/Contents/MacOS/corvenzo"), "/Applications/Corvenzo.app");
  EXPECT_EQ(bundle_of("/usr/bin/corvenzo"), std::nullopt);
  EXPECT_EQ(bundle_of("/opt/Corvenzo.app/corvenzo"), std::nullopt);
  // This test program stands in no bundle.
  const auto exe = running_executable();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(fs::exists(*exe));
  EXPECT_EQ(bundle_of(*exe), std::nullopt);
}

// libarchive is loaded by the first package unpacked (the staging tests above go through it); a library that
// cannot be loaded, or lacks one of the functions, is refused whole, and unpacking then fails with its error.
TEST(UpdateUnpack, LibarchiveLoadsOnFirstUseWhole) {
  EXPECT_EQ(load_archive_api("libarchive-missing.so.13"), nullptr);
  EXPECT_EQ(load_archive_api("libz.so.1"), nullptr);
  const ArchiveApi* api = archive_api();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api, archive_api());
  struct archive* a = api->archive_read_new();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(api->archive_read_free(a), ARCHIVE_OK);
}

TEST(UpdateSimulation, HundredStepsThenTheCheck) {
  std::atomic<uint64_t> progress{0};
  std::vector<std::pair<int64_t, uint64_t>> pauses;  // (milliseconds, the counter before the pause)
  const auto staged = simulate(
      "1.1", progress, [&](std::chrono::milliseconds d) { pauses.emplace_back(d.count(), progress.load()); });
  EXPECT_EQ(staged, (Staged{"1.1", std::nullopt}));
  ASSERT_EQ(pauses.size(), 101u);
  for (size_t i = 0; i < 100; ++i)
    EXPECT_EQ(pauses[i], (std::pair<int64_t, uint64_t>{18, i}));
  EXPECT_EQ(pauses[100], (std::pair<int64_t, uint64_t>{500, 100}));
}

TEST(UpdateProgress, Percent) {
  const struct {
    uint64_t progress, total;
    std::optional<int> percent;
  } cases[] = {
      {0, 1000, 0},
      {420, 1000, 42},
      {999, 1000, 99},
      {1000, 1000, std::nullopt},
      {1001, 1000, std::nullopt},
      {0, 0, 0},
      {0, 1, 0},
      {1, 0, std::nullopt},
      {uint64_t{1} << 30, (uint64_t{1} << 30) + 1, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_percent(c.progress, c.total), c.percent) << c.progress << "/" << c.total;
}

}  // namespace
}  // namespace corvenzo::updater
