// The reader outside demo mode against a real Dovecot through the program's own transport (the password in a
// real keychain on a private bus), counted on its way: a message saved with doveadm holding an HTML body that
// shows an image by "CID:LOGO01", that image (Content-ID <Logo01>), a PDF and a ZIP. Opening it downloads
// the body once; the image is left out of the list; the PDF is previewed from a private copy; the ZIP is
// downloaded and refused; saving writes the bytes, a cancelled panel says nothing, another user's folder is
// refused.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../../app/app_fixture.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/transport/native_transport.hpp"
#include "corvenzo/views/reader/reader.hpp"
#include "gui/services.hpp"
#include "mail_sync/credentials.hpp"
#include "test_peers/dovecot.hpp"
#include "test_peers/keychain.hpp"
#include "test_peers/test_ca.hpp"

namespace corvenzo::views::reader {
namespace {

using namespace std::chrono_literals;
namespace models = mail_core::models;

// The program's transport, with the calls that reach it counted.
class Counted final : public transport::DesktopTransport {
 public:
  // Atomic because the app may call the transport from a background thread while the test reads
  // the counts on its own. Syncs and flag changes are passed on uncounted, as the test makes no
  // claim about how often they happen.
  std::atomic<int> bodies{0}, images{0}, parts{0};
  base::Result<transport::SyncReport> sync_all(const transport::Store& s) override {
    return native_.sync_all(s);
  }
  base::Result<models::MailMessage> fetch_body(const transport::Store& s,
                                               const models::MailMessage& m) override {
    // Counted before the call goes out, so a download that fails counts as well.
    ++bodies;
    return native_.fetch_body(s, m);
  }
  base::Result<void> set_flag(const transport::Store& s, const std::vector<models::MailMessage>& m,
                              transport::MessageFlag f, bool v) override {
    return native_.set_flag(s, m, f, v);
  }
  base::Result<std::vector<mail_sync::mime::InlineImage>> inline_images(
      const transport::Store& s, const models::MailMessage& m) override {
    ++images;
    return native_.inline_images(s, m);
  }
  base::Result<std::string> attachment_bytes(const transport::Store& s, const models::MailMessage& m,
                                             const models::AttachmentInfo& a) override {
    ++parts;
    return native_.attachment_bytes(s, m, a);
  }

