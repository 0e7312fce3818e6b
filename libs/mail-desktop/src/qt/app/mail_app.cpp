// MailApp's creation, navigation, settings sections, toasts and the data snapshot's reload.
#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/access/access.hpp"
#include "corvenzo/outbox/app.hpp"
#include "corvenzo/views/mailbox/filters.hpp"

#include "corvenzo/theme/theme.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "corvenzo/app/fold.hpp"
#include "corvenzo/favicon/favicon.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/services/check_for_updates.hpp"
#include "corvenzo/services/language.hpp"
#include "corvenzo/services/notifications.hpp"
#include "corvenzo/transport/demo_transport.hpp"
#include "corvenzo/transport/native_transport.hpp"
#include "corvenzo/updater/install.hpp"
#include "corvenzo/views/home/dates.hpp"
#include "corvenzo/views/palette/palette.hpp"
#include "corvenzo/views/settings/connector.hpp"
#include "corvenzo/views/style/page.hpp"

namespace corvenzo::app {

namespace models = mail_core::models;
using base::Result;
using i18n::tr;
using input::InputEvent;
using input::TextInput;

// Builds the MailApp entity, then moves it between screens, shows its toasts and keeps its data
// snapshot current. create puts the clock, transport, language, inputs, view states and store in
// place before the updater, the outbox and the first read use them. From then on reload reads an
// AppData from the shared store on a background task, and apply_reload swaps it in and passes
// parts of it to the favicon cache, the outbox and the dock badge. Callbacks hold a weak handle or
// a toast id, so a late one cannot act on the wrong state. The settings accessors read one static
// table indexed by SettingsSection.
std::string full_error_text(const base::Error& error) {
  return error.to_string();
}

// ---- Enumerations
// ------------------------------------------------------------------------------------------

namespace {
std::string_view role_name(FolderRole role) {
  return base::codec::enum_text(role);
}

// One table, read by the page header, the sidebar and the palette's section search alike.
struct SectionText {
  // Used untranslated in section_page_id and Selection::text, so renaming one changes the page id
  // as well as the printed selection.
  std::string_view name;
  std::string_view title;
  std::string_view description;
  // Extra search words beside title and description; matches translates them before comparing, so
  // they are written in the same source language as the titles.
  std::vector<std::string_view> keywords;
  std::string_view icon;
  SettingsGroup group;
};

// Built on the first call and kept for the life of the program, so the references and views handed
// out stay valid. Rows must stand in the order of SettingsSection's numeric values, because
// section() uses the value as the index: a row inserted in the wrong place gives later sections
// their neighbour's texts.
const std::vector<SectionText>& sections() {
  static const std::vector<SectionText> table{
      {"General",
       "Generale",
       "Avvio, sincronizzazione e scorciatoie da tastiera.",
       {"avvio", "login", "sincronizza", "minuti", "scorciatoie", "tastiera", "schermata iniziale", "lingua",
        "barra dei menu"},
       "gearshape",
       SettingsGroup::App},
      {"Appearance",
       "Aspetto",
       "Tema chiaro o scuro e colore principale dell'app.",
       {"tema", "scuro", "chiaro", "colore", "accento", "dark"},
       "paintpalette",
       SettingsGroup::App},
      {"Notifications",
       "Notifiche",
       "Quando e come avvisarti dell'arrivo di nuova posta.",
       {"avvisi", "suono", "dock", "badge", "non lette", "codice", "otp", "magic link"},
       "bell",
       SettingsGroup::App},
      {"Accounts",
       "Caselle",
       "Le caselle collegate. Le password restano nel Portachiavi di macOS.",
       {"account", "email", "password", "aruba", "gmail", "hostinger", "pec", "imap"},
       "tray.2",
       SettingsGroup::Mail},
      {"Signatures",
       "Firme",
       "La firma di ogni casella, con l'anteprima di come la vedono i destinatari.",
       {"firma", "html", "logo"},
       "signature",
       SettingsGroup::Mail},
      {"Reading",
       "Lettura",
       "Come si aprono i messaggi e cosa mostra l'elenco.",
       {"immagini", "letto", "zoom", "anteprima", "elenco", "icone", "da rispondere"},
       "envelope.open",
       SettingsGroup::Mail},
      {"Composing",
       "Scrittura",
       "Casella predefinita, citazioni e controlli prima dell'invio.",
       {"invio", "allegato", "oggetto", "citazione", "risposta", "stile"},
       "square.and.pencil",
       SettingsGroup::Mail},
      {"Labels",
       "Etichette",
       "Dividi la posta per argomento. L'AI locale o Claude e ChatGPT possono catalogarla per te.",
       {"etichetta", "categoria", "cataloga", "classifica", "tag", "mcp", "ai locale"},
       "tag",
       SettingsGroup::Mail},
      {"Ai",
       "AI sul Mac",
       "Riassunti, bozze e to-do con l'AI locale. I testi non lasciano il computer.",
       {"apple intelligence", "riassunto", "bozza", "to-do", "stile", "lingua", "istruzioni", "creatività"},
       "sparkle",
       SettingsGroup::Ai},
      {"Assistants",
       "Claude e ChatGPT",
       "Usa la tua posta da Claude o ChatGPT. Le email non partono mai senza di te.",
       {"mcp", "claude", "chatgpt", "agenti", "server", "codex", "registro"},
       "point.3.connected.trianglepath.dotted",
       SettingsGroup::Ai},
      {"Updates",
       "Aggiornamenti",
       "Versione installata e nuove versioni di Corvenzo.",
       {"versione", "beta", "scarica"},
       "arrow.down.circle",
       SettingsGroup::Product},
      {"Support",
       "Supporto",
       "Assistenza Corvenzo e informazioni per la diagnosi.",
       {"aiuto", "assistenza", "contatti", "diagnosi", "archivio", "cache"},
       "questionmark.bubble",
       SettingsGroup::Product},
  };
  return table;
}
const SectionText& section(SettingsSection s) {
  // at() checks the index, so a section added to the enumeration without a row throws
  // std::out_of_range instead of reading past the table.
  return sections().at(static_cast<size_t>(s));
}
}  // namespace

std::string_view section_name(SettingsSection s) {
  return section(s).name;
}
std::string_view section_title(SettingsSection s) {
  return section(s).title;
}
std::string_view section_description(SettingsSection s) {
  return section(s).description;
}
const std::vector<std::string_view>& section_keywords(SettingsSection s) {
  return section(s).keywords;
}
std::string_view section_icon(SettingsSection s) {
  return section(s).icon;
}
SettingsGroup section_group(SettingsSection s) {
  return section(s).group;
}
std::string_view group_heading(SettingsGroup group) {
  switch (group) {
    case SettingsGroup::App:
      return i18n::source("App");
    case SettingsGroup::Mail:
      return i18n::source("Posta");
    case SettingsGroup::Ai:
      return i18n::source("Intelligenza artificiale");
    case SettingsGroup::Product:
      // The product's name stays the same in every language, so it is not marked with
      // i18n::source; group_heading_translated must agree with this case.
      return "Corvenzo";
  }
  // Reached just by a value outside the four groups. Without a default case, the compiler can warn
  // when a new group has no heading.
  return "";
}
bool group_heading_translated(SettingsGroup group) {
  return group != SettingsGroup::Product;
}
std::string section_page_id(SettingsSection s) {
  // Built from the untranslated name, so the id does not change with the language: General gives
  // "settings-General".
  return "settings-" + std::string(section(s).name);
}

// The query and the translated texts both pass through fold, so they are compared in the same
// form. The whole query must occur inside a single text: with the Italian texts, "sincron" finds
// General through its description, while "tema colore" misses Appearance although both words are
// among its keywords.
bool matches(SettingsSection s, std::string_view text, const gui::App& cx) {
  const std::string query = fold(base::unicode::trim(text));
  // A query of nothing but blanks is trimmed to empty too, and an empty query keeps the full list
  // of sections.
  if (query.empty()) return true;
  const auto hit = [&](std::string_view source) {
    return fold(tr(cx, source)).find(query) != std::string::npos;
  };
  const SectionText& t = section(s);
  if (hit(t.title) || hit(t.description)) return true;
  return std::any_of(t.keywords.begin(), t.keywords.end(), hit);
}

// A unified view takes its role's numeric value, and the two other views take 7 and 8. The numbers
// stay distinct as long as role values stay below 7; a role with the value 7 would share its
// number with AwaitingReply.
uint8_t MailboxView::number() const {
  if (const auto* u = std::get_if<Unified>(&value)) return static_cast<uint8_t>(u->role);
  return std::holds_alternative<AwaitingReply>(value) ? 7 : 8;
}

std::string MailboxView::text() const {
  if (const auto* u = std::get_if<Unified>(&value)) return "Unified(" + std::string(role_name(u->role)) + ")";
  return std::holds_alternative<AwaitingReply>(value) ? "AwaitingReply" : "Flagged";
}

std::string Selection::text() const {
  // Indexed by tag(), so the order must follow the alternatives of Selection's variant.
  static constexpr std::string_view names[] = {"Home",  "Tasks", "Mailbox", "Account", "Folder",  "Filter",
                                               "Label", "Style", "Agents",  "Outbox",  "Settings"};
  std::string out(names[tag()]);
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Mailbox>) {
          // The view's own text is nested, which gives forms such as "Mailbox(AwaitingReply)".
          out += "(" + v.view.text() + ")";
        } else if constexpr (std::is_same_v<V, Settings>) {
          out += "(" + std::string(section_name(v.section)) + ")";
        } else if constexpr (requires { v.id; }) {
          // Taken by whichever remaining alternatives have an id member, so a new one with an id
          // is printed without a change here; those without, such as Home, stay a bare name.
          out += "(" + v.id + ")";
        }
      },
      value);
  return out;
}

