// The reader over a real archive file, a transport that records what it is asked and a virtual clock: what
// opening, reopening and leaving a message starts, the mark-read delays, the downloads asked for once per
// synchronisation, the inline-image cache, the attachment preview and save, and the plain body's cache.
#include "corvenzo/views/reader/reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../../app/app_fixture.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "gui/services.hpp"

namespace corvenzo::views::reader {
namespace {

using namespace std::chrono_literals;
using app::testing::AppTest;
namespace models = mail_core::models;

// Fixture for a reader driven through sync() on a virtual clock. begin() has to run first, since
// the inbox and the window are set only there; after that show() opens, switches or closes the
// message and count() tells what the transport was asked to do.
class ReaderTest : public AppTest {
 protected:
  // Empty until the end of begin(), so helpers that use it cannot be called earlier. A test that
  // resets it can call begin() again for a new window.
  std::optional<gui::testing::TestWindow> window;
  models::Folder inbox;
  // URLs handed to the opener, in order. The opener answers true and launches nothing, so a test
  // can check exactly what would have been opened.
  std::vector<std::string> opened;
  // Shared with the app context, so the test can read the prompts the reader raised and answer
  // them later, while the save flow is waiting.
  std::shared_ptr<gui::testing::RecordingServices> services =
      std::make_shared<gui::testing::RecordingServices>();

  const app::MailApp& app_state() { return app.read(cx); }

