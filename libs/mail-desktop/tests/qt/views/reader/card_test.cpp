// The message card's side effects on a drawn window: the HTML parsed off the main thread and installed only
// while still wanted, the old document kept on screen until the one with the inline images replaces it,
// white-space HTML drawn plain, the "cid:" trigger of the inline-image load, and the remote-images banner.
#include <gtest/gtest.h>

#include "../../app/app_fixture.hpp"
#include "corvenzo/views/reader/reader.hpp"

namespace corvenzo::views::reader {
namespace {

namespace models = mail_core::models;

// Draws the card alone in a small window, without the main window around it. A test picks the
// message through shown, and the window's root reads it on every frame.
class CardTest : public app::testing::AppTest {
 protected:
  std::optional<gui::testing::TestWindow> window;
  std::optional<models::MailMessage> shown;
  models::Folder inbox;

  // The body is written after the message is added, so the message is read back from the store to
  // return a copy that carries it. The uid also sets the age, one minute for each step.
  models::MailMessage stored(int64_t uid, std::optional<std::string> text, std::optional<std::string> html) {
    auto m = add_message(inbox, uid, 60 * uid, true);
    test_support::must(seed->update_body(m.id, text, html, {}));
    return *test_support::must(seed->message(m.id));
  }

  // The app is started and settled before the window is created, since the window's root updates
  // it. Each frame calls sync before it builds the card, so the reader's state already belongs to
  // the message being drawn. With nothing shown, sync gets a null pointer.
  void open_window(bool demo = false) {
    start(demo);
    settle();
    window.emplace(cx, gui::Size{640, 480}, 1);
    window->window().set_root([this](gui::Window& w, gui::App& a) {
      return app.update(a, [&](app::MailApp& m, app::MailApp::Cx& c) {
        sync(m, shown ? &*shown : nullptr, w, c);
        auto root = gui::div().size_full().flex_col();
        if (shown) std::move(root).child(card(m, *shown, w, c));
        return gui::into_any(std::move(root));
      });
    });
  }

