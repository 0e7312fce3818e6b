#pragma once
// The labels of one message as a wrapping row of coloured chips, in the application's label order.
//
//   if (auto row = chips(app, listing.labels[j], cx)) column.child(std::move(*row));

#include <optional>
#include <string>
#include <vector>

#include "gui/elements.hpp"
#include "mail_core/labels.hpp"

namespace corvenzo::app {
struct MailApp;
}

namespace corvenzo::views::labels {

// The labels named by the ids, in the order of `labels` (not of the ids); unknown ids are skipped.
std::vector<const mail_core::labels::MailLabel*> named_labels(
    const std::vector<mail_core::labels::MailLabel>& labels, const std::vector<std::string>& ids);

// Nothing at all when no id names a label, else one chip per label.
std::optional<gui::Div> chips(const std::vector<mail_core::labels::MailLabel>& labels,
                              const std::vector<std::string>& ids, gui::App& cx);
std::optional<gui::Div> chips(const app::MailApp& app, const std::vector<std::string>& ids, gui::App& cx);

}  // namespace corvenzo::views::labels
