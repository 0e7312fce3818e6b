#include "corvenzo/favicon/favicon.hpp"

namespace corvenzo::favicon {

// No favicon cache is installed in this build, so no domain has an icon yet and every mark falls back to
// its initials.
std::optional<std::shared_ptr<const QImage>> image(std::string_view, gui::App&) {
  return std::nullopt;
}

}  // namespace corvenzo::favicon
