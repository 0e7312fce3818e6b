// The row of formatting buttons between the fields and the editor, and the link editor under it. The bar
// is rebuilt every frame from the marks at the caret; it keeps nothing of its own.
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "gui/window.hpp"

namespace corvenzo::views::composer {

namespace {

using input::TextInput;

// Builds the formatting row and the link row as element trees and wires their clicks back to the
// composer through a weak handle. Mark, list and clear buttons share one path: edit the body, give
// it the focus, redraw. The link button instead goes through open_link, which flips link_open; the
// composer's render shows the link row while that flag is set. Applying or removing a link goes to
// apply_link, while closing the row leaves the body's text alone.
struct MarkButton {
  const char* id;
  const char* icon;
  const char* tooltip;
  // The bar only turns this into the label in the tooltip. Changing it here does not change which
  // key triggers the mark.
  const char* shortcut;
};
// By position: position k is flag k of the attributes and the mark k handed to the body.
constexpr MarkButton kMarks[] = {
    {"format-bold", "bold", "Grassetto", "cmd-b"},
    {"format-italic", "italic", "Corsivo", "cmd-i"},
    {"format-underline", "underline", "Sottolineato", "cmd-u"},
    {"format-strike", "strikethrough", "Barrato", "cmd-shift-x"},
};

// Reads the attribute that belongs to button k. The default case answers for 3 and everything
// above it, so a fifth entry in kMarks needs a case of its own here or it would light up with a.s.
bool flag(const rich::Attrs& a, size_t k) {
  switch (k) {
    case 0:
      return a.b;
    case 1:
      return a.i;
    case 2:
      return a.u;
    default:
      return a.s;
  }
}

// White at 7% on a dark theme, the theme's shadow colour at 6% of its own alpha on a light one.
// The AI button uses it too, so both kinds of button react alike under the pointer.
gui::Hsla hover_fill(const theme::Theme& t) {
  return t.dark ? gui::Hsla{0, 0, 1, 0.07f} : t.shadow.multiply_alpha(0.06f);
}

using Handler = std::function<void(gui::Window&, gui::App&)>;

// The press is consumed, so that the body keeps its focus and selection while the button is held.
gui::Div format_button(const char* id, const char* icon, std::string tooltip, bool active, Handler on_click,
                       const theme::Theme& t) {
  auto b = gui::div()
               .id(id)
               .size(28)
               .flex_shrink_0()
               .flex_row()
               .items_center()
               .justify_center()
               .rounded(7)
               .cursor_pointer()
               .on_mouse_down(gui::MouseButton::Left, [](const gui::MouseDownEvent&, gui::Window& w,
                                                         gui::App&) { w.stop_propagation(); })
               .on_click([on_click = std::move(on_click)](const gui::ClickEvent&, gui::Window& w,
                                                          gui::App& a) { on_click(w, a); })
               .tooltip(ui::tooltip(std::move(tooltip)));
  // An active button keeps its accent fill and gets no hover style, so the pointer cannot paint
  // over the sign that the mark is on.
  if (active)
    return std::move(b)
        .bg(gui::solid(t.accent_soft))
        .child(ui::Icon(icon, 15).with_color(t.accent_strong).render());
  // The hover colour is worked out now and captured by value, because the style callback runs
  // later and must not depend on the theme reference passed in here.
  return std::move(b)
      .hover([c = hover_fill(t)](gui::Style& s) { s.background = c; })
      .child(ui::Icon(icon, 15).with_color(t.text_secondary).render());
}

// Takes 13 units of width in the row: 1 for the line and a margin of 6 on either side, before the
// bar's own gap of 2 between children.
gui::Div divider(const theme::Theme& t) {
  return gui::div().w(1).h(16).m_x(6).flex_shrink_0().bg(gui::solid(t.border));
}

}  // namespace

// Works as a toggle. With the row open it closes it and sends the focus back to the body; with the
// row closed it fills the link field from the caret's link, then shows the row and focuses the
// field.
void open_link(const gui::Entity<Composer>& composer, gui::Window& w, gui::App& cx) {
  const Composer& k = composer.read(cx);
  if (k.link_open) {
    composer.update(cx, [&](Composer& c, gui::Context<Composer>& ccx) {
      c.link_open = false;
      c.focus_body(w, ccx.app);
      ccx.notify();
    });
    return;
  }
  // Copied out before anything is changed, so the text does not depend on the body staying as it
  // is. A caret outside a link prefills the field with an empty text.
  const std::string target = k.body.read(cx).active_attrs().a.value_or(std::string());
  // Runs before link_open is set and outside the composer's update, so the field already has its
  // text when the row appears.
  k.prefill_link(target, cx);
  composer.update(cx, [&](Composer& c, gui::Context<Composer>& ccx) {
    c.link_open = true;
    w.focus(c.link_input.read(ccx.app).focus_handle);
    ccx.notify();
  });
}

// Reads the attributes at the caret once and lights the buttons from them. The order of the child
// calls is the order on screen.
gui::Div Composer::format_bar(gui::Window&, gui::App& cx) const {
  const auto& t = cx.global<theme::Theme>();
  const rich::Attrs attrs = body.read(cx).active_attrs();
  const auto weak = self;
  // Every action works on the body from outside the composer's update and ends with the focus back in it.
  const auto on_body = [weak](auto edit) -> Handler {
    // The composer is looked up again at each click, since the handler can outlive the frame that
    // made it; once the composer is gone the click does nothing.
    return [weak, edit](gui::Window& w, gui::App& a) {
      auto e = weak.upgrade();
      if (!e) return;
      e->read(a).body.update(a, [&](TextInput& b, input::Cx& icx) { edit(b, icx); });
      e->read(a).focus_body(w, a);
      e->read(a).redraw(a);
    };
  };
  auto bar = gui::div()
                 .id("composer-format-bar")
                 .flex_row()
                 .flex_shrink_0()
                 .items_center()
                 .p_y(6)
                 .p_x(18)
                 .gap(2)
                 .opacity(sending ? 0.5f : 1.f);
  // One index picks the button, its attribute and its mark. With k = 3 that is "format-strike",
  // attrs.s and the mark with value 3, so reordering the table alone would make buttons toggle the
  // wrong mark.
  for (size_t k = 0; k < std::size(kMarks); ++k) {
    const MarkButton& m = kMarks[k];
    const auto mark = static_cast<rich::Mark>(k);
    std::string tip = i18n::tr(cx, m.tooltip) + " (" + ui::field::shortcut_label(m.shortcut) + ")";
    bar = std::move(bar).child(
        format_button(m.id, m.icon, std::move(tip), flag(attrs, k),
                      on_body([mark](TextInput& b, input::Cx& icx) { b.toggle_mark(icx, mark); }), t));
  }
  // The link button does not use on_body, because that would pull the focus back to the body just
  // as the link field needs it. It is lit for a link at the caret and also while the link row is
  // open. The list buttons pass false for bullets and true for numbers and are never drawn as
  // active. The empty flex_1 child at the end takes the free width and pushes the AI button to the
  // right edge.
  bar = std::move(bar)
            .child(divider(t))
            .child(format_button(
                "format-link", "link", i18n::tr(cx, "Link"), attrs.a.has_value() || link_open,
                [weak](gui::Window& w, gui::App& a) {
                  if (auto e = weak.upgrade()) open_link(*e, w, a);
                },
                t))
            .child(format_button("format-bullets", "list.bullet", i18n::tr(cx, "Elenco puntato"), false,
                                 on_body([](TextInput& b, input::Cx& icx) { b.toggle_list(icx, false); }), t))
            .child(format_button("format-numbers", "list.number", i18n::tr(cx, "Elenco numerato"), false,
                                 on_body([](TextInput& b, input::Cx& icx) { b.toggle_list(icx, true); }), t))
            .child(divider(t))
            .child(format_button("format-clear", "textformat.clear", i18n::tr(cx, "Rimuovi formattazione"),
                                 false,
                                 on_body([](TextInput& b, input::Cx& icx) { b.clear_formatting(icx); }), t))
            .child(gui::div().flex_1());
  // Both preferences are needed: with AI on but AI writing off, the button is left out altogether.
  if (prefs.aiEnabled && prefs.aiWriting) {
    // The presence of the assistant is the whole on/off state; the same member decides in render
    // whether the side panel is drawn.
    const bool on = assistant.has_value();
    const gui::Hsla ink = on ? t.text : t.text_secondary;
    auto ai = gui::div()
                  .id("composer-ai")
                  .flex_row()
                  .flex_shrink_0()
                  .items_center()
                  .h(28)
                  .rounded(7)
                  .p_x(9)
                  .gap(6)
                  .cursor_pointer()
                  // Like the format buttons: the body keeps its selection, which the assistant then rewrites.
                  .on_mouse_down(gui::MouseButton::Left, [](const gui::MouseDownEvent&, gui::Window& w,
                                                            gui::App&) { w.stop_propagation(); })
                  .on_click([weak](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
                    if (auto e = weak.upgrade()) e->read(a).toggle_assistant(w, a);
                  })
                  .text_size(13)
                  .font_weight(480)
                  .text_color(ink)
                  .child(ui::Icon("sparkle", 13).with_color(ink).render())
                  .child(i18n::tr(cx, "Scrivi con l'AI"));
    if (on)
      ai = std::move(ai).bg(gui::solid(t.dark ? gui::Hsla{0, 0, 1, 0.06f} : t.text.multiply_alpha(0.06f)));
    else
      ai = std::move(ai).hover([c = hover_fill(t)](gui::Style& s) { s.background = c; });
    bar = std::move(bar).child(std::move(ai));
  }
  return bar;
}

// Built only while link_open is set. The field can shrink below the width of its text thanks to
// min_w(0), so a long address does not push the buttons out of the row.
gui::Div Composer::link_editor(gui::Window& w, gui::App& cx) const {
  const auto& t = cx.global<theme::Theme>();
  const bool linked = body.read(cx).active_attrs().a.has_value();
  const auto weak = self;
  ui::button::Button apply("format-link-apply", i18n::tr(cx, "Applica"));
  apply.variant = ui::button::Variant::Primary;
  apply.size = ui::button::Size::Small;
  // The true passed to apply_link means apply, the false further down means remove. Both handlers
  // call it with the upgraded entity and not from inside a composer update.
  std::move(apply).on_click([weak](const gui::ClickEvent&, gui::Window& win, gui::App& a) {
    if (auto e = weak.upgrade()) apply_link(*e, true, win, a);
  });
  auto row = gui::div()
                 .id("composer-link-editor")
                 .flex_row()
                 .flex_shrink_0()
                 .items_center()
                 .gap(8)
                 .p_x(24)
                 .p_b(8)
                 .child(ui::Icon("link", 13).with_color(t.text_muted).render())
                 .child(ui::field::input_frame(link_input, 30, w, cx)
                            .flex_1()
                            .min_w(0)
                            .p_x(10)
                            .flex_row()
                            .items_center()
                            .child(gui::div().flex_1().min_w(0).child(gui::view(link_input))))
                 .child(std::move(apply).render(w, cx));
  // The remove button depends on the link at the caret when the frame is built, not on what was
  // typed into the field.
  if (linked) {
    ui::button::Button remove("format-link-remove", i18n::tr(cx, "Rimuovi link"));
    remove.size = ui::button::Size::Small;
    std::move(remove).on_click([weak](const gui::ClickEvent&, gui::Window& win, gui::App& a) {
      if (auto e = weak.upgrade()) apply_link(*e, false, win, a);
    });
    row = std::move(row).child(std::move(remove).render(w, cx));
  }
  ui::button::IconButton close{.on_click_handler = nullptr,
                               .tooltip = i18n::tr(cx, "Chiudi"),
                               .icon = "xmark",
                               .id = "format-link-close",
                               .side = 30};
  // Closing drops the row without calling apply_link, so a typed address is not applied. The focus
  // returns to the body as it does in open_link.
  std::move(close).on_click([weak](const gui::ClickEvent&, gui::Window& win, gui::App& a) {
    weak.update(a, [&](Composer& k, gui::Context<Composer>& kcx) {
      k.link_open = false;
      k.focus_body(win, kcx.app);
      kcx.notify();
    });
  });
  return std::move(row).child(std::move(close).render(cx));
}

}  // namespace corvenzo::views::composer
