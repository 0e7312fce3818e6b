// The reader's summary and to-do on the virtual dispatcher, with the model scripted by FakeRunner and its
// threads run when the test says: which events reach the panel, which are dropped, and what a to-do answer
// becomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "../../ai/ai_support.hpp"
#include "../../app/app_fixture.hpp"
#include "corvenzo/services/threads.hpp"
#include "corvenzo/views/reader/reader.hpp"
#include "gui/platform.hpp"

namespace corvenzo::views::reader {
namespace {

namespace models = mail_core::models;
using ai::testing::FakeRunner;
using ai::testing::Threads;

class SummaryTest : public app::testing::AppTest {
 protected:
  std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
  Threads threads;
  mail_ai::model::ModelSpec entry = mail_ai::model::ModelSpec::builtin();
  models::MailMessage a, b;

  void begin(bool installed = true) {
    auto account = add_account("casa");
    auto inbox = add_folder(account, models::FolderRole::inbox, "INBOX");
    a = add_message(inbox, 1, 60, true);
    b = add_message(inbox, 2, 120, true);
    test_support::must(seed->update_body(a.id, std::string("Ciao, ci vediamo domani."), std::nullopt, {}));
    test_support::must(seed->update_body(b.id, std::string("Fattura allegata."), std::nullopt, {}));
    a = *test_support::must(seed->message(a.id));
    b = *test_support::must(seed->message(b.id));
    start();
    settle();
    cx.set_clipboard(std::make_shared<gui::MemoryClipboard>());
    with([&](app::MailApp& m, app::MailApp::Cx&) {
      m.ai.runner = runner;
      m.ai.start_thread = threads.starter();
      m.ai.model = &entry;
      m.ai.status =
          installed ? ai::ModelStatus(ai::status::Installed{}) : ai::ModelStatus(ai::status::Missing{});
      m.reader.open_id = a.id;
    });
  }
  void run_last() {
    threads.run(threads.started.size() - 1);
    settle();
  }
  const std::optional<SummaryPanel>& panel() { return m().reader.summary; }
};

TEST_F(SummaryTest, PanelEventsAndWhatIsDropped) {
  begin();
  runner->model->pieces = {"- Domani ", "riunione"};
  runner->model->answer = mail_ai::engine::Generation{.text = "- Domani riunione alle 10"};

  // Twice on the same message closes the panel and raises its flag.
  with([&](app::MailApp& m, app::MailApp::Cx& c) { toggle_summary(m, a, c); });
  ASSERT_TRUE(panel());
  EXPECT_TRUE(panel()->working);
  const auto first = panel()->cancel;
  with([&](app::MailApp& m, app::MailApp::Cx& c) { toggle_summary(m, a, c); });
  EXPECT_FALSE(panel());
  EXPECT_TRUE(first->load());

  // Another message replaces the panel; the first request's late output is dropped.
  with([&](app::MailApp& m, app::MailApp::Cx& c) { toggle_summary(m, a, c); });
  const size_t a_thread = threads.started.size() - 1;
  with([&](app::MailApp& m, app::MailApp::Cx& c) {
    m.reader.open_id = b.id;
    toggle_summary(m, b, c);
  });
  runner->model->pieces = {};
  threads.run(a_thread);
  settle();
  ASSERT_TRUE(panel());
  EXPECT_EQ(panel()->message_id, b.id);
  EXPECT_EQ(panel()->text, "");
  runner->model->pieces = {"- Fattura"};
  runner->model->answer = mail_ai::engine::Generation{.text = "- Fattura da pagare"};
  run_last();
  ASSERT_TRUE(panel());
  EXPECT_FALSE(panel()->working);
  EXPECT_EQ(panel()->text, "- Fattura da pagare") << "the final text replaces the pieces";
  EXPECT_EQ(panel()->reveal.target, mail_ai::prompt::tidy("- Fattura da pagare"));

  // Copy while the reveal still moves: the whole text.
  ASSERT_LT(panel()->reveal.revealed, panel()->reveal.target.size());
  with([&](app::MailApp& m, app::MailApp::Cx& c) { copy_summary(m, c); });
  EXPECT_EQ(cx.clipboard().read()->text, mail_ai::prompt::tidy("- Fattura da pagare"));
  EXPECT_EQ(toast_text(), "Riassunto copiato");

  // Switching messages closes for good: reopening does not bring it back.
  with([&](app::MailApp& m, app::MailApp::Cx& c) { toggle_summary(m, a, c); });
  const auto running = panel()->cancel;
  with([&](app::MailApp& m, app::MailApp::Cx&) { m.reader.take_summary(); });
  run_last();
  EXPECT_FALSE(panel());
  EXPECT_TRUE(running->load());

  // A failure as the first event: the error, an empty text.
  runner->load_error = base::Error("il modello non si carica");
  with([&](app::MailApp& m, app::MailApp::Cx& c) { summarize(m, a, c); });
  run_last();
  ASSERT_TRUE(panel());
  EXPECT_FALSE(panel()->working);
  EXPECT_EQ(panel()->text, "");
  EXPECT_TRUE(panel()->error);
}

TEST_F(SummaryTest, ModelMissingOpensTheSetupSheetAndWaits) {
  begin(/*installed=*/false);
  with([&](app::MailApp& m, app::MailApp::Cx& c) { toggle_summary(m, a, c); });
  EXPECT_FALSE(panel());
  EXPECT_EQ(m().ai.pending_summary, a.id);
  ASSERT_TRUE(m().sheet);
  EXPECT_TRUE(std::holds_alternative<app::Sheet::AiSetup>(m().sheet->value));

  with([&](app::MailApp& m, app::MailApp::Cx& c) { todo_button(m, b, c); });
  EXPECT_EQ(m().ai.pending_todo, b.id);
  EXPECT_FALSE(m().reader.todo_id);

  // Ready later, another message open: the sheet closes, the summary waiting for A is dropped and the
  // to-do is made whatever is open.
  with([&](app::MailApp& m, app::MailApp::Cx& c) {
    m.ai.status = ai::status::Installed{};
    m.reader.open_id = b.id;
    ai::model_ready(m, c);
  });
  EXPECT_FALSE(m().sheet);
  EXPECT_FALSE(panel());
  EXPECT_EQ(m().reader.todo_id, b.id);
  EXPECT_EQ(m().ai.pending_summary, std::nullopt);

  // The same with the message still open: its summary starts.
  with([&](app::MailApp& m, app::MailApp::Cx& c) {
    m.ai.status = ai::status::Missing{};
    toggle_summary(m, b, c);
    m.ai.status = ai::status::Installed{};
    ai::model_ready(m, c);
  });
  ASSERT_TRUE(panel());
  EXPECT_EQ(panel()->message_id, b.id);
  EXPECT_TRUE(panel()->working);
  with([&](app::MailApp& m, app::MailApp::Cx& c) { summarize_if_open(m, a.id, c); });
  EXPECT_EQ(panel()->message_id, b.id) << "A is not open";
}

TEST_F(SummaryTest, TodoForAThenBAndANoneAnswer) {
  begin();
  runner->model->answer = mail_ai::engine::Generation{.text = "NONE"};
  with([&](app::MailApp& m, app::MailApp::Cx& c) { todo_button(m, a, c); });
  EXPECT_EQ(m().reader.todo_id, a.id);
  EXPECT_EQ(toast_text(), "Preparo il to-do…");
  const size_t started = threads.started.size();
  with([&](app::MailApp& m, app::MailApp::Cx& c) { todo_button(m, b, c); });
  EXPECT_EQ(threads.started.size(), started) << "B waits for nothing: it is not asked";
  EXPECT_EQ(m().reader.todo_id, a.id);

  run_last();
  EXPECT_FALSE(m().reader.todo_id);
  EXPECT_EQ(toast_text(), "L'AI non ha trovato azioni in questa email: completa tu il to-do.");
  const auto& draft = reader_work(cx).todo_draft;
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->title, a.subject);
  EXPECT_EQ(draft->createdBy, "Tu");
  EXPECT_EQ(draft->dueDate, std::nullopt);
  ASSERT_TRUE(m().sheet);
  EXPECT_TRUE(std::holds_alternative<app::Sheet::NewTask>(m().sheet->value));
  // The sheet took the draft in: its working copy and its title field.
  ASSERT_TRUE(m().tasks_view.editor);
  EXPECT_EQ(m().tasks_view.editor->id, draft->id);
  EXPECT_EQ(*m().tasks_view.title_input.read(cx).text, a.subject);
  EXPECT_FALSE(m().tasks_view.pending_draft);
}

// One summary through the real "corvenzo-ai" thread on the tiny model (its wide-context twin: the real
// summary prompt does not fit the plain one's 512 tokens): what the panel holds at every change of MailApp,
// the pieces while it works, then the final text in their place.
TEST_F(SummaryTest, OnTheTinyModelPiecesReachThePanelAndTheFinalTextReplacesThem) {
  begin();
  const std::string model = ai::testing::read_file(std::string(MAIL_AI_TEST_MODELS_DIR) + "/tiny-wide.gguf");
  ai::testing::write_file(dir.file("Models/tiny-wide.gguf"), model);
  entry.file = "tiny-wide.gguf";
  entry.size = model.size();
  entry.sha256 = ai::testing::sha256_hex(model);
  struct Seen {
    bool working;
    std::string text;
  };
  std::vector<Seen> seen;
  auto watch = cx.observe(app, [&](gui::App& c) {
    const auto& panel = app.read(c).reader.summary;
    if (panel && (seen.empty() || seen.back().text != panel->text || seen.back().working != panel->working))
      seen.push_back({panel->working, panel->text});
  });
  with([&](app::MailApp& m, app::MailApp::Cx& c) {
    m.ai.runner = ai::engine_runner();
    m.ai.start_thread = services::start_thread;
    m.ai.models_dir = dir.file("Models");
    summarize(m, a, c);
  });
  // The model's thread is real: its events reach the main thread's queue while the test waits for them.
  for (int i = 0; i < 10000 && (!panel() || panel()->working); ++i) {
    settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(panel());
  ASSERT_FALSE(panel()->working) << "no answer from the tiny model";
  EXPECT_FALSE(panel()->error) << *panel()->error;
  const auto piece =
      std::find_if(seen.begin(), seen.end(), [](const Seen& s) { return s.working && !s.text.empty(); });
  EXPECT_NE(piece, seen.end()) << "a piece shown while the model still works";
  ASSERT_FALSE(seen.empty());
  EXPECT_FALSE(seen.back().working);
  EXPECT_EQ(panel()->reveal.target, mail_ai::prompt::tidy(panel()->text));
  EXPECT_FALSE(panel()->text.empty());
  mail_ai::engine::Engine::unload_shared();
}

}  // namespace
}  // namespace corvenzo::views::reader
