// The settings frame on a real archive and preferences file: the instructions field's fill and saves, the
// language hook, a refused save, the agent activity read once per data revision, and the page frame.
#include "corvenzo/views/settings/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "corvenzo/app/update_prefs.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "mail_core/store/direct_access.hpp"
#include "settings_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;
namespace settings = views::settings;

// Drives the settings view through real renders and checks what lands in the text input, the
// in-memory preferences and the preferences file. The root reads `section` on every render, so a
// test moves to another page by assigning that field and asking for a frame. Typing goes straight
// into the input entity, and the settle that follows lets the change reach the preferences and the
// disk before anything is compared. File text and inode numbers are used together, since only the
// inode tells an untouched file from one rewritten with the same bytes.
class SettingsFrameTest : public SettingsTest {
 protected:
  SettingsSection section = SettingsSection::Ai;
  void open_page() {
    open([this](MailApp& m, gui::Window& w, MailApp::Cx& c) { return settings::render(m, section, w, c); });
  }
  gui::Entity<input::TextInput> instructions() { return m().settings_view.instructions_input; }
  // No range is given, so the text goes in after what the fill left there: with "Ciao" loaded,
  // typing "!" gives "Ciao!".
  void type(std::string_view text) {
    instructions().update(
        cx, [&](input::TextInput& t, input::Cx& c) { t.replace_text_in_range(c, std::nullopt, text); });
    settle_and_draw();
  }
};

TEST_F(SettingsFrameTest, TheFirstRenderFillsTheInstructionsAndWritesNothing) {
  prefs.aiCustomInstructions = "Rispondi in modo breve.";
  open_page();
  // Both snapshots are taken after open(), which saves the file itself, so a later difference can
  // only come from rendering.
  const std::string before = file_text(prefs_path());
  const ino_t node = inode(prefs_path());
  // This read has to stay ahead of the first draw(), which is what triggers the fill.
  EXPECT_EQ(*instructions().read(cx).text, "") << "filled by the first settings render, not at start";
  draw();
  settle_and_draw();
  EXPECT_TRUE(m().settings_view.inputs_loaded);
  EXPECT_EQ(*instructions().read(cx).text, "Rispondi in modo breve.");
  EXPECT_EQ(file_text(prefs_path()), before);
  EXPECT_EQ(inode(prefs_path()), node) << "the file was not replaced";

  // Only once in the life of the window: a value changed elsewhere is not put back by later renders.
  with([](MailApp& a, MailApp::Cx&) { a.prefs.aiCustomInstructions = "Altro"; });
  draw();
  settle();
  EXPECT_EQ(*instructions().read(cx).text, "Rispondi in modo breve.");
}

TEST_F(SettingsFrameTest, OneTypedCharacterWritesThePreferencesOnce) {
  prefs.aiCustomInstructions = "Ciao";
  open_page();
  draw();
  settle_and_draw();
  // Taken after the fill has settled, so the inode change checked below belongs to the typed
  // character.
  const ino_t node = inode(prefs_path());
  type("!");
  EXPECT_EQ(m().prefs.aiCustomInstructions, "Ciao!");
  EXPECT_EQ(test_support::must(mail_platform::Preferences::load(prefs_path())).aiCustomInstructions, "Ciao!");
  const ino_t written = inode(prefs_path());
  EXPECT_NE(written, node) << "written (an atomic replace makes a new file)";
  // A change event whose text is the stored one writes nothing.
  instructions().update(cx, [](input::TextInput& t, input::Cx& c) { t.set_value(c, "Ciao!"); });
  settle_and_draw();
  // One more replace could not hide behind a reused number: the old file still holds its inode
  // while the new one is being written.
  EXPECT_EQ(inode(prefs_path()), written);
  EXPECT_FALSE(m().toast);
}

