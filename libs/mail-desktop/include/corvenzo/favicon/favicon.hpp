#pragma once
// Site icons of domains, as the favicon cache keeps them.

#include <memory>
#include <optional>
#include <string_view>

#include <QImage>

#include "gui/entity.hpp"

namespace corvenzo::favicon {

// The cached site icon of the domain, or none (not cached yet, not a domain, or no cache installed). Never
// waits for the network.
std::optional<std::shared_ptr<const QImage>> image(std::string_view domain, gui::App& app);

}  // namespace corvenzo::favicon
