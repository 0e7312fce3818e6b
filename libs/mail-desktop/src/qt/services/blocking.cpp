#include "corvenzo/services/blocking.hpp"

#include <system_error>
#include <thread>

#include "gui/entity.hpp"

namespace corvenzo::services {

bool start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    // A thread or memory limit: the caller closes the handle instead of ending the program.
    return false;
  }
}

namespace detail {

std::shared_ptr<gui::Dispatcher> dispatcher_of(gui::App& app) {
  return app.weak_dispatcher().lock();
}

}  // namespace detail

}  // namespace corvenzo::services
