#pragma once
// Following a link of a mail body (Qt target): "mailto:" opens the application's own composer when the
// application has installed its handler; everything else goes to the system.

#include <functional>
#include <string>

#include "gui/entity.hpp"
#include "gui/window.hpp"

namespace corvenzo::html {

// The application-wide global that turns a "mailto:" link into a new message in the composer. The
// application core installs it at start.
struct MailtoHandler {
  std::function<void(const std::string& link, gui::Window& window, gui::App& cx)> open;
};

void open_link(const std::string& target, gui::Window& window, gui::App& cx);

}  // namespace corvenzo::html