TEST_F(SettingsFrameTest, ALanguageSwitchChangesThePlaceholderAndKeepsTheText) {
  open_page();
  draw();
  type("Firma sempre Giulia");
  // The constant is both the Italian text and the key that tr() looks up, so before the switch the
  // two are equal.
  EXPECT_EQ(*instructions().read(cx).placeholder, std::string(settings::kInstructionsPlaceholder));
  with([](MailApp& a, MailApp::Cx& c) { a.update_prefs(change::language("en"), c); });
  settle_and_draw();
  EXPECT_EQ(*instructions().read(cx).placeholder, i18n::tr(cx, settings::kInstructionsPlaceholder));
  // The comparison above would also pass if tr() gave the key back unchanged; the English prefix
  // proves that a translation was found.
  EXPECT_TRUE(instructions().read(cx).placeholder->starts_with("e.g. "));
  EXPECT_EQ(*instructions().read(cx).text, "Firma sempre Giulia");
}

TEST_F(SettingsFrameTest, ARefusedSaveShowsTheToastAndKeepsTheNewValueInMemory) {
  open_page();
  draw();
  settle_and_draw();
  const std::string before = file_text(prefs_path());
  // A folder the group may write: the private-folder check refuses it, even for root.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0770), 0);
  type("x");
  // The value in memory changes before the save is known to work, and a refusal does not roll it
  // back.
  EXPECT_EQ(m().prefs.aiCustomInstructions, "x");
  ASSERT_TRUE(m().toast);
  EXPECT_TRUE(m().toast->error);
  EXPECT_TRUE(toast_text().starts_with("Impossibile salvare le preferenze: ")) << toast_text();
  EXPECT_EQ(file_text(prefs_path()), before);
  // The private mode has to return before the next keystroke, or that save would be refused too.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  // A save writes the whole preferences, not the last edit, so the "x" refused earlier reaches the
  // file together with this "y".
  type("y");
  EXPECT_EQ(test_support::must(mail_platform::Preferences::load(prefs_path())).aiCustomInstructions, "xy")
      << "the next successful save writes it";
}

TEST_F(SettingsFrameTest, TheActivityIsReadOncePerRevisionAndAFailedReadIsRetriedAfterTheReload) {
  open_page();
  // Logged before the first draw, so the single read that follows already contains this row.
  test_support::must(seed->log_attempt(
      {std::nullopt, "search_messages", "ricerca", true, base::UtcInstant::from_unix(kNow)}));
  size_t reads = 0;
  test_support::must(mail_core::store::with_db(*m().store, [&](mail_core::sqlite::Connection& c) {
    c.trace_statements(
        [&](std::string_view sql) { reads += sql.find("agentAudit") != std::string_view::npos; });
    return base::Result<void>{};
  }));
  // Four draws and four direct calls to audit_log() have to share one query.
  for (int frame = 0; frame < 4; ++frame) {
    draw();
    with([](MailApp& a, MailApp::Cx&) { EXPECT_EQ(settings::audit_log(a).size(), 1u); });
  }
  EXPECT_EQ(reads, 1u);

  // With the table gone, the next read fails. The drop goes through `seed`, while the app reads
  // through its own store.
  test_support::must(mail_core::store::with_db(
      *seed, [](mail_core::sqlite::Connection& c) { return c.exec("DROP TABLE agentAudit"); }));
  // The reload starts a new data revision, so the row kept from the previous one is dropped and
  // the failing read gives an empty log.
  with([](MailApp& a, MailApp::Cx& c) { a.reload(c); });
  settle();
  with([](MailApp& a, MailApp::Cx&) { EXPECT_TRUE(settings::audit_log(a).empty()); });
  EXPECT_FALSE(m().toast) << "no message";
  test_support::must(mail_core::store::with_db(*seed, [](mail_core::sqlite::Connection& c) {
    return c.exec(
        "CREATE TABLE agentAudit(id INTEGER PRIMARY KEY AUTOINCREMENT, tool TEXT NOT NULL, summary TEXT NOT "
        "NULL,"
        " allowed BOOLEAN NOT NULL, at DATETIME NOT NULL)");
  }));
  test_support::must(
      seed->log_attempt({std::nullopt, "list_tasks", "di nuovo", true, base::UtcInstant::from_unix(kNow)}));
  // The table and a row exist again, but the failed read already counts as this revision's read,
  // so nothing is queried until the next reload.
  with([](MailApp& a, MailApp::Cx&) { EXPECT_TRUE(settings::audit_log(a).empty()) << "same revision"; });
  with([](MailApp& a, MailApp::Cx& c) { a.reload(c); });
  settle();
  with([](MailApp& a, MailApp::Cx&) {
    const auto log = settings::audit_log(a);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.front().summary, "di nuovo");
  });
}

