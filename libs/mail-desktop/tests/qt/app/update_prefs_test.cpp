// Preference changes: each kind of change, what is saved, the failed save, the globals and the language
// refresh.
#include <chrono>
#include <fstream>

#include "app_fixture.hpp"
#include "corvenzo/app/update_prefs.hpp"
#include "corvenzo/favicon/favicon.hpp"
#include "corvenzo/i18n/catalog.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/labels/state.hpp"
#include "corvenzo/views/settings/state.hpp"
#include "corvenzo/views/tasks/state.hpp"
#include "gui/menus.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;
namespace mp = mail_platform;
using P = mp::Preferences;

class UpdatePrefsTest : public AppTest {
 protected:
  // Changes go through update_prefs as a whole, so each call covers the saving, the globals and
  // the reload as well as the field itself. It does not settle, so a test can look at what is
  // already true when the update returns.
  void apply(PrefChange change) {
    with([&](MailApp& a, MailApp::Cx& c) { a.update_prefs(change, c); });
  }
  // The path is read from the model at each call, and the file is parsed afresh, so this shows
  // what was saved and not what is held in memory.
  P on_disk() { return test_support::must(P::load(m().paths.preferences_path)); }
  // The tasks board's four field placeholders: title, notes, custom label, time.
  std::vector<std::string> task_placeholders() {
    // The order matters to the callers, which take the title at index 0 and the time at index 3.
    const auto& t = m().tasks_view;
    std::vector<std::string> out;
    for (const auto* f : {&t.title_input, &t.notes_input, &t.custom_label_input, &t.time_input})
      out.push_back(*f->read(cx).placeholder);
    return out;
  }
  // Marks the title field's placeholder, so that a later refresh shows by replacing it.
  void mark_title_placeholder() {
    // The placeholder is a shared pointer to a constant string, so it is replaced by a new string
    // and not edited in place.
    m().tasks_view.title_input.update(cx, [](input::TextInput& f, input::Cx&) {
      f.placeholder = std::make_shared<const std::string>("marked");
    });
  }
};

