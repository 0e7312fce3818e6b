// The entries of the label menus.
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/labels/labels.hpp"

namespace corvenzo::views::labels {

using app::MailApp;
using i18n::tr;
using ui::dropdown::DropdownItem;

namespace {

// Without a menu handle the entry is built directly from its id and title. Only one branch runs,
// so moving the same strings in both is fine.
DropdownItem item(const std::optional<ui::dropdown::MenuHandle>& handle, std::string id, std::string title) {
  return handle ? handle->item(gui::ElementId(std::move(id)), std::move(title))
                : DropdownItem(gui::ElementId(std::move(id)), std::move(title));
}

}  // namespace

// `counts` is read as the number of `targets` carrying each label id, a missing id meaning zero.
// The click handlers hold their own copies of the targets and the label id, because they run after
// these reference parameters may be gone.
std::vector<gui::AnyElement> menu_items(gui::WeakEntity<MailApp> app, const std::vector<MailLabel>& labels,
                                        const std::vector<MailMessage>& targets,
                                        const std::map<std::string, size_t>& counts,
                                        std::optional<ui::dropdown::MenuHandle> handle, gui::App& cx) {
  const theme::Theme& t = cx.global<theme::Theme>();
  const size_t n = targets.size();
  std::vector<gui::AnyElement> out;
  for (const auto& label : labels) {
    const auto found = counts.find(label.id);
    const size_t count = found == counts.end() ? 0 : found->second;
    // With 3 targets, a count of 3 selects the entry and a click removes the label; a count of 1
    // leaves it unselected and a click adds the label to all 3. The zero test matters when there
    // are no targets: 0 == 0 would otherwise select every label.
    const bool selected = count != 0 && count == n;
    auto entry = item(handle, "label-toggle-" + label.id, label.name)
                     .leading(gui::div().w(18).flex_none().flex_row().items_center().justify_center().child(
                         gui::div().size(9).rounded(9999).bg(theme::hex_or(label.colorHex, t.text_muted))))
                     .selected(selected)
                     .on_click([app, targets, id = label.id, add = !selected](const gui::ClickEvent&,
                                                                              gui::Window&, gui::App& a) {
                       app.update(a, [&](MailApp& m, Cx& c) { m.set_label(targets, id, add, c); });
                     });
    // The dash marks a mixed state, where some targets carry the label and others do not.
    if (count != 0 && count != n) entry.trailing_text = "\u2013";
    out.push_back(std::move(entry));
  }
  if (!labels.empty()) out.push_back(ui::dropdown::dropdown_divider(cx));
  // The targets travel with the new sheet, so the label can be assigned to them once it is saved.
  out.push_back(item(handle, "label-new", tr(cx, "Nuova etichetta…"))
                    .icon("plus")
                    .on_click([app, targets](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
                      app.update(a, [&](MailApp& m, Cx& c) { open_new(m, targets, &w, c); });
                    }));
  if (!labels.empty())
    out.push_back(item(handle, "label-manage", tr(cx, "Gestisci etichette"))
                      .icon("gearshape")
                      .on_click([app](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                        app.update(a, [](MailApp& m, Cx& c) {
                          m.select({app::Selection::Settings{app::SettingsSection::Labels}}, c);
                        });
                      }));
  return out;
}

}  // namespace corvenzo::views::labels
