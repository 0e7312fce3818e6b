#pragma once
// What the application state needs of modules that are not there yet, each named by the issue that brings
// the real one and takes the stand-in away; until then each keeps the least its caller needs. They are all
// here so that each is swapped for the real one in one place:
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

// ---- View states: V8 (PaletteState)
// -------------------------------------------------------------------------------------------

struct PaletteState {
  bool open = false;
  gui::Entity<input::TextInput> query;
  uint64_t events = 0;
};

}  // namespace corvenzo::app::stand_in
