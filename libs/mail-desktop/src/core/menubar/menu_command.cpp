/*
 * Maps menu commands to integer tags and back, so a menu item can carry a plain number. Plain
 * commands hold 1 to 5, while indexed ones add their index to a base of 100 or 200.
 */
#include "corvenzo/menubar/menu_command.hpp"

namespace corvenzo::menubar {

int64_t MenuCommand::tag() const {
  return std::visit(
      [](const auto& c) -> int64_t {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, OpenMain>) return 1;
        if constexpr (std::is_same_v<C, NewMessage>) return 2;
        if constexpr (std::is_same_v<C, SyncMail>) return 3;
        if constexpr (std::is_same_v<C, ShowSettings>) return 4;
        if constexpr (std::is_same_v<C, QuitApp>) return 5;
        if constexpr (std::is_same_v<C, CopyCode>) return 100 + static_cast<int64_t>(c.index);
        if constexpr (std::is_same_v<C, OpenLink>) return 200 + static_cast<int64_t>(c.index);
      },
      value);
}

std::optional<MenuCommand> MenuCommand::from_tag(int64_t tag) {
  switch (tag) {
    case 1:
      return MenuCommand{OpenMain{}};
    case 2:
      return MenuCommand{NewMessage{}};
    case 3:
      return MenuCommand{SyncMail{}};
    case 4:
      return MenuCommand{ShowSettings{}};
    case 5:
      return MenuCommand{QuitApp{}};
    default:
      break;
  }
  // The index must stay below 100 for a tag to survive the round trip: 103 reads back as CopyCode
  // 3, 203 as OpenLink 3.
  if (tag >= 100 && tag <= 199) return MenuCommand{CopyCode{static_cast<uint64_t>(tag - 100)}};
  if (tag >= 200 && tag <= 299) return MenuCommand{OpenLink{static_cast<uint64_t>(tag - 200)}};
  return std::nullopt;
}

std::optional<MenuCommand> command_of_row(const std::vector<MenuEntry>& rows, int64_t tag) {
  if (!MenuCommand::from_tag(tag)) return std::nullopt;
  // A well-formed tag is not enough: it must belong to a row with a command and a title. The first
  // such row wins.
  for (const auto& row : rows)
    if (row.command && !row.title.empty() && row.command->tag() == tag) return row.command;
  return std::nullopt;
}

}  // namespace corvenzo::menubar