TEST_F(UpdatePrefsTest, EveryKindOfChangeIsAppliedSavedAndReloaded) {
  start();
  settle();
  // The cases run in order on one application and later ones build on earlier ones: "unmuted"
  // needs the a2 left by "muted twice", and "two updates" still finds the banner's notice. Some
  // check a mapping and not a plain copy: zoom 2 is stored as 1.15, an empty default account as
  // none, and remote images also set remoteImagesEnabled, true for always and false for ask.
  struct Case {
    const char* name;
    std::vector<PrefChange> changes;  // applied in turn
    // The same predicate is put to the preferences in memory and to those loaded from disk, so a
    // field lost in saving or loading fails the second check.
    std::function<bool(const P&)> holds;
  } cases[] = {
      {"sync minutes", {change::sync_minutes(15)}, [](const P& p) { return p.syncMinutes == 15; }},
      {"start screen",
       {change::start_screen(mp::StartScreen::tasks)},
       [](const P& p) { return p.startScreen == mp::StartScreen::tasks; }},
      {"menu bar icon", {change::menu_bar_icon(false)}, [](const P& p) { return !p.menuBarIcon; }},
      {"launch at login", {change::launch_at_login(true)}, [](const P& p) { return p.launchAtLogin; }},
      {"appearance",
       {change::appearance(mp::Appearance::dark)},
       [](const P& p) { return p.appearance == mp::Appearance::dark; }},
      {"accent", {change::accent(mp::Accent::teal)}, [](const P& p) { return p.accent == mp::Accent::teal; }},
      {"notifications",
       {change::notifications_enabled(false)},
       [](const P& p) { return !p.notificationsEnabled; }},
      {"sound", {change::notify_sound(false)}, [](const P& p) { return !p.notifySound; }},
      {"preview", {change::notify_preview(false)}, [](const P& p) { return !p.notifyPreview; }},
      {"badge", {change::dock_badge(false)}, [](const P& p) { return !p.dockBadge; }},
      {"access banner", {change::access_banner(false)}, [](const P& p) { return !p.accessBanner; }},
      {"muted twice",
       {change::account_notifications("a1", false), change::account_notifications("a2", false),
        change::account_notifications("a1", false)},
       [](const P& p) {
         // Muting an account again moves it to the end without doubling it: after a1 and a2 the
         // list is a1, a2, and the third change makes it a2, a1.
         return p.notifyMutedAccounts == std::vector<std::string>{"a2", "a1"};
       }},
      {"unmuted",
       {change::account_notifications("a1", true)},
       [](const P& p) { return p.notifyMutedAccounts == std::vector<std::string>{"a2"}; }},
      {"mark read delay", {change::mark_read_delay(-1)}, [](const P& p) { return p.markReadDelay == -1; }},
      {"preview lines", {change::preview_lines(3)}, [](const P& p) { return p.previewLines == 3; }},
      {"zoom large", {change::message_zoom(2)}, [](const P& p) { return p.messageZoom == 1.15f; }},
      {"zoom normal", {change::message_zoom(1)}, [](const P& p) { return p.messageZoom == 1.0f; }},
      {"awaiting days",
       {change::awaiting_reply_days(14)},
       [](const P& p) { return p.awaitingReplyDays == 14; }},
      {"sender icons", {change::show_sender_icons(false)}, [](const P& p) { return !p.showSenderIcons; }},
      {"remote always",
       {change::remote_images(mp::RemoteImages::always)},
       [](const P& p) { return p.remoteImages == mp::RemoteImages::always && p.remoteImagesEnabled; }},
      {"remote ask",
       {change::remote_images(mp::RemoteImages::ask)},
       [](const P& p) { return p.remoteImages == mp::RemoteImages::ask && !p.remoteImagesEnabled; }},
      {"default account",
       {change::default_account("a1")},
       [](const P& p) { return p.defaultAccount == "a1"; }},
      {"empty default account", {change::default_account("")}, [](const P& p) { return !p.defaultAccount; }},
      {"undo send", {change::undo_send_seconds(10)}, [](const P& p) { return p.undoSendSeconds == 10; }},
      {"attachments", {change::check_attachments(false)}, [](const P& p) { return !p.checkAttachments; }},
      {"subject", {change::check_subject(false)}, [](const P& p) { return !p.checkSubject; }},
      {"quote", {change::quote_original(false)}, [](const P& p) { return !p.quoteOriginal; }},
      {"ai", {change::ai_enabled(false)}, [](const P& p) { return !p.aiEnabled; }},
      {"summaries", {change::ai_summaries(false)}, [](const P& p) { return !p.aiSummaries; }},
      {"style", {change::ai_use_style(false)}, [](const P& p) { return !p.aiUseStyle; }},
      {"length",
       {change::ai_length(mp::AiLength::detailed)},
       [](const P& p) { return p.aiLength == mp::AiLength::detailed; }},
      {"creativity",
       {change::ai_creativity(mp::AiCreativity::creative)},
       [](const P& p) { return p.aiCreativity == mp::AiCreativity::creative; }},
      {"ai language", {change::ai_language("fr")}, [](const P& p) { return p.aiLanguage == "fr"; }},
      {"updates", {change::updates_automatic(false)}, [](const P& p) { return !p.updatesAutomatic; }},
      {"channel",
       {change::updates_channel(mp::UpdateChannel::beta)},
       [](const P& p) { return p.updatesChannel == mp::UpdateChannel::beta; }},
      {"labels", {change::labels_auto_catalogue(true)}, [](const P& p) { return p.labelsAutoCatalogue; }},
      {"banner twice",
       {change::hide_ai_banner(), change::hide_ai_banner()},
       [](const P& p) { return p.dismissedNotices == std::vector<std::string>{"home.hideAIBanner"}; }},
      {"two updates",
       {change::dismiss_update("1.1"), change::dismiss_update("1.2"), change::dismiss_update("1.1")},
       [](const P& p) {
         // Dismissed notices keep their first place, unlike muted accounts: dismissing 1.1 again
         // after 1.2 leaves the list as it was. The first entry comes from the banner case above.
         return p.dismissedNotices ==
                std::vector<std::string>{"home.hideAIBanner", "update-1.1", "update-1.2"};
       }},
  };
  // The mark is set once and must outlast the whole table. The table includes ai_language("fr"),
  // which changes the language of the AI's writing preference and must not count as a change of
  // the interface language.
  mark_title_placeholder();
  for (const auto& c : cases) {
    // The fixture's counter runs on from case to case, so each case is measured against its own
    // start.
    const int loads_before = loads;
    for (const auto& ch : c.changes)
      apply(ch);
    // The reload finishes only once the pending work has run, so the checks wait for it.
    settle();
    EXPECT_TRUE(c.holds(m().prefs)) << c.name << " in memory";
    EXPECT_TRUE(c.holds(on_disk())) << c.name << " on disk";
    // Updates in a row share the reload under way and one more after it.
    EXPECT_GT(loads, loads_before) << c.name << ": every update reloads";
  }
  EXPECT_EQ(task_placeholders()[0], "marked") << "no change of language, no refresh";
}

