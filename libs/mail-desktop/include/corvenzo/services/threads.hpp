#pragma once
// The one way the application starts a thread of its own, for work that must not wait in the background
// executor's queue (a model download, a generation, blocking disk or network work): named, detached, and
// reporting instead of throwing when the system cannot start one. Work that fits the executor goes through
// gui::App::background_spawn instead; a thread that must be joined before its owner goes is a std::jthread
// member of that owner.
//
//   if (auto started = services::start_thread("corvenzo-ai", [] { ... }); !started) show(started.error());

#include <functional>
#include <string>

#include "base/error.hpp"

namespace corvenzo::services {

// Starts `body` on a new detached thread named `name` (Linux keeps its first 15 bytes); the system's reason
// when no thread can be started. Tests pass their own to keep or refuse the bodies.
using ThreadStarter = std::function<base::Result<void>(std::string name, std::function<void()> body)>;
base::Result<void> start_thread(std::string name, std::function<void()> body);

}  // namespace corvenzo::services
