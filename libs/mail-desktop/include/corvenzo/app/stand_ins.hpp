#pragma once
// What the application state needs of modules that are not there yet, each named by the issue that brings
// the real one and takes the stand-in away; until then each keeps the least its caller needs. They are all
// here so that each is swapped for the real one in one place:
//   ReaderAsked, summarize_if_open, create_todo_for  D2, reader summary and to-do
//   HomeState, AgentsState                          V2 to V7, the other view states
//   PaletteState                                     V8, palette
// The search and palette fields are the real text field (corvenzo/input/text_input.hpp).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvenzo/input/text_input.hpp"
#include "corvenzo/menubar/menu_command.hpp"
#include "corvenzo/transport/desktop_transport.hpp"
#include "gui/entity.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/outbox.hpp"

namespace corvenzo::app {
struct MailApp;
struct Sheet;
}  // namespace corvenzo::app

namespace corvenzo::app::stand_in {

// ---- View states: D2 (ReaderAsked), V2 to V7, V8 (PaletteState)
// -------------------------------------------------------------------------------------------
// Each records, in the global ReaderAsked, the message the reader was asked to summarise or to make a to-do
// of.
void summarize_if_open(gui::App& cx, const std::string& message_id);
void create_todo_for(gui::App& cx, const std::string& message_id);

// The summaries and to-dos the local model was asked for once it became ready.
struct ReaderAsked {
  std::vector<std::string> summaries;
  std::vector<std::string> todos;
};

struct HomeState {};
struct AgentsState {};
struct PaletteState {
  bool open = false;
  gui::Entity<input::TextInput> query;
  uint64_t events = 0;
};

}  // namespace corvenzo::app::stand_in
