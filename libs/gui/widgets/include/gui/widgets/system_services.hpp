#pragma once
// The system services of an application with widgets: on Linux, Qt's file dialog for the prompts and
// QApplication's beep on top of the platform's D-Bus services; on macOS the platform's own. Needs a
// QApplication.
//
//   cx.set_system_services(gui::widgets::make_system_services());

#include <memory>
#include <optional>
#include <string>

#include "gui/services.hpp"

namespace gui::widgets {

std::shared_ptr<SystemServices> make_system_services(ApplicationIdentity identity = application_identity(),
                                                     std::optional<std::string> bus_address = std::nullopt);

}  // namespace gui::widgets