  // Draws a single frame and does not settle, so a test can look at the state while the parse is
  // still running.
  void show(const models::MailMessage& m) {
    shown = m;
    window->render();
  }
  std::optional<std::string> document_id() {
    return m().reader.document ? std::optional(m().reader.document->message_id) : std::nullopt;
  }
};

TEST_F(CardTest, HtmlIsParsedOffTheMainThreadAndALateResultIsDropped) {
  auto account = add_account("casa");
  inbox = add_folder(account, models::FolderRole::inbox, "INBOX");
  const auto a = stored(1, std::nullopt, "<p>Primo</p>");
  const auto b = stored(2, std::nullopt, "<p>Secondo</p>");
  open_window();

  show(a);
  EXPECT_EQ(document_id(), std::nullopt) << "the draw only starts the parse";
  // The body's element is already there in the first frame, before a document exists.
  EXPECT_FALSE(window->bounds_of(gui::ElementId("message-body-" + a.id)) == std::nullopt);
  settle();
  EXPECT_EQ(document_id(), a.id);

  // B opened while its parse runs, then A again before B's result arrives: B's result is dropped.
  show(b);
  EXPECT_EQ(document_id(), std::nullopt) << "no other message's body under this header";
  // A is shown again without settling, so B's parse is still under way. Once settled, the document
  // must be A's whichever result came last.
  show(a);
  settle();
  EXPECT_EQ(document_id(), a.id);
}

TEST_F(CardTest, InlineImagesKeepTheOldDocumentUntilTheNewOneIsInstalled) {
  auto account = add_account("casa");
  inbox = add_folder(account, models::FolderRole::inbox, "INBOX");
  const auto a = stored(1, std::nullopt, "<p>Logo</p><img src=\"cid:logo@x\">");
  open_window();
  show(a);
  settle();
  ASSERT_EQ(document_id(), a.id);
  // The hash identifies the document's content, which shows below that the old one is still in use
  // after the images arrive.
  const uint64_t before = m().reader.document->document.hash();
  EXPECT_TRUE(m().reader.image_loads.contains(a.id)) << "lower-case cid: starts the load";

  with([&](app::MailApp& app_state, app::MailApp::Cx& c) {
    auto images = std::make_shared<InlineImages>();
    // The bytes are no real image. The test is about when the document is replaced, not about what
    // the picture looks like.
    images->images.insert_or_assign("logo@x", std::string("not really a png"));
    app_state.reader.inline_images.insert_or_assign(a.id, images);
    c.notify();
  });
  window->render();
  ASSERT_EQ(document_id(), a.id) << "the old document stays on screen";
  EXPECT_EQ(m().reader.document->document.hash(), before);
  // The frame has started a new parse but not waited for it, so the old document and the running
  // parse are seen together.
  EXPECT_TRUE(reader_work(cx).parsing);
  settle();
  EXPECT_EQ(document_id(), a.id);
  EXPECT_FALSE(reader_work(cx).parsing) << "the new document is installed";
  // The reader notes which set of images the document was built with, and it must be the one
  // stored for this message.
  EXPECT_EQ(reader_work(cx).document_images, m().reader.inline_images.at(a.id));
}

TEST_F(CardTest, WhiteSpaceHtmlIsDrawnPlainAndTheCidTrigger) {
  auto account = add_account("casa");
  inbox = add_folder(account, models::FolderRole::inbox, "INBOX");
  // The HTML holds nothing but white space, so the text part has to be used and no document is
  // made.
  const auto blank = stored(1, std::string("Solo testo"), std::string(" \r\n\t "));
  const auto upper = stored(2, std::nullopt, "<img src='CID:X'>");
  const auto shorter = stored(3, std::nullopt, "cid");
  open_window();
  show(blank);
  settle();
  EXPECT_EQ(document_id(), std::nullopt);
  ASSERT_TRUE(m().reader.plain);
  EXPECT_EQ(m().reader.plain->message_id, blank.id);

  show(upper);
  // Checked after one frame without settling: drawing the card is enough to register the load.
  EXPECT_TRUE(m().reader.image_loads.contains(upper.id)) << "upper case counts";
  show(shorter);
  EXPECT_FALSE(m().reader.image_loads.contains(shorter.id)) << "under 4 bytes never";
}

// The same kind of body starts a load in the other tests, so demo mode is what makes the
// difference here.
TEST_F(CardTest, DemoModeLoadsNoInlineImages) {
  auto account = add_account("casa");
  inbox = add_folder(account, models::FolderRole::inbox, "INBOX");
  const auto a = stored(1, std::nullopt, "<img src='cid:x'>");
  open_window(/*demo=*/true);
  show(a);
  EXPECT_FALSE(m().reader.image_loads.contains(a.id));
}

TEST_F(CardTest, RemoteImagesBanner) {
  auto account = add_account("casa");
  inbox = add_folder(account, models::FolderRole::inbox, "INBOX");
  const auto remote = stored(1, std::nullopt, "<p>x</p><img src='https://img.example.com/a.png'>");
  const auto local = stored(2, std::nullopt, "<p>Nessuna immagine</p>");
  open_window();
  // The banner needs both conditions: the preference is to ask, and the message has a remote
  // image. The second and third cases each take one of them away.
  const struct {
    mail_platform::RemoteImages pref;
    const models::MailMessage* message;
    bool banner;
  } cases[] = {
      {mail_platform::RemoteImages::ask, &remote, true},
      {mail_platform::RemoteImages::always, &remote, false},
      {mail_platform::RemoteImages::ask, &local, false},
  };
  for (const auto& c : cases) {
    with([&](app::MailApp& a, app::MailApp::Cx&) { a.prefs.remoteImages = c.pref; });
    show(*c.message);
    settle();
    // Settling brings in the parsed document, and this further frame draws the card with it before
    // the banner is looked for.
    window->render();
    EXPECT_EQ(window->bounds_of("reader-show-images").has_value(), c.banner) << c.message->id;
    // Closes the message between cases, so the next one opens afresh even when it shows the same
    // message again.
    shown.reset();
    window->render();
  }
  with([&](app::MailApp& a, app::MailApp::Cx&) { a.prefs.remoteImages = mail_platform::RemoteImages::ask; });
  show(remote);
  settle();
  window->render();
  const auto button = window->bounds_of("reader-show-images");
  ASSERT_TRUE(button);
  // The click sets show_images for the open message, and the next frame no longer has the banner.
  window->simulate_click(button->center());
  settle();
  window->render();
  EXPECT_TRUE(m().reader.show_images);
  EXPECT_FALSE(window->bounds_of("reader-show-images"));
}

}  // namespace
}  // namespace corvenzo::views::reader