// ---- Creation
// ----------------------------------------------------------------------------------------------

void install_globals(gui::App& cx, const mail_platform::Preferences& prefs, bool system_dark) {
  // system_dark counts only when the preference follows the system; an explicit light or dark
  // choice ignores it.
  const bool dark = prefs.appearance == mail_platform::Appearance::system
                        ? system_dark
                        : prefs.appearance == mail_platform::Appearance::dark;
  const auto accent = static_cast<uint8_t>(prefs.accent);
  // The theme is replaced only if none is set yet or its darkness or accent differs, so calling
  // this again after an unrelated preference change leaves it alone. The catalogue below has no
  // such check and is installed on each call.
  if (const auto* theme = cx.try_global<theme::Theme>();
      !theme || theme->dark != dark || theme->accent_index != accent)
    cx.set_global(theme::Theme::create(dark, accent));
  i18n::install_catalog(cx, services::resolve_language(prefs.language));
}

namespace {
Selection start_selection(mail_platform::StartScreen screen) {
  switch (screen) {
    case mail_platform::StartScreen::home:
      return {Selection::Home{}};
    case mail_platform::StartScreen::inbox:
      return Selection::unified_inbox();
    case mail_platform::StartScreen::tasks:
      return {Selection::Tasks{}};
  }
  // A stored value outside the three screens starts at Home too.
  return {Selection::Home{}};
}
}  // namespace