TEST_F(UpdatePrefsTest, RemoteImagesAlwaysLetsFaviconsUseTheNetworkInTheSameUpdate) {
  start();
  settle();
  ASSERT_TRUE(cx.has_global<favicon::Favicons>());
  apply(change::remote_images(mp::RemoteImages::always));
  // There is no settle between the update and this check, so the flag must already be set when
  // update_prefs returns.
  EXPECT_TRUE(cx.global<favicon::Favicons>().network_allowed);
  apply(change::remote_images(mp::RemoteImages::ask));
  EXPECT_FALSE(cx.global<favicon::Favicons>().network_allowed);
}

TEST_F(UpdatePrefsTest, AFailedSaveKeepsTheChangeAndShowsAnErrorForEightSeconds) {
  start();
  settle();
  // A folder that cannot be made: its parent is a regular file.
  std::ofstream(dir.file("blocker")) << "x";
  with([&](MailApp& a, MailApp::Cx&) {
    // The path is swapped after start, so that startup works with the usual file and only the
    // coming save fails.
    a.paths.preferences_path = dir.file("blocker") + "/prefs/preferences.json";
  });
  apply(change::accent(mp::Accent::orange));
  // The failed save does not roll the preference back.
  EXPECT_EQ(m().prefs.accent, mp::Accent::orange);
  EXPECT_EQ(cx.global<theme::Theme>().accent_index, static_cast<uint8_t>(mp::Accent::orange))
      << "the globals follow the change";
  ASSERT_TRUE(m().toast);
  EXPECT_TRUE(m().toast->error);
  EXPECT_TRUE(toast_text().starts_with("Impossibile salvare le preferenze: ")) << toast_text();
  // The text must be longer than its fixed beginning, so the reason for the failure has to follow
  // it.
  EXPECT_GT(toast_text().size(), std::string("Impossibile salvare le preferenze: ").size());
  // The clock is moved in two steps to pin the end: the toast is still there after 7 seconds and
  // gone at 8.
  dispatcher->advance(7s);
  EXPECT_TRUE(m().toast);
  dispatcher->advance(1s);
  EXPECT_FALSE(m().toast);
}

TEST_F(UpdatePrefsTest, ThemeIsRebuiltOnlyWhenItsInputsChange) {
  start();
  settle();
  // The address stands for the object's identity: a change that does not touch the theme's inputs
  // must leave the very same theme in place. The later checks compare the dark flag instead, since
  // they expect another theme.
  const theme::Theme* first = &cx.global<theme::Theme>();
  apply(change::sync_minutes(30));
  EXPECT_EQ(&cx.global<theme::Theme>(), first) << "nothing to rebuild";
  apply(change::appearance(mp::Appearance::dark));
  EXPECT_TRUE(cx.global<theme::Theme>().dark);
  // With the system appearance, the window's dark flag decides.
  with([](MailApp& a, MailApp::Cx&) { a.system_dark = false; });
  // The appearance was dark until now, so a light result shows that the window's flag was used.
  // That flag is set first because the update computes the theme from it.
  apply(change::appearance(mp::Appearance::system));
  EXPECT_FALSE(cx.global<theme::Theme>().dark);
}

