#pragma once
// The settings row whose control is a drop-down of fixed choices for one preference. The row keeps no
// state: every draw builds it from the preferences, and a choice goes through MailApp::update_prefs, whose
// redraw moves the trigger's label and the check mark.
//
//   menu_row<StartScreen>("pref-start-screen", "All'apertura mostra", std::nullopt, prefs.startScreen,
//                         options, false, window, cx,
//                         [](Preferences& p, StartScreen s) { p.startScreen = s; });

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/ui/dropdown.hpp"
#include "corvenzo/views/settings/components.hpp"
#include "corvenzo/views/settings/rules.hpp"

namespace corvenzo::views::settings::components {

// The drop-down's panel width; it hangs from the trigger's right edge.
inline constexpr float kMenuPanelWidth = 260;

// The page's one-line store of a choice into its preference keys.
template <class T>
using MenuSetter = std::function<void(mail_platform::Preferences&, T)>;
template <class T>
using MenuOptions = std::vector<std::pair<T, std::string>>;

// The choices of the open panel, in option order: ids "<row>-<index>", the current value's items marked,
// each closing the panel and storing its own value. Holds MailApp weakly and shares the setter.
template <class T>
ui::dropdown::MenuBuilder picker(SharedText row_id, MenuOptions<T> options, T current,
                                 gui::WeakEntity<app::MailApp> app,
                                 std::shared_ptr<const MenuSetter<T>> setter) {
  return [row_id = std::move(row_id), options = std::move(options), current = std::move(current),
          app = std::move(app),
          setter = std::move(setter)](const ui::dropdown::MenuHandle& handle, gui::Window&, gui::App&) {
    std::vector<gui::AnyElement> items;
    items.reserve(options.size());
    for (size_t i = 0; i < options.size(); ++i) {
      const auto& [value, label] = options[i];
      auto item =
          handle.item(gui::ElementId(*row_id + "-" + std::to_string(i)), label)
              .selected(value == current)
              .on_click([app, setter, value = value](const gui::ClickEvent&, gui::Window&, gui::App& cx) {
                app.update(cx, [&](app::MailApp& m, app::MailApp::Cx& c) {
                  m.update_prefs([setter, value](mail_platform::Preferences& p) { (*setter)(p, value); }, c);
                });
              });
      items.push_back(gui::into_any(std::move(item)));
    }
    return items;
  };
}

// Title and optional description (source texts), and at the right the drop-down labelled with the current
// choice ("—" when no option carries it). `options` come translated.
template <class T>
gui::Div menu_row(std::string_view id, std::string_view title, std::optional<std::string_view> description,
                  T current, MenuOptions<T> options, bool disabled, gui::Window& window, Cx& cx,
                  MenuSetter<T> setter) {
  auto row_id = std::make_shared<const std::string>(id);
  std::string label = current_label(current, options);
  auto shared_setter = std::make_shared<const MenuSetter<T>>(std::move(setter));
  auto dropdown =
      ui::dropdown::Dropdown::styled(gui::ElementId(*row_id), std::move(label), std::nullopt,
                                     ui::button::Variant::Secondary, ui::button::Size::Small, false)
          .width(kMenuPanelWidth)
          .align_right()
          .menu(picker<T>(row_id, std::move(options), std::move(current), cx.weak_entity(),
                          std::move(shared_setter)));
  auto control = disabled_wrap(std::move(dropdown).render(window, cx.app), disabled);
  std::optional<std::string> described;
  if (description) described = i18n::tr(cx.app, *description);
  return row(i18n::tr(cx.app, title), std::move(described), std::nullopt, gui::into_any(std::move(control)),
             cx);
}

}  // namespace corvenzo::views::settings::components
