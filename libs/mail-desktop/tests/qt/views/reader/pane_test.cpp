// The reader pane on a drawn window: which AI buttons the bar shows for the preferences and a body not yet
// fetched, the flag button asking for the opposite of what the message shows, the bar's buttons acting on
// the message as last drawn, and the reply actions, which answer only the one selected message of a list
// on screen.
#include <gtest/gtest.h>

#include "../../ai/ai_support.hpp"
#include "../../app/app_fixture.hpp"
#include "corvenzo/views/reader/reader.hpp"
#include "gui/testing_desktop.hpp"

namespace corvenzo::views::reader {
namespace {

namespace models = mail_core::models;
using composer::ComposeKind;

class PaneTest : public app::testing::AppTest {
 protected:
  std::optional<gui::testing::TestWindow> window;
  std::optional<models::MailMessage> shown;
  models::MailMessage fetched, bare;
  std::shared_ptr<ai::testing::FakeRunner> runner = std::make_shared<ai::testing::FakeRunner>();
  ai::testing::Threads threads;
  mail_ai::model::ModelSpec entry = mail_ai::model::ModelSpec::builtin();

  void open() {
    auto inbox = add_folder(add_account("casa"), models::FolderRole::inbox, "INBOX");
    fetched = add_message(inbox, 1, 60, true);
    bare = add_message(inbox, 2, 120, true);
    test_support::must(seed->update_body(fetched.id, std::string("Ciao, a domani."), std::nullopt, {}));
    fetched = *test_support::must(seed->message(fetched.id));
    start();
    settle();
    window.emplace(cx, gui::Size{900, 500}, 1);
    window->window().set_root([this](gui::Window& w, gui::App& a) {
      return app.update(a, [&](app::MailApp& m, app::MailApp::Cx& c) {
        sync(m, shown ? &*shown : nullptr, w, c);
        auto root = gui::div().size_full().flex_col();
        if (shown) std::move(root).child(render(m, *shown, w, c));
        return gui::into_any(std::move(root));
      });
    });
  }
  void show(const models::MailMessage& message) {
    shown = message;
    window->render();
    settle();
    window->render();
  }
  bool drawn(const std::string& id) { return window->bounds_of(gui::ElementId(id)).has_value(); }
  void click(const std::string& id) {
    auto bounds = window->bounds_of(gui::ElementId(id));
    ASSERT_TRUE(bounds) << id;
    window->simulate_click(bounds->center());
    settle();
  }
};

TEST_F(PaneTest, AiButtonsFollowThePreferencesAndTheFetchedBody) {
  open();
  const struct {
    bool ai, summaries, body;
    bool todo_shown, summary_shown;
  } cases[] = {
      {true, true, true, true, true},    {true, false, true, true, false},
      {false, true, true, false, false}, {false, false, true, false, false},
      {true, true, false, false, false}, {true, false, false, false, false},
  };
  for (const auto& c : cases) {
    with([&](app::MailApp& m, app::MailApp::Cx& x) {
      m.prefs.aiEnabled = c.ai;
      m.prefs.aiSummaries = c.summaries;
      x.notify();
    });
    show(c.body ? fetched : bare);
    const std::string name = std::string("ai ") + (c.ai ? "on" : "off") + ", summaries " +
                             (c.summaries ? "on" : "off") + ", body " + (c.body ? "fetched" : "not fetched");
    EXPECT_EQ(drawn("reader-todo"), c.todo_shown) << name;
    EXPECT_EQ(drawn("reader-summary"), c.summary_shown) << name;
    EXPECT_TRUE(drawn("reader-flag") && drawn("reader-labels") && drawn("reader-trash")) << name;
  }
}

TEST_F(PaneTest, TheFlagButtonAsksForTheOppositeOfWhatTheMessageShows) {
  open();
  show(fetched);
  click("reader-flag");
  models::MailMessage flagged = fetched;
  flagged.isFlagged = true;
  show(flagged);  // the row as the list hands it on after the change
  click("reader-flag");
  std::vector<std::pair<std::vector<std::string>, bool>> asked;
  for (const auto& call : transport->calls)
    if (call.op == "set_flag") asked.emplace_back(call.ids, call.value);
  using Asked = std::vector<std::pair<std::vector<std::string>, bool>>;
  EXPECT_EQ(asked, (Asked{{{fetched.id}, true}, {{fetched.id}, false}}));
}

// The bar's handlers share a copy of the message kept between frames: a message drawn again with other
// contents under the same id, or another message, is what a button acts on.
TEST_F(PaneTest, TheSummaryButtonSummarizesTheMessageAsLastDrawn) {
  open();
  with([&](app::MailApp& m, app::MailApp::Cx& c) {
    m.ai.runner = runner;
    m.ai.start_thread = threads.starter();
    m.ai.model = &entry;
    m.ai.status = ai::status::Installed{};
    m.prefs.aiEnabled = m.prefs.aiSummaries = true;
    c.notify();
  });
  models::MailMessage edited = fetched;
  edited.textBody = "Il testo rivisto della stessa email.";
  models::MailMessage other = bare;
  other.bodyFetched = true;
  other.textBody = "Un'altra email, un altro testo.";
  const struct {
    const models::MailMessage* drawn;
    std::string body;
  } cases[] = {{&fetched, "Ciao, a domani."},
               {&edited, "Il testo rivisto della stessa email."},
               {&fetched, "Ciao, a domani."},
               {&other, "Un'altra email, un altro testo."}};
  for (const auto& c : cases) {
    show(*c.drawn);
    click("reader-summary");
    ASSERT_FALSE(threads.started.empty()) << c.body;
    threads.run(threads.started.size() - 1);
    settle();
    ASSERT_FALSE(runner->model->prompts.empty()) << c.body;
    const std::string& asked = runner->model->prompts.back().user;
    EXPECT_NE(asked.find(c.body), std::string::npos) << c.body << "\n" << asked;
    for (const auto& d : cases) {
      if (d.body != c.body) {
        EXPECT_EQ(asked.find(d.body), std::string::npos) << c.body << " asked " << d.body;
      }
    }
    with([&](app::MailApp& m, app::MailApp::Cx& x) {
      m.reader.take_summary();
      x.notify();
    });
  }
}

TEST_F(PaneTest, ReplyActionsAnswerOnlyTheOneSelectedMessageOfAListOnScreen) {
  open();
  const auto desktop = gui::testing::TestDesktop::install(cx);
  const size_t windows = cx.windows().size();
  auto reply = [&](ComposeKind kind) {
    with([&](app::MailApp& m, app::MailApp::Cx& c) { reply_current(m, kind, c); });
    settle();
    return cx.windows().size() - windows;
  };
  auto search = [&](std::string text) {
    m().search.update(cx, [&](input::TextInput& t, input::Cx& tc) { t.set_value(tc, text); });
  };
  auto pick = [&](std::vector<std::string> ids,
                  app::Selection where = {app::Selection::Mailbox{{app::MailboxView::Unified{}}}}) {
    with([&](app::MailApp& m, app::MailApp::Cx& c) {
      m.select(where, c);
      m.mailbox.picker = {};
      for (auto& id : ids)
        m.mailbox.picker.selected.insert(id);
    });
  };

  pick({fetched.id, bare.id});
  EXPECT_EQ(reply(ComposeKind::Reply), 0u) << "two selected";
  pick({fetched.id});
  with([&](app::MailApp& m, app::MailApp::Cx&) { m.pending.insert(fetched.id); });
  EXPECT_EQ(reply(ComposeKind::Reply), 0u) << "the one selected is hidden, pending a move";
  with([&](app::MailApp& m, app::MailApp::Cx&) { m.pending.erase(fetched.id); });

  // The tasks board in the main area with an empty search field: no list, no reply, whatever is selected.
  pick({fetched.id}, {app::Selection::Tasks{}});
  EXPECT_EQ(reply(ComposeKind::Reply), 0u) << "tasks board shown";
  EXPECT_EQ(reply(ComposeKind::Forward), 0u) << "tasks board shown";
  // A search text puts the results list over the board: the reply goes.
  search("ciao");
  ASSERT_EQ(m().mailbox.picker.selected.size(), 1u);
  EXPECT_EQ(reply(ComposeKind::ReplyAll), 1u) << "search results over the tasks board";
  search("");

  pick({fetched.id});
  EXPECT_EQ(reply(ComposeKind::Forward), 2u) << "one selected in the mailbox";
}

}  // namespace
}  // namespace corvenzo::views::reader