  // The account, inbox, theme, URL opener and system services are all in place before start(), and
  // the window comes last. Preferences that must hold from the start are set before this call, as
  // the delay test below does.
  void begin(bool demo = false) {
    auto account = add_account("casa");
    inbox = add_folder(account, models::FolderRole::inbox, "INBOX");
    cx.set_global(theme::Theme::create(false, 0));
    cx.set_url_opener([this](const std::string& url) {
      opened.push_back(url);
      return true;
    });
    cx.set_system_services(services);
    start(demo);
    settle();
    window.emplace(cx, gui::Size{800, 600});
  }
  // Reads the message back from the store, so it shows what the app has written there. An unknown
  // id records a failure and yields an empty message rather than dereferencing nothing.
  models::MailMessage message(const std::string& id) {
    auto found = test_support::must(seed->message(id));
    EXPECT_TRUE(found) << id;
    return found ? *found : models::MailMessage{};
  }
  // A message whose body is already stored, so opening it needs no download. It is read again
  // after update_body because the copy made by add_message predates the body.
  models::MailMessage fetched(int64_t uid, bool seen = false) {
    auto m = add_message(inbox, uid, 60, seen);
    test_support::must(seed->update_body(m.id, "Ciao", std::nullopt, {}));
    return message(m.id);
  }
  // An empty optional closes the open message. The pointer given to sync() points into the
  // argument, which lives until this call returns, and the work started is settled before the test
  // looks at it.
  void show(const std::optional<models::MailMessage>& m) {
    with([&](app::MailApp& a, app::MailApp::Cx& c) { sync(a, m ? &*m : nullptr, window->window(), c); });
    settle();
  }
  size_t count(const std::string& op) {
    // Kept in a local so that begin and end below belong to the same list.
    const auto ops = transport->ops();
    return static_cast<size_t>(std::count(ops.begin(), ops.end(), op));
  }
  void complete_sync() {
    with([](app::MailApp& a, app::MailApp::Cx& c) { a.sync_now(c); });
    settle();
  }
};

TEST_F(ReaderTest, MarkReadDelays) {
  struct Case {
    int32_t delay;
    std::vector<size_t> flags_after;  // set_flag calls after 0, 4 and 5 s
  };
  begin();
  // With -1 no flag is sent within the 5 s observed, with 0 it is sent on opening, and with 5 it
  // is sent at 5 s but not yet at 4 s.
  for (const Case& c : {Case{-1, {0, 0, 0}}, Case{0, {1, 1, 1}}, Case{5, {0, 0, 1}}}) {
    SCOPED_TRACE(c.delay);
    with([&](app::MailApp& a, app::MailApp::Cx&) { a.prefs.markReadDelay = c.delay; });
    // Closes the previous case's message, so each case begins with a fresh opening.
    show(std::nullopt);
    // The delay doubles as part of the uid, giving 99, 100 and 105, so the three cases never share
    // a message.
    const auto m = fetched(100 + c.delay);
    // Drops the calls of earlier cases, so the counts below belong to this one alone.
    transport->calls.clear();
    show(m);
    EXPECT_EQ(count("set_flag"), c.flags_after[0]);
    dispatcher->advance(4s);
    settle();
    EXPECT_EQ(count("set_flag"), c.flags_after[1]);
    dispatcher->advance(1s);
    settle();
    EXPECT_EQ(count("set_flag"), c.flags_after[2]);
    EXPECT_EQ(count("fetch_body"), 0u) << "a fetched body is not downloaded again";
  }
}

TEST_F(ReaderTest, AwayAndBackWithinTheDelayStartsANewWait) {
  prefs.markReadDelay = 5;
  begin();
  // The second message is already read, so opening it sends no flag and every set_flag counted
  // below comes from the first.
  const auto a = fetched(1), b = fetched(2, /*seen=*/true);
  show(a);
  dispatcher->advance(2s);
  show(b);
  dispatcher->advance(1s);
  show(a);  // at 3 s: a new wait until 8 s
  // The clock now stands at 5 s, when the wait begun by the first opening would have ended.
  dispatcher->advance(2s);
  settle();
  EXPECT_EQ(count("set_flag"), 0u) << "the first timer, due at 5 s, finds another generation";
  // 5 s plus 3 s reaches 8 s, the end of the wait begun at 3 s, and exactly one flag is sent.
  dispatcher->advance(3s);
  settle();
  ASSERT_EQ(count("set_flag"), 1u);
  EXPECT_EQ(transport->calls.back().ids, std::vector<std::string>{a.id});
}

TEST_F(ReaderTest, ReadAndFetchedMessagesStartNothingAndTheOpenOneIsNotReopened) {
  begin();
  const auto m = fetched(1, /*seen=*/true);
  show(m);
  // Showing the message that is already open changes nothing: the generation stays at 1, the value
  // the first opening gave it.
  show(m);
  EXPECT_TRUE(transport->calls.empty());
  EXPECT_EQ(app_state().reader.generation, 1u);

  // Unread and without a body, so its opening starts both a flag and a download; the second show()
  // must not double either.
  const auto unread = add_message(inbox, 2, 60);
  show(unread);
  show(unread);
  EXPECT_EQ(count("set_flag"), 1u);
  EXPECT_EQ(count("fetch_body"), 1u);
}

TEST_F(ReaderTest, DemoModeDownloadsNothing) {
  begin(/*demo=*/true);
  const auto m = add_message(inbox, 1, 60);
  with([](app::MailApp& a, app::MailApp::Cx& c) { a.reload(c); });
  settle();
  show(m);
  EXPECT_TRUE(app_state().reader.body_loads.empty());
  EXPECT_FALSE(app_state().reader.loading_id);
  EXPECT_TRUE(message(m.id).isSeen) << "marking read takes the demo's own path";

  const models::AttachmentInfo pdf{"2", "a.pdf", "application/pdf", 10};
  with([&](app::MailApp& a, app::MailApp::Cx& c) { fetch_attachment(a, m, pdf, DownloadMode::Preview, c); });
  EXPECT_EQ(toast_text(), "Nella demo gli allegati non si scaricano: nessuna connessione ai server.");
  // The refusal leaves no download marked as running, which would make the reader ignore later
  // requests.
  EXPECT_FALSE(app_state().reader.downloading);
}

TEST_F(ReaderTest, APendingMoveIsNeitherMarkedNorFetched) {
  begin();
  const auto m = add_message(inbox, 1, 60);
  with([&](app::MailApp& a, app::MailApp::Cx& c) {
    // Marked as pending in the same update as sync(), so the reader already sees the move when it
    // opens the message.
    a.pending.insert(m.id);
    sync(a, &m, window->window(), c);
  });
  settle();
  EXPECT_TRUE(transport->calls.empty());
  // The message is still opened for reading; only the server work is held back.
  EXPECT_EQ(app_state().reader.open_id, m.id);
}

TEST_F(ReaderTest, AFailedDownloadIsToldOnceAndTriedAgainAfterASync) {
  begin();
  // Already read, so the body download is the only call its opening makes and the one that meets
  // the failure.
  const auto m = add_message(inbox, 1, 60, /*seen=*/true);
  transport->fail_with = {"Connessione persa"};
  show(m);
  EXPECT_EQ(toast_text(), "Impossibile scaricare il messaggio: Connessione persa");
  EXPECT_FALSE(app_state().reader.loading_id);
  // Closed by hand so that the check for no toast after reopening can tell a second report from
  // this first one.
  with([](app::MailApp& a, app::MailApp::Cx& c) { a.close_toast(a.toast->id, c); });

  show(std::nullopt);
  show(m);
  EXPECT_EQ(count("fetch_body"), 1u) << "no retry before a completed synchronisation";
  EXPECT_FALSE(app_state().toast);

  // A completed synchronisation empties body_loads, the set that kept the failed message from
  // being asked for again.
  complete_sync();
  EXPECT_TRUE(app_state().reader.body_loads.empty());
  show(m);  // still open: nothing until it is opened again
  EXPECT_EQ(count("fetch_body"), 1u);
  show(std::nullopt);
  show(m);
  EXPECT_EQ(count("fetch_body"), 2u);
  EXPECT_TRUE(message(m.id).bodyFetched);
}

TEST_F(ReaderTest, LeavingAMessageCancelsItsSummary) {
  begin();
  const auto m = fetched(1, true);
  show(m);
  // The test keeps its own reference to the flag, so it can still be read after the panel that
  // shared it is gone.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  with([&](app::MailApp& a, app::MailApp::Cx&) {
    a.reader.summary = SummaryPanel{};
    a.reader.summary->message_id = m.id;
    a.reader.summary->cancel = cancel;
    a.reader.show_images = true;
  });
  show(std::nullopt);
  EXPECT_TRUE(cancel->load());
  EXPECT_FALSE(app_state().reader.summary);
  EXPECT_FALSE(app_state().reader.open_id);
  EXPECT_FALSE(app_state().reader.show_images);
}