gui::Entity<MailApp> MailApp::create(gui::App& cx, mail_core::store::MailStore store,
                                     mail_platform::AppPaths paths, mail_platform::Preferences prefs,
                                     bool demo, Overrides overrides) {
  // The entity exists before it is filled, so that its weak handle can be taken inside the update
  // and given to the callbacks and view states made there.
  auto entity = cx.new_entity<MailApp>();
  entity.update(cx, [&](MailApp& m, Cx& c) {
    m.demo = demo;
    m.paths = std::move(paths);
    m.prefs = std::move(prefs);
    m.handle = c.weak_entity();
    // The system clock belongs to the base library, so its shared pointer gets a deleter that does
    // nothing; a default one would try to free an object it does not own.
    m.clock = overrides.clock
                  ? overrides.clock
                  : std::shared_ptr<const base::Clock>(&base::system_clock(), [](const base::Clock*) {});
    m.loader = overrides.loader ? overrides.loader : Loader(&AppData::load);
    // Every date text ("Oggi", "9 ore fa") is computed against this clock.
    views::home::install_date_clock(c.app, m.clock);

    // 1. Demo mode reaches no server: its transport works on the in-memory archive, so every operation
    // after start-up takes the one path of every mode.
    if (overrides.transport) {
      m.transport = overrides.transport;
    } else if (demo) {
      m.transport = std::make_shared<transport::DemoTransport>(m.clock);
    } else {
      m.transport = std::make_shared<transport::NativeTransport>();
    }
    // 2-3.
    install_globals(cx, m.prefs, false);
    favicon::init(m.paths.data_dir, m.demo, m.prefs.remoteImages == mail_platform::RemoteImages::always, cx);
    // 4. The search field; its events reach MailApp as a later main-thread task, because the field also
    // changes from inside MailApp's own updates (select clears it).
    const auto weak = m.handle;
    m.search = cx.new_entity<TextInput>(TextInput(tr(cx, "Cerca nella posta"), /*multiline=*/false));
    m.subscriptions.push_back(
        cx.subscribe<InputEvent>(m.search, [weak](gui::App& app, const InputEvent& event) {
          app.spawn([weak, event](gui::App& a) {
               weak.update(a, [&](MailApp& self, Cx& sc) { self.on_search_event(event, sc); });
             })
              .detach();
        }));
    // 5-6. View states start empty; the mailbox list has its six filter fields, the palette a query field of
    // its own, the settings their instructions field.
    m.mailbox = views::mailbox::MailboxState::create(cx);
    m.settings_view = views::settings::SettingsState::create(cx, weak);
    m.labels_view = views::labels::LabelsState::create(cx, weak);
    m.accounts_view = views::accounts::AccountsState::create(cx, weak);
    m.style_view = views::style::StyleState::create(cx);
    m.tasks_view = views::tasks::TasksState::create(cx, weak);
    // Comes after MailboxState::create, which makes the filter fields this subscribes to.
    views::mailbox::subscribe_filter_inputs(m, c);
    // Its events too arrive as a later task: opening the palette empties the field from inside an update.
    m.palette.input = cx.new_entity<TextInput>(TextInput(tr(cx, "Cerca nella posta"), /*multiline=*/false));
    m.subscriptions.push_back(
        cx.subscribe<InputEvent>(m.palette.input, [weak](gui::App& app, const InputEvent& event) {
          app.spawn([weak, event](gui::App& a) {
               weak.update(a, [&](MailApp& self, Cx& sc) { views::palette::on_event(self, event, sc); });
             })
              .detach();
        }));
    // 8-10.
    m.ai = ai::AiState::create(m.paths, demo);
    // Shared ownership lets a background read hold its own reference to the store, as the task in
    // reload does.
    m.store = std::make_shared<mail_core::store::MailStore>(std::move(store));
    m.style_host = make_style_host(m);
    m.focus = gui::FocusHandle::create();
    m.system_dark = false;
    // 11.
    m.selection = start_selection(m.prefs.startScreen);
    // Gives close_settings a place to return to even if the settings are the first thing opened;
    // start_selection yields no settings page.
    m.previous_selection = m.selection;
    if (demo) m.update.release = services::demo_release();
    // 12-13.
    m.update_fetch = overrides.update_fetch;
    m.update_thread = overrides.update_thread;
    m.update_launch = overrides.update_launch;
    m.update_sleep = overrides.update_sleep;
    m.update_executable = overrides.update_executable;
    updater::quit_subscription(m, c);
    updater::start(m, c);
    corvenzo::outbox::init(m, c);
    // 14. Joined when MailApp goes, so the thread never outlives what it reads.
    if (!demo)
      m.connector_migration =
          std::jthread([path = m.paths.database_path] { views::settings::connector::migrate(path); });
    // 15. The demo's start options read the snapshot before the window opens, so its first one is read
    // here; every later reload, the demo's included, runs in the background.
    if (demo) {
      // Called without a filter counter: the read happens inside this update, so no edit can fall
      // between reading and applying. A failed read still ends in apply_reload's error toast.
      m.apply_reload(m.loader(*m.store, m.prefs.awaitingReplyDays), c);
    } else {
      // Returns at once; the snapshot stays empty until the background read has been applied.
      m.reload(c);
    }
  });
  return entity;
}

