// The filter panel for the live filter and for a saved filter, its period menu open, and the criteria chips,
// in both appearances at two scales, in still mode with the program's own fonts, compared with the committed
// images. GUI_UPDATE_GOLDENS=1 rewrites them.
#include <gtest/gtest.h>

#include <QFontDatabase>

#include "../../golden.hpp"
#include "../labels/window_fixture.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/mailbox/filters.hpp"

namespace corvenzo::app::testing {
namespace {

namespace mb = views::mailbox;
using mail_core::filter::MessageFilter;
using mail_core::filter::Period;
using mail_core::filter::SavedFilter;
using mb::FilterField;
using views::mailbox::MailboxSource;

struct Param {
  bool dark;
  float scale;
  // Builds the suffix that keeps the images of the variants apart: {true, 2} gives "dark-2x". Any
  // scale other than 2 is named "-1x", so a third scale would collide with the images of scale 1.
  std::string name() const { return std::string(dark ? "dark" : "light") + (scale == 2 ? "-2x" : "-1x"); }
};

class FilterPanelGolden : public WindowTest, public ::testing::WithParamInterface<Param> {
 protected:
  // The root closure set in mount_at reads this on each draw, so a test may reassign it after
  // mounting.
  MailboxSource source = MailboxSource::mailbox(0);
  bool chips_only = false;

  // Fonts registered with Qt belong to the whole process; left in place, they would carry over to
  // later tests.
  ~FilterPanelGolden() override { QFontDatabase::removeAllApplicationFonts(); }
  void SetUp() override {
    for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
      auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
      ASSERT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
    }
    // Set before mount_at, whose call to mount starts the app.
    prefs.appearance = GetParam().dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
  }
  void mount_at(gui::Size size) {
    mount(size, GetParam().scale);
    // Replaces the MailApp root that mount installed, so only the panel or the chips are drawn, on
    // the theme's surface with 16 points of padding.
    w().set_root([this](gui::Window& win, gui::App& a) {
      app.read(a);
      return app.update(a, [&](MailApp& m, MailApp::Cx& c) {
        const theme::Theme& t = a.global<theme::Theme>();
        auto root = gui::div().size_full().p(16).bg(t.surface);
        if (!chips_only) return gui::into_any(std::move(root).child(mb::filter_panel(m, source, win, c)));
        // The summary is optional: without one, the bare background is drawn.
        if (auto chips = mb::filter_summary(m, win, c)) root = std::move(root).child(std::move(*chips));
        return gui::into_any(std::move(root));
      });
    });
    draw();
  }
  void expect(const std::string& name) {
    draw();
    // Moves the virtual clock on by a second, so work timed within it is done before the picture
    // is taken.
    dispatcher->advance(std::chrono::seconds(1));
    window->run_until_drawn();
    // RGB32 carries no alpha, so the comparison is on opaque colours. The file name joins both
    // parts, as in "filter-chips-light-1x".
    expect_golden(window->render().convertToFormat(QImage::Format_RGB32), name + "-" + GetParam().name());
  }
  void set_text(FilterField field, std::string_view text) {
    m().mailbox.inputs[field].update(cx, [&](input::TextInput& t, input::Cx& c) {
      // The range spans the whole current text in bytes, so the new text replaces it and is not
      // inserted into it.
      t.replace_text_in_range(c, input::ByteRange{0, t.text->size()}, text);
    });
    settle();
  }
};

TEST_P(FilterPanelGolden, LivePanelWithAPeriodAndAPill) {
  add_label("Clienti", "#34A181");
  mount_at({640, 520});
  set_text(FilterField::From, "anna@tipografia.example");
  with([&](MailApp& a, MailApp::Cx& c) {
    mb::update_filter(a, c, mb::change::period(Period::Quarter));
    mb::update_filter(a, c, mb::change::toggle_flagged());
  });
  expect("filter-panel-live");
  // Continues from the state just compared, so the second image holds the same sender, period and
  // flagged pill under the open menu.
  click("filter-period-button");
  expect("filter-panel-period-menu");
}

TEST_P(FilterPanelGolden, SavedFilterPanel) {
  MessageFilter f;
  f.subject = "preventivo";
  f.unanswered = true;
  auto saved = SavedFilter::create("Preventivi", f);
  saved.folder = models::FolderRole::inbox;
  // Stored before mounting, so the archive already holds the filter when the app starts.
  test_support::must(seed->set_saved_filters({saved}));
  mount_at({640, 620});
  // Panel source and app selection are separate: both must name the saved filter, since the
  // closure passes on only the source.
  source = MailboxSource::filter(saved.id);
  with([&](MailApp& a, MailApp::Cx& c) { a.select({Selection::Filter{saved.id}}, c); });
  expect("filter-panel-saved");
}

TEST_P(FilterPanelGolden, Chips) {
  const auto label = add_label("Clienti", "#34A181");
  // Set ahead of mount_at because that ends with a draw, which should already take the chips
  // branch.
  chips_only = true;
  mount_at({640, 160});
  set_text(FilterField::From, "anna");
  set_text(FilterField::Subject, "preventivo per la stampa dei cataloghi");
  with([&](MailApp& a, MailApp::Cx& c) {
    mb::update_filter(a, c, mb::change::period(Period::Week));
    mb::update_filter(a, c, mb::change::read(mail_core::filter::ReadState::Read));
    mb::update_filter(a, c, mb::change::label(label.id));
  });
  expect("filter-chips");
}

// Four variants of three tests make 12 runs and 16 images, as the live panel test compares two.
INSTANTIATE_TEST_SUITE_P(AppearancesAndScales, FilterPanelGolden,
                         ::testing::Values(Param{false, 1}, Param{true, 1}, Param{false, 2}, Param{true, 2}),
                         [](const auto& param_info) {
                           std::string n = param_info.param.name();
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "dark-2x" becomes "dark_2x"; image names keep the hyphen.
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace corvenzo::app::testing
