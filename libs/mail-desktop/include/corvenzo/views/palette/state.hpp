#pragma once
// What the command palette keeps between frames, owned by MailApp for the life of the window: whether it is
// open and in which mode, its query field, the highlighted row, the last message search and the scroll
// position of its results.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvenzo/input/text_input.hpp"
#include "gui/elements.hpp"
#include "gui/entity.hpp"
#include "mail_core/models/message.hpp"

namespace corvenzo::views::palette {

// The last message search of mail mode: the query it answered, at which data revision, and what it found.
struct Results {
  std::string query;
  uint64_t revision = 0;
  std::vector<mail_core::models::MailMessage> messages;
};

struct PaletteState {
  bool open = false;
  bool settings = false;  // fixed at opening
  gui::Entity<input::TextInput> input;
  size_t selected = 0;
  std::optional<Results> results;
  // Counts the openings: each one plays the entrance again.
  uint64_t openings = 0;
  // The results' scroll position, which the keys move only to keep the highlighted row in view.
  gui::ScrollHandle scroll;
};

}  // namespace corvenzo::views::palette