// ---- Navigation
// --------------------------------------------------------------------------------------------

void MailApp::select(Selection next, Cx& cx) {
  // Opening the settings leaves both the search text and previous_selection alone, so closing them
  // can lead back to the last ordinary screen. Going anywhere else records that screen and empties
  // the search, even if it is the one already shown.
  if (!next.is_settings()) {
    previous_selection = next;
    if (!search.read(cx.app).text->empty())
      search.update(cx.app, [](TextInput& field, input::Cx& fc) { field.set_value(fc, ""); });
  }
  // Choosing the current screen again stops here, so the mailbox state is not reset; the notify is
  // for the search that may just have been cleared.
  if (next == selection) {
    cx.notify();
    return;
  }
  // The new selection is set before the mailbox and the filter fields are brought in line, since
  // sync_filter_inputs works from this MailApp.
  selection = std::move(next);
  mailbox.on_selection_changed();
  views::mailbox::sync_filter_inputs(*this, cx);
  cx.notify();
}

void MailApp::close_settings(Cx& cx) {
  // select takes its argument by value, so it can assign previous_selection while working on this
  // copy. As the target is not a settings page, the search is emptied as well.
  select(previous_selection, cx);
}

// The pointer leads into data_.accounts and is valid until the next snapshot replaces that list,
// so copy the account before anything that may reload. An unknown id gives null.
const models::Account* MailApp::account(std::string_view id) const {
  for (const auto& a : data_.accounts)
    if (a.id == id) return &a;
  return nullptr;
}