TEST_F(ReaderTest, TheStartUpSummaryIsShownOnce) {
  begin();
  const auto m = fetched(1, true);
  with([&](app::MailApp& a, app::MailApp::Cx&) {
    // The text has stray spaces on purpose: the panel keeps it as it came, while the reveal works
    // on the tidied form.
    a.ai.prepared_summary = std::pair{m.id, base::expected<std::string, std::string>("  Riunione alle 9. ")};
  });
  show(m);
  ASSERT_TRUE(app_state().reader.summary);
  EXPECT_EQ(app_state().reader.summary->text, "  Riunione alle 9. ");
  EXPECT_EQ(app_state().reader.summary->reveal.target, mail_ai::prompt::tidy("  Riunione alle 9. "));
  // A summary made in advance is shown whole at once, with no gradual reveal left to run.
  EXPECT_EQ(app_state().reader.summary->reveal.revealed, app_state().reader.summary->reveal.target.size());
  EXPECT_FALSE(app_state().reader.summary->working);
  // Opening the message consumes the prepared summary, which is why the reopening below finds
  // none.
  EXPECT_FALSE(app_state().ai.prepared_summary);
  show(std::nullopt);
  show(m);
  EXPECT_FALSE(app_state().reader.summary);
}

TEST_F(ReaderTest, RemovalsLetTheOpenMessageGoOnly) {
  begin();
  const auto m = fetched(1, true);
  show(m);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  with([&](app::MailApp& a, app::MailApp::Cx&) {
    a.reader.summary = SummaryPanel{};
    a.reader.summary->message_id = m.id;
    a.reader.summary->cancel = cancel;
    a.reader.document = DocumentCache{m.id, 8, html::Document::parse_with("<p>x</p>", {})};
    a.reader.plain = PlainCache{m.id, true, 4, std::make_shared<const PlainBody>()};
    // A load that belongs to another message, to prove that letting the open one go does not clear
    // the whole set.
    a.reader.body_loads.insert("other");
  });
  const uint64_t generation = app_state().reader.generation;
  // Neither id is the open message, so its document, its summary and its place on screen must
  // survive.
  with([&](app::MailApp& a, app::MailApp::Cx& c) { a.reader.on_messages_removed({"x", "y"}, c.app); });
  EXPECT_EQ(app_state().reader.open_id, m.id);
  EXPECT_TRUE(app_state().reader.document);
  EXPECT_FALSE(cancel->load());

  with(
      [&](app::MailApp& a, app::MailApp::Cx& c) { a.move_messages({m.id}, models::FolderRole::archive, c); });
  EXPECT_FALSE(app_state().reader.open_id);
  EXPECT_FALSE(app_state().reader.document);
  EXPECT_FALSE(app_state().reader.plain);
  EXPECT_TRUE(cancel->load());
  // Removal moves the generation on by one, as timers started for the old opening are recognised
  // by a generation that no longer matches.
  EXPECT_EQ(app_state().reader.generation, generation + 1);
  EXPECT_TRUE(app_state().reader.body_loads.contains("other"));
}

