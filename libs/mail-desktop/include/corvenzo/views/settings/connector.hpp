#pragma once
// The assistant applications the settings link to the tool server, and what the last check found of each.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace corvenzo::views::settings::connector {

// In this order; the order is also the index of the Assistants page and of the status pair.
enum class ConnectorApp : uint8_t { Claude = 0, ChatGPT = 1 };
inline constexpr std::array<ConnectorApp, 2> kConnectorApps = {ConnectorApp::Claude, ConnectorApp::ChatGPT};

// Not linked, needing an update (linked, not up to date), or linked; an error, when present, stopped the
// check or the last action and outweighs both flags.
struct ConnectorStatus {
  std::optional<std::string> error;
  bool linked = false;
  bool up_to_date = false;
  bool operator==(const ConnectorStatus&) const = default;
};

}  // namespace corvenzo::views::settings::connector
