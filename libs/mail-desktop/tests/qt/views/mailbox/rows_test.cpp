// Message rows drawn offscreen over a real archive: their look, their spacing in the list, and the presses
// that check a row or open its context menu.
#include <memory>
#include <string>
#include <vector>

#include "../../app/app_fixture.hpp"
#include "../../golden.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/mailbox/rows.hpp"
#include "corvenzo/views/mailbox/state.hpp"
#include "gui/animation.hpp"
#include "gui/platform.hpp"
#include "mail_core/store/direct_access.hpp"

namespace corvenzo::app::testing {
namespace {

using views::mailbox::MailboxSource;

class MessageRows : public AppTest {
 protected:
  models::Account anna = add_account("anna");
  models::Account bruno = add_account("bruno", 1);
  models::Folder inbox = add_folder(anna, models::FolderRole::inbox, "INBOX");
  models::Folder sent = add_folder(anna, models::FolderRole::sent, "Sent");
  std::unique_ptr<gui::testing::TestWindow> window;

  void SetUp() override {
    base::set_local_zone(test_support::ok(base::LocalZone::named("Europe/Rome")));
    cx.set_asset_source(std::make_shared<gui::EmbeddedAssets>());
    add_message(inbox, 1, 3 * 86400, true, "marco.rossi@ditta.it");
    add_message(inbox, 2, 600, false, "giulia@example.org");
    models::NewMessage n;
    n.accountId = sent.accountId;
    n.folderId = sent.id;
    n.folderRole = sent.role;
    n.uid = 3;
    n.subject = "   ";
    n.from = {std::nullopt, "anna@example.com"};
    n.to = {models::MailAddress::create("Carla Bianchi", "carla@studio.it")};
    n.date = base::UtcInstant::from_unix(kNow - 7200);
    n.isSeen = true;
    test_support::must(seed->save_messages({models::MailMessage::create(std::move(n))}));
    start();
    settle();
  }
  void TearDown() override {
    base::set_local_zone(base::LocalZone::utc());
    gui::set_still_mode(std::nullopt);
  }
  // Still, with the icons the first frame asked for loaded.
  QImage still_frame() {
    gui::set_still_mode(true);
    window->render();
    settle();
    return window->render();
  }