TEST_F(ReaderTest, InlineImagesAreMatchedPrunedAndKeptForClosedMessages) {
  begin();
  // Two parts share one Content-ID and a third is not mentioned by the body, so one load covers
  // both replacement and unreferenced parts.
  transport->images = {{"Logo01", "1.2", "png-a"}, {"unused", "1.3", "png-b"}, {"Logo01", "1.4", "png-c"}};
  const auto m = fetched(1, true);
  show(m);
  with([&](app::MailApp& a, app::MailApp::Cx& c) {
    a.reader.document = DocumentCache{m.id, 8, html::Document::parse_with("<p>x</p>", {})};
    a.reader.image_loads.insert(m.id);
    // The body writes the id in lower case while the parts have it capitalised, so the match must
    // ignore case.
    load_inline_images(a, m, "<img src=\"cid:logo01\">", m.id, c);
  });
  settle();
  const auto& entry = app_state().reader.inline_images.at(m.id);
  // Both parts with the matching id count as referenced, though only the later one's bytes are
  // kept under that id.
  EXPECT_EQ(entry->referenced, (std::set<std::string>{"1.2", "1.4"}));
  EXPECT_EQ(entry->images.at("Logo01"), "png-c") << "a later image of the same Content-ID replaces one";
  EXPECT_EQ(entry->images.at("unused"), "png-b");
  // The document stays on screen, stale: it was parsed without the images the reader now holds, so the card
  // parses again and replaces it.
  ASSERT_TRUE(app_state().reader.document) << "kept until its successor is installed";
  EXPECT_NE(reader_work(cx).document_images, entry)
      << "the open message's document is parsed again with its images";

  // 15 other messages fill the cache to 16; the 17th prunes it to the open message first.
  for (int i = 0; i < 15; ++i)
    with([&](app::MailApp& a, app::MailApp::Cx& c) {
      load_inline_images(a, m, "", "closed-" + std::to_string(i), c);
    });
  settle();
  // The open message plus 15 others makes 16, which is still within the limit, so nothing has been
  // dropped yet.
  EXPECT_EQ(app_state().reader.inline_images.size(), 16u);
  with([&](app::MailApp& a, app::MailApp::Cx& c) {
    // A document is put in place again, so the check after the prune can show that storing images
    // for another message leaves it alone.
    a.reader.document = DocumentCache{m.id, 8, html::Document::parse_with("<p>x</p>", {})};
    load_inline_images(a, m, "", "late", c);
  });
  settle();
  // The 17th entry triggers the prune: the 15 closed messages go, and the open message and the new
  // arrival remain.
  EXPECT_EQ(app_state().reader.inline_images.size(), 2u);
  EXPECT_TRUE(app_state().reader.inline_images.contains(m.id));
  EXPECT_TRUE(app_state().reader.inline_images.contains("late"))
      << "late images of a closed message are stored";
  EXPECT_TRUE(app_state().reader.document) << "and the open message's document is not released";

  // A failed image load is silent: no entry is stored and no toast appears.
  transport->fail_with = {"rete"};
  with([&](app::MailApp& a, app::MailApp::Cx& c) { load_inline_images(a, m, "", "failing", c); });
  settle();
  EXPECT_FALSE(app_state().reader.inline_images.contains("failing"));
  EXPECT_FALSE(app_state().toast);
}

TEST_F(ReaderTest, ListedAttachmentsLeaveOutReferencedImages) {
  begin();
  auto m = fetched(1, true);
  // Set only on this local copy; the part ids are what the filter compares with the referenced
  // set.
  m.attachments = {{"1.2", "logo.png", "image/png", 10}, {"2", "a.pdf", "application/pdf", 20}};
  EXPECT_EQ(listed_attachments(app_state().reader, m).size(), 2u) << "before the images are loaded";
  with([&](app::MailApp& a, app::MailApp::Cx&) {
    auto images = std::make_shared<InlineImages>();
    images->referenced = {"1.2"};
    a.reader.inline_images[m.id] = images;
  });
  const auto listed = listed_attachments(app_state().reader, m);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].filename, "a.pdf");
}

