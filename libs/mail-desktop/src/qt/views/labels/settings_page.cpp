// The labels page of the settings: the catalogue of labels, the local classifier's controls and the agents'
// permission for labels.
#include "base/unicode.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/chips.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/views/labels/labels.hpp"
#include "corvenzo/views/settings/ai.hpp"
#include "corvenzo/views/settings/components.hpp"

namespace corvenzo::views::labels {

using app::MailApp;
using i18n::tr;
using i18n::trf;
namespace components = settings::components;
using ui::button::Button;
using ui::button::IconButton;

namespace {

// clang-format off
constexpr std::string_view kEmptyDescription = i18n::source("Le etichette dividono la posta per argomento, in tutte le caselle: Clienti, Fatture, Viaggi… Un'email può averne più d'una.");
constexpr std::string_view kLocalDescription = i18n::source("Impara dalle etichette che assegni tu e dalle descrizioni. Funziona sul computer: le email non vengono inviate a nessun servizio.");
constexpr std::string_view kAgentsDescription = i18n::source("Gli assistenti leggono le email ancora senza etichetta e le catalogano con gli strumenti MCP di Corvenzo, solo nelle caselle che hai consentito.");
// Shown at the foot of the page in a code block for the user to copy into an assistant. Like the
// descriptions above, it is kept as source text and goes through tr when the page is drawn, so it
// follows the current language.
constexpr std::string_view kPrompt = i18n::source("Cataloga le email degli ultimi 14 giorni con le mie etichette di Corvenzo. Se serve un'etichetta nuova, proponimela prima di crearla.");
// clang-format on

constexpr components::SwitchBinding kAllowLabels{"labels-agent-allow", &settings::ai::allow_labels};

// Gives the page's text buttons one size. Callers still set the icon, the disabled flag and the
// click handler on the returned value, and must do so before rendering it.
Button button(std::string id, std::string text, ui::button::Variant variant) {
  Button b{gui::ElementId(std::move(id)), std::move(text)};
  b.variant = variant;
  b.size = ui::button::Size::Medium;
  return b;
}

// Adapts a function that works on MailApp to the click signature of the buttons. The handler owns
// the function and a weak handle, and enters MailApp through update on each click, so no reference
// to the model is held between drawing and clicking.
ui::button::ClickHandler with_app(gui::WeakEntity<MailApp> app,
                                  std::function<void(MailApp&, gui::Window&, Cx&)> fn) {
  return [app = std::move(app), fn = std::move(fn)](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
    app.update(a, [&](MailApp& m, Cx& c) { fn(m, w, c); });
  };
}

// The initializers name the fields of an aggregate, and C++ requires them in the order of
// declaration; keep that order when adding one.
gui::AnyElement icon_button(std::string id, std::string icon, std::string tooltip,
                            ui::button::ClickHandler click, gui::Window& window, Cx& cx) {
  return gui::into_any(IconButton{.on_click_handler = std::move(click),
                                  .tooltip = std::move(tooltip),
                                  .icon = std::move(icon),
                                  .id = gui::ElementId(std::move(id)),
                                  .side = 24,
                                  .icon_size = 14}
                           .render(window, cx.app));
}

// Builds one catalogue row: a tag icon in the label's colour, name and description, then the
// unread count and three actions. Editing and deleting both go through a sheet, so nothing is
// changed by the click itself.
gui::AnyElement label_row(MailApp& app, const MailLabel& label, const theme::Theme& t, gui::Window& window,
                          Cx& cx) {
  const auto weak = app.handle;
  const auto unread_it = app.data().label_unread.find(label.id);
  // A label with no entry in the unread map counts as zero, and the count text is then left out
  // instead of showing "0".
  const int64_t unread = unread_it == app.data().label_unread.end() ? 0 : unread_it->second;
  auto control = gui::div().flex_row().items_center().gap(2);
  if (unread != 0)
    control =
        std::move(control).child(gui::div()
                                     .id(gui::ElementId("label-unread-" + label.id))
                                     .text_size(13)
                                     .text_color(t.text_muted)
                                     .m_r(8)
                                     .child(trf(cx.app, "%lld non lette", {static_cast<long long>(unread)})));
  // The actions carry the label's id by value. `label` refers into the app's data, which may have
  // been reloaded by the time a button is clicked.
  control =
      std::move(control)
          .child(icon_button(
              "label-open-" + label.id, "tray", tr(cx.app, "Mostra le email"),
              with_app(weak, [id = label.id](MailApp& m, gui::Window&,
                                             Cx& c) { m.select({app::Selection::Label{id}}, c); }),
              window, cx))
          .child(icon_button("label-edit-" + label.id, "pencil", tr(cx.app, "Modifica"),
                             open_sheet_click(weak, app::Sheet{app::Sheet::Label{label.id}}), window, cx))
          .child(icon_button("label-delete-" + label.id, "trash", tr(cx.app, "Elimina"),
                             open_sheet_click(weak, app::Sheet{app::Sheet::Confirm{app::Confirmation{
                                                        app::Confirmation::DeleteLabel{label.id}}}}),
                             window, cx));
  // A colour string that hex_or cannot use falls back to the muted text colour, so the icon is
  // still drawn.
  auto leading = gui::div().size(30).flex_none().flex_row().items_center().justify_center().child(
      ui::Icon("tag", 15).with_color(theme::hex_or(label.colorHex, t.text_muted)).render());
  return gui::into_any(components::row_with_leading(gui::into_any(std::move(leading)), label.name,
                                                    row_description(label, cx.app),
                                                    gui::into_any(std::move(control)), cx));
}

}  // namespace

// Trimming serves only the emptiness test: a description of blanks shows the placeholder, while a
// real one is returned exactly as stored, outer spaces included.
std::string row_description(const MailLabel& label, const gui::App& cx) {
  return base::unicode::trim(label.description).empty() ? tr(cx, "Nessuna descrizione") : label.description;
}

// Timed access needs an end time and ends exactly on it: with `until` at 12:00 it is active at
// 11:59 and inactive at 12:00. A timed policy without `until` is inactive, and any mode other than
// these two is as well.
bool agent_access_active(const mail_core::agents::AgentAccessPolicy& policy, base::UtcInstant now) {
  using mail_core::agents::AccessMode;
  return policy.mode == AccessMode::always ||
         (policy.mode == AccessMode::timed && policy.until && *policy.until > now);
}

// Has no MailApp argument, so it takes the weak handle from the context. The empty target list
// means the new label is created without being assigned to any message.
gui::AnyElement settings_header_action(gui::Window& window, Cx& cx) {
  auto b =
      button("settings-new-label", tr(cx.app, "Nuova etichetta"), ui::button::Variant::Primary).icon("plus");
  return gui::into_any(std::move(b)
                           .on_click(with_app(cx.weak_entity(), [](MailApp& m, gui::Window& w,
                                                                   Cx& c) { open_new(m, {}, &w, c); }))
                           .render(window, cx.app));
}

// Builds the page as three groups, in display order: the catalogue, the local classifier and the
// agents. It reads the app's state and changes nothing itself; changes happen in the handlers it
// attaches, and the page shows them when it is drawn again.
std::vector<gui::AnyElement> settings(MailApp& app, gui::Window& window, Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  const auto weak = app.handle;
  const auto& labels = app.data().labels;
  // Having no labels affects more than the list: the classifier's buttons are disabled too, as
  // there is nothing to assign or take away.
  const bool none = labels.empty();
  std::vector<gui::AnyElement> groups;

  // "Le tue etichette"
  std::vector<gui::AnyElement> rows;
  // An empty catalogue gets a single explanatory row with its own create button, so the group is
  // never drawn without rows.
  if (none) {
    rows.push_back(gui::into_any(components::row(
        tr(cx.app, "Ancora nessuna etichetta"), tr(cx.app, kEmptyDescription), "tag",
        gui::into_any(
            button("labels-empty-new", tr(cx.app, "Crea la prima"), ui::button::Variant::Secondary)
                .on_click(with_app(weak, [](MailApp& m, gui::Window& w, Cx& c) { open_new(m, {}, &w, c); }))
                .render(window, cx.app)),
        cx)));
  } else {
    for (const auto& label : labels)
      rows.push_back(label_row(app, label, t, window, cx));
  }
  groups.push_back(
      gui::into_any(components::group(tr(cx.app, "Le tue etichette"), std::nullopt, std::move(rows), cx)));

  // "AI locale"
  const bool cataloguing = app.labels_view.cataloguing;
  // While a run is in progress the caption changes and the button is disabled, which keeps a
  // second run from being started here.
  auto catalogue = button("labels-catalogue", cataloguing ? tr(cx.app, "In corso…") : tr(cx.app, "Cataloga"),
                          ui::button::Variant::Secondary)
                       .icon("sparkle");
  // `disabled` is a plain field, so it has to be set before the button is moved into its row
  // below.
  catalogue.disabled = none || cataloguing;
  auto clear = button("labels-clear-local", tr(cx.app, "Togli"), ui::button::Variant::Secondary);
  clear.disabled = none;
  std::vector<gui::AnyElement> local;
  // The number of days in the text comes from kCatalogueDays, so the wording follows when that
  // constant changes.
  local.push_back(gui::into_any(components::row(
      tr(cx.app, "Cataloga adesso"),
      trf(cx.app, "Etichetta le email degli ultimi %lld giorni che non ne hanno ancora.", {kCatalogueDays}),
      "sparkle",
      gui::into_any(std::move(catalogue)
                        .on_click(with_app(
                            weak, [](MailApp& m, gui::Window&, Cx& c) { m.catalogue_locally(false, c); }))
                        .render(window, cx.app)),
      cx)));
  local.push_back(gui::into_any(
      components::toggle_row(components::toggles::kLabelsAuto,
                             i18n::source("Dopo ogni sincronizzazione etichetta le email appena arrivate."),
                             "arrow.triangle.2.circlepath", app.prefs.labelsAutoCatalogue, none, cx)));
  // This button is disabled only when the catalogue is empty. It does not check whether the local
  // classifier has assigned anything, nor whether a run is in progress.
  local.push_back(gui::into_any(components::row(
      tr(cx.app, "Etichette messe dall'AI locale"),
      tr(cx.app, "Toglile tutte se non ti convincono. Quelle che hai confermato restano."),
      "arrow.uturn.backward",
      gui::into_any(
          std::move(clear)
              .on_click(with_app(weak, [](MailApp& m, gui::Window&, Cx& c) { m.clear_local_labels(c); }))
              .render(window, cx.app)),
      cx)));
  groups.push_back(gui::into_any(
      components::group(tr(cx.app, "AI locale"), tr(cx.app, kLocalDescription), std::move(local), cx)));

  // "Claude e ChatGPT"
  const bool active = agent_access_active(app.data().agent_policy, app.now());
  // The state is worked out against app.now() at drawing time. Timed access that runs out while
  // the page is open therefore keeps its old badge until the next draw.
  auto badge =
      active ? ui::chips::badge(tr(cx.app, "Attivo"), ui::chips::BadgeTone::Success, "circle.fill", cx.app)
             : ui::chips::badge(tr(cx.app, "Spento"), ui::chips::BadgeTone::Neutral, std::nullopt, cx.app);
  auto access =
      gui::div()
          .flex_row()
          .items_center()
          .gap(8)
          .child(std::move(badge))
          .child(button("labels-agent-configure", tr(cx.app, "Configura"), ui::button::Variant::Secondary)
                     .on_click(
                         with_app(weak,
                                  [](MailApp& m, gui::Window&, Cx& c) {
                                    // Leads to the assistants section, where the access mode is
                                    // set; this page only reports it.
                                    m.select({app::Selection::Settings{app::SettingsSection::Assistants}}, c);
                                  }))
                     .render(window, cx.app));
  std::vector<gui::AnyElement> agents;
  agents.push_back(gui::into_any(
      components::row(tr(cx.app, "Accesso degli agenti"),
                      tr(cx.app, "Collega Claude o ChatGPT e scegli fino a quando possono accedere."),
                      "point.3.connected.trianglepath.dotted", gui::into_any(std::move(access)), cx)));
  // The switch shows allowLabels alone, while the badge above depends on the access mode and end
  // time alone. The two are independent: the switch can be on while the badge reads "Spento".
  agents.push_back(gui::into_any(components::row(
      tr(cx.app, "Gestire le etichette"), tr(cx.app, "Creare etichette e assegnarle alle email."), "tag",
      gui::into_any(components::switch_(kAllowLabels, app.data().agent_policy.allowLabels, false, cx)), cx)));
  agents.push_back(gui::into_any(
      gui::div()
          .flex_col()
          .p(16)
          .gap(6)
          .child(gui::div().text_size(13).text_color(t.text_secondary).child(tr(cx.app, "Prova a chiedere:")))
          .child(ui::field::code_block("labels-prompt-copy", tr(cx.app, kPrompt), window, cx.app))));
  groups.push_back(gui::into_any(components::group(tr(cx.app, "Claude e ChatGPT"),
                                                   tr(cx.app, kAgentsDescription), std::move(agents), cx)));
  return groups;
}

}  // namespace corvenzo::views::labels
