// The Reading and Composing pages.
#include "corvenzo/views/settings/mail.hpp"

#include "corvenzo/app/update_prefs.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/views/settings/components.hpp"
#include "corvenzo/views/settings/menu.hpp"
#include "corvenzo/views/settings/rules.hpp"

namespace corvenzo::views::settings::mail {

using app::MailApp;
using i18n::source;
using i18n::tr;
using namespace components;
namespace mp = mail_platform;

namespace {

// One literal per text, as the catalogue keys it.
// clang-format off
constexpr std::string_view kMarkReadHint = source("Quando un messaggio aperto smette di contare tra le non lette.");
constexpr std::string_view kRemoteImagesHint = source("Bloccarle evita i pixel che avvisano il mittente quando apri la mail.");
constexpr std::string_view kZoomHint = source("Ingrandisce il corpo dei messaggi, non il resto dell'app.");
constexpr std::string_view kPreviewLinesHint = source("Quanto testo del messaggio mostrare sotto l'oggetto.");
constexpr std::string_view kSenderIconsHint = source("Il logo del sito accanto al nome. Si scarica solo dai siti a cui hai già scritto, o da tutti se mostri sempre le immagini da internet.");
constexpr std::string_view kAwaitingHint = source("Le email ricevute a cui non hai ancora risposto, escluse newsletter e notifiche automatiche.");
constexpr std::string_view kSendFromHint = source("La casella proposta quando scrivi un messaggio nuovo. Nelle risposte si usa sempre la casella che ha ricevuto la mail.");
constexpr std::string_view kQuoteHint = source("Aggiunge in fondo il testo a cui stai rispondendo.");
constexpr std::string_view kAttachmentsHint = source("Quando nel testo parli di un allegato ma non hai aggiunto nessun file.");
constexpr std::string_view kUndoSendHint = source("Dopo «Invia» il messaggio aspetta qualche secondo: in basso compare «Annulla» per riprenderlo.");
// clang-format on

template <class T>
MenuOptions<T> translated(std::initializer_list<std::pair<T, std::string_view>> choices, const gui::App& cx) {
  // Keeps the order of the choices, which is the order of the menu. Callers must name T, because
  // it cannot be deduced from nested braces.
  MenuOptions<T> out;
  for (const auto& [value, label] : choices)
    out.emplace_back(value, tr(cx, label));
  return out;
}

}  // namespace

// The preference stores a zoom factor, but the menu works with positions in kZoomSizes. The match
// is left to nearest_step rather than to an equality test, which would be fragile with floats and
// would fail for a stored factor that is not in the table.
size_t zoom_index(float factor) {
  std::vector<float> factors;
  // The factors keep the order of kZoomSizes, so the index found here also fits zoom_options and
  // app::change::message_zoom.
  for (const auto& step : app::kZoomSizes)
    factors.push_back(step.factor);
  return nearest_step(factor, factors);
}

// The values are delays in seconds. 0 marks the message as soon as it opens and -1 leaves marking
// to the user, which is why the type is signed.
MenuOptions<int32_t> mark_read_options(const gui::App& cx) {
  return translated<int32_t>({{0, source("Appena lo apro")},
                              {3, source("Dopo 3 secondi")},
                              {10, source("Dopo 10 secondi")},
                              {-1, source("Mai, lo segno io")}},
                             cx);
}

// The enum values are stored as they are, so reordering the entries changes only the menu.
MenuOptions<mp::RemoteImages> remote_image_options(const gui::App& cx) {
  return translated<mp::RemoteImages>({{mp::RemoteImages::ask, source("Bloccale, le mostro io")},
                                       {mp::RemoteImages::always, source("Mostrale sempre")}},
                                      cx);
}

// Each value is a position in kZoomSizes, not a factor, and must stay in step with zoom_index.
// Reordering that table moves both together.
MenuOptions<size_t> zoom_options(const gui::App& cx) {
  MenuOptions<size_t> zooms;
  for (size_t i = 0; i < app::kZoomSizes.size(); ++i)
    zooms.emplace_back(i, tr(cx, app::kZoomSizes[i].label));
  return zooms;
}

// The value is the number of lines itself, and 0 hides the preview.
MenuOptions<uint8_t> preview_line_options(const gui::App& cx) {
  return translated<uint8_t>(
      {{0, source("Nessuna")}, {1, source("1 riga")}, {2, source("2 righe")}, {3, source("3 righe")}}, cx);
}

// The values are days. There is no entry for switching this off: the shortest span is 3 days.
MenuOptions<uint32_t> awaiting_day_options(const gui::App& cx) {
  return translated<uint32_t>({{3, source("3 giorni")},
                               {7, source("7 giorni")},
                               {14, source("14 giorni")},
                               {30, source("30 giorni")}},
                              cx);
}

// The values are seconds to wait before sending. 0 means no wait, and so no chance to undo.
MenuOptions<uint32_t> undo_send_options(const gui::App& cx) {
  return translated<uint32_t>({{0, source("Disattivato")},
                               {5, source("5 secondi")},
                               {10, source("10 secondi")},
                               {20, source("20 secondi")},
                               {30, source("30 secondi")}},
                              cx);
}

// The first entry carries the same empty id that composing falls back to when no default account
// is saved, so it matches that state. The others store the account id and show the display name
// untranslated; two accounts give three entries.
MenuOptions<std::string> send_from_options(const std::vector<mail_core::models::Account>& accounts,
                                           const gui::App& cx) {
  MenuOptions<std::string> from{{std::string(), tr(cx, "La prima casella")}};
  for (const auto& account : accounts)
    from.emplace_back(account.id, account.displayName);
  return from;
}

// Builds three groups: messages, message list and mails awaiting a reply. Each menu row pairs the
// current value with its option list and a setter, and all three must use the same value type.
std::vector<gui::AnyElement> reading(MailApp& app, gui::Window& window, Cx& cx) {
  // A copy taken once, so every row shows the same state of the preferences.
  const mp::Preferences prefs = app.prefs;
  std::vector<gui::AnyElement> blocks;

  std::vector<gui::AnyElement> messages;
  messages.push_back(gui::into_any(
      menu_row<int32_t>("pref-mark-read", source("Segna come letto"), kMarkReadHint, prefs.markReadDelay,
                        mark_read_options(cx.app), false, window, cx,
                        [](mp::Preferences& p, int32_t v) { app::change::mark_read_delay(v)(p); })));
  messages.push_back(gui::into_any(menu_row<mp::RemoteImages>(
      "pref-remote-images", source("Immagini da internet"), kRemoteImagesHint, prefs.remoteImages,
      remote_image_options(cx.app), false, window, cx,
      [](mp::Preferences& p, mp::RemoteImages v) { app::change::remote_images(v)(p); })));
  // The one row here whose stored value differs from its menu value: zoom_index turns the factor
  // into a position for display, and message_zoom(i) takes the chosen position back.
  messages.push_back(
      gui::into_any(menu_row<size_t>("pref-zoom", source("Dimensione del testo"), kZoomHint,
                                     zoom_index(prefs.messageZoom), zoom_options(cx.app), false, window, cx,
                                     [](mp::Preferences& p, size_t i) { app::change::message_zoom(i)(p); })));
  blocks.push_back(gui::into_any(group(tr(cx.app, "Messaggi"), std::nullopt, std::move(messages), cx)));

  std::vector<gui::AnyElement> list;
  list.push_back(gui::into_any(
      menu_row<uint8_t>("pref-preview-lines", source("Righe di anteprima"), kPreviewLinesHint,
                        prefs.previewLines, preview_line_options(cx.app), false, window, cx,
                        [](mp::Preferences& p, uint8_t v) { app::change::preview_lines(v)(p); })));
  // The hint is passed as a catalogue key, since toggle_row translates it.
  list.push_back(gui::into_any(
      toggle_row(toggles::kSenderIcons, kSenderIconsHint, std::nullopt, prefs.showSenderIcons, false, cx)));
  blocks.push_back(gui::into_any(group(tr(cx.app, "Elenco messaggi"), std::nullopt, std::move(list), cx)));

  std::vector<gui::AnyElement> awaiting;
  awaiting.push_back(gui::into_any(
      menu_row<uint32_t>("pref-awaiting-days", source("Considera le email degli ultimi"), std::nullopt,
                         prefs.awaitingReplyDays, awaiting_day_options(cx.app), false, window, cx,
                         [](mp::Preferences& p, uint32_t v) { app::change::awaiting_reply_days(v)(p); })));
  // Here the hint is the note below the card and not a row description. group shows its texts as
  // given, so it is translated at this point.
  blocks.push_back(
      gui::into_any(group(tr(cx.app, "Da rispondere"), tr(cx.app, kAwaitingHint), std::move(awaiting), cx)));
  return blocks;
}

// Builds the groups for new messages, for the checks before sending and for links to related
// pages. The first of them changes with the number of accounts.
std::vector<gui::AnyElement> composing(MailApp& app, gui::Window& window, Cx& cx) {
  const mp::Preferences prefs = app.prefs;
  // A reference, unlike prefs: the list is read only while the page is built, and no handler
  // captures it.
  const auto& accounts = app.data().accounts;
  std::vector<gui::AnyElement> blocks;

  std::vector<gui::AnyElement> fresh;
  // With no account or just one there is no sender to choose, so the row is left out; a saved
  // default account stays untouched. The quote switch then becomes the first row, and card draws
  // no divider above it.
  if (accounts.size() >= 2)
    fresh.push_back(gui::into_any(menu_row<std::string>(
        "pref-default-account", source("Invia da"), kSendFromHint,
        prefs.defaultAccount.value_or(std::string()), send_from_options(accounts, cx.app), false, window, cx,
        [](mp::Preferences& p, std::string id) { app::change::default_account(std::move(id))(p); })));
  fresh.push_back(gui::into_any(
      toggle_row(toggles::kQuoteOriginal, kQuoteHint, std::nullopt, prefs.quoteOriginal, false, cx)));
  blocks.push_back(gui::into_any(group(tr(cx.app, "Nuovi messaggi"), std::nullopt, std::move(fresh), cx)));

  std::vector<gui::AnyElement> checks;
  checks.push_back(gui::into_any(toggle_row(toggles::kCheckAttachments, kAttachmentsHint, std::nullopt,
                                            prefs.checkAttachments, false, cx)));
  // With no hint the row takes the lower kRowHeight and the smaller padding.
  checks.push_back(gui::into_any(
      toggle_row(toggles::kCheckSubject, std::nullopt, std::nullopt, prefs.checkSubject, false, cx)));
  // The wait itself does not happen here: the row only stores the number of seconds.
  checks.push_back(gui::into_any(
      menu_row<uint32_t>("pref-undo-send", source("Annulla invio"), kUndoSendHint, prefs.undoSendSeconds,
                         undo_send_options(cx.app), false, window, cx,
                         [](mp::Preferences& p, uint32_t v) { app::change::undo_send_seconds(v)(p); })));
  blocks.push_back(gui::into_any(group(tr(cx.app, "Prima dell'invio"), std::nullopt, std::move(checks), cx)));

  // These rows change no preference. A click selects another page through the destination of the
  // link, and the text below each title is a catalogue key that link_row translates.
  std::vector<gui::AnyElement> linked;
  linked.push_back(gui::into_any(link_row(links::kLinkSignatures, source("La firma di ogni casella"), cx)));
  linked.push_back(
      gui::into_any(link_row(links::kLinkStyle, source("Come l'AI imita il tuo modo di scrivere"), cx)));
  blocks.push_back(gui::into_any(group(tr(cx.app, "Collegati"), std::nullopt, std::move(linked), cx)));
  return blocks;
}

}  // namespace corvenzo::views::settings::mail
