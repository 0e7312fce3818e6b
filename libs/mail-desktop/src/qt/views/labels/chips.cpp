/*
 * Resolves label ids against the label catalogue and draws the matches as a wrapping row of chips.
 * When nothing matches, callers get nullopt instead of an empty row and can leave the space out.
 */
#include "corvenzo/views/labels/chips.hpp"

#include <algorithm>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/chips.hpp"

namespace corvenzo::views::labels {

// The result points into `labels`, so it must not outlive that vector or any change to it. Order
// follows the catalogue, not `ids`; unknown ids are dropped and a repeated id gives one entry.
std::vector<const mail_core::labels::MailLabel*> named_labels(
    const std::vector<mail_core::labels::MailLabel>& labels, const std::vector<std::string>& ids) {
  std::vector<const mail_core::labels::MailLabel*> out;
  if (ids.empty()) return out;
  for (const auto& label : labels)
    if (std::find(ids.begin(), ids.end(), label.id) != ids.end()) out.push_back(&label);
  return out;
}

std::optional<gui::Div> chips(const std::vector<mail_core::labels::MailLabel>& labels,
                              const std::vector<std::string>& ids, gui::App& cx) {
  const auto named = named_labels(labels, ids);
  if (named.empty()) return std::nullopt;
  const gui::Hsla fallback = cx.global<theme::Theme>().text_muted;
  gui::Div row = gui::div().flex_row().flex_wrap().gap(4);
  for (const auto* label : named)
    row.child(ui::chips::label_chip(label->name, theme::hex_or(label->colorHex, fallback), cx));
  return row;
}

std::optional<gui::Div> chips(const app::MailApp& app, const std::vector<std::string>& ids, gui::App& cx) {
  return chips(app.data().labels, ids, cx);
}

}  // namespace corvenzo::views::labels
