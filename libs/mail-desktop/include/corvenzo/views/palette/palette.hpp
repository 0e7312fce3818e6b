#pragma once
// The command palette and the toolbar search pill. In mail mode the palette offers the navigation
// commands and, for a typed query, up to seven messages found in the archive (searched on the main thread,
// once per query and data revision), a row that shows every result as a search listing, and the matching
// commands and labels; in settings mode (opened on the settings page) the settings sections and single
// options. The pill names the page's search and opens the palette.
//
//   views::palette::toggle(app, window, cx);                 // the search action
//   if (app.palette.open) root.child(views::palette::render(app, window, cx));

#include <array>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views::palette {

using Cx = app::MailApp::Cx;

inline constexpr uint64_t kMessageLimit = 7;
inline constexpr float kResultsMaxHeight = 440;
inline constexpr float kCardWidth = 640;
inline constexpr float kCardTop = 96;

// One result row.
struct Item {
  struct Message {
    mail_core::models::MailMessage message;
  };
  struct AllResults {
    std::string query;
  };
  struct Go {
    app::Selection selection;
    std::string_view title;  // Italian source text
    std::string_view icon;
    std::optional<std::string_view> key;
  };
  struct Compose {};
  struct Label {
    std::string id;
    std::string name;
    gui::Hsla colour;
  };
  struct Setting {
    std::optional<std::string_view> option;  // none: the section itself
    app::SettingsSection section = app::SettingsSection::General;
  };
  std::variant<Message, AllResults, Go, Compose, Label, Setting> value;
};

struct OptionRow {
  app::SettingsSection section;
  std::string_view option;  // Italian source text
};
// The single settings that settings mode finds, in the order they are offered.
extern const std::array<OptionRow, 43> OPTIONS;

// The ten navigation commands, in order.
std::vector<Item> commands();

// Opens the palette unless the add-account sheet's provider search takes the request; the mode follows the
// current page.
void open(app::MailApp& app, gui::Window& window, Cx& cx);
// Closes it and drops the cached search.
void close(app::MailApp& app, Cx& cx);
// The search action: closes an open palette, otherwise opens it.
void toggle(app::MailApp& app, gui::Window& window, Cx& cx);

// The query field's text trimmed of white space.
std::string query(const app::MailApp& app, const gui::App& cx);
// The rows for the current mode and query; in mail mode a typed query not searched at this data revision
// is searched now.
std::vector<Item> items(app::MailApp& app, gui::App& cx);
// Moves the highlight by `step` rows, wrapping around, and keeps it in view.
void move_index(app::MailApp& app, int step, Cx& cx);
// Closes the palette and carries the row out.
void activate(app::MailApp& app, const Item& item, Cx& cx);
// The query field's events, as MailApp forwards them.
void on_event(app::MailApp& app, input::InputEvent event, Cx& cx);

// The backdrop with the card; drawn while the palette is open.
gui::AnyElement render(app::MailApp& app, gui::Window& window, Cx& cx);
// The toolbar search pill, drawn on every page.
gui::AnyElement top_search(app::MailApp& app, gui::Window& window, Cx& cx);

}  // namespace corvenzo::views::palette
