#pragma once
// The model setup sheet: what the local model is, how large it is and what it needs, the download's
// progress and its integrity check, and the buttons that start, resume, retry or cancel it. It keeps no
// state: every draw reads MailApp's AI state. Its title, size text, button and bar serve the AI page too.
//
//   gui::AnyElement sheet = ai_setup::render(app, window, cx);

#include <optional>
#include <string>
#include <string_view>

#include "corvenzo/ai/ai_state.hpp"
#include "corvenzo/app/mail_app.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views::ai_setup {

using Cx = app::MailApp::Cx;

inline constexpr float kMinimumBar = 0.02f;

gui::AnyElement render(app::MailApp& app, gui::Window& window, Cx& cx);

// The download size in the interface language ("2,5 GB").
std::string download_size(const app::MailApp& app, gui::App& cx);
// The model's name, and under it the size, " · " and the licence.
gui::Div model_title(const app::MailApp& app, gui::App& cx);
gui::Div fact(std::string_view icon, std::string text, gui::App& cx);
// "Riprova", "Riprendi il download" or "Scarica modello"; a click retries from Missing, then starts the
// download.
gui::Div download_button(std::string_view id, const app::MailApp& app, gui::Window& window, Cx& cx);
// The bar and its line while downloading or verifying; none otherwise.
std::optional<gui::Div> progress(const app::MailApp& app, gui::App& cx);

// The filled share of the bar: done ÷ total (a total below 2 counts as 1), full while verifying, never
// below 2 %; none when the status has no bar.
std::optional<float> bar_fraction(const ai::ModelStatus& status);
// The download button's label (a source text) for the status.
std::string_view download_label(const ai::ModelStatus& status);
// The working memory as the "cpu" fact shows it, rounded up to whole gigabytes.
int memory_text_gb(float memory_gb);

// "Annulla download": the running download's cancel flag set, the pending requests dropped.
void cancel_download(app::MailApp& app, Cx& cx);

}  // namespace corvenzo::views::ai_setup
