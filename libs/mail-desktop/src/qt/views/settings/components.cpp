// The settings rows, groups, small texts, the disabled wrapper and the switches.
#include "corvenzo/views/settings/components.hpp"

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/views/settings/rules.hpp"

namespace corvenzo::views::settings::components {

using i18n::tr;

namespace {

const theme::Theme& theme_of(const gui::App& app) {
  return app.global<theme::Theme>();
}

// Line heights that keep a one-line row with a description within its 56 points (12 + 16 + 2 + 14 + 12).
constexpr float kTitleLine = 16;
constexpr float kDescriptionLine = 14;

// Common layout behind row and row_with_leading: leading element, texts and trailing control from
// left to right, with the text column taking the free width. An absent leading or trailing element
// adds no child, so no gap is left for it.
gui::Div row_frame(std::optional<gui::AnyElement> leading, std::string title,
                   std::optional<std::string> description, std::optional<gui::AnyElement> trailing,
                   const theme::Theme& t) {
  const bool described = description.has_value();
  // In flex layout a minimum width of 0 lets the column shrink below the natural width of its
  // text, so a long title gives way instead of pushing the trailing control out of the row.
  auto texts = gui::div().flex_col().flex_grow().flex_shrink().min_w(0).gap(2).child(
      gui::div().font_weight(480).line_height(kTitleLine).text_color(t.text).child(std::move(title)));
  if (description)
    texts = std::move(texts).child(gui::div()
                                       .text_size(13)
                                       .line_height(kDescriptionLine)
                                       .text_color(t.text_secondary)
                                       .child(std::move(*description)));
  // The vertical padding and the minimum height both depend on the description. Without one, the
  // texts need only 8 + 16 + 8 = 32 points, so kRowHeight sets the height whenever it is larger
  // than that.
  auto frame = gui::div()
                   .flex_row()
                   .items_center()
                   .gap(12)
                   .p_l(16)
                   .p_r(16)
                   .p_t(described ? 12 : 8)
                   .p_b(described ? 12 : 8)
                   .min_h(described ? kRowHeightWithDescription : kRowHeight);
  if (leading) frame = std::move(frame).child(std::move(*leading));
  frame = std::move(frame).child(std::move(texts));
  if (trailing) frame = std::move(frame).child(std::move(*trailing));
  return frame;
}

// Stacks the entries of body, which are moved out, in one card. With dividers on, a line goes
// before each entry except the first: three rows get two lines, and a single row or an empty body
// gets none.
gui::Div card(std::vector<gui::AnyElement> body, bool dividers, const theme::Theme& t, gui::App& app) {
  // Clipping keeps what the rows paint, such as the hover background of link_row, within the
  // outline of the card.
  auto column = ui::surfaces::card_with(app, 0, 16).overflow_hidden().flex_col();
  for (size_t i = 0; i < body.size(); ++i) {
    // The line starts 16 points in, level with the left padding of row_frame, and runs to the
    // right edge.
    if (dividers && i > 0) column = std::move(column).child(gui::div().h(1).m_l(16).bg(gui::solid(t.border)));
    column = std::move(column).child(std::move(body[i]));
  }
  return column;
}

// Puts an optional heading above the body and an optional note below it. A missing one adds no
// child, so the gap of 8 leaves no empty band in its place. Both texts must already be translated.
gui::Div titled(std::optional<std::string> title, std::optional<std::string> footnote_text, gui::Div body,
                Cx& cx) {
  const theme::Theme& t = theme_of(cx.app);
  auto out = gui::div().flex_col().gap(8);
  if (title) out = std::move(out).child(group_title(std::move(*title), cx));
  out = std::move(out).child(std::move(body));
  if (footnote_text)
    out = std::move(out).child(
        gui::div().text_size(13).text_color(t.text_muted).p_l(4).p_r(4).child(std::move(*footnote_text)));
  return out;
}

// Text whose bold ranges take the style the text inherits where it is laid out, at weight 560.
class BoldTextElement : public gui::Element {
 public:
  explicit BoldTextElement(BoldText text) : text_(std::move(text)) {}
  // Builds the real text element here and not in the constructor, because the inherited style is
  // known only once the window lays the element out. The text is moved into shown_, so this runs
  // once per element and must come before prepaint, paint and cull, which just forward to shown_.
  gui::LayoutId request_layout(gui::Window& window, gui::App& app) override {
    const gui::TextRun plain = gui::run_for_style(window.text_style(), 0);
    gui::TextRun bold = plain;
    bold.font.weight = 560;
    std::vector<gui::TextRun> runs;
    size_t at = 0;
    // Covers the bytes from at up to end with one style and moves at forward. For an 11-byte text
    // with bold range 6 to 11, the calls give a plain run of 6, a bold run of 5, and nothing for
    // the final call, since 11 is not past at.
    const auto add = [&](const gui::TextRun& style, size_t end) {
      // Skips empty stretches, such as the plain part before a range that starts at 0, and keeps
      // the unsigned subtraction below from wrapping.
      if (end <= at) return;
      gui::TextRun r = style;
      r.len = end - at;
      runs.push_back(r);
      at = end;
    };
    // The ranges must come in ascending order: a range that ends at or before at adds no run, so
    // its text would keep the style already given to it.
    for (const auto& range : text_.bold) {
      add(plain, range.start);
      add(bold, range.end);
    }
    // Without this last run the text after the final bold range would have no style, and the run
    // lengths would not add up to the text length.
    add(plain, text_.text.size());
    // runs can be empty only when the text itself is empty; a text without bold ranges still gets
    // one plain run.
    shown_ = runs.empty() ? gui::into_any(gui::text(std::move(text_.text)))
                          : gui::into_any(gui::styled_text(std::move(text_.text), std::move(runs)));
    return shown_.request_layout(window, app);
  }
  void prepaint(const gui::Bounds&, gui::Window& window, gui::App& app) override {
    shown_.prepaint(window, app);
  }
  void paint(const gui::Bounds&, gui::Window& window, gui::App& app) override { shown_.paint(window, app); }
  void cull(const gui::Bounds&, gui::Window& window, gui::App& app) override { shown_.cull(window, app); }

