/*
 * Gives access by path to the data embedded in the program. Loading returns an owned copy and
 * borrowing a view without copying; both return nothing for an unknown path.
 */
#include "corvenzo/assets/assets.hpp"

#include "corvenzo/embedded/embedded.hpp"

namespace corvenzo {

std::optional<std::string> Assets::load(const std::string& path) const {
  auto bytes = embedded::embedded(path);
  if (!bytes) return std::nullopt;
  return std::string(*bytes);
}

std::optional<std::string_view> Assets::borrow(const std::string& path) const {
  return embedded::embedded(path);
}

std::vector<std::string> Assets::list(const std::string& prefix) const {
  std::vector<std::string> out;
  for (std::string_view p : embedded::list(prefix))
    out.emplace_back(p);
  return out;
}

}  // namespace corvenzo
