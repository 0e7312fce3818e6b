#include "corvenzo/services/blocking.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "gui/entity.hpp"

namespace corvenzo::services {

base::Result<void> start_thread(std::string name, std::function<void()> body) {
  try {
    std::thread([name = std::move(name), body = std::move(body)] {
#ifdef __APPLE__
      pthread_setname_np(name.c_str());
#else
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
      body();
    }).detach();
    return {};
  } catch (const std::system_error& e) {
    // A thread or memory limit: the caller reports it instead of ending the program.
    return base::fail(std::string(e.what()));
  }
}

namespace detail {

std::shared_ptr<gui::Dispatcher> dispatcher_of(gui::App& app) {
  return app.weak_dispatcher().lock();
}

}  // namespace detail

}  // namespace corvenzo::services