 private:
  BoldText text_;
  gui::AnyElement shown_;
};

// Turns an action on the app model into the handler a toggle expects. The handler holds the model
// weakly, so a switch on screen does not keep it alive, and the action runs inside update with the
// new state of the switch.
ui::field::ToggleHandler on_toggle(gui::WeakEntity<app::MailApp> app,
                                   std::function<void(app::MailApp&, bool, Cx&)> action) {
  return [app = std::move(app), action = std::move(action)](bool on, gui::Window&, gui::App& cx) {
    app.update(cx, [&](app::MailApp& m, Cx& c) { action(m, on, c); });
  };
}

}  // namespace

// Takes the icon by name and draws it as a tile of size 30. Title and description are shown as
// given, so callers translate them first.
gui::Div row(std::string title, std::optional<std::string> description, std::optional<std::string_view> icon,
             std::optional<gui::AnyElement> trailing, Cx& cx) {
  std::optional<gui::AnyElement> tile;
  if (icon) tile = gui::into_any(ui::button::icon_tile(*icon, std::nullopt, 30, cx.app));
  return row_frame(std::move(tile), std::move(title), std::move(description), std::move(trailing),
                   theme_of(cx.app));
}

// The variant for callers that build their own leading element instead of naming an icon.
gui::Div row_with_leading(std::optional<gui::AnyElement> leading, std::string title,
                          std::optional<std::string> description, std::optional<gui::AnyElement> trailing,
                          Cx& cx) {
  return row_frame(std::move(leading), std::move(title), std::move(description), std::move(trailing),
                   theme_of(cx.app));
}

gui::Div group(std::optional<std::string> title, std::optional<std::string> footnote_text,
               std::vector<gui::AnyElement> rows, Cx& cx) {
  return titled(std::move(title), std::move(footnote_text),
                card(std::move(rows), true, theme_of(cx.app), cx.app), cx);
}

// Puts a single free-form body in the card, without dividers. Unlike in group, the title is
// required.
gui::Div group_block(std::string title, std::optional<std::string> footnote_text, gui::AnyElement body,
                     Cx& cx) {
  std::vector<gui::AnyElement> one;
  // Moving into push_back avoids the copy that an initializer list would make of its element.
  one.push_back(std::move(body));
  return titled(std::move(title), std::move(footnote_text),
                card(std::move(one), false, theme_of(cx.app), cx.app), cx);
}

// The left padding of 4 matches that of the note in titled, so heading and note share one edge.
gui::Div group_title(std::string title, Cx& cx) {
  return gui::div()
      .text_size(13)
      .font_weight(480)
      .text_color(theme_of(cx.app).text_secondary)
      .p_l(4)
      .child(std::move(title));
}

// A separate note line with an icon, to be placed by the caller; the footnote text of group and
// group_block is drawn by titled and has no icon.
gui::Div footnote(std::string_view icon, std::string text, Cx& cx) {
  const theme::Theme& t = theme_of(cx.app);
  return gui::div()
      .flex_row()
      .items_center()
      .gap(6)
      .text_size(13)
      .text_color(t.text_muted)
      .child(ui::Icon(std::string(icon), 12).render())
      .child(std::move(text));
}

// Lists the items in order, numbered from 1. The bool marks a step as done, which replaces its
// number with a checkmark, switches the badge to the success colours and gives the text the
// secondary colour. The item texts may contain bold markup.
gui::Div steps(std::vector<std::pair<std::string, bool>> items, Cx& cx) {
  const theme::Theme& t = theme_of(cx.app);
  auto column = gui::div().flex_col().gap(12);
  for (size_t i = 0; i < items.size(); ++i) {
    const bool done = items[i].second;
    // The fixed size and flex_none keep the badge round when a long text beside it competes for
    // the width.
    auto badge = gui::div()
                     .id(gui::ElementId("step-" + std::to_string(i + 1)))
                     .flex_none()
                     .size(22)
                     .rounded(9999)
                     .flex_row()
                     .items_center()
                     .justify_center()
                     .font_weight(560)
                     .text_size(12)
                     .bg(gui::solid(done ? t.success_soft : t.accent_soft))
                     .text_color(done ? t.success : t.accent);
    if (done)
      badge = std::move(badge).child(ui::Icon("checkmark", 11).with_color(t.success).render());
    else
      badge = std::move(badge).child(std::to_string(i + 1));
    column = std::move(column).child(gui::div()
                                         .flex_row()
                                         .items_start()
                                         .gap(12)
                                         .child(std::move(badge))
                                         .child(gui::div()
                                                    .flex_grow()
                                                    .flex_shrink()
                                                    .min_w(0)
                                                    .p_t(1)
                                                    .text_color(done ? t.text_secondary : t.text)
                                                    .child(markdown_bold(items[i].first))));
  }
  return column;
}

// One colour serves both icon and text. The items align at the top, so when the text wraps the
// icon stays beside its first line; the 2 points of padding lower it towards the middle of that
// line.
gui::Div status_line(std::string_view icon, std::string text, gui::Hsla colour) {
  return gui::div()
      .flex_row()
      .items_start()
      .gap(6)
      .text_size(13)
      .text_color(colour)
      .child(gui::div().flex_none().p_t(2).child(ui::Icon(std::string(icon), 13).with_color(colour).render()))
      .child(gui::div().flex_grow().flex_shrink().min_w(0).child(std::move(text)));
}

// A null text is shown as an empty one, so the icon still appears.
gui::Div status_line(std::string_view icon, const SharedText& text, gui::Hsla colour) {
  return status_line(icon, text ? *text : std::string(), colour);
}

// The markup is parsed here, but the bold runs are made later, when BoldTextElement is laid out.
// The settings:: prefix is needed because the plain name would find this function itself.
gui::AnyElement markdown_bold(std::string_view text) {
  return gui::into_any(BoldTextElement(settings::markdown_bold(text)));
}

// Dims the element and lays an occluding layer over its whole area. The layer must be the last
// child to lie on top, and the outer div must be relative for inset(0) to refer to it. An enabled
// element is returned without a wrapper.
gui::Div disabled_wrap(gui::Div element, bool disabled) {
  if (!disabled) return element;
  return gui::div()
      .relative()
      .child(gui::div().opacity(kDisabledOpacity).child(std::move(element)))
      .child(gui::div().absolute().inset(0).occlude());
}

// Same layering for an element whose concrete type is already erased, so callers can wrap a
// finished control.
gui::AnyElement disabled_wrap(gui::AnyElement element, bool disabled) {
  if (!disabled) return element;
  return gui::into_any(gui::div()
                           .relative()
                           .child(gui::div().opacity(kDisabledOpacity).child(std::move(element)))
                           .child(gui::div().absolute().inset(0).occlude()));
}

// Title and description arrive as catalogue keys and are translated here, unlike in row. The whole
// row is the click target, and the chevron is only drawn.
gui::Div link_row(const LinkRow& link, std::optional<std::string_view> description, Cx& cx) {
  const theme::Theme& t = theme_of(cx.app);
  std::optional<std::string> described;
  if (description) described = tr(cx.app, *description);
  auto body = row(tr(cx.app, link.title), std::move(described), link.icon,
                  gui::into_any(ui::Icon("chevron.right", 11).with_color(t.text_muted).render()), cx);
  // Copied by value because the hover callback can run after this call has returned, when a
  // reference to the theme is no longer certain to hold.
  const gui::Hsla hover = t.fill;
  return gui::div()
      .id(gui::ElementId(std::string(link.id)))
      .cursor_pointer()
      .hover([hover](gui::Style& s) { s.background = gui::solid(hover); })
      .on_click([app = cx.weak_entity(), destination = link.destination](const gui::ClickEvent&, gui::Window&,
                                                                         gui::App& a) {
        // destination is called on the click, not while the row is built, and its result is the
        // page to select.
        app.update(a, [&](app::MailApp& m, Cx& c) { m.select(destination(), c); });
      })
      .child(std::move(body));
}

// The trailing underscore avoids the C++ keyword. binding.action decides what a change does,
// whereas toggle_row and pref_switch go straight to update_prefs.
gui::Div switch_(const SwitchBinding& binding, bool on, bool disabled, Cx& cx) {
  auto control =
      ui::field::toggle(std::string(binding.id), on, on_toggle(cx.weak_entity(), binding.action), cx.app);
  return disabled_wrap(std::move(control), disabled);
}

// A disabled row dims and blocks only its switch; the title and description keep their normal
// look.
gui::Div toggle_row(const PrefToggle& toggle, std::optional<std::string_view> description,
                    std::optional<std::string_view> icon, bool on, bool disabled, Cx& cx) {
  // A pointer to a bool member of Preferences, copied so that the handler does not refer to
  // toggle. If it points to quoteOriginal, switching on runs p.quoteOriginal = true.
  auto field = toggle.field;
  auto control = ui::field::toggle(
      std::string(toggle.id), on,
      on_toggle(cx.weak_entity(),
                [field](app::MailApp& m, bool value, Cx& c) {
                  // Passes an edit rather than a whole Preferences value, so the other fields are
                  // left as they are at that moment.
                  m.update_prefs([field, value](mail_platform::Preferences& p) { p.*field = value; }, c);
                }),
      cx.app);
  std::optional<std::string> described;
  if (description) described = tr(cx.app, *description);
  return row(tr(cx.app, toggle.title), std::move(described), icon,
             gui::into_any(disabled_wrap(std::move(control), disabled)), cx);
}

// For settings kept per key: setter combines the key with the new state into the change that
// update_prefs applies. The handler owns the key, so the caller's string need not outlive this
// call. It returns just the switch, without a row around it.
gui::Div pref_switch(std::string_view id, bool on, bool disabled, std::string key, KeyedChange setter,
                     Cx& cx) {
  auto control =
      ui::field::toggle(std::string(id), on,
                        on_toggle(cx.weak_entity(),
                                  [key = std::move(key), setter](app::MailApp& m, bool value, Cx& c) {
                                    m.update_prefs(setter(key, value), c);
                                  }),
                        cx.app);
  return disabled_wrap(std::move(control), disabled);
}

}  // namespace corvenzo::views::settings::components
