// The demo options applied to a MailApp on the seeded demo archive.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvenzo/ai/generate.hpp"
#include "corvenzo/demo/demo.hpp"
#include "corvenzo/startup/demo_start.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/mailbox/filters.hpp"
#include "gui/testing.hpp"
#include "gui/testing_desktop.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::startup {
namespace {

using app::MailApp;
using app::Selection;
using app::Sheet;
using test_support::must;

// Puts --demo in front, so the tests list just the options they are about. The vector is taken by
// value and the caller's list stays as it was.
StartupOptions parse(std::vector<std::string> args) {
  args.insert(args.begin(), "--demo");
  return must(StartupOptions::parse(args));
}

// Each test gets a freshly seeded in-memory archive and drives the app through start() and
// apply(). The order of the members matters: cx comes first because the dispatcher and the window
// are built on it, and app comes last so that it is released before them.
class DemoStartTest : public ::testing::Test {
 protected:
  gui::App cx;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(cx);
  test_support::TempDir dir{"corvenzo-demo-start"};
  gui::testing::TestWindow window{cx, {1440, 900}};
  // Filled while the fixture is built, and emptied by start(), which moves the store into the app.
  // A test that wants to read the archive through this pointer must do so before start();
  // afterwards it goes through m().store.
  std::shared_ptr<mail_core::store::MailStore> seeded = std::make_shared<mail_core::store::MailStore>(seed());
  gui::Entity<MailApp> app;

  // Static because it runs from a member's initialiser, before the rest of the fixture exists.
  static mail_core::store::MailStore seed() {
    auto store = must(mail_core::store::MailStore::open_in_memory());
    must(demo::seed_demo(store));
    return store;
  }

