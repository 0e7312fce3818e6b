// Every mail of the developers' corpus and the notice document, painted as the reader shows them (on the
// surface colour, at a reader's width, remote images blocked) in both appearances at two scales, and a
// hovered link, compared with the committed images. Fonts are substituted as in the other galleries.

#include <gtest/gtest.h>

#include <QFont>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../golden.hpp"
#include "corvenzo/html/document.hpp"
#include "corvenzo/html/painter.hpp"
#include "corvenzo/text_selection/text_selection.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "gui/elements.hpp"
#include "gui/testing.hpp"

namespace corvenzo::html {
namespace {

namespace fs = std::filesystem;

// About the reader column of the default window; pages are cut at the end of the document, and at most
// this high.
constexpr gui::Size kPage{760, 1400};

const fs::path kCorpus = fs::path(DESKTOP_GOLDEN_DIR) / "../html-corpus";

std::vector<std::string> mails() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kCorpus))
    if (e.path().extension() == ".html") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  names.push_back("notice");
  return names;
}

Document load(const std::string& name) {
  if (name == "notice") {
    // The notice stands in for a body over a limit; this one is one byte too long.
    ParseStats stats;
    Document doc = Document::parse_with(std::string(kMaxHtmlBytes + 1, 'x'), {}, stats);
    EXPECT_EQ(stats.outcome, ParseStats::Outcome::HtmlBytes);
    return doc;
  }
  std::ifstream in(kCorpus / (name + ".html"), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  EXPECT_FALSE(s.str().empty()) << name;
  return Document::parse_with(s.str(), {});
}

struct Look {
  std::string mail;
  bool dark;
  float scale;
  std::string name() const {
    return "html-" + mail + (dark ? "-dark" : "-light") + (scale == 2 ? "-2x" : "-1x");
  }
};

struct Reader {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> clock = gui::testing::install_virtual_dispatcher(app);
  gui::testing::TestWindow tw;
  Document doc;

  Reader(Document d, bool dark, float scale, gui::Size size) : tw(app, size, scale), doc(std::move(d)) {
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    ui::field::install_font_substitutions();
    app.set_global(theme::Theme::create(dark, 0));
    tw.window().set_root([this](gui::Window& w, gui::App& cx) {
      return gui::into_any(gui::div()
                               .size_full()
                               .bg(cx.global<theme::Theme>().surface)
                               .flex_col()
                               .child(doc.render(false, w, cx, 1)));
    });
  }
  // The frame cut at the end of the document.
  QImage page() {
    const QImage frame = tw.render();
    const auto bounds = tw.bounds_of(gui::ElementId::hashed("html-doc", doc.hash()));
    EXPECT_TRUE(bounds);
    const float height =
        std::min(bounds ? bounds->origin.y + bounds->size.height : kPage.height, kPage.height);
    const qreal s = frame.devicePixelRatio();
    QImage cut = frame.copy(0, 0, frame.width(), static_cast<int>(std::ceil(height * s)));
    cut.setDevicePixelRatio(s);
    return cut;
  }
};

class DocumentGolden : public ::testing::TestWithParam<Look> {};

TEST_P(DocumentGolden, MatchesGoldenImage) {
  const Look look = GetParam();
  Reader r(load(look.mail), look.dark, look.scale, kPage);
  expect_golden(r.page(), look.name());
}

std::vector<Look> looks() {
  std::vector<Look> all;
  for (const std::string& mail : mails())
    for (const bool dark : {false, true})
      for (const float scale : {1.f, 2.f})
        all.push_back({mail, dark, scale});
  return all;
}

INSTANTIATE_TEST_SUITE_P(CorpusAppearancesAndScales, DocumentGolden, ::testing::ValuesIn(looks()),
                         [](const ::testing::TestParamInfo<Look>& look) {
                           std::string n = look.param.name();
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

// A link hovered in runs split by other styles, beside another link and a link to the same address, none
// underlined of its own: only the hovered one shows an underline.
class HoveredLinkGolden : public ::testing::TestWithParam<bool> {};

TEST_P(HoveredLinkGolden, MatchesGoldenImage) {
  Reader r(
      Document::parse_with(
          "<p>Read <a style='text-decoration:none' href='https://one.example/'>the <b>whole</b> "
          "<i>story</i></a> or "
          "<a style='text-decoration:none' href='https://two.example/'>skip it</a>.</p>"
          "<p><a style='text-decoration:none' href='https://one.example/'>The same address</a> again.</p>",
          {}),
      GetParam(), 2, {420, 160});
  r.tw.render();
  const auto text = r.tw.bounds_of(gui::ElementId("html-text", 0));
  ASSERT_TRUE(text);
  auto hovered = [&] {
    return r.tw.window()
        .use_keyed_state<HoverState>(hover_key(r.doc.hash()), [] { return HoverState{}; })
        .read(r.app)
        .link;
  };
  // Along the first line until the pointer is on the first link.
  for (float x = text->origin.x; x < text->origin.x + text->size.width && hovered() != 0u; x += 2) {
    r.tw.simulate_mouse_move({x, text->origin.y + 10});
    r.tw.run_until_drawn();
  }
  ASSERT_EQ(hovered(), 0u);
  expect_golden(r.page(), std::string("html-hovered-link-") + (GetParam() ? "dark" : "light") + "-2x");

  // The same frame with a selection from inside the first link's bold word into the second paragraph:
  // the highlight spans the separator, keeps the hovered underline and the link colours.
  auto selection = r.tw.window().use_keyed_state<text_selection::SelectionState>(
      selection_key(r.doc.hash()), [] { return text_selection::SelectionState{}; });
  selection.update(r.app,
                   [](text_selection::SelectionState& s, gui::Context<text_selection::SelectionState>& c) {
                     s.anchor = 11;
                     s.head = s.segments.empty() ? 0 : s.segments.back().start + 8;
                     c.notify();
                   });
  r.tw.run_until_drawn();
  ASSERT_TRUE(selection.read(r.app).selection());
  ASSERT_EQ(hovered(), 0u);
  expect_golden(r.page(),
                std::string("html-selection-hovered-link-") + (GetParam() ? "dark" : "light") + "-2x");
}

INSTANTIATE_TEST_SUITE_P(Appearances, HoveredLinkGolden, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& dark) {
                           return dark.param ? "dark" : "light";
                         });

}  // namespace
}  // namespace corvenzo::html
