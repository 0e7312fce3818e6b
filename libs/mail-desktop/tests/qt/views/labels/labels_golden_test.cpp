// The confirmations, the label sheet and the labels page drawn by the main window's root, in both
// appearances at two scales, in still mode with the program's own fonts, compared with the committed images.
// GUI_UPDATE_GOLDENS=1 rewrites them.
#include <gtest/gtest.h>

#include <QFontDatabase>

#include "../../golden.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "window_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

// One variant of every image. name() ends the image's file name, {true, 2} giving "dark-2x"; a
// scale other than 2 is named "-1x".
struct Param {
  bool dark;
  float scale;
  std::string name() const { return std::string(dark ? "dark" : "light") + (scale == 2 ? "-2x" : "-1x"); }
};

class LabelsGolden : public WindowTest, public ::testing::WithParamInterface<Param> {
 protected:
  // Application fonts belong to the whole process, so they would otherwise stay loaded for the
  // tests that run next. This body runs before the members of WindowTest are destroyed.
  ~LabelsGolden() override { QFontDatabase::removeAllApplicationFonts(); }
  void SetUp() override {
    // All six faces are loaded before a test mounts its window; a missing one stops the test here
    // instead of showing up as an image drawn in a substitute font.
    for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
      auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
      ASSERT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
    }
    prefs.appearance = GetParam().dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
  }
  void mount_at(gui::Size size) { mount(size, GetParam().scale); }
  void expect(const std::string& name) {
    draw();
    // Switch knobs slide into place even in still mode.
    dispatcher->advance(std::chrono::seconds(1));
    // Draws again after the clock has moved, so the image holds the end of the slide and not its
    // start.
    window->run_until_drawn();
    // RGB32 has no alpha channel, so only opaque colours are compared. "labels-page" in the dark
    // variant at scale 2 becomes "labels-page-dark-2x".
    expect_golden(window->render().convertToFormat(QImage::Format_RGB32), name + "-" + GetParam().name());
  }
  // Writes straight to the archive, so a window that is already mounted needs a reload to see it.
  // "Fatture" has no description and only "Clienti" is put on messages, which gives the page rows
  // of different kinds.
  void seed_labels() {
    auto a = add_account("Lavoro");
    auto inbox = add_folder(a, models::FolderRole::inbox, "INBOX");
    const auto clients = add_label("Clienti", "#34A181", 0, "Chi ci chiede un preventivo, @cliente.example");
    add_label("Fatture", "#F2994A", 1);
    add_label("Viaggi", "#b15cf0", 2, "Biglietti e prenotazioni");
    std::vector<models::MailMessage> unread = {add_message(inbox, 1, 60), add_message(inbox, 2, 120)};
    test_support::must(seed->set_label(unread, clients.id, true, mail_core::labels::LabelSource::user));
  }
};

TEST_P(LabelsGolden, Confirmations) {
  mount_at({640, 300});
  // This test stores no account, message, task, filter or label, so the ids match nothing and the
  // dialogs are drawn without their records.
  const std::pair<const char*, Confirmation> cases[] = {
      {"confirm-remove-account", {Confirmation::RemoveAccount{"a"}}},
      {"confirm-empty-trash", {Confirmation::EmptyTrash{{"m1", "m2"}}}},
      {"confirm-delete-task", {Confirmation::DeleteTask{"t"}}},
      {"confirm-delete-filter", {Confirmation::DeleteFilter{"f"}}},
      {"confirm-delete-label", {Confirmation::DeleteLabel{"l"}}},
  };
  for (const auto& [name, confirmation] : cases) {
    open({Sheet::Confirm{confirmation}});
    expect(name);
  }
}

TEST_P(LabelsGolden, LabelSheet) {
  seed_labels();
  mount_at({620, 640});
  auto a = add_account("Casa");
  auto inbox = add_folder(a, models::FolderRole::inbox, "INBOX");
  // Added after mounting and without a reload: the sheet gets these messages handed over directly.
  std::vector<models::MailMessage> three = {add_message(inbox, 11, 60), add_message(inbox, 12, 60),
                                            add_message(inbox, 13, 60)};
  with([&](MailApp& x, MailApp::Cx& c) { views::labels::open_new(x, three, &w(), c); });
  draw();
  // Sent as key presses with no click first, so the text lands only if the new sheet has put the
  // focus in the name field.
  type("Preventivi");
  expect("label-sheet-new");

  // Edit mode, renamed to another label's name.
  const std::string id = m().data().labels[2].id;
  open({Sheet::Label{id}});
  with([](MailApp& x, MailApp::Cx& c) {
    x.labels_view.name_input.update(c.app,
                                    [](input::TextInput& f, input::Cx& fc) { f.set_value(fc, "clienti"); });
  });
  settle();
  with([](MailApp& x, MailApp::Cx& c) { views::labels::save_sheet(x, c); });
  ASSERT_TRUE(m().labels_view.error);
  expect("label-sheet-edit");
}

TEST_P(LabelsGolden, LabelsPage) {
  mount_at({1120, 1000});
  with([](MailApp& x, MailApp::Cx& c) { x.select({Selection::Settings{SettingsSection::Labels}}, c); });
  expect("labels-page-empty");
  seed_labels();
  // The labels were seeded behind the mounted window, which still holds the empty list of the
  // first image.
  with([](MailApp& x, MailApp::Cx& c) { x.reload(c); });
  settle();
  expect("labels-page");
}

INSTANTIATE_TEST_SUITE_P(AppearancesAndScales, LabelsGolden,
                         ::testing::Values(Param{false, 1}, Param{true, 1}, Param{false, 2}, Param{true, 2}),
                         [](const auto& param_info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "dark-2x" becomes "dark_2x" here; the image files keep the hyphens.
                           std::string n = param_info.param.name();
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace corvenzo::app::testing
