/*
 * Builds the AI settings page as a list of elements: model status and main switch, model
 * management, functions, writing options and a closing note. The page is derived from
 * app.ai.status and the preferences each time it is built, and its buttons reach the app through
 * weak handles. Turning AI off removes the model block and locks the two groups of options, while
 * the main switch stays usable so that AI can be turned on again.
 */
#include "corvenzo/views/settings/ai_page.hpp"

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/chips.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/ai_setup/ai_setup.hpp"
#include "corvenzo/views/settings/components.hpp"
#include "corvenzo/views/settings/menu.hpp"

namespace corvenzo::views::settings::ai {

namespace {

using app::MailApp;
using Cx = MailApp::Cx;
using i18n::tr;
using i18n::trf;
using mail_platform::AiCreativity;
using mail_platform::AiLength;
using ui::chips::BadgeTone;
using namespace components;
namespace model = ::corvenzo::ai;
namespace st = ::corvenzo::ai::status;

// clang-format off
constexpr std::string_view kMissing = i18n::source("Scarica il modello (%@) per usare l'AI: funziona interamente su questo computer.");
// The page's texts are written in Italian and marked with i18n::source; they are translated by tr
// or trf only when an element is built, so these constants hold no language choice.
constexpr std::string_view kReady = i18n::source("Il modello è sul Mac e funziona anche senza connessione.");
constexpr std::string_view kModelDescription = i18n::source("Si scarica solo quando lo chiedi, da Hugging Face, e ne viene verificata l'integrità prima dell'uso.");
// trf replaces the placeholder with the memory figure that model_block supplies, so a reworded or
// translated text must keep it.
constexpr std::string_view kGpu = i18n::source("Usa la GPU del Mac: un riassunto richiede pochi secondi. Mentre lavora occupa circa %@ GB di memoria.");
constexpr std::string_view kFunctions = i18n::source("Per ora l'AI locale scrive i riassunti. Bozze, domande e to-do automatici arriveranno con un aggiornamento.");
constexpr std::string_view kDrafts = i18n::source("Risposte nel tuo stile, «Scrivi» e «Riscrivi» nella composizione.");
constexpr std::string_view kTodos = i18n::source("Dopo ogni sincronizzazione legge le email nuove e crea i to-do.");
// This text and the next describe the same switch; which one appears depends on whether a style
// profile exists.
constexpr std::string_view kStyleKnown = i18n::source("Saluti, chiusure, tu o Lei: come scrivi tu a ogni persona.");
constexpr std::string_view kStyleUnknown = i18n::source("Non ha ancora studiato le tue email inviate: fallo da Stile di scrittura.");
constexpr std::string_view kCreativity = i18n::source("Precisa resta vicina alle tue parole, Creativa varia di più.");
constexpr std::string_view kNoCloud = i18n::source("Corvenzo non usa AI nel cloud: nessun testo viene inviato a servizi esterni.");
// clang-format on

template <class F>
ui::button::ClickHandler on_app(const Cx& cx, F f) {
  // The click may come long after the page was built, so the app is held weakly and looked up
  // again. f is copied into the handler, so it must not capture references to locals of the
  // function that builds the page.
  return [weak = cx.weak_entity(), f](const gui::ClickEvent&, gui::Window&, gui::App& a) {
    weak.update(a, [&](MailApp& m, Cx& c) { f(m, c); });
  };
}

// Maps the model's status to a sentence and a badge. Downloading and Verifying look the same to
// the user, who sees one download until the check is over.
gui::Div status_row(const MailApp& app, Cx& cx) {
  std::string description;
  gui::Div badge = gui::div();
  const auto& status = app.ai.status;
  if (std::holds_alternative<st::Missing>(status)) {
    description = trf(cx.app, kMissing, {ai_setup::download_size(app, cx.app)});
    badge = ui::chips::badge(tr(cx.app, "Da scaricare"), BadgeTone::Neutral, std::nullopt, cx.app);
  } else if (std::holds_alternative<st::Downloading>(status) ||
             std::holds_alternative<st::Verifying>(status)) {
    description = tr(cx.app, "Download del modello in corso");
    badge = ui::chips::badge(tr(cx.app, "In download"), BadgeTone::Info, std::nullopt, cx.app);
  } else if (const auto* failed = std::get_if<st::Failed>(&status)) {
    // The failure's own message is shown as it stands, without passing through tr.
    description = failed->message;
    badge = ui::chips::badge(tr(cx.app, "Non disponibile"), BadgeTone::Warning, std::nullopt, cx.app);
  } else {
    // Reached by each status not named above, Installed and Loading among them. A newly added
    // status would show as ready here until it gets its own branch.
    description = tr(cx.app, kReady);
    badge = ui::chips::badge(tr(cx.app, "Pronta"), BadgeTone::Success, "circle.fill", cx.app);
  }
  return row(tr(cx.app, "AI locale"), std::move(description), "cpu", gui::into_any(std::move(badge)), cx);
}

// Offers the one action that fits the status: delete, cancel or download. The description reads
// app.ai.model, so a model must be set before this block is built.
gui::Div model_block(MailApp& app, gui::Window& window, Cx& cx) {
  const auto& t = cx.app.global<theme::Theme>();
  const auto& status = app.ai.status;
  gui::Div action = gui::div();
  if (std::holds_alternative<st::Installed>(status) || std::holds_alternative<st::Loading>(status)) {
    ui::button::Button b(gui::ElementId("ai-model-delete"), tr(cx.app, "Elimina modello"));
    b.variant = ui::button::Variant::Ghost;
    // While the model is loading the button stays visible but can't be pressed, so the layout
    // doesn't jump when loading ends.
    b.disabled = std::holds_alternative<st::Loading>(status);
    action = std::move(b)
                 .on_click(on_app(cx, [](MailApp& m, Cx& c) { delete_model(m, c); }))
                 .render(window, cx.app);
  } else if (std::holds_alternative<st::Downloading>(status) ||
             std::holds_alternative<st::Verifying>(status)) {
    ui::button::Button b(gui::ElementId("ai-model-cancel"), tr(cx.app, "Annulla download"));
    action = std::move(b)
                 .on_click(on_app(cx, [](MailApp& m, Cx& c) { ai_setup::cancel_download(m, c); }))
                 .render(window, cx.app);
  } else {
    // Covers Missing and Failed, so after a failure the same button serves to try again.
    action = ai_setup::download_button("ai-model-download", app, window, cx);
  }
  auto block = gui::div().flex_col().gap(12).p(16).child(
      gui::div()
          .flex_row()
          .items_center()
          .gap(12)
          .child(ui::button::icon_tile("internaldrive", std::nullopt, 36, cx.app))
          .child(gui::div()
                     .flex_col()
                     .flex_grow()
                     .flex_shrink()
                     .min_w(0)
                     .gap(3)
                     .child(ai_setup::model_title(app, cx.app))
                     .child(gui::div()
                                .text_size(13)
                                .text_color(t.text_secondary)
                                .child(trf(
                                    cx.app, kGpu,
                                    {std::to_string(ai_setup::memory_text_gb(app.ai.model->memory_gb))}))))
          .child(std::move(action)));
  // progress returns nothing when there is no bar to show, and the block then ends with the row
  // above.
  if (auto bar = ai_setup::progress(app, cx.app)) std::move(block).child(std::move(*bar));
  if (const auto* failed = std::get_if<st::Failed>(&status))
    std::move(block).child(gui::div().text_size(13).text_color(t.danger).child(failed->message));
  return block;
}

// A row for a function that is announced but not available: it carries a badge in place of a
// switch, so there is no preference behind it.
gui::Div coming(std::string_view title, std::string_view description, std::string_view icon, Cx& cx) {
  return row(
      tr(cx.app, title), tr(cx.app, description), icon,
      gui::into_any(ui::chips::badge(tr(cx.app, "Prossimamente"), BadgeTone::Neutral, std::nullopt, cx.app)),
      cx);
}

}  // namespace

// Shows an element as locked. Opacity alone would leave its controls clickable, so a transparent
// layer is laid over the whole area to catch the mouse. The wrapper is relative, which confines
// that absolute layer to the element's bounds.
gui::AnyElement dim(gui::AnyElement element, bool locked) {
  if (!locked) return element;
  return gui::into_any(gui::div()
                           .relative()
                           .child(gui::div().opacity(kDimOpacity).child(std::move(element)))
                           .child(gui::div().absolute().inset(0).occlude()));
}

void delete_model(MailApp& app, Cx& cx) {
  model::delete_model(app, cx);
  const auto& s = app.ai.status;
  // The deletion reports its result through the status, which is therefore read after the call. If
  // the model is still Installed or Loading, the success toast is left out.
  if (!std::holds_alternative<st::Installed>(s) && !std::holds_alternative<st::Loading>(s))
    app.push_toast(tr(cx.app, "Modello eliminato"), false, cx);
}

// Builds the groups in the order they are pushed to out. With AI on there are five elements; with
// AI off the model group is left out and four remain.
std::vector<gui::AnyElement> ai(MailApp& app, gui::Window& window, Cx& cx) {
  const auto& prefs = app.prefs;
  const bool locked = !prefs.aiEnabled;
  std::vector<gui::AnyElement> out;

  // 1.
  std::vector<gui::AnyElement> status;
  status.push_back(gui::into_any(status_row(app, cx)));
  // This group isn't passed through dim: if the switch were locked along with the rest, AI could
  // not be turned on again from this page.
  status.push_back(gui::into_any(
      toggle_row(toggles::kAiEnabled, i18n::source("Spegnendo, spariscono tutti i pulsanti AI dell'app."),
                 std::nullopt, prefs.aiEnabled, false, cx)));
  out.push_back(gui::into_any(group(std::nullopt, std::nullopt, std::move(status), cx)));

  // 2. The group has no description slot: the note stands under its card.
  if (prefs.aiEnabled)
    out.push_back(gui::into_any(group_block(tr(cx.app, "Modello"), tr(cx.app, kModelDescription),
                                            gui::into_any(model_block(app, window, cx)), cx)));

  // 3.
  std::vector<gui::AnyElement> functions;
  // Summaries are the only function here with a real switch; the three rows after it are built by
  // coming and change nothing.
  functions.push_back(
      gui::into_any(toggle_row(toggles::kAiSummaries, i18n::source("Il pulsante «Riassumi» nei messaggi."),
                               "text.alignleft", prefs.aiSummaries, false, cx)));
  functions.push_back(
      gui::into_any(coming(i18n::source("Bozze e riscrittura"), kDrafts, "square.and.pencil", cx)));
  functions.push_back(
      gui::into_any(coming(i18n::source("Domande sulla posta"),
                           i18n::source("Il campo «Chiedi qualcosa sulla tua posta» nella Home."),
                           "bubble.left.and.text.bubble.right", cx)));
  functions.push_back(gui::into_any(coming(i18n::source("To-do automatici"), kTodos, "checklist", cx)));
  // The group is dimmed as a whole, so the heading fades with its rows and a single layer blocks
  // them all. The stored choices are kept while locked.
  out.push_back(
      dim(gui::into_any(group(tr(cx.app, "Funzioni"), tr(cx.app, kFunctions), std::move(functions), cx)),
          locked));

  // 4.
  const auto& t = cx.app.global<theme::Theme>();
  std::vector<gui::AnyElement> writing;
  writing.push_back(
      gui::into_any(toggle_row(toggles::kAiUseStyle, app.data().style_profile ? kStyleKnown : kStyleUnknown,
                               std::nullopt, prefs.aiUseStyle, false, cx)));
  // Copied so that the click handler below has its own handle to the input and doesn't refer to
  // settings_view when it runs.
  auto input = app.settings_view.instructions_input;
  writing.push_back(
      gui::into_any(gui::div()
                        .flex_col()
                        .gap(6)
                        .p(16)
                        .child(gui::div().child(tr(cx.app, "Istruzioni personali")))
                        .child(gui::div()
                                   .text_size(13)
                                   .text_color(t.text_secondary)
                                   .child(tr(cx.app, "Regole che l'AI segue sempre quando scrive per te.")))
                        .child(gui::div()
                                   .id(gui::ElementId("ai-instructions"))
                                   .min_h(76)
                                   .on_click([input](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
                                     // The box is at least 76 high even when the text is short, so
                                     // a click on its blank part must also place the caret in the
                                     // input.
                                     input.read(a).focus_handle.focus(w);
                                   })
                                   .child(ui::field::input_box(input, 76, window, cx.app)))));
  // The menu shows the current preference, and the lambda at the end writes the chosen value back.
  // The rows for language and creativity work the same way with their own field.
  writing.push_back(gui::into_any(menu_row<AiLength>(
      "ai-length", i18n::source("Lunghezza dei testi"), std::nullopt, prefs.aiLength,
      {{AiLength::short_, tr(cx.app, "Brevi")},
       {AiLength::balanced, tr(cx.app, "Normali")},
       {AiLength::detailed, tr(cx.app, "Dettagliate")}},
      false, window, cx, [](mail_platform::Preferences& p, AiLength v) { p.aiLength = v; })));
  // Any stored text but the empty one is shown as the second choice.
  const std::string language_choice = prefs.aiLanguage.empty() ? "" : "app";
  // Building the row leaves the stored text alone. A stored "en", for instance, appears as the
  // app's language and remains "en" until the user picks an option, whose key then replaces it.
  writing.push_back(gui::into_any(menu_row<std::string>(
      "ai-language", i18n::source("Lingua delle risposte"), std::nullopt, language_choice,
      {{"", tr(cx.app, "Come l'email ricevuta")}, {"app", tr(cx.app, "Sempre nella lingua dell'app")}}, false,
      window, cx, [](mail_platform::Preferences& p, std::string v) { p.aiLanguage = std::move(v); })));
  writing.push_back(gui::into_any(menu_row<AiCreativity>(
      "ai-creativity", i18n::source("Creatività"), kCreativity, prefs.aiCreativity,
      {{AiCreativity::precise, tr(cx.app, "Precisa")},
       {AiCreativity::balanced, tr(cx.app, "Equilibrata")},
       {AiCreativity::creative, tr(cx.app, "Creativa")}},
      false, window, cx, [](mail_platform::Preferences& p, AiCreativity v) { p.aiCreativity = v; })));
  // Leads to the place where the style is studied; the switch at the top of this group only
  // decides whether the result is used.
  writing.push_back(gui::into_any(link_row(
      links::kAiLinkStyle, i18n::source("Analizza le email inviate e guarda cosa ha imparato"), cx)));
  out.push_back(
      dim(gui::into_any(group(tr(cx.app, "Come scrive"), std::nullopt, std::move(writing), cx)), locked));

  // 5.
  out.push_back(gui::into_any(footnote("lock", tr(cx.app, kNoCloud), cx)));
  return out;
}

}  // namespace corvenzo::views::settings::ai
