#pragma once
// The marks that stand for a person, a sender's domain or one of the user's accounts. Reads the installed
// theme.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gui/elements.hpp"
#include "mail_core/models/account.hpp"

namespace corvenzo::ui::identity {

// Up to two capitals from the name's first two pieces (split at spaces, full stops and "@", double quotes
// dropped); "?" when nothing is left.
std::string initials(std::string_view name);
// The initials' text size for an avatar of this side.
float avatar_text_size(float size);

struct DotMetrics {
  float dot, ring;
};
// The account colour dot at the lower right of an account icon of this side.
DotMetrics account_dot(float size);

gui::Div avatar(std::string_view name, std::optional<gui::Hsla> color, gui::App& app, float size);
gui::Div domain_icon(std::optional<std::string_view> domain, std::string_view name,
                     std::optional<gui::Hsla> color, gui::App& app, float size);
gui::Div account_icon(const mail_core::models::Account& account, gui::App& app, float size);
gui::Hsla account_color(std::span<const mail_core::models::Account> accounts, std::string_view account_id,
                        gui::App& app);

}  // namespace corvenzo::ui::identity
