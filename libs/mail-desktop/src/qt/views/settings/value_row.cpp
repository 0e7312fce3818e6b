// Read-only value rows with their copy button, and the copied mark's timer.
#include "corvenzo/views/settings/value_row.hpp"

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "gui/platform.hpp"

namespace corvenzo::views::settings::components {

// Builds a settings row whose value can be read and, when copyable, copied. The copy button writes
// the value to the clipboard and calls mark_copied, which stores the row's key in
// app.settings_view.copied and starts a detached timer; a later render compares that key with its
// own to draw the checkmark. One key is held for the whole view, so copying a second row moves the
// mark there.
gui::Div value_row(std::string_view key, RowText title, RowText value, bool copyable, const app::MailApp& app,
                   Cx& cx) {
  const gui::Hsla colour = cx.app.global<theme::Theme>().text_secondary;
  const bool copied = app.settings_view.copied && *app.settings_view.copied == key;
  auto control = gui::div()
                     .flex_row()
                     .items_center()
                     .gap(8)
                     .min_w(0)
                     .max_w(kValueMaxWidth)
                     .child(gui::div().min_w(0).truncate().text_color(colour).child(*value.text));
  if (copyable) {
    // The click comes after this call has returned, so the handler keeps its own std::string of
    // the key; the string_view might no longer point at live text by then.
    auto button =
        ui::button::IconButton{.on_click_handler =
                                   [weak = cx.weak_entity(), key = std::string(key), text = value.text](
                                       const gui::ClickEvent&, gui::Window&, gui::App& a) {
                                     weak.update(a, [&](app::MailApp& m, Cx& c) {
                                       c.app.clipboard().write(gui::ClipboardItem{*text, std::nullopt});
                                       mark_copied(m, key, c);
                                     });
                                   },
                               .tooltip = i18n::tr(cx.app, "Copia"),
                               .icon = copied ? "checkmark" : "doc.on.doc",
                               .id = gui::ElementId(std::string(key) + "-copy"),
                               .side = 30,
                               .icon_size = 14};
    control = std::move(control).child(std::move(button).render(cx.app));
  }
  return row(*title.text, std::nullopt, std::nullopt, gui::into_any(std::move(control)), cx);
}

void mark_copied(app::MailApp& app, std::string_view key, Cx& cx) {
  auto shared = std::make_shared<const std::string>(key);
  app.settings_view.copied = shared;
  cx.notify();
  cx.app
      .timer(kCopiedDelay,
             [weak = cx.weak_entity(), shared](gui::App& a) {
               weak.update(a, [&](app::MailApp& m, Cx& c) {
                 // Clears the mark only while it still names this key: if row A is copied and then
                 // row B, A's timer finds B's key and leaves it alone.
                 if (m.settings_view.copied && *m.settings_view.copied == *shared) {
                   m.settings_view.copied.reset();
                   c.notify();
                 }
               });
             })
      .detach();
}

}  // namespace corvenzo::views::settings::components
