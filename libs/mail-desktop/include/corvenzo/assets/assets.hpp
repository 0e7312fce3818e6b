#pragma once
// The embedded assets as the UI framework's asset source: icons, images and fonts of the views load
// through it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/platform.hpp"

namespace corvenzo {

class Assets : public gui::AssetSource {
 public:
  // A copy of the bytes, as the framework's interface asks; `borrow` gives the same bytes without one.
  std::optional<std::string> load(const std::string& path) const override;
  std::optional<std::string_view> borrow(const std::string& path) const override;
  // Every asset path that begins with `prefix` (bytes compared; "" lists all), in table order.
  std::vector<std::string> list(const std::string& prefix) const override;
};

}  // namespace corvenzo
