#pragma once
// The settings row that shows a read-only value beside its title, with an optional copy button. The button
// puts the value on the clipboard and shows a check mark for 1.5 seconds; `mark_copied` keeps that mark for
// every copy button of the settings (the support page's diagnostics too).

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "corvenzo/views/settings/components.hpp"

namespace corvenzo::views::settings::components {

// How long a copy button shows its check mark.
inline constexpr std::chrono::milliseconds kCopiedDelay{1500};
// The value box's widest; a longer value is cut with an ellipsis (the clipboard gets all of it).
inline constexpr float kValueMaxWidth = 460;

// A title or a value: a static, shared or owned text, shown and copied as it is (nothing is translated).
struct RowText {
  SharedText text;
  RowText(const char* s) : text(std::make_shared<const std::string>(s)) {}
  RowText(std::string_view s) : text(std::make_shared<const std::string>(s)) {}
  RowText(std::string s) : text(std::make_shared<const std::string>(std::move(s))) {}
  RowText(SharedText s) : text(s ? std::move(s) : std::make_shared<const std::string>()) {}
};

// The copy button's id is `key` + "-copy", and `key` is what the copied state records.
gui::Div value_row(std::string_view key, RowText title, RowText value, bool copyable, const app::MailApp& app,
                   Cx& cx);

// Records `key` as copied and redraws; 1.5 seconds later clears the record if it still holds `key`. Each
// call starts its own timer and none is ever cancelled; a timer that finds MailApp gone does nothing.
void mark_copied(app::MailApp& app, std::string_view key, Cx& cx);

}  // namespace corvenzo::views::settings::components
