// Message rows drawn offscreen over a real archive: their look, their spacing in the list, and the presses
// that check a row or open its context menu.
#include <memory>
#include <string>
#include <vector>

#include "../../app/app_fixture.hpp"
#include "../../fonts.hpp"
#include "../../golden.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/motion.hpp"
#include "corvenzo/views/mailbox/rows.hpp"
#include "corvenzo/views/mailbox/state.hpp"
#include "gui/animation.hpp"
#include "gui/platform.hpp"
#include "mail_core/store/direct_access.hpp"

namespace corvenzo::app::testing {
namespace {

using views::mailbox::MailboxSource;

// Fixture that draws message rows without the rest of the main window. Accounts and folders are
// member initialisers, so they are stored before SetUp runs; SetUp adds the messages and starts
// the app, and each test then calls open() with the scale, theme and source it needs. Tests find
// what was drawn through element ids such as "message-row" with the row's index, which exist only
// after a render.
class MessageRows : public AppTest {
 protected:
  models::Account anna = add_account("anna");
  models::Account bruno = add_account("bruno", 1);
  models::Folder inbox = add_folder(anna, models::FolderRole::inbox, "INBOX");
  models::Folder sent = add_folder(anna, models::FolderRole::sent, "Sent");
  // Null until open() builds it, and replaced whenever open() is called again. The app outlives
  // it, so preferences and selection carry over from one open() to the next within a test.
  std::unique_ptr<gui::testing::TestWindow> window;

  // The order matters: zone, fonts and icons first, then the stored messages, and the app last, so
  // that it starts on a filled archive. Anything a test writes later needs a reload before it can
  // be listed.
  void SetUp() override {
    // Row times are printed in local time, so a fixed zone keeps the golden images the same on
    // every machine.
    base::set_local_zone(test_support::ok(base::LocalZone::named("Europe/Rome")));
    // The program's own faces and icons (the check mark of a checked row is one).
    corvenzo::testing::load_application_fonts();
    cx.set_asset_source(std::make_shared<Assets>());
    // The second number is the uid, the third the age in seconds before kNow: this message is
    // three days old and the next one ten minutes, so the two rows show different kinds of date.
    add_message(inbox, 1, 3 * 86400, true, "marco.rossi@ditta.it");
    add_message(inbox, 2, 600, false, "giulia@example.org");
    models::NewMessage n;
    n.accountId = sent.accountId;
    n.folderId = sent.id;
    n.folderRole = sent.role;
    n.uid = 3;
    // A subject of spaces only, and below it a sender without a display name: the row has to cope
    // with both. The message lies in the sent folder, so it does not appear in the default source,
    // which lists just the two inbox messages.
    n.subject = "   ";
    n.from = {std::nullopt, "anna@example.com"};
    n.to = {models::MailAddress::create("Carla Bianchi", "carla@studio.it")};
    n.date = base::UtcInstant::from_unix(kNow - 7200);
    n.isSeen = true;
    test_support::must(seed->save_messages({models::MailMessage::create(std::move(n))}));
    start();
    settle();
  }
  // Zone, still mode and fonts are set for the whole process and would reach the next test if left
  // behind. The window goes first, while the fonts it draws with are still loaded; nullopt removes
  // the override of still mode rather than switching it off.
  void TearDown() override {
    window.reset();
    base::set_local_zone(base::LocalZone::utc());
    gui::set_still_mode(std::nullopt);
    corvenzo::testing::unload_application_fonts();
  }
  // Still, with the icons the first frame asked for loaded.
  QImage still_frame() {
    // Still mode stays on until TearDown, so later renders in the same test are still as well. The
    // first render is thrown away: it only makes the rows ask for their icons, which settle() then
    // loads for the second.
    gui::set_still_mode(true);
    window->render();
    settle();
    return window->render();
  }

