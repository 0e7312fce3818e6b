// The toolbar search pill: the search of the page, with the search action's key, opening the palette.
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/views/palette/palette.hpp"
#include "corvenzo/views/palette/placement.hpp"

namespace corvenzo::views::palette {

using app::MailApp;
using i18n::tr;

// Works out the pill anew from the current selection, query, theme and pane widths on each call,
// and keeps no state of its own. The left edge comes from top_search_left, which takes the stored
// sidebar and list widths together with the window's width, so the pill follows a pane whose width
// has changed at the next draw.
gui::AnyElement top_search(MailApp& app, gui::Window& window, Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  const bool settings = app.selection.is_settings();
  // A non-empty query counts as a list even when the selection is something else. With settings
  // selected and a query typed, beside_list is true while the label still reads as the settings
  // search.
  const bool beside_list = app.selection.is_list() || !app.search_query(cx.app).empty();
  const float left =
      top_search_left(beside_list, app.prefs.sidebarWidth, app.prefs.listWidth, window.viewport_size().width);
  auto pill = gui::div()
                  .id("top-search")
                  .absolute()
                  .top(kTopSearchTop)
                  .left(left)
                  .w(kTopSearchWidth)
                  .h(kTopSearchHeight)
                  .flex_row()
                  .items_center()
                  .p_x(12)
                  .gap(8)
                  .rounded(12)
                  .bg(t.dark ? t.surface_alt : t.surface)
                  .border(1)
                  .border_color(t.border)
                  .text_size(13)
                  .text_color(t.text_muted)
                  .cursor_pointer()
                  .hover([border = t.border_strong, text = t.text_secondary](gui::Style& s) {
                    // Both colours were copied out of the theme when the closure was built, so the
                    // callback holds no reference to t.
                    s.border_color = border;
                    s.text.color = text;
                  })
                  // A press here is the pill's alone: the window's drag strip under it never sees it.
                  .occlude()
                  .on_click([weak = app.handle](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
                    // The click comes after this function has returned, so the handler reaches the
                    // app through its weak handle instead of the app reference.
                    weak.update(a, [&](MailApp& m, Cx& c) { open(m, w, c); });
                  })
                  .child(ui::Icon("magnifyingglass", 13).render())
                  .child(gui::div().flex_1().min_w(0).whitespace_nowrap().truncate().child(
                      settings ? tr(cx.app, "Cerca impostazioni") : tr(cx.app, "Cerca nella posta")))
                  .child(ui::surfaces::keycap(ui::field::shortcut_label("cmd-k"), cx.app));
  return gui::into_any(std::move(pill));
}

}  // namespace corvenzo::views::palette
