#pragma once
// The writing-style page: the analyse button and the analysis' status, the profile's figures, its summary,
// greetings, closings and recurring phrases, and the table of how the user writes to each contact with its
// search. Drawing reads MailApp and changes nothing in it; the page's only state is MailApp's StyleState.
//
// The texts the page computes are also given by the functions below, which the drawing uses, so each can be
// read without a window.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "corvenzo/ui/chips.hpp"
#include "corvenzo/views/style/analysis.hpp"
#include "corvenzo/views/style/texts.hpp"
#include "gui/elements.hpp"
#include "gui/entity.hpp"
#include "gui/window.hpp"

namespace corvenzo::app {
class MailApp;
}

namespace corvenzo::views::style {

inline constexpr float kPageWidth = 900;

gui::AnyElement render(app::MailApp& app, gui::Window& window, gui::Context<app::MailApp>& cx);

// The time texts: translated, against the application's clock and the local zone.
std::string relative_time(base::UtcInstant when, const gui::App& cx);
std::string short_date_time(base::UtcInstant when);

// The placeholder of the contact search in the installed language.
void on_language_changed(StyleState& state, gui::App& cx);

// ---- What the page shows, in the installed language

struct AnalyzeButton {
  std::string label;
  bool disabled = false;
};
AnalyzeButton analyze_button(const app::MailApp& app, const gui::App& cx);

// How much of the Fetching bar's track is filled, 0 to 1.
float fetch_fraction(uint64_t done, uint64_t total);

// One cell of the figures card.
struct Figure {
  std::string value;
  std::string_view caption;  // a catalogue key; `stats` translates it
  std::string detail;
};
std::array<Figure, 4> figures(const mail_core::style::WritingStyleProfile& profile, const gui::App& cx);

struct RegisterBadge {
  std::string text;
  ui::chips::BadgeTone tone = ui::chips::BadgeTone::Neutral;
};
RegisterBadge register_badge(mail_core::style::Register form, const gui::App& cx);

// One row of the contact table.
struct ContactTexts {
  std::string display;                // the name, else the address
  std::optional<std::string> detail;  // the address under a name
  std::string messages;
  std::string greeting;  // "—" when none
  std::string closing;
  RegisterBadge badge;
};
ContactTexts contact_texts(const mail_core::style::ContactStyle& contact, const gui::App& cx);

// The indices of the contacts the table lists for the search field's text.
std::vector<size_t> shown_contacts(const app::MailApp& app, const gui::App& cx);

// ---- Building blocks

// A card of its row's equal share: its header and one bar per phrase, or "Nessun dato".
gui::Div phrase_card(std::string_view id, std::string title, std::string subtitle,
                     const std::vector<mail_core::style::PhraseCount>& phrases, gui::App& cx);
// One cell of the figures card.
gui::Div stats(size_t index, const Figure& figure, gui::App& cx);

}  // namespace corvenzo::views::style