namespace {

// The sidebar's order of an account's folders: inbox first, then the other roles, the rest last.
int folder_rank(FolderRole role) {
  switch (role) {
    case FolderRole::inbox:
      return 0;
    case FolderRole::drafts:
      return 1;
    case FolderRole::sent:
      return 2;
    case FolderRole::archive:
      return 3;
    case FolderRole::junk:
      return 4;
    case FolderRole::trash:
      return 5;
    case FolderRole::other:
      return 6;
  }
  return 6;
}

}  // namespace

// Sorts copies by role rank, then by lower-case name, with the name lowered once per folder
// instead of in each comparison. An inbox "Posta" and two other folders "Beta" and "alfa" come out
// as Posta, alfa, Beta: rank 0 goes before 6, and "alfa" before "beta". Equal keys keep the
// snapshot's order.
std::vector<models::Folder> MailApp::folders_for(std::string_view account_id) const {
  std::vector<std::pair<std::string, models::Folder>> keyed;
  for (const auto& f : data_.folders)
    if (f.accountId == account_id) keyed.emplace_back(base::unicode::to_lower(f.name), f);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const int ra = folder_rank(a.second.role), rb = folder_rank(b.second.role);
    if (ra != rb) return ra < rb;
    return a.first < b.first;
  });
  std::vector<models::Folder> out;
  out.reserve(keyed.size());
  for (auto& [key, f] : keyed)
    out.push_back(std::move(f));
  return out;
}

std::string MailApp::search_query(const gui::App& cx) const {
  return std::string(base::unicode::trim(*search.read(cx).text));
}

// Lets the keyboard walk the message list while the focus stays in the search field: Submit and
// Down go one message on, Up one back. On a screen without a message list, step does nothing.
void MailApp::on_search_event(InputEvent event, Cx& cx) {
  const auto step = [&](int delta) {
    if (views::mailbox::shows_message_list(*this, cx.app))
      views::mailbox::move_selection(*this, delta, false, cx);
  };
  switch (event) {
    case InputEvent::Changed:
      mailbox.reset_view();
      views::mailbox::sync_filter_inputs(*this, cx);
      cx.notify();
      break;
    case InputEvent::Submit:
    case InputEvent::Down:
      step(+1);
      break;
    case InputEvent::Up:
      step(-1);
      break;
    case InputEvent::Escape:
      // Only the text is emptied here; resetting the list is the Changed branch's work.
      search.update(cx.app, [](TextInput& field, input::Cx& fc) { field.set_value(fc, ""); });
      break;
    case InputEvent::BackspaceAtStart:
      break;
  }
}

// ---- Toasts
// ------------------------------------------------------------------------------------------------

