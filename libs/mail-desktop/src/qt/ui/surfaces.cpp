/*
 * Builds the styled blocks that views are made of, such as pages, headers, cards, rows, notices
 * and tiles, with colours read from the Theme stored as an app global. Each builder returns an
 * element that the caller can go on styling or filling. A page takes two steps: page hands out a
 * scroll area and a separate column, the caller fills the column, and page_finish joins the two.
 * The two header builders share one layout helper and differ in the styled boxes they pass to it.
 */
#include "corvenzo/ui/surfaces.hpp"

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"

namespace corvenzo::ui::surfaces {

namespace {

using theme::Theme;

const Theme& installed(gui::App& app) {
  return app.global<Theme>();
}

// A translucent white reads as a tint on dark surfaces; on light ones the shadow colour does.
gui::Hsla tint(const Theme& t, float alpha) {
  return t.dark ? gui::white().alpha(alpha) : t.shadow.multiply_alpha(alpha);
}

// Wraps the text in an element of its own, so that size, weight and colour can be chained for this
// text alone.
gui::Div text_block(std::string s) {
  return gui::div().child(std::move(s));
}

// The callers supply empty, already styled boxes, and this puts the texts into them. A secondary
// line appears only when both its text and its box are given.
gui::Div header(std::string title, std::optional<std::string> secondary,
                std::optional<gui::AnyElement> trailing, gui::Div titles, gui::Div title_box,
                std::optional<gui::Div> secondary_box) {
  std::move(titles).child(std::move(title_box).child(std::move(title)));
  if (secondary && secondary_box)
    std::move(titles).child(std::move(*secondary_box).child(std::move(*secondary)));
  // The titles are moved into the row here, so both texts must be in them by now. The calls on
  // moved values whose results are ignored change the element in place.
  gui::Div row = gui::div().flex_row().gap(16).child(std::move(titles));
  if (trailing) std::move(row).child(std::move(*trailing));
  return row;
}

}  // namespace

// The column is not yet a child of the scroll area. Content goes into the column, and without
// page_finish none of it would be drawn.
Page page(std::string_view id, gui::App& app, float max_width) {
  const Theme& t = installed(app);
  return Page{gui::div()
                  .id(gui::ElementId(std::string(id)))
                  .flex_col()
                  .flex_1()
                  .w_full()
                  .h_full()
                  .min_w(0)
                  .overflow_y_scroll()
                  .bg(gui::solid(t.background)),
              gui::div().flex_col().w_full().max_w(max_width).p_t(56).p_r(32).p_b(48).p_l(32)};
}

// The full-width row centres the column once the area is wider than the column's maximum: with
// 1000 available and a maximum of 720, 140 is left free on each side.
gui::Div page_finish(Page page) {
  return std::move(page.scroll)
      .child(gui::div().flex_row().w_full().justify_center().child(std::move(page.column)));
}

// The title box can shrink to nothing because of its zero minimum width, so a long title gives way
// to the trailing element, which stands centred beside the texts.
gui::Div page_header(std::string title, std::optional<std::string> subtitle,
                     std::optional<gui::AnyElement> trailing, gui::App& app) {
  const Theme& t = installed(app);
  return std::move(header(std::move(title), std::move(subtitle), std::move(trailing),
                          gui::div().flex_col().flex_1().min_w(0).gap(4),
                          gui::div().text_size(28).font_weight(560).line_height(34).text_color(t.text),
                          gui::div().text_size(14).text_color(t.text_secondary).line_clamp(2)))
      .items_center();
}

// Unlike in page_header, the trailing element is aligned to the bottom of the texts, and the
// description is not limited to a number of lines.
gui::Div section_header(std::string title, std::optional<std::string> description,
                        std::optional<gui::AnyElement> trailing, gui::App& app) {
  const Theme& t = installed(app);
  return std::move(header(std::move(title), std::move(description), std::move(trailing),
                          gui::div().flex_col().flex_1().min_w(0).gap(2),
                          gui::div().text_size(15).font_weight(560).text_color(t.text),
                          gui::div().text_size(13).text_color(t.text_muted)))
      .items_end();
}

// Sets no layout direction, so callers choose one, as notice does. The shadow factors multiply the
// alpha the theme colour already has: an alpha of 0.5 with the factor 0.05 gives 0.025.
gui::Div card_with(gui::App& app, float padding, float radius) {
  const Theme& t = installed(app);
  return gui::div()
      .p(padding)
      .rounded(radius)
      .bg(gui::solid(t.surface))
      .border(1)
      .border_color(t.border)
      .shadow({{t.shadow.multiply_alpha(0.05f), {0, 3}, 16, 0, false},
               {t.shadow.multiply_alpha(0.04f), {0, 1}, 2, 0, false}});
}

// The radius of 20 less the padding of 8 equals the 12 that list_row uses, so the corners of a row
// run parallel to those of the card. Change the three values together.
gui::Div list_card(gui::App& app) {
  const Theme& t = installed(app);
  return gui::div()
      .flex_col()
      .p(8)
      .gap(2)
      .rounded(20)
      .bg(gui::solid(t.surface))
      .border(1)
      .border_color(tint(t, 0.12f))
      .shadow({{t.shadow.multiply_alpha(0.05f), {0, 2}, 6, 0, false},
               {t.shadow.multiply_alpha(0.04f), {0, 8}, 20, 0, false}});
}

gui::Div list_row(std::string_view id, gui::App& app) {
  const Theme& t = installed(app);
  return gui::div()
      .id(gui::ElementId(std::string(id)))
      .flex_row()
      .w_full()
      .p(12)
      .rounded(12)
      .cursor_pointer()
      .hover([c = tint(t, 0.04f)](gui::Style& s) { s.background = c; })
      .active([c = tint(t, 0.08f)](gui::Style& s) { s.background = c; });
}

// Lays out the icon, the texts and, if there is a handler, a close button in one row. Without
// on_dismiss the notice offers no way to close it.
gui::Div notice(std::string_view id, std::string_view icon, std::string title, std::string body,
                std::vector<gui::AnyElement> actions, std::optional<DismissHandler> on_dismiss,
                gui::App& app) {
  const Theme& t = installed(app);
  gui::Div texts = gui::div()
                       .flex_col()
                       .flex_1()
                       .min_w(0)
                       .gap(4)
                       .child(text_block(std::move(title)).font_weight(480).text_color(t.text))
                       .child(text_block(std::move(body)).text_size(13).text_color(t.text_secondary));
  // An empty action row would still add its top padding and the column's gap, so it is left out
  // altogether.
  if (!actions.empty())
    std::move(texts).child(gui::div().flex_row().flex_wrap().gap(8).p_t(8).children(std::move(actions)));
  gui::Div card = card_with(app, 16, 16)
                      .id(gui::ElementId(std::string(id)))
                      .flex_row()
                      .items_start()
                      .gap(12)
                      .child(button::icon_tile(icon, std::nullopt, 32, app))
                      .child(std::move(texts));
  if (on_dismiss) {
    // The button's id is derived from the notice's id, so "update" gives "update-dismiss". Notices
    // shown together therefore need different ids to keep their buttons apart.
    button::IconButton close{.on_click_handler = std::move(*on_dismiss),
                             .tooltip = i18n::tr(app, "Nascondi"),
                             .icon = "xmark",
                             .id = gui::ElementId(std::string(id) + "-dismiss"),
                             .side = 30,
                             .icon_size = 14,
                             .color = std::nullopt};
    std::move(card).child(std::move(close).render(app));
  }
  return card;
}

// Grows to fill its parent and centres its content both ways. The body is capped at a width of
// 300, so longer text wraps instead of stretching across the view. The padding of 4 under the icon
// adds to the gap of 12, leaving 16 before the title.
gui::Div empty_state(std::string_view icon, std::string title, std::string body,
                     std::vector<gui::AnyElement> actions, gui::App& app) {
  const Theme& t = installed(app);
  gui::Div block =
      gui::div()
          .flex_col()
          .flex_1()
          .w_full()
          .h_full()
          .items_center()
          .justify_center()
          .gap(12)
          .p(32)
          .child(gui::div().p_b(4).child(button::icon_tile(icon, t.text_secondary, 40, app)))
          .child(text_block(std::move(title)).text_size(15).font_weight(560).text_color(t.text))
          .child(text_block(std::move(body)).text_size(13).text_color(t.text_secondary).max_w(300));
  if (!actions.empty())
    std::move(block).child(gui::div().flex_row().gap(8).p_t(8).children(std::move(actions)));
  return block;
}

// Shows the key text exactly as it is passed. It does not shrink, so in a crowded row other
// elements have to give up the space.
gui::Div keycap(std::string_view key, gui::App& app) {
  const Theme& t = installed(app);
  return gui::div()
      .flex_shrink_0()
      .flex_row()
      .items_center()
      .h(20)
      .p_x(6)
      .rounded(6)
      .bg(gui::solid(t.surface_alt))
      .border(1)
      .border_color(t.border)
      .text_size(11)
      .font_weight(480)
      .text_color(t.text_secondary)
      .child(std::string(key));
}

// The label is drawn above the value, although the value is the first parameter. The zero minimum
// width lets tiles in one row share it evenly, and label and hint are truncated when space runs
// short. The tile draws no background or border.
gui::Div stat_tile(std::string value, std::string label, std::optional<std::string> hint, gui::App& app) {
  const Theme& t = installed(app);
  gui::Div tile =
      gui::div()
          .flex_col()
          .flex_1()
          .min_w(0)
          .gap(6)
          .child(text_block(std::move(label)).text_size(13).text_color(t.text_secondary).truncate())
          .child(
              text_block(std::move(value)).text_size(26).font_weight(480).line_height(30).text_color(t.text));
  if (hint)
    std::move(tile).child(text_block(std::move(*hint)).text_size(12).text_color(t.text_muted).truncate());
  return tile;
}

}  // namespace corvenzo::ui::surfaces
