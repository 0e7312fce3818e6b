#pragma once
// The files the desktop application carries in its own image: icons, brand images, fonts, release notes,
// translation catalogues and the sample message. Their bytes are static and live for the whole run.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace corvenzo::embedded {

struct Asset {
  std::string_view path;  // relative, forward slashes, e.g. "sf/tray.svg"
  std::string_view bytes;
};

// The asset whose path is exactly `path` (bytes compared, no normalisation), or nothing. Allocation-free.
std::optional<std::string_view> embedded(std::string_view path);

// Every asset, in byte order of the paths.
std::vector<Asset> all();

// The paths that begin with `prefix` (bytes compared; "" gives all), in table order.
std::vector<std::string_view> list(std::string_view prefix);

}  // namespace corvenzo::embedded