void MailApp::push_toast(std::string text, bool error, Cx& cx) {
  // There is one toast at a time, so a new one replaces the old, whose timer still runs. The id
  // tells them apart: if toast 2 replaces toast 1, the first timer calls close_toast(1), finds id
  // 2 and leaves it on screen.
  const uint64_t id = ++toast_counter;
  toast = Toast{std::make_shared<const std::string>(std::move(text)), id, error};
  cx.notify();
  const gui::Duration delay = error ? gui::Duration(kErrorToastDelay) : gui::Duration(kInfoToastDelay);
  cx.app
      .timer(delay,
             [weak = cx.weak_entity(), id](gui::App& app) {
               weak.update(app, [id](MailApp& m, Cx& c) { m.close_toast(id, c); });
             })
      .detach();
}

void MailApp::close_toast(uint64_t id, Cx& cx) {
  if (toast && toast->id == id) {
    toast.reset();
    cx.notify();
  }
}

// ---- Data snapshot
// -----------------------------------------------------------------------------------------

void MailApp::reload(Cx& cx) {
  // Requests made during a read are merged into one flag: three calls while it runs lead to one
  // further read, not three.
  if (reloading) {
    reload_again = true;
    return;
  }
  reloading = true;
  cx.app
      .background_spawn<Result<AppData>>(
          kBackgroundPriority,
          [s = store, days = prefs.awaitingReplyDays, load = loader]() mutable {
            auto result = load(*s, days);
            // Gives up the task's share of the store as soon as the read is over, not whenever the
            // closure happens to be destroyed.
            s.reset();
            return result;
          },
          [weak = cx.weak_entity(), changes = saved_filter_changes](gui::App& app, Result<AppData> result) {
            weak.update(app, [&](MailApp& m, Cx& c) {
              // The flag is copied and both flags are cleared before going on, because the nested
              // reload would see reloading still set and return without starting a read.
              const bool again = m.reload_again;
              m.reloading = false;
              m.reload_again = false;
              // A result that may predate the change behind the second request is never shown.
              if (again) {
                m.reload(c);
              } else {
                // Passes the filter edit count taken when the read was requested, so apply_reload
                // can tell whether the user changed the saved filters in the meantime.
                m.apply_reload(std::move(result), c, changes);
              }
            });
          })
      .detach();
}

void MailApp::apply_reload(Result<AppData> result, Cx& cx,
                           std::optional<uint64_t> saved_filter_changes_at_read) {
  // A failed read keeps the previous snapshot on screen. sync_after_reload also stays set, so the
  // sync waits for the next read that succeeds.
  if (!result) {
    push_toast(tr(cx.app, "Errore durante la lettura dei dati") + ": " + result.error().message(), true, cx);
    return;
  }
  // Edited while the read ran: the read may predate the edit's store, and putting its list back would lose
  // the edit at the next store.
  if (saved_filter_changes_at_read && *saved_filter_changes_at_read != saved_filter_changes)
    result->saved_filters = std::move(data_.saved_filters);
  // The domains and the outbox rows move on to their owners, the favicon cache and the outbox queue.
  data_ = std::move(*result);
  // std::exchange leaves an empty list in data_, so the domains have a single owner afterwards;
  // the outbox rows below are handed over the same way.
  favicon::set_trusted(std::exchange(data_.favicon_domains, {}), cx.app);
  corvenzo::outbox::apply(*this, std::exchange(data_.outbox, {}), cx);
  ++revision;
  // Cleared before the sync starts, so that a reload caused by the sync does not start another
  // one.
  if (sync_after_reload) {
    sync_after_reload = false;
    sync_now(cx);
  }
  access::sync_watchers(*this);
  access::refresh_menu_bar(*this, cx.app);
  // With the badge switched off the count is set to 0, which also clears a number left from
  // before.
  services::set_badge(prefs.dockBadge ? data_.total_unread : 0, cx.app);
  cx.notify();
}

// ---- Jobs
// --------------------------------------------------------------------------------------------------

void MailApp::finish_job(Cx& cx) {
  // Starts a fresh read, then at most one waiting job, so the queue moves on by one entry per
  // finished job.
  ++revision;
  reload(cx);
  if (!queue.empty()) {
    // Taken out of the queue before it runs, so a job that adds to the queue or finishes at once
    // does not meet itself at the front.
    auto next = std::move(queue.front());
    queue.pop_front();
    next(*this, cx);
  }
  cx.notify();
}

}  // namespace corvenzo::app
