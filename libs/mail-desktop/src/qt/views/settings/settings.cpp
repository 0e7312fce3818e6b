// The settings page's frame, its state's creation, the direct preferences save, the language hook and the
// agent activity cache.
#include "corvenzo/views/settings/settings.hpp"

#include "corvenzo/app/render.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/views/accounts/accounts.hpp"
#include "corvenzo/views/labels/labels.hpp"
#include "corvenzo/views/settings/ai.hpp"
#include "corvenzo/views/settings/ai_page.hpp"
#include "corvenzo/views/settings/general.hpp"
#include "corvenzo/views/settings/mail.hpp"
#include "corvenzo/views/settings/product.hpp"

namespace corvenzo::views::settings {

using app::MailApp;
using app::SettingsSection;
using i18n::tr;
using input::InputEvent;
using input::TextInput;

namespace {

// The instructions field changed: a text other than the stored one is stored and written at once.
void on_instructions_event(MailApp& app, const gui::WeakEntity<TextInput>& input, Cx& cx) {
  // The event is handled in a later task, by which time the field may be gone; then there is
  // nothing left to read or save.
  auto field = input.upgrade();
  if (!field) return;
  // Copying the shared pointer keeps this text alive while app is changed and saved below.
  const std::shared_ptr<const std::string> text = field->read(cx.app).text;
  // The first render fills the field with the stored text, which also counts as a change. This
  // comparison stops that event from writing the preferences file again with the same content.
  if (*text == app.prefs.aiCustomInstructions) return;
  app.prefs.aiCustomInstructions = *text;
  save_prefs(app, cx);
}

// The button at the right of the header: the Accounts and Labels sections have one, which opens a sheet.
std::optional<gui::AnyElement> header_action(SettingsSection section, gui::Window& window, Cx& cx) {
  switch (section) {
    case SettingsSection::Accounts:
      return accounts::accounts_header_action(window, cx);
    case SettingsSection::Labels:
      return labels::settings_header_action(window, cx);
    default:
      return std::nullopt;
  }
}

}  // namespace

// Creates the instructions field and wires its changes to MailApp. The state ends up inside
// MailApp as settings_view, so the callbacks hold weak handles: a strong one to the app would
// close an ownership cycle through the stored subscription. The field starts without text; render
// fills it.
SettingsState SettingsState::create(gui::App& cx, gui::WeakEntity<MailApp> app) {
  SettingsState state;
  TextInput field(tr(cx, kInstructionsPlaceholder), /*multiline=*/true);
  field.rows = 3;
  state.instructions_input = cx.new_entity<TextInput>(std::move(field));
  const gui::WeakEntity<TextInput> input = state.instructions_input.downgrade();
  // The field also changes inside MailApp's own updates (the first render fills it), so its events reach
  // MailApp as a later main-thread task.
  state.subscriptions.push_back(
      cx.subscribe<InputEvent>(state.instructions_input, [app, input](gui::App& a, const InputEvent& event) {
        // Events other than Changed carry no new text to store.
        if (event != InputEvent::Changed) return;
        // The task runs after this callback has returned, so it takes its own copies of both
        // handles. The inner lambda can capture by reference because it is used while the task's
        // body is running.
        a.spawn([app, input](gui::App& b) {
           app.update(b, [&](MailApp& m, Cx& c) { on_instructions_event(m, input, c); });
         }).detach();
      }));
  return state;
}

// Draws the page for one section: the column gets its header first and the blocks from
// section_body after it. The first call also loads the stored instructions into the field.
gui::AnyElement render(MailApp& app, SettingsSection section, gui::Window& window, Cx& cx) {
  SettingsState& state = app.settings_view;
  // Loading happens once. Without the flag each render would set the field back to the stored text
  // and could overwrite typing whose change event has not been handled yet. The flag is raised
  // before the update, and nothing here lowers it again.
  if (!state.inputs_loaded) {
    state.inputs_loaded = true;
    const std::string stored = app.prefs.aiCustomInstructions;
    state.instructions_input.update(cx.app,
                                    [&](TextInput& field, input::Cx& fc) { field.set_value(fc, stored); });
  }
  std::vector<gui::AnyElement> body = section_body(app, section, window, cx);

  ui::surfaces::Page page = ui::surfaces::page(app::section_page_id(section), cx.app, kPageWidth);
  page.column = std::move(page.column).gap(kPageGap);
  page.column = std::move(page.column)
                    .child(ui::surfaces::page_header(tr(cx.app, app::section_title(section)),
                                                     tr(cx.app, app::section_description(section)),
                                                     header_action(section, window, cx), cx.app))
                    .children(std::move(body));
  return gui::into_any(ui::surfaces::page_finish(std::move(page)));
}

// Picks the builder for the section. The switch has no default, so a compiler with switch warnings
// can point out a new section that lacks a case; a value outside the enumerators gives an empty
// body.
std::vector<gui::AnyElement> section_body(MailApp& app, SettingsSection section, gui::Window& window,
                                          Cx& cx) {
  switch (section) {
    case SettingsSection::Labels:
      return labels::settings(app, window, cx);
    case SettingsSection::Updates:
      return product::updates(app, window, cx);
    case SettingsSection::Support:
      return product::support(app, window, cx);
    case SettingsSection::Ai:
      return ai::ai(app, window, cx);
    case SettingsSection::Assistants:
      return ai::assistants(app, window, cx);
    case SettingsSection::General:
      return general::general(app, window, cx);
    case SettingsSection::Appearance:
      return general::appearance(app, window, cx);
    case SettingsSection::Notifications:
      return general::notifications(app, window, cx);
    case SettingsSection::Reading:
      return mail::reading(app, window, cx);
    case SettingsSection::Composing:
      return mail::composing(app, window, cx);
    // The account builders return one element instead of a list, so it is wrapped to match the
    // other sections.
    case SettingsSection::Accounts: {
      std::vector<gui::AnyElement> body;
      body.push_back(accounts::accounts_settings(app, window, cx));
      return body;
    }
    case SettingsSection::Signatures: {
      std::vector<gui::AnyElement> body;
      body.push_back(accounts::signatures_settings(app, window, cx));
      return body;
    }
  }
  return {};
}

// Writes the preferences as they now stand in app.prefs, so callers change them first. A failed
// write shows a toast but does not roll the change back: it stays in effect in memory. The view is
// notified in both cases.
void save_prefs(MailApp& app, Cx& cx) {
  if (auto saved = app.prefs.save(app.paths.preferences_path); !saved)
    app.push_toast(
        tr(cx.app, "Impossibile salvare le preferenze") + ": " + app::full_error_text(saved.error()), true,
        cx);
  cx.notify();
}

// The placeholder was translated when the field was created and is kept as a finished string,
// unlike the page's titles, which go through tr on each render. It therefore has to be replaced
// here, and the field notified so that it redraws.
void on_language_changed(MailApp& app, Cx& cx) {
  auto placeholder = std::make_shared<const std::string>(tr(cx.app, kInstructionsPlaceholder));
  app.settings_view.instructions_input.update(cx.app, [&](TextInput& field, input::Cx& fc) {
    field.placeholder = placeholder;
    fc.notify();
  });
}

// Passes the app's revision along with the cache kept in settings_view, so the cached entries can
// be matched against the current data. The store is dereferenced, so it must be set before this is
// called.
std::vector<mail_core::models::AgentAuditEntry> audit_log(MailApp& app) {
  return cached_audit_log(app.settings_view.audit_cache, app.revision, *app.store);
}

}  // namespace corvenzo::views::settings
