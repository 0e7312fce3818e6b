#pragma once
// What a status-item menu line asks for, the tag each command carries on its menu item, the menu's lines,
// and the channel that carries chosen commands from the menu to the main thread's handler.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "corvenzo/services/channel.hpp"

namespace corvenzo::menubar {

struct MenuCommand {
  struct OpenMain {
    bool operator==(const OpenMain&) const = default;
  };
  struct NewMessage {
    bool operator==(const NewMessage&) const = default;
  };
  struct SyncMail {
    bool operator==(const SyncMail&) const = default;
  };
  struct ShowSettings {
    bool operator==(const ShowSettings&) const = default;
  };
  struct QuitApp {
    bool operator==(const QuitApp&) const = default;
  };
  // The position of the alert in the recent ones when the menu was built, and its message: a click acts
  // on the alert of that message, wherever newer alerts have moved it, and on nothing once it has gone.
  struct CopyCode {
    uint64_t index = 0;
    std::string message_id{};
    bool operator==(const CopyCode&) const = default;
  };
  struct OpenLink {
    uint64_t index = 0;
    std::string message_id{};
    bool operator==(const OpenLink&) const = default;
  };
  std::variant<OpenMain, NewMessage, SyncMail, ShowSettings, QuitApp, CopyCode, OpenLink> value;

  // 1 to 5 the fixed commands, 100 + index a code, 200 + index a link; an index stays below 100.
  int64_t tag() const;
  // The command of a tag, or none for a tag outside those ranges; a code's or link's carries no message.
  static std::optional<MenuCommand> from_tag(int64_t tag);
  bool operator==(const MenuCommand&) const = default;
};

// One line of the status-item menu: an empty title is a separator, a title without a command a section
// header, a title with one a clickable item. Titles arrive translated.
struct MenuEntry {
  std::optional<MenuCommand> command;
  std::string title;
  bool operator==(const MenuEntry&) const = default;
};

// The command of the clickable row with this tag among the rows last shown (a code's or link's with its
// message), or none when no such row was shown.
std::optional<MenuCommand> command_of_row(const std::vector<MenuEntry>& rows, int64_t tag);

// Chosen commands go to the main thread's handler through a channel; its presence in the application state
// says the status item's commands are wired. Once the receiver is gone, sends are dropped.
using MenuChannel = services::Channel<MenuCommand>;
using MenuSender = services::Sender<MenuCommand>;

}  // namespace corvenzo::menubar
