#pragma once
// The AI settings page: the model's status with its badge, the switch for every AI function, the model
// block (download, progress, cancel, delete) while the functions are on, the functions and how the model
// writes (dimmed and locked while they are off), and the footnote. It keeps no state: every draw reads the
// preferences, the AI state and the writing-style profile.

#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views::settings::ai {

std::vector<gui::AnyElement> ai(app::MailApp& app, gui::Window& window, app::MailApp::Cx& cx);

inline constexpr float kDimOpacity = 0.5f;

// Locked: the element at half opacity under a layer that takes every pointer event; otherwise itself.
gui::AnyElement dim(gui::AnyElement element, bool locked);

// "Elimina modello": the model removed (refused in the demo); "Modello eliminato" when the status right
// after the call is neither installed nor loading.
void delete_model(app::MailApp& app, app::MailApp::Cx& cx);

}  // namespace corvenzo::views::settings::ai