 private:
  transport::NativeTransport native_;
};

// 48 bytes, a multiple of three, so its base64 form is 64 characters with no padding.
const std::string kPdf = "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";
// The 22 bytes of an empty archive: the four-byte end record signature and 18 zeros. The zeros
// need the count constructor, since a literal taken as a C string would stop at the first one.
const std::string kZip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "not really";

// Packs three bytes into 24 bits and reads them back as four 6-bit indexes into the table. "%PD"
// is 0x255044, which gives 9, 21, 1, 4 and so "JVBE". The uint8_t casts matter where char is
// signed: the 0x89 that opens kPng would otherwise spread its sign bit over the other two bytes.
std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size rather than i < size - 2, which would wrap around for an input shorter
  // than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += {t[n >> 18], t[(n >> 12) & 63], t[(n >> 6) & 63], t[n & 63]};
  }
  // One byte left over gives two characters and "==", two give three and "=". kZip takes this
  // branch: after seven full groups i is 21 of 22, and the last zero byte becomes "AA==".
  if (i + 1 == in.size()) {
    const uint32_t n = uint8_t(in[i]) << 16;
    out += {t[n >> 18], t[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += {t[n >> 18], t[(n >> 12) & 63], t[(n >> 6) & 63], '='};
  }
  // The line break puts the boundary that follows each encoded part at the start of its own line,
  // where MIME requires it.
  return out + "\r\n";
}

// Two levels: the outer mixed part holds a related part, with the HTML and its image, and then the
// two attachments. The inner part must be closed with "--rel--" before the next "--outer". The
// HTML names the image in another letter case than its Content-ID, so the match has to ignore
// case.
std::string the_message() {
  return "From: Anna <anna@example.org>\r\n"
         "To: alice@example.com\r\n"
         "Subject: Fattura e logo\r\n"
         "Date: Mon, 21 Sep 2026 09:00:00 +0000\r\n"
         "Message-ID: <fattura@example.org>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
         "--outer\r\n"
         "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
         "--rel\r\n"
         "Content-Type: text/html; charset=utf-8\r\n\r\n"
         "<p>Ecco la fattura.</p><img src=\"CID:LOGO01\">\r\n"
         "--rel\r\n"
         "Content-Type: image/png; name=\"logo.png\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-ID: <Logo01>\r\n"
         "Content-Disposition: inline; filename=\"logo.png\"\r\n\r\n" +
         base64(kPng) +
         "--rel--\r\n"
         "--outer\r\n"
         "Content-Type: application/pdf; name=\"Fattura.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"Fattura.pdf\"\r\n\r\n" +
         base64(kPdf) +
         "--outer\r\n"
         "Content-Type: application/zip; name=\"x.zip\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"x.zip\"\r\n\r\n" +
         base64(kZip) + "--outer--\r\n";
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a mismatch
// in the comparison.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class NativeReader : public app::testing::AppTest {
 protected:
  // The servers are started once for the suite. release() hands them to raw static pointers, which
  // TearDownTestSuite deletes. The keychain is put in use for this process before the test stores
  // a password through SystemCredentialStore.
  static void SetUpTestSuite() {
    test_peers::TestCa::shared();
    keychain_ = test_peers::Keychain::start().release();
    keychain_->use_in_this_process();
    test_peers::Dovecot::Options o;
    o.users = {{"reader", "secret"}};
    dovecot_ = test_peers::Dovecot::start(o).release();
  }
  static void TearDownTestSuite() {
    delete dovecot_;
    delete keychain_;
    dovecot_ = nullptr;
    keychain_ = nullptr;
  }

  // Shared with the app through Overrides, so the test can read the counts of the very object the
  // app is calling.
  std::shared_ptr<Counted> counted = std::make_shared<Counted>();
  std::shared_ptr<gui::testing::RecordingServices> services =
      std::make_shared<gui::testing::RecordingServices>();
  std::vector<std::string> opened;
  std::optional<gui::testing::TestWindow> window;

  const app::MailApp& state() { return app.read(cx); }
  // Read from the store at each call, so it shows what the app has written since, such as a
  // downloaded body. The id must exist, as the result is dereferenced unchecked.
  models::MailMessage current(const std::string& id) { return *test_support::must(seed->message(id)); }

  static test_peers::Keychain* keychain_;
  static test_peers::Dovecot* dovecot_;
};
test_peers::Keychain* NativeReader::keychain_ = nullptr;
test_peers::Dovecot* NativeReader::dovecot_ = nullptr;

TEST_F(NativeReader, BodyImagesPreviewAndSaveFromTheServer) {
  // Saved before the app exists, so its first sync finds exactly one message.
  dovecot_->doveadm({"save", "-u", "reader", "-m", "INBOX"}, the_message());
  auto account =
      models::Account::create("Casa", "reader@example.com", "Reader", models::MailProvider::custom,
                              {"127.0.0.1", "127.0.0.1", dovecot_->port(), 465}, "reader", "#336699");
  test_support::must(seed->save_account(account));
  // Filed under the account's id and equal to the password given to Dovecot's user "reader"; with
  // any other value the sync below would report an error.
  test_support::must(mail_sync::credentials::SystemCredentialStore().set_password(
      account.id, mail_core::SecretString(std::string_view("secret"))));

  cx.set_global(theme::Theme::create(false, 0));
  // Records the URL and reports success, so no outside program is launched.
  cx.set_url_opener([this](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  cx.set_system_services(services);
  prefs.markReadDelay = -1;
  app::MailApp::Overrides o;
  o.clock = clock;
  o.transport = counted;
  auto store = test_support::must(mail_core::store::MailStore::open(dir.file("mail.sqlite"), clock));
  // The app's paths are rooted in the test's own folder, which is why the preview is later looked
  // for under Previews there.
  app = app::MailApp::create(cx, std::move(store), mail_platform::AppPaths::in_folder(dir.path()), prefs,
                             /*demo=*/false, o);
  settle();
  window.emplace(cx, gui::Size{800, 600});
  with([](app::MailApp& a, app::MailApp::Cx& c) { a.sync_now(c); });
  settle();
  // front() is evaluated only when the assertion fails, hence never on an empty list.
  ASSERT_TRUE(state().sync_errors.empty()) << state().sync_errors.front();

  mail_core::store::MessageQuery query;
  query.limit = 10;
  auto listed = test_support::must(seed->messages(query));
  ASSERT_EQ(listed.size(), 1u);
  const std::string id = listed[0].id;
  // Opens a message, or closes the reader when given nothing. The parameter is taken by value, so
  // the pointer handed to sync stays valid until settle returns.
  auto show = [&](std::optional<models::MailMessage> m) {
    with([&](app::MailApp& a, app::MailApp::Cx& c) { sync(a, m ? &*m : nullptr, window->window(), c); });
    settle();
  };

  show(current(id));
  show(std::nullopt);
  show(current(id));
  EXPECT_EQ(counted->bodies.load(), 1) << "one body download however often it is opened";
  auto message = current(id);
  ASSERT_TRUE(message.bodyFetched);
  ASSERT_TRUE(message.htmlBody);

  // load_inline_images is given the HTML in lower case, so "CID:LOGO01" arrives as "cid:logo01".
  // The result is still keyed by the Content-ID as the message spells it, "Logo01", without its
  // angle brackets. The cast to unsigned char is needed because tolower is undefined for negative
  // values.
  std::string lower = *message.htmlBody;
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  with([&](app::MailApp& a, app::MailApp::Cx& c) {
    a.reader.image_loads.insert(id);
    load_inline_images(a, message, lower, id, c);
  });
  settle();
  ASSERT_TRUE(state().reader.inline_images.contains(id));
  EXPECT_EQ(state().reader.inline_images.at(id)->images.at("Logo01"), kPng);
  std::vector<std::string> names;
  for (const auto& a : listed_attachments(state().reader, message))
    names.push_back(a.filename);
  EXPECT_EQ(names, (std::vector<std::string>{"Fattura.pdf", "x.zip"}));
  const auto& attachments = message.attachments;
  auto find = [&](const std::string& name) {
    for (const auto& a : attachments)
      if (a.filename == name) return a;
    // ADD_FAILURE lets the lambda go on to return a value, which a fatal assertion could not do in
    // a function that isn't void.
    ADD_FAILURE() << name;
    return models::AttachmentInfo{};
  };

  // The preview: a private copy in a folder of its own under Previews, handed to the opener by URL.
  with([&](app::MailApp& a, app::MailApp::Cx& c) {
    // Both requests are made in one update, so the second arrives while the first is still running
    // and is dropped: one download and one opened URL.
    fetch_attachment(a, message, find("Fattura.pdf"), DownloadMode::Preview, c);
    fetch_attachment(a, message, find("x.zip"), DownloadMode::Preview, c);  // meanwhile: nothing
  });
  settle();
  EXPECT_EQ(counted->parts.load(), 1);
  ASSERT_EQ(opened.size(), 1u);
  const std::string previews = dir.path() + "/Previews/";
  ASSERT_TRUE(opened[0].starts_with("file://" + previews)) << opened[0];
  const std::string path = opened[0].substr(7);
  EXPECT_EQ(std::filesystem::path(path).filename(), "Fattura.pdf");
  struct stat st {};
  ASSERT_EQ(::stat(std::filesystem::path(path).parent_path().c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions: the folder and the copy are
  // open to their owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(slurp(path), kPdf);

  with([&](app::MailApp& a, app::MailApp::Cx& c) {
    fetch_attachment(a, message, find("x.zip"), DownloadMode::Preview, c);
  });
  settle();
  // The count goes up although the preview is refused, so the bytes are fetched before the type is
  // turned down.
  EXPECT_EQ(counted->parts.load(), 2);
  EXPECT_EQ(*state().toast->text, "Download dell'allegato non riuscito: x.zip: anteprima non disponibile");

  // Saved where the panel says, cancelled, and refused in a folder of another user.
  auto save_to = [&](gui::NewPathAnswer answer) {
    with([&](app::MailApp& a, app::MailApp::Cx& c) {
      // Clears the toast of the step before, so one seen afterwards can only come from this save.
      a.toast.reset();
      fetch_attachment(a, message, find("x.zip"), DownloadMode::Save, c);
    });
    settle();
    EXPECT_TRUE(services->answer_new_path(std::move(answer)));
  };
  save_to(std::optional<std::string>(dir.path() + "/copia.zip"));
  // The toast follows the panel's answer with some delay, so the test waits for it before reading
  // the file.
  settle_until([&] { return state().toast.has_value(); });
  ASSERT_TRUE(state().toast);
  EXPECT_EQ(*state().toast->text, "Allegato salvato: copia.zip");
  EXPECT_EQ(slurp(dir.path() + "/copia.zip"), kZip);

  // An empty optional is the cancelled panel. No toast is expected, so there is nothing to wait
  // for and a plain settle has to do.
  save_to(std::optional<std::string>());
  settle();
  EXPECT_FALSE(state().toast);

  const std::string theirs = dir.path() + "/altrui";
  std::filesystem::create_directory(theirs);
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // Giving a folder away takes root privileges, and permission bits do not stop root from writing,
  // so the refusal has to rest on who owns the folder.
  ASSERT_EQ(::chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  save_to(std::optional<std::string>(theirs + "/x.zip"));
  settle_until([&] { return state().toast.has_value(); });
  ASSERT_TRUE(state().toast);
  EXPECT_TRUE(state().toast->error);
  EXPECT_TRUE(state().toast->text->starts_with("Impossibile salvare l'allegato: ")) << *state().toast->text;
  EXPECT_FALSE(std::filesystem::exists(theirs + "/x.zip"));
  // One finished preview, one refused preview and three saves. The cancelled save is among them,
  // so its bytes were fetched before the panel was answered.
  EXPECT_EQ(counted->parts.load(), 5);
}

}  // namespace
}  // namespace corvenzo::views::reader
