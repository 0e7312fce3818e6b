// The plain-text body and the attachments strip of the message card. The body's analysis is cached per
// message; each draw only colours the cached ranges.
#include <algorithm>
#include <numbers>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/text_selection/text_selection.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/dropdown.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/views/reader/reader.hpp"
#include "gui/animation.hpp"

namespace corvenzo::views::reader {

using i18n::tr;
using theme::Theme;

namespace {

// Named in each run and again on the body's box, so the runs and the box around them ask for the
// same family.
constexpr const char* kBodyFamily = "Google Sans Flex";

// Quotes and links share this one shape so that body_runs can sort them into a single list and
// walk it once.
struct Highlight {
  TextRange range;
  bool link = false;
};

// Runs over the whole text: the base colour, quotes muted, links in the accent colour and underlined.
std::vector<gui::TextRun> body_runs(const PlainBody& body, const Theme& t, gui::Hsla base) {
  // The runs carry lengths and no positions, so they must follow one another without gaps up to
  // the end of the text. With 20 bytes of text, a quote at 5 to 9 and a link at 12 to 16, the
  // lengths are 5, 4, 3, 4 and 4.
  std::vector<Highlight> marks;
  marks.reserve(body.quotes.size() + body.links.size());
  for (const auto& q : body.quotes)
    marks.push_back({q, false});
  for (const auto& l : body.links)
    marks.push_back({l.range, true});
  // Stability matters when a quote and a link start at the same byte: the quote was pushed first,
  // stays first, and takes the range.
  std::stable_sort(marks.begin(), marks.end(),
                   [](const Highlight& a, const Highlight& b) { return a.range.start < b.range.start; });
  const gui::Font font{kBodyFamily, 400, gui::FontStyle::Normal};
  std::vector<gui::TextRun> runs;
  size_t at = 0;
  auto plain = [&](size_t until) {
    // Two marks that touch, or one at byte 0, leave no gap, and then no empty run is added.
    if (until > at) runs.push_back({.len = until - at, .font = font, .color = base});
  };
  for (const auto& m : marks) {
    // A mark starting inside the previous one is dropped whole, since overlapping runs would push
    // the total past the text. A link at 10 to 25 within a quote at 0 to 40 stays muted, yet
    // plain_body still makes it clickable because it reads body.links directly.
    if (m.range.start < at) continue;
    plain(m.range.start);
    gui::TextRun run{
        .len = m.range.end - m.range.start, .font = font, .color = m.link ? t.accent : t.text_muted};
    if (m.link) run.underline = gui::Underline{1, t.accent};
    runs.push_back(run);
    at = m.range.end;
  }
  // Covers the text after the last mark, or the whole text when there are no marks.
  plain(body.text.size());
  return runs;
}

}  // namespace

float body_scale(float zoom) {
  // Comparisons with NaN are false, so std::clamp could not bring it into range and the font size
  // would become NaN too.
  if (!(zoom == zoom)) return 1;  // NaN
  return std::clamp(zoom, kMinZoom, kMaxZoom);
}

// Draws either the message's text or, until the body is fetched, a muted placeholder that goes
// through the same analysis, selection and link steps.
gui::AnyElement plain_body(MailApp& app, const MailMessage& message, gui::Window& window, MailApp::Cx& cx) {
  const bool fetched = message.bodyFetched;
  const std::string source = fetched ? message.plain_body() : tr(cx.app, "Caricamento del messaggio…");
  auto& cache = app.reader.plain;
  // The fetched flag is part of the key because placeholder and body share a message id: the
  // arrival of the body must replace the analysis of the placeholder. The length is compared in
  // place of the text itself, which keeps the check cheap on each draw.
  if (!cache || cache->message_id != message.id || cache->fetched != fetched ||
      cache->length != source.size())
    cache = PlainCache{message.id, fetched, source.size(),
                       std::make_shared<const PlainBody>(PlainBody::build(source))};
  // Holding a share of the body keeps its text and links alive for the click handler below, even
  // after the cache moves on to another message.
  const std::shared_ptr<const PlainBody> body = cache->body;

  const Theme& t = cx.app.global<Theme>();
  const float font_size = kBodyFontSize * body_scale(app.prefs.messageZoom);
  const gui::Hsla base = fetched ? t.text : t.text_muted;

  // Keyed by message id, so one message's selection is not applied to the text of another.
  auto selection = window.use_keyed_state<text_selection::SelectionState>(
      "plain-selection-" + message.id, [] { return text_selection::SelectionState{}; });
  text_selection::Collector collector(selection.read(cx.app).selection(),
                                      t.accent.multiply_alpha(t.dark ? 0.4f : 0.24f));
  // The collector takes the runs first and returns those to draw, along with the start offset that
  // record needs further down.
  auto added = collector.add(body->text, body_runs(*body, t, base));
  // The handle is bound to the styled text before it moves into the collector, which thus refers
  // to the layout of this very draw.
  gui::TextLayoutHandle layout;
  auto text = gui::styled_text(body->text, std::move(added.runs)).layout_handle(layout);
  collector.record(added.start, std::make_shared<const std::string>(body->text), true, std::move(layout));

  // Built in the order of body->links, so the index given to the click handler also picks the
  // matching link.
  std::vector<gui::ByteRange> ranges;
  ranges.reserve(body->links.size());
  for (const auto& l : body->links)
    ranges.push_back({l.range.start, l.range.end});
  auto clickable = gui::interactive_text("plain-" + message.id, std::move(text))
                       .on_click(std::move(ranges), [body](size_t i, gui::Window&, gui::App& a) {
                         if (i < body->links.size()) a.open_url(body->links[i].url);
                       });
  auto box = gui::div()
                 .id("plain-body-" + message.id)
                 .p_t(20)
                 .p_r(24)
                 .p_b(32)
                 .p_l(24)
                 .font_family(kBodyFamily)
                 .text_size(font_size)
                 .line_height(font_size * kBodyLineHeight)
                 .text_color(base)
                 .child(std::move(clickable));
  return gui::into_any(text_selection::attach(std::move(box), selection, std::move(collector), cx.app));
}

// ---- Attachments strip
// -------------------------------------------------------------------------------------------

namespace {

// Holds copies and no references, because the dropdown's closures can run after the draw that
// built them has returned. The strip shares one Chip among the closures of an attachment.
struct Chip {
  size_t position = 0;
  std::string name;
  std::optional<std::string> size;
  bool busy = false;
  bool preview = false;
  Theme theme;
  MailMessage message;
  AttachmentInfo attachment;
};

gui::AnyElement spinner(const Theme& t) {
  return gui::into_any(gui::with_animation(
      gui::div().flex_shrink_0(), "reader-spinner", gui::Animation(std::chrono::milliseconds(900)).repeat(),
      [accent = t.accent](gui::Div d, float progress) {
        ui::IconTransformation turn;
        // Progress from 0 to 1 makes one full turn each 900 ms: at 0.25 the angle is half of pi, a
        // quarter turn.
        turn.rotation_radians = progress * 2 * std::numbers::pi_v<float>;
        return std::move(d).child(
            ui::Icon("arrow.clockwise", 11).with_color(accent).transformed(turn).render());
      }));
}

// Draws the closed or open face of one attachment's dropdown from the Chip alone, without reaching
// back into the app.
gui::AnyElement chip_trigger(const Chip& c, bool open) {
  const Theme& t = c.theme;
  const gui::Hsla border = t.dark ? gui::white().multiply_alpha(0.16f) : t.shadow.multiply_alpha(0.16f);
  auto row = gui::div()
                 .flex_row()
                 .items_center()
                 .flex_shrink_0()
                 .h(32)
                 .gap(6)
                 .p_l(12)
                 .p_r(8)
                 .rounded(12)
                 .bg(gui::solid(t.surface))
                 .border(1)
                 .border_color(border)
                 .shadow({gui::BoxShadow{t.shadow.multiply_alpha(0.14f), {0, 2}, 6, 0, false}})
                 .cursor_pointer()
                 .text_size(13)
                 .font_weight(480)
                 .text_color(open ? t.accent : t.text);
  // The builder calls here drop their result and go on using row, so they rely on child() changing
  // it in place.
  if (c.busy)
    std::move(row).child(spinner(t));
  else
    std::move(row).child(ui::Icon("doc", 13).with_color(t.accent).render());
  // Only the name is cut short, at 260 wide; the size and the chevron after it stay readable.
  std::move(row).child(gui::div().max_w(260).min_w(0).whitespace_nowrap().truncate().child(c.name));
  if (c.size)
    std::move(row).child(
        gui::div().whitespace_nowrap().font_weight(380).text_color(t.text_muted).child(*c.size));
  std::move(row).child(ui::Icon(open ? "chevron.up" : "chevron.down", 11).with_color(t.text_muted).render());
  return gui::into_any(std::move(row));
}

}  // namespace

gui::AnyElement attachments(MailApp& app, const MailMessage& message, gui::Window& window, MailApp::Cx& cx) {
  const Theme& t = cx.app.global<Theme>();
  // Used only when the app has no catalogue installed; being static, it is created once and
  // size_text can refer to it on later draws.
  static const i18n::Catalog kItalian = i18n::Catalog::create("it");
  const i18n::Catalog* installed = cx.app.try_global<i18n::Catalog>();
  const i18n::Catalog& catalog = installed ? *installed : kItalian;
  const auto listed = listed_attachments(app.reader, message);
  auto row = gui::div().flex_row().items_center().p_y(3).p_x(24).gap(8);
  auto weak = cx.weak_entity();
  for (size_t i = 0; i < listed.size(); ++i) {
    const AttachmentInfo& info = listed[i];
    // Busy and preview are worked out here, once a draw; the spinner shows on the chip whose
    // section equals the one downloading.
    auto chip = std::make_shared<const Chip>(Chip{i, info.filename, size_text(info.size, catalog),
                                                  app.reader.downloading == info.section,
                                                  previewable(info.filename), t, message, info});
    auto dropdown = ui::dropdown::Dropdown::custom(
                        gui::ElementId("attachment", i),
                        [chip](bool open, gui::Window&, gui::App&) { return chip_trigger(*chip, open); })
                        .width(240)
                        .menu([chip, weak](const ui::dropdown::MenuHandle& menu, gui::Window&, gui::App& a) {
                          // Makes a click handler for one mode. The handler takes its own copies
                          // of chip and weak, since it outlives this menu call, and the weak
                          // handle keeps an open menu from holding the app alive.
                          auto start = [chip, weak](DownloadMode mode) {
                            return [chip, weak, mode](const gui::ClickEvent&, gui::Window&, gui::App& ap) {
                              weak.update(ap, [&](MailApp& m, MailApp::Cx& c) {
                                fetch_attachment(m, chip->message, chip->attachment, mode, c);
                              });
                            };
                          };
                          auto item = menu.item("attachment-preview", tr(a, "Mostra anteprima")).icon("eye");
                          // A file that cannot be previewed gets a disabled entry with the reason
                          // as subtitle and no click handler, so fetch_attachment is not started
                          // in preview mode from here.
                          auto preview = chip->preview
                                             ? std::move(item).on_click(start(DownloadMode::Preview))
                                             : std::move(item).disabled().subtitle(
                                                   tr(a, "Non disponibile per questo tipo di file"));
                          auto save = menu.item("attachment-save", tr(a, "Scarica"))
                                          .icon("square.and.arrow.down")
                                          .on_click(start(DownloadMode::Save));
                          std::vector<gui::AnyElement> items;
                          items.push_back(gui::into_any(std::move(preview)));
                          items.push_back(gui::into_any(std::move(save)));
                          return items;
                        })
                        .render(window, cx.app);
    std::move(row).child(std::move(dropdown));
  }
  // The chips refuse to shrink, so a row wider than the pane scrolls sideways.
  return gui::into_any(
      gui::div().id("reader-attachments").flex_shrink_0().overflow_x_scroll().p_b(16).child(std::move(row)));
}

}  // namespace corvenzo::views::reader