TEST_F(ReaderTest, PreviewWritesAPrivateCopyAndOpensIt) {
  begin();
  auto m = fetched(1, true);
  const models::AttachmentInfo pdf{"2", "Fattura.pdf", "application/pdf", 6};
  const models::AttachmentInfo zip{"3", "x.zip", "application/zip", 2};
  transport->attachment_parts = {{"2", "%PDF-1"}, {"3", "PK"}};
  with([&](app::MailApp& a, app::MailApp::Cx& c) {
    fetch_attachment(a, m, pdf, DownloadMode::Preview, c);
    // Holds the part id while the download runs. Both requests are made in one update, before
    // anything settles, so the second surely meets the first still in progress.
    EXPECT_EQ(a.reader.downloading, "2");
    fetch_attachment(a, m, zip, DownloadMode::Preview, c);  // ignored while the first runs
  });
  settle();
  EXPECT_EQ(count("attachment_bytes"), 1u);
  EXPECT_FALSE(app_state().reader.downloading);
  ASSERT_EQ(opened.size(), 1u);
  const std::string prefix = "file://" + dir.path() + "/Previews/";
  ASSERT_TRUE(opened[0].starts_with(prefix)) << opened[0];
  const std::string path = opened[0].substr(7);
  std::ifstream in(path);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "%PDF-1");

  with([&](app::MailApp& a, app::MailApp::Cx& c) { fetch_attachment(a, m, zip, DownloadMode::Preview, c); });
  settle();
  EXPECT_EQ(count("attachment_bytes"), 2u) << "the bytes are downloaded, then found not previewable";
  EXPECT_EQ(toast_text(), "Download dell'allegato non riuscito: x.zip: anteprima non disponibile");
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(ReaderTest, SaveAsksWhereAndWritesThere) {
  begin();
  auto m = fetched(1, true);
  // The slash would read as a folder separator in a path, so the suggested name has an underscore
  // in its place: 12/2026 becomes 12_2026.
  const models::AttachmentInfo pdf{"2", "Fattura 12/2026.pdf", "application/pdf", 6};
  transport->attachment_parts = {{"2", "%PDF-1"}};
  // Leaves the flow waiting at the path prompt; each use below answers it differently, with a
  // path, a cancellation or an error.
  auto save = [&] {
    with([&](app::MailApp& a, app::MailApp::Cx& c) { fetch_attachment(a, m, pdf, DownloadMode::Save, c); });
    settle();
  };

  save();
  ASSERT_EQ(services->new_path_prompts_asked.size(), 1u);
  EXPECT_EQ(services->new_path_prompts_asked[0].second, "Fattura 12_2026.pdf");
  const std::string target = dir.path() + "/salvato.pdf";
  ASSERT_TRUE(services->answer_new_path(std::optional<std::string>(target)));
  // The toast tells that the write has ended, so the file is read only after it appears.
  settle_until([&] { return app_state().toast.has_value(); });
  EXPECT_EQ(toast_text(), "Allegato salvato: salvato.pdf");
  std::ifstream in(target);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "%PDF-1");
  with([](app::MailApp& a, app::MailApp::Cx& c) { a.close_toast(a.toast->id, c); });

  save();
  // An empty optional stands for a cancelled panel, distinct from the error answered further down.
  ASSERT_TRUE(services->answer_new_path(std::optional<std::string>()));
  settle();
  EXPECT_FALSE(app_state().toast) << "a cancelled panel shows nothing";

  save();
  ASSERT_TRUE(services->answer_new_path(base::fail("nessun portale")));
  settle();
  EXPECT_EQ(toast_text(), "Impossibile salvare l'allegato: nessun portale");
}

TEST_F(ReaderTest, SaveIntoAFolderOthersCanWriteFails) {
  begin();
  auto m = fetched(1, true);
  const models::AttachmentInfo pdf{"2", "a.pdf", "application/pdf", 6};
  transport->attachment_parts = {{"2", "%PDF-1"}};
  const std::string shared = dir.path() + "/condivisa";
  // The permissions are widened in a separate step because the umask could strip the write bits
  // for others at creation.
  std::filesystem::create_directory(shared);
  ::chmod(shared.c_str(), 0777);
  with([&](app::MailApp& a, app::MailApp::Cx& c) { fetch_attachment(a, m, pdf, DownloadMode::Save, c); });
  settle();
  ASSERT_TRUE(services->answer_new_path(std::optional<std::string>(shared + "/a.pdf")));
  settle_until([&] { return app_state().toast.has_value(); });
  EXPECT_TRUE(toast_text().starts_with("Impossibile salvare l'allegato: ")) << toast_text();
  EXPECT_TRUE(app_state().toast->error);
  // The refusal must also leave no file behind, not even a partial one.
  EXPECT_FALSE(std::filesystem::exists(shared + "/a.pdf"));
}