TEST_F(SettingsFrameTest, EveryPageHasItsIdAndHeaderOnlyAccountsAndLabelsHaveAButton) {
  open_page();
  for (size_t i = 0; i < kSettingsSectionCount; ++i) {
    // The cast relies on the sections being numbered from 0 without gaps up to
    // kSettingsSectionCount.
    section = static_cast<SettingsSection>(i);
    // `section` is a plain test field that the window does not watch, so the frame is requested by
    // hand.
    window->window().request_frame();
    draw();
    const std::string id = "settings-" + std::string(section_name(section));
    EXPECT_EQ(section_page_id(section), id);
    const auto page = bounds(id);
    // 900 is the default window width of open(), so each page must span the whole window.
    EXPECT_EQ(page.size.width, 900) << id;
    const bool accounts = section == SettingsSection::Accounts, labels = section == SettingsSection::Labels;
    EXPECT_EQ(window->bounds_of("settings-add-account").has_value(), accounts) << id;
    EXPECT_EQ(window->bounds_of("settings-new-label").has_value(), labels) << id;
  }
  EXPECT_EQ(section_page_id(SettingsSection::Reading), "settings-Reading");

  section = SettingsSection::Accounts;
  window->window().request_frame();
  draw();
  click("settings-add-account");
  settle();
  ASSERT_TRUE(m().sheet);
  EXPECT_EQ(*m().sheet, Sheet{Sheet::AddAccount{}});
  // Cleared so that the next check on the sheet can only be satisfied by the second button.
  with([](MailApp& a, MailApp::Cx&) { a.sheet.reset(); });
  section = SettingsSection::Labels;
  window->window().request_frame();
  draw();
  click("settings-new-label");
  settle();
  ASSERT_TRUE(m().sheet);
  EXPECT_EQ(*m().sheet, Sheet{Sheet::Label{}});
}

// The final loop compares neighbours with <=, so a group interrupted by another one fails: coming
// back to it would lower the value at some step.
TEST(SettingsSections, OneTableForTitlesIconsAndGroups) {
  EXPECT_EQ(section_icon(SettingsSection::General), "gearshape");
  EXPECT_EQ(section_icon(SettingsSection::Assistants), "point.3.connected.trianglepath.dotted");
  EXPECT_EQ(section_group(SettingsSection::Notifications), SettingsGroup::App);
  EXPECT_EQ(section_group(SettingsSection::Labels), SettingsGroup::Mail);
  EXPECT_EQ(section_group(SettingsSection::Ai), SettingsGroup::Ai);
  EXPECT_EQ(section_group(SettingsSection::Support), SettingsGroup::Product);
  EXPECT_EQ(group_heading(SettingsGroup::Ai), "Intelligenza artificiale");
  EXPECT_EQ(group_heading(SettingsGroup::Product), "Corvenzo");
  EXPECT_FALSE(group_heading_translated(SettingsGroup::Product));
  // The groups follow the sections' order without coming back.
  for (size_t i = 1; i < kSettingsSectionCount; ++i)
    EXPECT_LE(section_group(static_cast<SettingsSection>(i - 1)),
              section_group(static_cast<SettingsSection>(i)));
}

}  // namespace
}  // namespace corvenzo::app::testing