  // A demo MailApp whose first data load has arrived.
  void start() {
    app = MailApp::create(cx, std::move(*seeded), mail_platform::AppPaths::in_folder(dir.path()), {}, true);
    dispatcher->run_until_parked();
  }
  const MailApp& m() { return app.read(cx); }
  // Both steps run inside one update, in this order, so work they put off until the update is over
  // has not happened when the second one starts. The dispatcher is not run here; a test that waits
  // for such work runs it itself.
  void apply(const StartupOptions& options, const std::optional<DemoSummary>& summary = std::nullopt) {
    app.update(cx, [&](MailApp& a, MailApp::Cx& c) {
      apply_demo_start(options, summary, a, window.window(), c);
      apply_demo_after_open(options, a, window.window(), c);
    });
  }
};

TEST_F(DemoStartTest, ViewsSheetsAndTasksAsTheOptionsChooseThem) {
  start();
  const auto& labels = m().data().labels;
  ASSERT_FALSE(labels.empty());
  // Keeps the first task that came from a message, the one the plain "task" view is expected to
  // open.
  std::string task_with_source;
  for (const auto& t : m().data().tasks)
    if (t.sourceMessageId && task_with_source.empty()) task_with_source = t.id;
  // The title holds "Lisbona" while the option says "LISBONA", so the case below also shows that
  // the search ignores case.
  std::string lisbon_task;
  for (const auto& t : m().data().tasks)
    if (t.title.find("Lisbona") != std::string::npos) lisbon_task = t.id;

  struct Case {
    std::vector<std::string> args;
    Selection selection;
    std::optional<Sheet> sheet;
    bool select_first;
  };
  // The last column is true for the views that list messages (label, sent, the inbox behind the
  // label sheet) and false for home, settings and tasks. A task text that matches nothing still
  // selects the tasks, but opens no sheet.
  const Case cases[] = {
      {{"--demo-view", "label"}, {Selection::Label{labels.front().id}}, std::nullopt, true},
      {{"--demo-view", "home"}, {Selection::Home{}}, std::nullopt, false},
      {{"--demo-view", "sent"},
       {Selection::Mailbox{{app::MailboxView::Unified{mail_core::models::FolderRole::sent}}}},
       std::nullopt,
       true},
      {{"--demo-view", "settings:labels"},
       {Selection::Settings{app::SettingsSection::Labels}},
       std::nullopt,
       false},
      {{"--demo-view", "task"}, {Selection::Tasks{}}, Sheet{Sheet::TaskDetail{task_with_source}}, false},
      {{"--demo-view", "task:LISBONA"}, {Selection::Tasks{}}, Sheet{Sheet::TaskDetail{lisbon_task}}, false},
      // The sheet of a later view replaces the task an earlier one opened.
      {{"--demo-view", "task", "--demo-view", "changelog"},
       {Selection::Home{}},
       Sheet{Sheet::Changelog{}},
       false},
      {{"--demo-view", "signature:html"}, {Selection::Home{}}, Sheet{Sheet::Signature{"demo-studio"}}, false},
      {{"--demo-view", "label-sheet"}, Selection::unified_inbox(), Sheet{Sheet::Label{}}, true},
      {{"--demo-view", "task:nessuna"}, {Selection::Tasks{}}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args)
      name += a + " ";
    // Clears the sheet the case before left open; otherwise "task:nessuna", which expects none,
    // could be met by the label sheet of the previous case.
    app.update(cx, [](MailApp& a, MailApp::Cx&) { a.sheet.reset(); });
    apply(parse(c.args));
    EXPECT_EQ(m().selection, c.selection) << name << m().selection.text();
    EXPECT_EQ(m().sheet, c.sheet) << name;
    EXPECT_EQ(m().mailbox.select_first_when_listed, c.select_first) << name;
  }
  // Set by the "signature:html" case; the two cases after it leave the kind alone.
  EXPECT_EQ(m().accounts_view.editing_signature.kind, mail_core::models::SignatureKind::html)
      << "the tab the view names";
}

TEST_F(DemoStartTest, MessageSelectsItsFolderAndWaitsToBeListed) {
  start();
  apply(parse({"--demo-view", "inbox", "--demo-message", "SOLLECITO"}));
  // Finds the expected message on its own, by its exact subject, so the result does not lean on
  // the search being tested. That search gets just a part of the subject, in capitals.
  mail_core::store::MessageQuery query;
  query.limit = 300;
  std::string id;
  std::string folder;
  for (const auto& message : must(m().store->messages(query)))
    if (message.subject == "Sollecito fattura 145/2026") id = message.id, folder = message.folderId;
  // The message's own folder wins over the inbox the same options asked for. The id waits in
  // pending_select, as the folder's rows are not listed yet.
  EXPECT_EQ(m().selection, (Selection{Selection::Folder{folder}}));
  EXPECT_EQ(m().mailbox.pending_select, std::optional(id));

  // No match leaves the view that was chosen.
  apply(parse({"--demo-view", "style", "--demo-message", "non esiste"}));
  EXPECT_EQ(m().selection, (Selection{Selection::Style{}}));
}

TEST_F(DemoStartTest, BulkSelectsThreeOnceTheRunningUpdateIsOver) {
  start();
  // Puts up to five messages in the list by hand, so that the bulk view has more rows than the
  // three it selects.
  app.update(cx, [&](MailApp& a, MailApp::Cx&) {
    mail_core::store::MessageQuery query;
    query.limit = 5;
    views::mailbox::apply_listing(a, views::mailbox::Listing::from(must(a.store->messages(query)), {}, {}),
                                  false);
  });
  apply(parse({"--demo-view", "bulk", "--demo-view", "inbox-hover", "--demo-view", "filter-saved"}));
  // Empty at this point because the selection is put off; the hover flag and the saved filter are
  // set at once.
  EXPECT_TRUE(m().mailbox.picker.selected.empty());
  EXPECT_TRUE(m().demo_hover);
  ASSERT_EQ(m().data().saved_filters.size(), 1u);
  EXPECT_EQ(m().data().saved_filters[0].name, "Clienti");
  EXPECT_EQ(m().data().saved_filters[0].filter.from, views::mailbox::kDemoSenders);
  // The filter view saves its filter first and then selects it by the new id. It came last among
  // the three views, so its selection is the one that stands.
  EXPECT_EQ(m().selection, (Selection{Selection::Filter{m().data().saved_filters[0].id}}));
  EXPECT_FALSE(m().mailbox.panel_open);
  dispatcher->run_until_parked();
  std::unordered_set<std::string> first_three;
  // Read after the dispatcher has run, from the listing as it is then. The sets are compared, so
  // the order of selection does not matter.
  for (size_t i = 0; i < 3; ++i)
    first_three.insert(m().mailbox.listing->ids[i]);
  EXPECT_EQ(m().mailbox.picker.selected, first_three);
  EXPECT_TRUE(m().mailbox.picker.checking);
}

TEST_F(DemoStartTest, SearchOpensThePaletteWithItsText) {
  start();
  apply(parse({"--demo-view", "search"}));
  EXPECT_TRUE(m().palette.open);
  EXPECT_EQ(*m().palette.input.read(cx).text, "preventivo");
  // The palette is still open from the first view; its text is replaced, not added to.
  apply(parse({"--demo-view", "settings-search"}));
  EXPECT_EQ(*m().palette.input.read(cx).text, "segna");
}

TEST_F(DemoStartTest, ComposeOpensAComposerWithTheDemoRequest) {
  // Records the windows that get opened, so it has to be in place before the first apply().
  auto desktop = gui::testing::TestDesktop::install(cx);
  cx.set_global(theme::Theme::create(false, 0));
  start();
  using views::composer::ComposeRequest;
  const auto plain = parse({"--demo-view", "compose"});
  // Two compose views in one set of options add up to a single request: the rich one gives subject
  // and body, the other opens the assistant, and the last option supplies its question.
  const auto rich =
      parse({"--demo-view", "compose-rich", "--demo-view", "compose-ai", "--demo-ai-request", "Più breve"});
  apply(plain);
  apply(rich);
  apply(parse({"--demo-view", "inbox"}));
  ComposeRequest expected_rich;
  expected_rich.subject = std::string(demo::kRichComposeSubject);
  expected_rich.markdown = std::string(demo::kRichComposeBody);
  expected_rich.ask = "Più breve";
  expected_rich.open_assistant = true;
  EXPECT_EQ(demo_compose_request(plain), ComposeRequest{});
  EXPECT_EQ(demo_compose_request(rich), expected_rich);
  // Three calls, two windows: the rich and the assistant view share one composer.
  EXPECT_EQ(desktop->opened().size(), 2u) << "one composer window for each compose view, none for the inbox";
  // Pins the length of the demo text, so an edit that changes it is noticed here.
  EXPECT_EQ(demo::kRichComposeBody.size(), 321u);
}

TEST_F(DemoStartTest, SummaryOnlyWithAMessageAndThenAsTheReaderShowsIt) {
  const auto paths = mail_platform::AppPaths::in_folder(dir.path());
  // A data folder without a model: the generation fails and its text becomes the summary.
  auto no_model = [](const mail_platform::AppPaths& p, bool) { return ai::AiState::create(p, false); };
  // Without a message there is nothing to summarise, and a text that matches none counts the same:
  // no summary at all, rather than one holding an error.
  EXPECT_FALSE(demo_summary(parse({"--demo-summary"}), *seeded, {}, paths, no_model));
  EXPECT_FALSE(
      demo_summary(parse({"--demo-summary", "--demo-message", "non esiste"}), *seeded, {}, paths, no_model));
  // Part of the subject in lower case is enough to find "Preventivo nuovo sito e logo".
  auto options = parse({"--demo-summary", "--demo-message", "preventivo nuovo"});
  auto summary = demo_summary(options, *seeded, {}, paths, no_model);
  ASSERT_TRUE(summary);
  auto stored = must(seeded->messages([] {
    mail_core::store::MessageQuery q;
    q.limit = 300;
    return q;
  }()));
  std::string id;
  for (const auto& message : stored)
    if (message.subject == "Preventivo nuovo sito e logo") id = message.id;
  EXPECT_EQ(summary->first, id);
  // The summary exists but carries the error, paired with the message's id, so the reader has a
  // text to show for that message.
  ASSERT_FALSE(summary->second);
  EXPECT_EQ(summary->second.error(), ai::kNotAvailable);

  // Comes after the calls above because it moves the seeded store away. The summary is then handed
  // on and kept unchanged, error included.
  start();
  apply(options, summary);
  EXPECT_EQ(m().ai.prepared_summary, summary);
}

}  // namespace
}  // namespace corvenzo::startup
