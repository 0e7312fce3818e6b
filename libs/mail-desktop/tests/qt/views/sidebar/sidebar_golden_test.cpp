// The sidebar column of the main window compared with committed images, in both appearances at two scales,
// in still mode on the fixed clock with the program's own fonts: mail mode with three accounts (one
// expanded), filters and labels; the hovered Inbox row with its sync control; the settings menu; and the
// update card as offered, downloading and ready. GUI_UPDATE_GOLDENS=1 rewrites them.
#include <gtest/gtest.h>

#include <QFontDatabase>

#include <atomic>
#include <memory>
#include <string>

#include "../../golden.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "sidebar_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

struct Param {
  bool dark;
  float scale;
  std::string name() const { return std::string(dark ? "dark" : "light") + (scale == 2 ? "-2x" : "-1x"); }
};

class SidebarGolden : public SidebarTest, public ::testing::WithParamInterface<Param> {
 protected:
  models::Account work;

  ~SidebarGolden() override { QFontDatabase::removeAllApplicationFonts(); }
  void SetUp() override {
    for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
      auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
      ASSERT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
    }
    prefs.appearance = GetParam().dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
  }
  // Three accounts, the first with a folder of each role and unread mail; one in error; two saved filters
  // (one unnamed), three labels with unread counts, an open task and agents allowed.
  void seed_mail() {
    work = add_account("Lavoro", 0);
    auto home = add_account("Casa", 1);
    auto study = add_account("Università di Bologna, segreteria studenti", 2);
    study.lastError = "Accesso negato";
    test_support::must(seed->save_account(study));
    const models::FolderRole roles[] = {models::FolderRole::inbox,  models::FolderRole::sent,
                                        models::FolderRole::drafts, models::FolderRole::archive,
                                        models::FolderRole::trash,  models::FolderRole::junk};
    const char* names[] = {"INBOX", "Sent", "Drafts", "Archive", "Trash", "Junk"};
    std::vector<models::Folder> folders;
    for (size_t i = 0; i < std::size(roles); ++i)
      folders.push_back(add_folder(work, roles[i], names[i]));
    auto projects = add_folder(work, models::FolderRole::other, "Progetti");
    auto home_inbox = add_folder(home, models::FolderRole::inbox, "INBOX");
    std::vector<models::MailMessage> unread;
    for (int i = 0; i < 5; ++i)
      unread.push_back(add_message(folders[0], 100 + i, 60 * (i + 1)));
    add_message(projects, 200, 60);
    add_message(home_inbox, 300, 60);
    for (const auto& f : folders)
      test_support::must(seed->recount_folder(f.id));
    test_support::must(seed->recount_folder(projects.id));
    test_support::must(seed->recount_folder(home_inbox.id));
    test_support::must(seed->set_saved_filters({mail_core::filter::SavedFilter::create("Fatture", {}),
                                                mail_core::filter::SavedFilter::create("   ", {})}));
    auto clients = add_label("Clienti", "#34A181", 0);
    add_label("Fatture", "#F2994A", 1);
    add_label("Viaggi", "#b15cf0", 2);
    test_support::must(
        seed->set_label({unread[0], unread[1]}, clients.id, true, mail_core::labels::LabelSource::user));
    test_support::must(seed->save_task(
        mail_core::tasks::TaskItem::new_at("Preventivo", "user", base::UtcInstant::from_unix(kNow))));
  }
  void open() {
    mount({1000, 900}, GetParam().scale);
    with([](MailApp& a, MailApp::Cx& c) {
      mail_core::agents::AgentAccessPolicy policy;
      policy.mode = mail_core::agents::AccessMode::always;
      a.set_agent_policy(policy);
      c.notify();
    });
  }
  // The sidebar column alone, from the window's left edge to the content card.
  void expect(const std::string& name, float top = 0, float height = 900) {
    frame();
    const int s = static_cast<int>(GetParam().scale);
    const QImage column = image.copy(0, static_cast<int>(top) * s, 264 * s, static_cast<int>(height) * s);
    expect_golden(column, "sidebar-" + name + "-" + GetParam().name());
  }
};

TEST_P(SidebarGolden, MailMode) {
  seed_mail();
  open();
  with([&](MailApp& a, MailApp::Cx& c) {
    a.expanded_accounts.insert(work.id);
    a.select(Selection::unified_inbox(), c);
  });
  expect("mail");
  // The list scrolled to its end: the accounts, the folders and the tools.
  window->simulate_scroll(bounds("sidebar-scroll").center(), {0, -2000});
  move_away();
  expect("mail-end");
}

TEST_P(SidebarGolden, HoveredInboxWithItsControl) {
  seed_mail();
  open();
  select({Selection::Home{}});
  hover("nav-inbox");
  expect("inbox-hover", 0, 300);
}

TEST_P(SidebarGolden, SettingsMode) {
  seed_mail();
  open();
  select({Selection::Settings{SettingsSection::Accounts}});
  expect("settings");
}

TEST_P(SidebarGolden, UpdateCard) {
  open();
  const auto offer = [&](updater::Install::State state) {
    with([&](MailApp& a, MailApp::Cx& c) {
      a.update.release = services::Release{"1.2.0", "Note", std::nullopt, std::nullopt};
      a.update.install.state = std::move(state);
      c.notify();
    });
  };
  offer(updater::Install::Idle{});
  expect("update-idle", 660, 240);
  offer(updater::Install::Downloading{std::make_shared<std::atomic<uint64_t>>(42), 100});
  expect("update-downloading", 660, 240);
  offer(updater::Install::Ready{});
  expect("update-ready", 660, 240);
}

INSTANTIATE_TEST_SUITE_P(AppearancesAndScales, SidebarGolden,
                         ::testing::Values(Param{false, 1}, Param{true, 1}, Param{false, 2}, Param{true, 2}),
                         [](const ::testing::TestParamInfo<Param>& p) {
                           std::string n = p.param.name();
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace corvenzo::app::testing
