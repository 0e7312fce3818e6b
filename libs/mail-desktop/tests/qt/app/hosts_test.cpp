// MailApp as the host of the local model and of the writing-style job: their calls reach MailApp's own
// state, toasts, sheets and job queue, and the job's bodies come from MailApp's transport.
#include <variant>

#include "app_fixture.hpp"
#include "corvenzo/ai/ai_state.hpp"
#include "corvenzo/views/style/analysis.hpp"

namespace corvenzo::app::testing {
namespace {

namespace status = ai::status;
using mail_ai::model::Progress;

class HostsTest : public AppTest {
 protected:
  // Threads the model code would start, kept instead of run.
  std::vector<std::string> threads;

  void keep_threads(MailApp& a) {
    a.ai.start_thread = [this](std::string name, std::function<void()>) -> base::Result<void> {
      threads.push_back(std::move(name));
      return {};
    };
  }
};

TEST_F(HostsTest, DownloadEventsChangeMailAppsModelStateAndReadyClosesTheSetupSheet) {
  auto inbox = add_folder(add_account("casa"), models::FolderRole::inbox, "INBOX");
  const auto first = add_message(inbox, 1, 60, true);
  const auto second = add_message(inbox, 2, 120, true);
  start();
  settle();
  with([&](MailApp& a, MailApp::Cx& c) {
    keep_threads(a);
    a.sheet = Sheet{Sheet::AiSetup{}};
    a.reader.open_id = first.id;
    a.ai.pending_summary = first.id;
    a.ai.pending_todo = second.id;
    ai::start_download(a, c);
  });
  EXPECT_EQ(threads, std::vector<std::string>{"corvenzo-model-download"});
  ASSERT_TRUE(std::holds_alternative<status::Downloading>(m().ai.status));

  with([&](MailApp& a, MailApp::Cx& c) {
    ai::apply_download_event(a, c.app, a.ai.download, Progress::bytes(10, 100));
  });
  EXPECT_EQ(m().ai.status, ai::ModelStatus(status::Downloading{10, 100}));

  with([&](MailApp& a, MailApp::Cx& c) {
    const auto flag = a.ai.download;  // the event handler drops the state's own
    ai::apply_download_event(a, c.app, flag, ai::DownloadDone{});
  });
  // Installed, and at once loading: the waiting summary has started the engine.
  EXPECT_EQ(m().ai.status, ai::ModelStatus(status::Loading{}));
  EXPECT_FALSE(m().sheet);
  // The waiting summary (its message still open) and the waiting to-do are asked of the model.
  ASSERT_TRUE(m().reader.summary);
  EXPECT_EQ(m().reader.summary->message_id, first.id);
  EXPECT_EQ(m().reader.todo_id, second.id);
  EXPECT_EQ(threads, (std::vector<std::string>{"corvenzo-model-download", "corvenzo-ai", "corvenzo-ai"}));
}

TEST_F(HostsTest, ModelRemovalCancelsTheSummaryPanelsGeneration) {
  start();
  settle();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  with([&](MailApp& a, MailApp::Cx& c) {
    keep_threads(a);
    a.reader.summary = views::reader::SummaryPanel{};
    a.reader.summary->message_id = "m-1";
    a.reader.summary->cancel = cancel;
    ai::delete_model(a, c);
  });
  EXPECT_TRUE(cancel->load());
  EXPECT_FALSE(m().reader.summary);
  EXPECT_EQ(threads, std::vector<std::string>{"corvenzo-model-delete"});
}

TEST_F(HostsTest, DemoDownloadShowsMailAppsErrorToast) {
  start(/*demo=*/true);
  settle();
  with([&](MailApp& a, MailApp::Cx& c) { ai::start_download(a, c); });
  EXPECT_EQ(toast_text(), ai::kDemoDownload);
  ASSERT_TRUE(m().toast);
  EXPECT_TRUE(m().toast->error);
}

TEST_F(HostsTest, StyleAnalysisRunsAsMailAppsJobOnTransportBodies) {
  const auto account = add_account("anna");
  const auto sent = add_folder(account, models::FolderRole::sent, "Sent");
  const auto message = add_message(sent, 1, 3600, /*seen=*/true);
  start();
  settle();
  with([&](MailApp& a, MailApp::Cx& c) { views::style::analyze(*a.style_host, c.app); });
  EXPECT_TRUE(m().job);
  EXPECT_TRUE(std::holds_alternative<views::style::Fetching>(m().style_view.status));
  settle();

  ASSERT_EQ(transport->ops(), std::vector<std::string>{"fetch_body"});
  EXPECT_EQ(transport->calls[0].ids, std::vector<std::string>{message.id});
  EXPECT_FALSE(m().job);
  EXPECT_EQ(m().style_view.status, views::style::AnalysisStatus(views::style::Idle{}));
  // The job's reload read the stored profile back.
  ASSERT_TRUE(m().data().style_profile);
  EXPECT_EQ(m().data().style_profile->analyzedCount, 1u);
}

}  // namespace
}  // namespace corvenzo::app::testing
