// The model setup sheet over the AI state: the bar and the labels per status, the three ways out of it
// (cancel, "Non ora", the close button) and what each does to the pending requests, and its look.
#include "corvenzo/views/ai_setup/ai_setup.hpp"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <filesystem>

#include "../../golden.hpp"
#include "../settings/settings_fixture.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "gui/animation.hpp"
#include "test_peers/https_server.hpp"
#include "test_peers/support.hpp"
#include "test_peers/test_ca.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;
namespace setup = views::ai_setup;
namespace st = ai::status;

TEST(ModelSetupSheet, BarAndLabels) {
  const struct {
    const char* name;
    ai::ModelStatus status;
    // Empty means no bar. Otherwise it is the share done: 500 of 1000 gives 0.5, nothing done
    // still shows 0.02, and a total of 0 gives a full bar.
    std::optional<float> bar;
    std::string_view label;
  } cases[] = {
      {"missing", st::Missing{}, std::nullopt, "Scarica modello"},
      {"a partial file", st::Missing{1234}, std::nullopt, "Riprendi il download"},
      {"nothing yet", st::Downloading{0, 1000}, 0.02f, "Scarica modello"},
      {"halfway", st::Downloading{500, 1000}, 0.5f, "Scarica modello"},
      {"a total of 0", st::Downloading{5, 0}, 1.0f, "Scarica modello"},
      {"a total of 1, nothing done", st::Downloading{0, 1}, 0.02f, "Scarica modello"},
      {"verifying", st::Verifying{}, 1.0f, "Scarica modello"},
      {"installed", st::Installed{}, std::nullopt, "Scarica modello"},
      {"loading", st::Loading{}, std::nullopt, "Scarica modello"},
      {"failed", st::Failed{"HTTP 404"}, std::nullopt, "Riprova"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(setup::bar_fraction(c.status), c.bar) << c.name;
    EXPECT_EQ(setup::download_label(c.status), c.label) << c.name;
  }
  // Shown in whole gigabytes: 3.5 goes up to 4 and 4.0 stays 4.
  EXPECT_EQ(setup::memory_text_gb(3.5f), 4);
  EXPECT_EQ(setup::memory_text_gb(4.0f), 4);
}

// Fixture that draws the setup sheet alone in a window, over an AI state the test sets by hand.
class ModelSetup : public SettingsTest {
 protected:
  // The still mode and the fonts belong to the whole process, so what the picture test sets would
  // otherwise carry over into later tests.
  ~ModelSetup() override {
    gui::set_still_mode(std::nullopt);
    QFontDatabase::removeAllApplicationFonts();
  }
  void open_sheet(ai::ModelStatus status, gui::Size size = {560, 560}, float scale = 1) {
    open([](MailApp& m, gui::Window& w, MailApp::Cx& c) { return setup::render(m, w, c); }, size, scale);
    with([&](MailApp& a, MailApp::Cx& c) {
      a.ai.status = std::move(status);
      // Both requests wait from the start, so that each test can see whether its way out of the
      // sheet kept them or dropped them.
      a.ai.pending_summary = "m1";
      a.ai.pending_todo = "m2";
      a.sheet = Sheet{Sheet::AiSetup{}};
      // The state changed after the window was opened, so it has to be told to draw again.
      c.notify();
    });
    settle_and_draw();
  }
  bool drawn(const std::string& id) { return window->bounds_of(gui::ElementId(id)).has_value(); }
};

TEST_F(ModelSetup, CancelDropsThePendingRequestsAndStaysOpen) {
  open_sheet(st::Downloading{10, 100});
  EXPECT_TRUE(drawn("ai-setup-cancel"));
  EXPECT_FALSE(drawn("ai-setup-download"));
  EXPECT_FALSE(drawn("ai-setup-later"));
  // The cancel flag of a download, held here as well so that it can be read after the click. No
  // thread runs behind it.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  with([&](MailApp& a, MailApp::Cx&) { a.ai.download = flag; });
  click("ai-setup-cancel");
  settle_and_draw();
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(m().ai.pending_summary, std::nullopt);
  EXPECT_EQ(m().ai.pending_todo, std::nullopt);
  EXPECT_TRUE(m().sheet);
}

TEST_F(ModelSetup, NotNowForgetsTheRequestsTheCloseButtonKeepsThem) {
  open_sheet(st::Missing{});
  EXPECT_TRUE(drawn("ai-setup-download"));
  click("ai-setup-close");
  settle();
  EXPECT_FALSE(m().sheet);
  EXPECT_EQ(m().ai.pending_summary, "m1");
  EXPECT_EQ(m().ai.pending_todo, "m2");

  // The close button left both requests in place, so the sheet is simply opened again and "Non
  // ora" has something to forget.
  with([](MailApp& a, MailApp::Cx& c) {
    a.sheet = Sheet{Sheet::AiSetup{}};
    c.notify();
  });
  settle_and_draw();
  click("ai-setup-later");
  settle();
  EXPECT_FALSE(m().sheet);
  EXPECT_EQ(m().ai.pending_summary, std::nullopt);
  EXPECT_EQ(m().ai.pending_todo, std::nullopt);
}

// In the demo the download is refused with its toast, after a failure has become a fresh start.
TEST_F(ModelSetup, RetryStartsAgainFromMissing) {
  open_sheet(st::Failed{"HTTP 404"});
  with([](MailApp& a, MailApp::Cx&) { a.ai.demo = true; });
  click("ai-setup-download");
  settle();
  // The failure is gone before the demo refuses the download: the status is a plain Missing with
  // no partial bytes, not the old error.
  EXPECT_EQ(m().ai.status, ai::ModelStatus(st::Missing{0}));
  EXPECT_EQ(toast_text(), std::string(ai::kDemoDownload));
}

// The whole way: a 20,000,000-byte model from our HTTPS peer in ranges, the sheet drawn at every step,
// then installed, the sheet closed and the waiting summary handed on. The download's thread runs at once,
// on the test's own thread, so the steps arrive as main-thread tasks in order.
TEST_F(ModelSetup, DownloadFollowedToTheEnd) {
  auto data = std::make_shared<std::string>(20'000'000, '\0');
  // Varied bytes, so that a range written at the wrong place or left out would change the digest
  // and fail the verification.
  for (size_t i = 0; i < data->size(); ++i)
    (*data)[i] = static_cast<char>((i * 2654435761u) >> 13);
  data->replace(0, 4, "GGUF");
  test_peers::HttpsServer server{test_peers::HttpsServer::ranges_of(data)};
  mail_ai::model::ModelSpec model = mail_ai::model::ModelSpec::builtin();
  open_sheet(st::Missing{});
  // A real message replaces the made-up id "m1", and it is also the open one: the summary can only
  // start for a message that exists and is on screen.
  const auto waiting =
      add_message(add_folder(add_account("casa"), models::FolderRole::inbox, "INBOX"), 1, 60);
  with([&](MailApp& a, MailApp::Cx&) {
    a.reader.open_id = waiting.id;
    a.ai.pending_summary = waiting.id;
  });
  model.file = "test-model.gguf";
  model.url = server.url("/model.gguf");
  // Size and digest come from the same bytes the server hands out, so the finished download passes
  // verification.
  model.size = data->size();
  model.sha256 = test_peers::sha256_hex(*data);
  std::vector<std::function<void()>> bodies;
  with([&](MailApp& a, MailApp::Cx&) {
    a.ai.model = &model;
    a.ai.models_dir = dir.file("Models");
    // The test server's certificate is signed by the test's own authority, which the download has
    // to accept for this connection to work.
    a.ai.download_options.http.extra_ca_files = {test_peers::TestCa::shared().cert_file()};
    // Keeps each thread's body instead of starting it and reports success, so the test decides
    // when the download runs.
    a.ai.start_thread = [&bodies](std::string, std::function<void()> body) -> base::Result<void> {
      bodies.push_back(std::move(body));
      return {};
    };
  });
  click("ai-setup-download");
  settle_and_draw();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<st::Downloading>(m().ai.status));
  EXPECT_TRUE(drawn("ai-setup-cancel"));
  // The entire download runs inside this call; the steps it posted are then handled by settling.
  bodies[0]();
  settle_and_draw();
  // Installed, and at once loading: the waiting summary has started the engine.
  EXPECT_EQ(m().ai.status, ai::ModelStatus(st::Loading{}));
  EXPECT_FALSE(m().sheet) << "the ready model closes the sheet";
  EXPECT_EQ(m().ai.pending_summary, std::nullopt);
  ASSERT_TRUE(m().reader.summary) << "the summary waiting for the open message starts";
  EXPECT_EQ(m().reader.summary->message_id, waiting.id);
  // This second body isn't run, so no engine is really loaded.
  EXPECT_EQ(bodies.size(), 2u) << "its generation thread";
  EXPECT_EQ(std::filesystem::file_size(model.model_path(dir.file("Models"))), data->size());
  // The app still points at the local model, which ends with this test, so the pointer goes back
  // to the built-in entry first.
  with([](MailApp& a, MailApp::Cx&) { a.ai.model = &mail_ai::model::ModelSpec::builtin(); });
}

TEST_F(ModelSetup, Images) {
  gui::set_still_mode(true);
  // The embedded faces are loaded so that the pictures don't depend on the fonts installed on the
  // machine.
  for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
    auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
    ASSERT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
  }
  const struct {
    const char* name;
    ai::ModelStatus status;
    bool dark;
    float scale;
  } looks[] = {
      {"missing-light-1x", st::Missing{}, false, 1},
      {"downloading-dark-2x", st::Downloading{1'000'000'000, 2'497'281'120}, true, 2},
      {"verifying-light-2x", st::Verifying{}, false, 2},
      {"failed-dark-1x", st::Failed{"impronta del modello non corrispondente"}, true, 1},
  };
  for (const auto& l : looks) {
    prefs.appearance = l.dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
    // Lets go of the previous look's state and window, so that the next one is opened with the
    // appearance set just above.
    app = {};
    window.reset();
    open_sheet(l.status, {560, 560}, l.scale);
    dispatcher->advance(1s);
    window->run_until_drawn();
    expect_golden(draw().convertToFormat(QImage::Format_RGB32), std::string("ai-setup-") + l.name);
  }
}

}  // namespace
}  // namespace corvenzo::app::testing