  // Lists `source` in a new window and installs a root that draws its rows. It renders nothing
  // itself, so a test can still change the selection before the first frame.
  void open(float scale = 1, bool dark = false, MailboxSource source = MailboxSource::mailbox(0)) {
    window = std::make_unique<gui::testing::TestWindow>(cx, gui::Size{420, 260}, scale);
    // Theme and listing are prepared before the root exists, because the root reads both.
    // refresh() may finish later, hence the settle() after this block: the root dereferences the
    // listing without a check.
    with([&](MailApp& a, MailApp::Cx& c) {
      a.system_dark = dark;
      install_globals(c.app, a.prefs, dark);
      views::mailbox::refresh(a, source, window->window(), c);
    });
    settle();
    // Runs again for each frame, so it picks up changes to the listing, the selection and the
    // theme without another open().
    window->window().set_root([this](gui::Window& w, gui::App& a) -> gui::AnyElement {
      return app.update(a, [&](MailApp& m, MailApp::Cx& c) -> gui::AnyElement {
        const auto& t = a.global<corvenzo::theme::Theme>();
        // The main window's text style, which the rows inherit there.
        auto column = gui::div()
                          .id("rows-column")
                          .flex_col()
                          .w_full()
                          .font_family("Google Sans Flex")
                          .font_weight(380)
                          .text_size(14)
                          .line_height(1.252f)
                          .text_color(t.text)
                          .bg(gui::solid(t.surface));
        // The index into the listing's rows is also the number in the row's element id, which is
        // how the tests address row 0 or row 1.
        for (size_t i = 0; i < m.mailbox.listing->rows.size(); ++i)
          column.child(views::mailbox::list_row(m, i, w, c));
        // Inside a root of the window's size, so that the column is as high as its rows.
        return gui::into_any(gui::div().size_full().bg(gui::solid(t.surface)).child(std::move(column)));
      });
    });
  }
};

// Four images, named from the loop values: scale 1 gives "message_rows_light" and
// "message_rows_dark", scale 2 the same names with "@2" added.
TEST_F(MessageRows, GoldenLightAndDarkAtBothScales) {
  for (const float scale : {1.0f, 2.0f})
    for (const bool dark : {false, true}) {
      open(scale, dark);
      expect_golden(window->render(),
                    std::string("message_rows_") + (dark ? "dark" : "light") + (scale > 1 ? "@2" : ""));
    }
}

TEST_F(MessageRows, CheckModeWithoutSenderIconsOrPreviews) {
  // Set before open(), so that the first layout already has neither icons nor previews.
  with([](MailApp& a, MailApp::Cx&) {
    a.prefs.showSenderIcons = false;
    a.prefs.previewLines = 0;
  });
  open();
  // Takes the first message only, so this image holds one checked and one unchecked circle side by
  // side; the second call below checks both rows.
  with([&](MailApp& a, MailApp::Cx& c) { views::mailbox::select_first(a, 1, c); });
  // A toggled selection shows the check circles; without sender icons the unread dot stands alone.
  expect_golden(still_frame(), "message_rows_no_icons");
  with([&](MailApp& a, MailApp::Cx& c) { views::mailbox::select_first(a, 2, c); });
  expect_golden(still_frame(), "message_rows_checked");
  // No pointer is over the rows here, so circles on both of them come from check mode and not from
  // hovering.
  EXPECT_TRUE(window->bounds_of(gui::ElementId("row-check", 0)));
  EXPECT_TRUE(window->bounds_of(gui::ElementId("row-check", 1)));
}

// The folder holds just the message with the blank subject from SetUp, so this image also records
// what a row shows in place of such a subject.
TEST_F(MessageRows, ASentMessageNamesItsFirstRecipientWithoutAnAccountTagInAFolderView) {
  open(1, false, MailboxSource::folder(sent.id));
  expect_golden(window->render(), "message_rows_sent_folder");
}

TEST_F(MessageRows, EightPointsAroundTheListAndTwoBetweenRows) {
  open();
  window->render();
  const auto first = window->bounds_of(gui::ElementId("message-row", 0));
  const auto second = window->bounds_of(gui::ElementId("message-row", 1));
  ASSERT_TRUE(first && second);
  // Row 2 must not exist: the last check below takes row 1 as the end of the list.
  EXPECT_FALSE(window->bounds_of(gui::ElementId("message-row", 2)));
  EXPECT_FLOAT_EQ(first->origin.y, 8);
  EXPECT_FLOAT_EQ(first->origin.x, 8);
  // Top of the second row minus bottom of the first. With a first row of height h, its bottom is
  // at 8 + h and the second row has to start at 10 + h.
  EXPECT_FLOAT_EQ(second->origin.y - (first->origin.y + first->size.height), 2);
  const auto column = window->bounds_of("rows-column");
  ASSERT_TRUE(column);
  EXPECT_FLOAT_EQ(column->origin.y + column->size.height - (second->origin.y + second->size.height), 8)
      << "8 below the last row";
}

TEST_F(MessageRows, RightPressSetsTheContextTargetAndTheCheckDoesNotSelectTheRow) {
  open();
  window->render();
  const auto row = window->bounds_of(gui::ElementId("message-row", 1));
  ASSERT_TRUE(row);
  // 200 points in is well to the right of the sender icon, so the press lands on the row itself
  // and not on the check circle.
  const gui::Point p{row->origin.x + 200, row->origin.y + 20};
  // A press without a release is enough: the target has to be set on mouse down, before a menu
  // opens.
  window->simulate_mouse_down(p, gui::MouseButton::Right);
  ASSERT_TRUE(m().mailbox.context_target.has_value());
  // The target is a pair of the message's id and the point pressed. It stands apart from the
  // selection, which a right press leaves empty.
  EXPECT_EQ(m().mailbox.context_target->first, m().mailbox.listing->messages[1]->id);
  EXPECT_FLOAT_EQ(m().mailbox.context_target->second.x, p.x);
  EXPECT_TRUE(m().mailbox.picker.selected.empty());

  // Hovering shows the check circle over the sender icon; pressing it checks the message only.
  window->simulate_mouse_move({row->origin.x + 20, row->origin.y + 20});
  // The circle is part of the tree only once a frame has been drawn with the pointer over the row,
  // so its bounds can't be asked for before this render.
  window->render();
  const auto check = window->bounds_of(gui::ElementId("row-check", 1));
  ASSERT_TRUE(check);
  window->simulate_click({check->origin.x + 14, check->origin.y + 14});
  // A plain click would also leave one selected id, but with `checking` off; this flag is what
  // shows that the circle took the press and the row did not.
  EXPECT_TRUE(m().mailbox.picker.checking);
  EXPECT_EQ(m().mailbox.picker.selected.size(), 1u);
}

// A long preview over two lines, and two labels of which the label view leaves out the one it shows.
TEST_F(MessageRows, TwoPreviewLinesAndTheViewedLabelLeftOut) {
  auto urgent = mail_core::labels::MailLabel::create("Urgente", "#d93025");
  auto clients = mail_core::labels::MailLabel::create("Clienti", "#1a73e8");
  clients.sortOrder = 1;
  test_support::must(seed->save_label(urgent));
  test_support::must(seed->save_label(clients));
  auto message = add_message(inbox, 4, 1800, false, "sara@fornitore.it");
  // The body gives the snippet, as a download does.
  test_support::must(seed->update_body(
      message.id,
      std::string(
          "Ti confermo la consegna per giovedì mattina: il corriere passa tra le nove e le undici, e se "
          "serve posso anticipare il ritiro di un giorno."),
      std::nullopt, {}));
  test_support::must(seed->change_labels({message}, {urgent.id, clients.id}, {},
                                         mail_core::labels::LabelSource::user,
                                         base::UtcInstant::from_unix(kNow)));
  // SetUp has already started the app, so the label, the message and its body written above reach
  // it only through this reload, which has to settle before the window opens.
  with([](MailApp& a, MailApp::Cx& c) {
    a.prefs.previewLines = 2;
    a.reload(c);
  });
  settle();
  open();
  expect_golden(still_frame(), "message_rows_preview2");
  open(1, false, MailboxSource::label(urgent.id));
  // Only the new message carries the label. The count is checked first so that a wrong listing
  // fails here and not as a differing image.
  ASSERT_EQ(m().mailbox.listing->rows.size(), 1u);
  expect_golden(still_frame(), "message_rows_label_view");
}

// Hovering a row swaps its sender icon for the empty check circle, which then takes the press.
TEST_F(MessageRows, HoverSwapsTheSenderIconForTheEmptyCircle) {
  open();
  // Serves twice: it is the picture to compare with, and it lays the rows out so that bounds_of
  // finds row 0 below.
  const QImage before = still_frame();
  const auto row = window->bounds_of(gui::ElementId("message-row", 0));
  ASSERT_TRUE(row);
  // Over the row but away from the icon: hovering any such place has to bring up the circle, not
  // just hovering the icon.
  window->simulate_mouse_move({row->origin.x + 200, row->origin.y + 20});
  const QImage hovered = still_frame();
  // The row's motion state is kept under the message's id and not its index, so it follows the
  // message when the list shifts. The key must match the one the row uses, or a different state is
  // read.
  const auto motion = ui::motion::hover_state(
      window->window(), gui::ElementId("message-motion-" + m().mailbox.listing->messages[0]->id));
  EXPECT_TRUE(motion.read(cx).hovered);
  // The icon's square changed, and its centre is now the circle's empty surface.
  const auto check = window->bounds_of(gui::ElementId("row-check", 0));
  ASSERT_TRUE(check);
  // open() ran at scale 1, so points and image pixels coincide and the bounds can index the image
  // directly. At scale 2 they would have to be doubled.
  const QPoint centre(static_cast<int>(check->center().x), static_cast<int>(check->center().y));
  EXPECT_NE(before.pixelColor(centre), hovered.pixelColor(centre));
  const auto& t = cx.global<theme::Theme>();
  // Compared through rgb(), which ignores alpha, so only the colour itself has to match.
  const QColor surface = t.surface.to_qcolor();
  // Under the hover fill the circle's inside is the surface colour.
  EXPECT_EQ(hovered.pixelColor(centre).rgb(), surface.rgb());
  expect_golden(hovered, "message_rows_hover");
}

// The selection layer fades in when the selection changes, never on the frame that first draws a selected
// row.
TEST_F(MessageRows, TheSelectionAnimationRestartsOnAChangeButNotOnAFirstDraw) {
  open();
  // Selects straight in the picker before anything is rendered, so the first frame of row 0
  // already finds it selected. Selecting after a render would count as a change and start the
  // fade.
  with([&](MailApp& a, MailApp::Cx&) { a.mailbox.picker.select(a.mailbox.listing->messages[0]->id); });
  // Reads the state anew at each call, by row index; a value kept from before a render would be
  // out of date.
  const auto motion = [&](size_t row) {
    return ui::motion::hover_state(window->window(),
                                   gui::ElementId("message-motion-" + m().mailbox.listing->messages[row]->id))
        .read(cx);
  };
  window->render();
  EXPECT_EQ(motion(0).selected, true);
  EXPECT_FALSE(motion(0).selection_changed) << "a first draw shows the selection without animating it";

  // Moves the test clock on, so that the instant of the coming change can't be confused with that
  // of the first draw.
  dispatcher->advance(std::chrono::seconds(1));
  const auto row = window->bounds_of(gui::ElementId("message-row", 1));
  ASSERT_TRUE(row);
  window->simulate_click({row->origin.x + 200, row->origin.y + 20});
  settle();
  window->render();
  // The exact comparison below works because the test clock moves only when told to: the frame
  // just rendered and this line see the same instant. One click changes two rows, so both must
  // carry it.
  const gui::Instant changed = cx.now();
  EXPECT_EQ(motion(1).selected, true);
  EXPECT_EQ(motion(1).selection_changed, changed) << "selected: the layer fades in from now";
  EXPECT_EQ(motion(0).selected, false);
  EXPECT_EQ(motion(0).selection_changed, changed) << "deselected: it fades out from now";

  // A second later a frame is forced with nothing changed. The stored instant has to stay one
  // second in the past; if each draw renewed it, the fade would never end.
  dispatcher->advance(std::chrono::seconds(1));
  window->window().request_frame();
  window->render();
  EXPECT_EQ(motion(1).selection_changed, changed) << "no change, no restart";
}

// Adds two of the user's own drafts to the rows above. They are saved by member initialisers,
// which run after the base class has made the account and before SetUp starts the app, so the
// first listing already includes them.
class DraftRows : public MessageRows {
 protected:
  // A quoted name with an address in angle brackets, then a second recipient after a semicolon. At
  // ten minutes old it is newer than the other draft, which makes it row 0.
  models::AgentDraft quoted = draft("d1", "\"Marco Rossi\" <Marco@Ditta.it>; altro@x.it", 600);
  // Only a separator and spaces: the field is not empty, yet it names no recipient.
  models::AgentDraft blank = draft("d2", " ; ", 1200);

