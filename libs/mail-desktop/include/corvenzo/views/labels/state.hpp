#pragma once
// The label sheet's state, which MailApp keeps for the life of the window: the two fields, the chosen
// colour, the label being edited, the messages a new label goes on, the last save error, and whether a
// local cataloguing job runs (the labels page reads it).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvenzo/input/text_input.hpp"
#include "gui/entity.hpp"
#include "mail_core/models/message.hpp"

namespace corvenzo::app {
struct MailApp;
}

namespace corvenzo::views::labels {

// The fields' placeholders (source texts). The example domain is a reserved one, so it names nobody.
inline constexpr std::string_view kNamePlaceholder = "es. Fatture";
inline constexpr std::string_view kDescriptionPlaceholder =
    "es. Fatture e ricevute dei fornitori, @fornitore.example";
inline constexpr std::string_view kFirstColor = "#4C6FFF";

struct LabelsState {
  gui::Entity<input::TextInput> name_input;         // single line
  gui::Entity<input::TextInput> description_input;  // two visible rows
  std::string color{kFirstColor};
  std::optional<std::string> editing;  // none: a new label
  std::vector<mail_core::models::MailMessage> targets;
  std::optional<std::string> error;
  // The name field's: a change clears the error, Enter saves.
  std::vector<gui::Subscription> subscriptions;
  bool cataloguing = false;

  // Made once, with MailApp; the subscription holds `app` weakly.
  static LabelsState create(gui::App& cx, gui::WeakEntity<app::MailApp> app);
};

}  // namespace corvenzo::views::labels
