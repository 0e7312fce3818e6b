#pragma once
// The settings pages' own state: one value that MailApp keeps for the life of the window. Leaving the
// settings resets nothing, so a notice, a copied mark or a launch error is still there on return.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvenzo/input/text_input.hpp"
#include "corvenzo/views/settings/connector.hpp"
#include "corvenzo/views/settings/rules.hpp"
#include "gui/entity.hpp"

namespace corvenzo::app {
struct MailApp;
}

namespace corvenzo::views::settings {

// The example shown in the empty personal-instructions field (a source text).
inline constexpr std::string_view kInstructionsPlaceholder =
    "es. Niente emoji, sempre il «Lei» con i nuovi clienti, chiudi con «Un caro saluto, Giulia».";

struct SettingsState {
  // The message of the last failed change of launch at login (General page); null when none.
  std::shared_ptr<const std::string> launch_error;
  // What the last check found of each assistant application, Claude first.
  std::array<connector::ConnectorStatus, 2> statuses{};
  // The personal instructions for the local model (AI page): three rows, saved on every change.
  gui::Entity<input::TextInput> instructions_input;
  // The key of the copy button whose confirmation shows; null when none.
  std::shared_ptr<const std::string> copied;
  // The agent activity and the data revision it was read at.
  std::optional<AuditCache> audit_cache;
  // Held for the life of the state: the instructions field's subscription.
  std::vector<gui::Subscription> subscriptions;
  // Assistants page: the success message of the last link action, whether a check has completed, whether a
  // check or link action runs, whether the tool server's executable was found, whether "Avanzate" is open.
  std::optional<std::pair<connector::ConnectorApp, std::string>> notice;
  bool check_completed = false;
  bool busy = false;
  bool executable_found = false;
  bool advanced_open = false;
  // A save of the agent access policy runs.
  bool policy_saving = false;
  // The text inputs were filled from the preferences (on the first settings render of the window).
  bool inputs_loaded = false;
  // The site-icon cache was emptied (Support page).
  bool icons_cleared = false;

  // Made once, with MailApp: the instructions field with its translated placeholder and the subscription
  // that saves it, holding `app` and the field weakly.
  static SettingsState create(gui::App& cx, gui::WeakEntity<app::MailApp> app);
};

}  // namespace corvenzo::views::settings