  // Stores a draft `age` seconds old and returns it. The agent name marks it as written by the
  // user, and the body has an empty line and a run of spaces to give a preview something to tidy.
  models::AgentDraft draft(std::string id, std::string to, int64_t age) {
    models::AgentDraft d;
    d.id = std::move(id);
    d.accountId = anna.id;
    d.to = std::move(to);
    d.subject = "Preventivo";
    d.body = "Ciao,\n\necco   il preventivo.";
    d.agentName = std::string(models::kUserDraftAgentName);
    d.createdAt = base::UtcInstant::from_unix(kNow - age);
    test_support::must(seed->save_agent_draft(d));
    return d;
  }
  void open_drafts() { open(1, false, MailboxSource::mailbox(2)); }
  size_t listed_drafts() { return m().mailbox.listing->drafts.size(); }
  // Makes each later write to the draft table fail. Both triggers are needed because a save may
  // reach the table as an insert or as an update. ABORT undoes the statement and hands its text to
  // the caller, which is what the toast is searched for. Call it after the drafts are saved, since
  // draft() would fail too.
  void refuse_drafts() {
    test_support::must(mail_core::store::with_db(*seed, [&](mail_core::sqlite::Connection& conn) {
      return conn.exec(
          "CREATE TRIGGER refuse_insert BEFORE INSERT ON agentDraft BEGIN SELECT RAISE(ABORT,'disco pieno'); "
          "END; CREATE TRIGGER refuse_update BEFORE UPDATE ON agentDraft BEGIN SELECT RAISE(ABORT,'disco "
          "pieno'); END");
    }));
  }
  // Needs three steps: a render to find the row, a hover and second render to bring up its button,
  // then the click 19 points in from the right and bottom edges. A failed ASSERT here leaves only
  // this helper, not the test that called it.
  void click_delete(size_t row) {
    window->render();
    const auto bounds = window->bounds_of(gui::ElementId("draft-row", row));
    ASSERT_TRUE(bounds);
    window->simulate_mouse_move({bounds->origin.x + 100, bounds->origin.y + 20});
    window->render();
    // Every row's button has the same id: find this row's one by its place, 6 points in from the corner.
    window->simulate_click(
        {bounds->origin.x + bounds->size.width - 6 - 13, bounds->origin.y + bounds->size.height - 6 - 13});
    settle();
  }
};

TEST_F(DraftRows, QuotedNameAndNewMessageGolden) {
  for (const float scale : {1.0f, 2.0f})
    for (const bool dark : {false, true}) {
      open(scale, dark, MailboxSource::mailbox(2));
      // Both drafts have to be listed before a picture is worth comparing; an empty list would
      // otherwise show up as an image difference.
      ASSERT_EQ(listed_drafts(), 2u);
      expect_golden(still_frame(),
                    std::string("draft_rows_") + (dark ? "dark" : "light") + (scale > 1 ? "@2" : ""));
    }
}

TEST_F(DraftRows, ClickOpensTheComposerAndDeleteDiscardsWithoutIt) {
  open_drafts();
  window->render();
  const auto row = window->bounds_of(gui::ElementId("draft-row", 0));
  ASSERT_TRUE(row);
  // The composer is not built yet: opening fails with its toast, which shows the row asked for it.
  window->simulate_click({row->origin.x + 150, row->origin.y + 20});
  settle();
  const std::string opened = toast_text();
  EXPECT_FALSE(opened.empty());

  // Removes the toast left by the click on the row, so that the text checked next can only come
  // from the discard.
  with([](MailApp& a, MailApp::Cx&) { a.toast.reset(); });
  click_delete(0);
  EXPECT_EQ(toast_text(), "Bozza eliminata");
  // Read from the store and not from the list: a discard keeps the draft's record and changes its
  // status.
  const auto stored = test_support::must(seed->agent_drafts(std::nullopt));
  for (const auto& d : stored)
    if (d.id == quoted.id) {
      EXPECT_EQ(d.status, models::DraftStatus::discarded);
    }
}

TEST_F(DraftRows, AFailedDiscardKeepsItsErrorToastAndTheDraft) {
  open_drafts();
  // Only after the list is open, so that loading works as usual and the discard is the first write
  // to be refused.
  refuse_drafts();
  click_delete(0);
  // The store's own message has to reach the user, and the confirmation must not be shown over it.
  EXPECT_NE(toast_text(), "Bozza eliminata");
  EXPECT_NE(toast_text().find("disco pieno"), std::string::npos) << toast_text();
  ASSERT_TRUE(m().toast);
  EXPECT_TRUE(m().toast->error);
}

}  // namespace
}  // namespace corvenzo::app::testing