  void open(float scale = 1, bool dark = false, MailboxSource source = MailboxSource::mailbox(0)) {
    window = std::make_unique<gui::testing::TestWindow>(cx, gui::Size{420, 260}, scale);
    with([&](MailApp& a, MailApp::Cx& c) {
      a.system_dark = dark;
      install_globals(c.app, a.prefs, dark);
      views::mailbox::refresh(a, source, window->window(), c);
    });
    settle();
    window->window().set_root([this](gui::Window& w, gui::App& a) -> gui::AnyElement {
      return app.update(a, [&](MailApp& m, MailApp::Cx& c) -> gui::AnyElement {
        auto column =
            gui::div().flex_col().w_full().bg(gui::solid(a.global<corvenzo::theme::Theme>().surface));
        for (size_t i = 0; i < m.mailbox.listing->rows.size(); ++i)
          column.child(views::mailbox::list_row(m, i, w, c));
        return gui::into_any(std::move(column));
      });
    });
  }
};

TEST_F(MessageRows, GoldenLightAndDarkAtBothScales) {
  for (const float scale : {1.0f, 2.0f})
    for (const bool dark : {false, true}) {
      open(scale, dark);
      expect_golden(window->render(),
                    std::string("message_rows_") + (dark ? "dark" : "light") + (scale > 1 ? "@2" : ""));
    }
}

TEST_F(MessageRows, CheckModeWithoutSenderIconsOrPreviews) {
  with([](MailApp& a, MailApp::Cx&) {
    a.prefs.showSenderIcons = false;
    a.prefs.previewLines = 0;
  });
  open();
  with([&](MailApp& a, MailApp::Cx& c) { views::mailbox::select_first(a, 1, c); });
  // A toggled selection shows the check circles; without sender icons the unread dot stands alone.
  expect_golden(still_frame(), "message_rows_no_icons");
  with([&](MailApp& a, MailApp::Cx& c) { views::mailbox::select_first(a, 2, c); });
  expect_golden(still_frame(), "message_rows_checked");
  EXPECT_TRUE(window->bounds_of(gui::ElementId("row-check", 0)));
  EXPECT_TRUE(window->bounds_of(gui::ElementId("row-check", 1)));
}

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
  EXPECT_FALSE(window->bounds_of(gui::ElementId("message-row", 2)));
  EXPECT_FLOAT_EQ(first->origin.y, 8);
  EXPECT_FLOAT_EQ(first->origin.x, 8);
  EXPECT_FLOAT_EQ(second->origin.y - (first->origin.y + first->size.height), 2);
}

TEST_F(MessageRows, RightPressSetsTheContextTargetAndTheCheckDoesNotSelectTheRow) {
  open();
  window->render();
  const auto row = window->bounds_of(gui::ElementId("message-row", 1));
  ASSERT_TRUE(row);
  const gui::Point p{row->origin.x + 200, row->origin.y + 20};
  window->simulate_mouse_down(p, gui::MouseButton::Right);
  ASSERT_TRUE(m().mailbox.context_target.has_value());
  EXPECT_EQ(m().mailbox.context_target->first, m().mailbox.listing->messages[1]->id);
  EXPECT_FLOAT_EQ(m().mailbox.context_target->second.x, p.x);
  EXPECT_TRUE(m().mailbox.picker.selected.empty());

  // Hovering shows the check circle over the sender icon; pressing it checks the message only.
  window->simulate_mouse_move({row->origin.x + 20, row->origin.y + 20});
  window->render();
  const auto check = window->bounds_of(gui::ElementId("row-check", 1));
  ASSERT_TRUE(check);
  window->simulate_click({check->origin.x + 14, check->origin.y + 14});
  EXPECT_TRUE(m().mailbox.picker.checking);
  EXPECT_EQ(m().mailbox.picker.selected.size(), 1u);
}

class DraftRows : public MessageRows {
 protected:
  models::AgentDraft quoted = draft("d1", "\"Marco Rossi\" <Marco@Ditta.it>; altro@x.it", 600);
  models::AgentDraft blank = draft("d2", " ; ", 1200);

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
  void refuse_drafts() {
    test_support::must(mail_core::store::with_db(*seed, [&](mail_core::sqlite::Connection& conn) {
      return conn.exec(
          "CREATE TRIGGER refuse_insert BEFORE INSERT ON agentDraft BEGIN SELECT RAISE(ABORT,'disco pieno'); "
          "END; CREATE TRIGGER refuse_update BEFORE UPDATE ON agentDraft BEGIN SELECT RAISE(ABORT,'disco "
          "pieno'); END");
    }));
  }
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
  open_drafts();
  ASSERT_EQ(listed_drafts(), 2u);
  expect_golden(window->render(), "draft_rows_light");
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

  with([](MailApp& a, MailApp::Cx&) { a.toast.reset(); });
  click_delete(0);
  EXPECT_EQ(toast_text(), "Bozza eliminata");
  const auto stored = test_support::must(seed->agent_drafts(std::nullopt));
  for (const auto& d : stored)
    if (d.id == quoted.id) {
      EXPECT_EQ(d.status, models::DraftStatus::discarded);
    }
}

TEST_F(DraftRows, AFailedDiscardKeepsItsErrorToastAndTheDraft) {
  open_drafts();
  refuse_drafts();
  click_delete(0);
  EXPECT_NE(toast_text(), "Bozza eliminata");
  EXPECT_NE(toast_text().find("disco pieno"), std::string::npos) << toast_text();
  ASSERT_TRUE(m().toast);
  EXPECT_TRUE(m().toast->error);
}

}  // namespace
}  // namespace corvenzo::app::testing
