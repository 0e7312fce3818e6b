/*
 * Rebuilds the application's key bindings and its menu bar in one pass. install first empties the
 * binding table, then adds the text input keys, the copy and select-all keys for selectable text,
 * and the application's own table through bind, and finally sets the menus. Labels are translated
 * while menu_bar runs, so a change of language reaches the menus only when they are built again.
 */
#include <memory>

#include "corvenzo/actions/actions.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/input/actions.hpp"
#include "corvenzo/menus/menus.hpp"
#include "gui/menus.hpp"

namespace corvenzo::menus {

namespace {

using gui::EditRole;
using gui::MenuItem;
namespace a = corvenzo::app;
namespace ti = corvenzo::input::text_input;

std::vector<gui::Menu> menu_bar(gui::App& cx) {
  // The label is the Italian source text that i18n::tr looks up, so editing it here also changes
  // the lookup key. The role stays empty except for the editing commands.
  auto item = [&](std::string_view label, auto action, std::optional<EditRole> role = std::nullopt) {
    return MenuItem::of(i18n::tr(cx, label), action, role);
  };
  const MenuItem sep = MenuItem::separator();
  std::vector<MenuItem> application = {item("Informazioni su Corvenzo", a::ShowSupport{}),
                                       item("Controlla aggiornamenti…", a::CheckForUpdates{}),
                                       sep,
                                       item("Impostazioni…", a::OpenSettings{}),
                                       sep,
                                       item("Nascondi Corvenzo", a::HideApp{})};
  // Hiding and showing other applications exists only on macOS.
  if (gui::current_platform() == gui::TargetPlatform::MacOS) {
    application.push_back(item("Nascondi altre", a::HideOthers{}));
    application.push_back(item("Mostra tutte", a::ShowAll{}));
  }
  // The separator and Quit are added after the platform check so that they stay last: the menu has
  // ten entries on macOS and eight elsewhere, separators included.
  application.push_back(sep);
  application.push_back(item("Esci da Corvenzo", a::Quit{}));
  // The first title is the product name and is not translated. "Annulla" is looked up with tr_in
  // under "Modifica", because the Italian word can mean both undo and cancel.
  return {
      {"Corvenzo", std::move(application)},
      {i18n::tr(cx, "File"),
       {item("Nuovo messaggio", a::ComposeMail{}), item("Salva bozza", a::SaveDraft{}), sep,
        item("Chiudi finestra", a::CloseWindow{})}},
      {i18n::tr(cx, "Modifica"),
       {MenuItem::of(i18n::tr_in(cx, "Modifica", "Annulla"), ti::Undo{}, EditRole::Undo),
        item("Ripeti", ti::Redo{}, EditRole::Redo), sep, item("Taglia", ti::Cut{}, EditRole::Cut),
        item("Copia", ti::Copy{}, EditRole::Copy), item("Incolla", ti::Paste{}, EditRole::Paste),
        item("Seleziona tutto", ti::SelectAll{}, EditRole::SelectAll), sep,
        item("Cerca nella posta", a::SearchMail{})}},
      {i18n::tr(cx, "Posta"),
       {item("Sincronizza ora", a::SyncNow{}), sep, item("Home", a::ShowHome{}),
        item("In arrivo (tutti gli account)", a::ShowInbox{}), item("Da rispondere", a::ShowAwaiting{}),
        item("Inviata", a::ShowSent{}), item("To-do", a::ShowTasks{}), sep,
        item("Rispondi", a::ReplyMessage{}), item("Rispondi a tutti", a::ReplyAllMessage{}),
        item("Inoltra", a::ForwardMessage{}), sep, item("Archivia", a::ArchiveSelection{}),
        item("Sposta nel Cestino", a::DeleteSelection{}), item("Contrassegna", a::ToggleFlagSelection{}),
        item("Segna come letto/non letto", a::ToggleReadSelection{})}},
      {i18n::tr(cx, "Finestra"), {item("Riduci", a::Minimize{}), item("Ridimensiona", a::Zoom{})}},
      {i18n::tr(cx, "Aiuto"), {item("Supporto Corvenzo", a::ShowSupport{})}},
  };
}

}  // namespace

void install(gui::App& cx) {
  // Clearing has to come first: any later and it would remove the bindings added below.
  cx.clear_key_bindings();
  input::bind_keys(cx);
  std::vector<gui::KeyBinding> selectable;
  // These keys are written with "cmd" directly because they do not pass through command_keys. A
  // binding that cannot be created is left out and the other is still added.
  if (auto copy = gui::KeyBinding::create("cmd-c", ti::Copy{}, "SelectableText")) selectable.push_back(*copy);
  if (auto all = gui::KeyBinding::create("cmd-a", ti::SelectAll{}, "SelectableText"))
    selectable.push_back(*all);
  cx.bind_keys(std::move(selectable));
  bind(cx);
  gui::set_menus(cx, menu_bar(cx));
}

}  // namespace corvenzo::menus