TEST_F(ReaderTest, PlainBodyCacheTellsThePlaceholderFromAnEquallyLongText) {
  begin();
  i18n::install_catalog(cx, "it");
  // As long as the Italian placeholder, in bytes.
  const std::string placeholder = i18n::tr(cx, "Caricamento del messaggio…");
  // 28 bytes, like the placeholder: its 25 plain characters take one byte each and the ellipsis
  // takes three in UTF-8.
  const std::string body = "Ok, ci vediamo domani alle 9";
  ASSERT_EQ(body.size(), placeholder.size());
  auto m = add_message(inbox, 1, 60, true);
  // Builds the body inside a real render pass and returns the text the cache ended up with, not
  // what was asked for.
  auto draw = [&](const models::MailMessage& msg) {
    window->render([&](gui::Window& w, gui::App&) {
      return app.update(cx, [&](app::MailApp& a, app::MailApp::Cx& c) { return plain_body(a, msg, w, c); });
    });
    return app_state().reader.plain->body->text;
  };
  EXPECT_EQ(draw(m), placeholder);
  test_support::must(seed->update_body(m.id, body, std::nullopt, {}));
  // The id and the byte length are the same as before, so a cache keyed on those two alone would
  // still show the placeholder.
  EXPECT_EQ(draw(message(m.id)), body);
}

}  // namespace
}  // namespace corvenzo::views::reader

namespace corvenzo::views::reader {
namespace {

// Puts the plain body in a rendered window, so its size and its response to the mouse can be
// checked.
class PlainBodyOnScreen : public ReaderTest {
 protected:
  // A member because the window's root builder reads it on every render, after open_text() has
  // returned.
  models::MailMessage shown;
  void open_text(const std::string& text, float zoom = 1) {
    begin();
    with([&](app::MailApp& a, app::MailApp::Cx&) { a.prefs.messageZoom = zoom; });
    auto m = add_message(inbox, 1, 60, true);
    test_support::must(seed->update_body(m.id, text, std::nullopt, {}));
    shown = message(m.id);
    window->window().set_root([this](gui::Window& w, gui::App&) {
      return app.update(cx, [&](app::MailApp& a, app::MailApp::Cx& c) {
        return gui::into_any(gui::div().size_full().child(plain_body(a, shown, w, c)));
      });
    });
    window->render();
  }
  // Needs a completed render: without the text element on screen there are no bounds to
  // dereference.
  gui::Bounds text_bounds() { return *window->bounds_of(gui::ElementId("plain-" + shown.id)); }
};

TEST_F(PlainBodyOnScreen, ZoomIsKeptWithinHalfAndThreeTimes) {
  // The base size is 14: a zoom of 5 is held to 3 and gives 42, 0.25 is raised to 0.5 and gives 7,
  // and 1 leaves it at 14.
  for (const auto& [zoom, font] : {std::pair{5.f, 42.f}, std::pair{0.25f, 7.f}, std::pair{1.f, 14.f}}) {
    SCOPED_TRACE(zoom);
    open_text("una riga", zoom);
    const auto box = window->bounds_of(gui::ElementId("plain-body-" + shown.id));
    ASSERT_TRUE(box);
    // The text is a single line, so the height is a fixed 52 plus one line at the clamped font
    // size.
    EXPECT_NEAR(box->size.height, 20 + 32 + font * kBodyLineHeight, 0.5f);
    // Drops the window before the next case runs begin() again and builds another.
    window.reset();
  }
}

TEST_F(PlainBodyOnScreen, ALinkOpensOnlyWhenPressedAndReleasedOnIt) {
  open_text("https://example.com/pagina e poi altro testo qui");
  const gui::Bounds b = text_bounds();
  // The link opens the text, so a point 20 to the right of its origin lies on it; the second
  // point, near the right edge, lies beyond it.
  const gui::Point on_link{b.origin.x + 20, b.origin.y + 8};
  const gui::Point outside{b.origin.x + b.size.width - 5, b.origin.y + 8};
  window->simulate_mouse_down(on_link);
  window->simulate_mouse_up(outside);
  settle();
  EXPECT_TRUE(opened.empty());
  dispatcher->advance(1s);
  window->simulate_click(on_link);
  settle();
  // Exactly one URL, from the full click alone, and without the words that follow it in the text.
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/pagina"});
}

}  // namespace
}  // namespace corvenzo::views::reader