TEST_F(UpdatePrefsTest, ANewLanguageRefreshesTheViewsAndMenusOnceAndTheSameLanguageNothing) {
  start();
  settle();
  mark_title_placeholder();
  // The fixture starts in Italian, so this is a change to the language already in use.
  apply(change::language("it"));
  EXPECT_EQ(task_placeholders()[0], "marked") << "the same language refreshes nothing";
  // No menus have been built so far in this test, so an empty list proves that this update did not
  // build them either.
  EXPECT_TRUE(gui::menus(cx).empty()) << "the menus were not rebuilt";

  apply(change::language("en"));
  EXPECT_EQ(cx.global<i18n::Catalog>().code(), "en");
  EXPECT_EQ(*m().search.read(cx).placeholder, "Search Mail");
  EXPECT_EQ(*m().settings_view.instructions_input.read(cx).placeholder,
            i18n::tr(cx, views::settings::kInstructionsPlaceholder));
  // Equality with tr alone would also hold if the translation were the source text itself. The
  // inequality rules that out, and the same pair of checks returns for the filter and the label
  // description below.
  EXPECT_NE(*m().settings_view.instructions_input.read(cx).placeholder,
            std::string(views::settings::kInstructionsPlaceholder));
  // The mark set on the title is gone, which shows that the refresh replaced it.
  EXPECT_EQ(task_placeholders(),
            (std::vector<std::string>{"What needs doing?", "Add a note…", "Custom label", "18:00"}));
  EXPECT_EQ(*m().mailbox.inputs[views::mailbox::FilterField::Subject].read(cx).placeholder,
            i18n::tr(cx, views::mailbox::placeholder_source(views::mailbox::FilterField::Subject)));
  EXPECT_NE(*m().mailbox.inputs[views::mailbox::FilterField::Subject].read(cx).placeholder,
            std::string(views::mailbox::placeholder_source(views::mailbox::FilterField::Subject)));
  EXPECT_EQ(*m().labels_view.name_input.read(cx).placeholder, "e.g. Invoices");
  EXPECT_EQ(*m().labels_view.description_input.read(cx).placeholder,
            i18n::tr(cx, views::labels::kDescriptionPlaceholder));
  EXPECT_NE(*m().labels_view.description_input.read(cx).placeholder,
            std::string(views::labels::kDescriptionPlaceholder));
  EXPECT_EQ(*m().style_view.search.read(cx).placeholder, "Search contact");
  EXPECT_EQ(*m().accounts_view.provider_search.read(cx).placeholder, "Search for a mail service");
  EXPECT_EQ(*m().accounts_view.sig_note.read(cx).placeholder, "Privacy notice…");
  ASSERT_EQ(gui::menus(cx).size(), 6u);
  EXPECT_EQ(gui::menus(cx)[2].name, "Edit");
  // The count is taken after the first rebuild and serves as the reference for the second one, at
  // the end of the test.
  const size_t bindings = cx.keymap().size();
  EXPECT_GT(bindings, 37u);

  // The change to English replaced the first mark, so a new one is needed to see whether a
  // repeated "en" refreshes anything.
  mark_title_placeholder();
  apply(change::language("en"));
  EXPECT_EQ(task_placeholders()[0], "marked") << "the same language refreshes nothing";
  apply(change::language("de"));
  EXPECT_EQ(task_placeholders()[0], i18n::tr(cx, views::tasks::kTitlePlaceholder));
  EXPECT_NE(task_placeholders()[0], "What needs doing?");
  // The time hint reads the same in German as in English, so it cannot serve as proof of a
  // refresh.
  EXPECT_EQ(task_placeholders()[3], "18:00");
  // The change to German rebuilds the menus again. An equal count means that the key bindings are
  // replaced and not added to the earlier ones.
  EXPECT_EQ(cx.keymap().size(), bindings) << "no binding is doubled";
}

}  // namespace
}  // namespace corvenzo::app::testing
