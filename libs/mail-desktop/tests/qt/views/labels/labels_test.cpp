// Labels on a real archive file through the main window's dispatch: the menu entries for a set of targets,
// the label sheet's checks and its save, and the labels page of the settings.
#include <gtest/gtest.h>

#include "base/unicode.hpp"
#include "window_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

using ui::dropdown::DropdownItem;

// The account, the inbox and the three messages are member initialisers, so they are in the
// archive before a test body mounts the window. Each uses the one declared above it, so their
// order matters.
class LabelsTest : public WindowTest {
 protected:
  models::Account account = add_account("Lavoro");
  models::Folder inbox = add_folder(account, models::FolderRole::inbox, "INBOX");
  std::vector<models::MailMessage> three = {add_message(inbox, 1, 60), add_message(inbox, 2, 120),
                                            add_message(inbox, 3, 180)};

  // Replaces the whole text of the field through its model, without key presses or focus. Tests
  // that depend on the focus or on a key use type() or simulate_keystrokes instead.
  void type_name(std::string_view text) {
    with([&](MailApp& a, MailApp::Cx&) {
      a.labels_view.name_input.update(cx, [&](input::TextInput& f, input::Cx& fc) { f.set_value(fc, text); });
    });
    settle();
  }
  void type_description(std::string_view text) {
    with([&](MailApp& a, MailApp::Cx&) {
      a.labels_view.description_input.update(
          cx, [&](input::TextInput& f, input::Cx& fc) { f.set_value(fc, text); });
    });
    settle();
  }
  // Calls the save directly, so it works wherever the focus is. The settle lets the work it starts
  // finish before a test reads the archive.
  void save() {
    with([](MailApp& a, MailApp::Cx& c) { views::labels::save_sheet(a, c); });
    settle();
  }
  // Without targets the label is only stored; with targets a successful save also puts it on those
  // messages.
  void open_new(std::vector<models::MailMessage> targets = {}) {
    with([&](MailApp& a, MailApp::Cx& c) { views::labels::open_new(a, std::move(targets), &w(), c); });
    draw();
  }
  // Gives an empty text when there is no error, so a comparison fails with a readable message
  // instead of reading an empty optional.
  std::string error() { return m().labels_view.error.value_or(""); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& l : stored_labels())
      out.push_back(l.name);
    return out;
  }
  // Builds the entries from the labels the window has loaded, not from the archive, so a label
  // added after mounting needs a reload first. The counts say, by label id, how many of the
  // targets carry the label; the tests pass them by hand and nothing checks them against the
  // archive.
  std::vector<gui::AnyElement> menu(const std::vector<models::MailMessage>& targets,
                                    const std::map<std::string, size_t>& counts) {
    return views::labels::menu_items(app.downgrade(), m().data().labels, targets, counts, std::nullopt, cx);
  }
  // Runs the entry's click handler without drawing a menu. A failed ASSERT leaves only this
  // helper, not the test that called it.
  void choose(gui::AnyElement& entry) {
    auto* item = dynamic_cast<DropdownItem*>(entry.get());
    ASSERT_TRUE(item);
    item->on_click_handler(gui::ClickEvent{}, w(), cx);
    settle();
  }
};

// Null for an entry of another kind, which is how the tests recognise the divider.
DropdownItem* as_item(gui::AnyElement& e) {
  return dynamic_cast<DropdownItem*>(e.get());
}

// ---- Menus

TEST_F(LabelsTest, MenuEntriesFollowTheCountsOfTheTargets) {
  mount();
  {
    auto entries = menu(three, {});
    ASSERT_EQ(entries.size(), 1u) << "no labels: only the new-label entry";
    ASSERT_TRUE(as_item(entries[0]));
    EXPECT_EQ(as_item(entries[0])->id, gui::ElementId("label-new"));
  }
  // The unreadable colour is deliberate: the entry must still have its leading element, checked
  // below.
  const auto label = add_label("Clienti", "not a colour");
  with([](MailApp& a, MailApp::Cx& c) { a.reload(c); });
  settle();
  struct Case {
    const char* name;
    std::vector<models::MailMessage> targets;
    std::map<std::string, size_t> counts;
    bool selected;
    std::optional<std::string> trailing;
  };
  // An entry is selected only when its count equals the number of targets: 3 of 3, or 1 of 1. A
  // count in between, 2 of 3, shows an en dash instead of a selection. A label missing from the
  // counts is treated like one with a count of 0.
  const Case cases[] = {
      {"on two of three", three, {{label.id, 2}}, false, "\u2013"},
      {"on all three", three, {{label.id, 3}}, true, std::nullopt},
      {"on none", three, {{label.id, 0}}, false, std::nullopt},
      {"empty counts", three, {}, false, std::nullopt},
      {"one target carrying it", {three[0]}, {{label.id, 1}}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto entries = menu(c.targets, c.counts);
    // One label gives four entries: its toggle, a divider, the new-label entry and the manage
    // entry. The last two keep fixed ids, while the toggle's id carries the label's.
    ASSERT_EQ(entries.size(), 4u) << c.name;
    auto* toggle = as_item(entries[0]);
    ASSERT_TRUE(toggle) << c.name;
    EXPECT_EQ(toggle->id, gui::ElementId("label-toggle-" + label.id)) << c.name;
    EXPECT_EQ(toggle->title, "Clienti");
    EXPECT_TRUE(toggle->leading_element) << c.name;
    EXPECT_FALSE(toggle->icon_name);
    EXPECT_EQ(toggle->is_selected, c.selected) << c.name;
    EXPECT_EQ(toggle->trailing_text, c.trailing) << c.name;
    EXPECT_FALSE(as_item(entries[1])) << "a divider";
    EXPECT_EQ(as_item(entries[2])->id, gui::ElementId("label-new"));
    EXPECT_EQ(as_item(entries[2])->icon_name, "plus");
    EXPECT_EQ(as_item(entries[3])->id, gui::ElementId("label-manage"));
    EXPECT_EQ(as_item(entries[3])->icon_name, "gearshape");
  }
}

TEST_F(LabelsTest, ChoosingAToggleAddsToAllOrRemovesFromAllAndOneTargetHasNoToast) {
  const auto label = add_label("Clienti");
  test_support::must(
      seed->set_label({three[0], three[1]}, label.id, true, mail_core::labels::LabelSource::user));
  mount();
  {
    // 2 of 3 is not selected, so choosing adds. Two messages already carry the label and the
    // archive ends with 3 assignments, not 5, yet the toast names all 3 targets.
    auto entries = menu(three, {{label.id, 2}});
    choose(entries[0]);
  }
  EXPECT_EQ(toast_text(), "«Clienti» aggiunta a 3 messaggi");
  EXPECT_EQ(stored_assignments(three).size(), 3u);
  {
    // With 3 of 3 the same entry removes the label from every target.
    auto entries = menu(three, {{label.id, 3}});
    choose(entries[0]);
  }
  EXPECT_EQ(toast_text(), "«Clienti» tolta da 3 messaggi");
  EXPECT_TRUE(stored_assignments(three).empty());
  // Closed by hand so that the missing toast below can only come from the single-message toggle.
  with([](MailApp& a, MailApp::Cx& c) { a.close_toast(a.toast->id, c); });
  {
    auto entries = menu({three[0]}, {});
    choose(entries[0]);
  }
  EXPECT_FALSE(m().toast) << "one message: no toast";
  EXPECT_EQ(stored_assignments(three).size(), 1u);

  // Both entries come from one menu: [3] opens the labels page, and [2] still works after that and
  // hands its three targets to the sheet.
  auto entries = menu(three, {});
  choose(entries[3]);
  EXPECT_EQ(m().selection, (Selection{Selection::Settings{SettingsSection::Labels}}));
  choose(entries[2]);
  ASSERT_TRUE(m().sheet);
  EXPECT_EQ(*m().sheet, (Sheet{Sheet::Label{}}));
  EXPECT_EQ(m().labels_view.targets.size(), 3u);
}

// ---- The label sheet

TEST_F(LabelsTest, NamesAreCleanedCutAndCheckedForDuplicatesIgnoringCase) {
  mount();
  open_new();
  // Outer spaces go and inner runs shrink to one space.
  type_name("   Clienti    importanti  ");
  save();
  EXPECT_FALSE(m().sheet);
  EXPECT_EQ(names(), (std::vector<std::string>{"Clienti importanti"}));

  // 80 characters (accented, so bytes and characters differ) are saved as 60.
  std::string long_name;
  // The first 60 characters are "é", two bytes each in UTF-8, and the 20 "x" after them must be
  // cut. The stored name is therefore 120 bytes long; a cut at 60 bytes would leave only 30
  // letters.
  for (int i = 0; i < 80; ++i)
    long_name += i < 60 ? "é" : "x";
  open_new();
  type_name(long_name);
  save();
  ASSERT_EQ(stored_labels().size(), 2u);
  const std::string sixty(base::unicode::prefix_scalars(long_name, 60));
  EXPECT_EQ(names()[1], sixty);
  open_new();
  // 64 characters that differ from the stored name only after the 60th. They are refused as a
  // duplicate, so the cut comes before the comparison.
  type_name(sixty + "yyyy");
  save();
  EXPECT_TRUE(m().sheet);
  EXPECT_EQ(error(), "Esiste già un'etichetta «" + sixty + "».");

  // Case only, with full lower-casing: "É" and "é" are one letter.
  open_new();
  // The error quotes the name as typed, after cleaning: capitals kept, double space gone. It
  // doesn't quote the stored spelling.
  type_name("CLIENTI  Importanti");
  save();
  EXPECT_EQ(error(), "Esiste già un'etichetta «CLIENTI Importanti».");
  open_new();
  // Lower-casing only the ASCII letters would leave these capitals different from the stored "é"
  // name and let a second label through.
  type_name(std::string(
      base::unicode::prefix_scalars("ÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉ", 60)));
  save();
  EXPECT_NE(error().find("Esiste già"), std::string::npos);
  EXPECT_EQ(stored_labels().size(), 2u) << "nothing stored";
  // Differing accents are different names.
  open_new();
  type_name("Clienti importànti");
  save();
  EXPECT_FALSE(m().sheet);
  EXPECT_EQ(stored_labels().size(), 3u);

  // The edited label keeps its own name.
  const auto first = stored_labels()[0];
  // The name is left as it is, so the duplicate check has to skip the label being edited. Only the
  // description may change; id and sort order are compared with the earlier copy.
  open({Sheet::Label{first.id}});
  type_description("  Chi paga  ");
  save();
  EXPECT_FALSE(m().sheet) << error();
  const auto edited = stored_labels()[0];
  EXPECT_EQ(edited.id, first.id);
  EXPECT_EQ(edited.name, "Clienti importanti");
  EXPECT_EQ(edited.description, "Chi paga");
  EXPECT_EQ(edited.sortOrder, first.sortOrder);

  open_new();
  // Not empty as typed, but empty once cleaned, and the check looks at the cleaned name.
  type_name("   ");
  save();
  EXPECT_EQ(error(), "Scrivi un nome per l'etichetta.");
}

TEST_F(LabelsTest, DescriptionsSortOrdersAndColours) {
  mount();
  open_new();
  EXPECT_EQ(m().labels_view.color, "#4C6FFF");
  type_name("Prima");
  // The spaces go before the cut at 500. In the other order the two leading spaces would use up
  // part of the limit and only 498 letters would remain.
  type_description("  " + std::string(600, 'd') + "  ");
  save();
  ASSERT_EQ(stored_labels().size(), 1u);
  EXPECT_EQ(stored_labels()[0].sortOrder, 0);
  EXPECT_EQ(stored_labels()[0].colorHex, "#4C6FFF");
  EXPECT_EQ(stored_labels()[0].description, std::string(500, 'd'));

  test_support::must(seed->save_label([&] {
    auto l = stored_labels()[0];
    l.sortOrder = 0;
    return l;
  }()));
  // The sort orders are now 0, 4 and 2. The new label gets 5, one more than the highest; the
  // number of labels, 3, would put it before "B".
  add_label("B", "#34A181", 4);
  add_label("C", "#F2994A", 2);
  with([](MailApp& a, MailApp::Cx& c) { a.reload(c); });
  settle();
  open_new();
  // #4C6FFF, #34A181 and #F2994A are taken by the three labels loaded just before.
  EXPECT_EQ(m().labels_view.color, "#E5484D") << "the first colour not in use";
  type_name("Quarta");
  save();
  for (const auto& l : stored_labels()) {
    if (l.name == "Quarta") {
      EXPECT_EQ(l.sortOrder, 5);
    }
  }

  // Nine labels use every colour: the one at 9 modulo 8.
  for (size_t i = 0; i < 5; ++i)
    add_label("N" + std::to_string(i), std::string(mail_core::labels::kPalette[(i + 3) % 8]), 10);
  with([](MailApp& a, MailApp::Cx& c) { a.reload(c); });
  settle();
  ASSERT_EQ(m().data().labels.size(), 9u);
  open_new();
  EXPECT_EQ(m().labels_view.color, "#34A181");

  // A stored lower-case colour selects its swatch.
  const auto lower = add_label("Minuscolo", "#4c6fff", 20);
  with([](MailApp& a, MailApp::Cx& c) { a.reload(c); });
  settle();
  open({Sheet::Label{lower.id}});
  EXPECT_EQ(m().labels_view.color, "#4c6fff");
  const gui::Bounds ring = bounds("label-swatch-ring");
  EXPECT_TRUE(bounds("label-swatch-#4C6FFF").contains(ring.center()));
  click("label-swatch-#B15CF0");
  EXPECT_EQ(m().labels_view.color, "#B15CF0");
  // The ring moves only with the next frame, so its bounds are read after a draw.
  draw();
  EXPECT_TRUE(bounds("label-swatch-#B15CF0").contains(bounds("label-swatch-ring").center()));
}

TEST_F(LabelsTest, ANewLabelFromAMenuGoesOnItsMessagesAndARefusedSaveKeepsEverything) {
  mount();
  open_new(three);
  EXPECT_EQ(m().labels_view.targets.size(), 3u);
  // Makes the archive refuse to write labels. The sheet must then stay open with its name and
  // targets so that the user can try again, and no label or assignment may be left behind.
  refuse_writes("label", true);
  type_name("Fatture");
  save();
  EXPECT_TRUE(m().sheet);
  EXPECT_EQ(error(), "Impossibile salvare l'etichetta: disco pieno") << error();
  EXPECT_EQ(*m().labels_view.name_input.read(cx).text, "Fatture");
  EXPECT_EQ(m().labels_view.targets.size(), 3u);
  EXPECT_TRUE(stored_labels().empty());
  EXPECT_TRUE(stored_assignments(three).empty());

  // Typing in the name field takes the error away at once.
  ASSERT_TRUE(m().labels_view.name_input.read(cx).focus_handle.is_focused(w()));
  type("s");
  EXPECT_FALSE(m().labels_view.error);
  EXPECT_EQ(*m().labels_view.name_input.read(cx).text, "Fattures");

  refuse_writes("label", false);
  // The same sheet is saved again without being reopened. The three targets kept from the refused
  // save get the label now, and the list is emptied afterwards so that they can't pass to a later
  // label.
  click("label-save");
  EXPECT_FALSE(m().sheet);
  ASSERT_EQ(stored_labels().size(), 1u);
  EXPECT_EQ(stored_labels()[0].name, "Fattures");
  EXPECT_EQ(stored_assignments(three).size(), 3u);
  EXPECT_EQ(toast_text(), "«Fattures» aggiunta a 3 messaggi") << "named before the reload lands";
  EXPECT_TRUE(m().labels_view.targets.empty());
}

TEST_F(LabelsTest, EnterSavesInTheNameAndBreaksTheLineInTheDescriptionAndEditModeOffersDelete) {
  mount();
  open_new();
  EXPECT_FALSE(find("label-delete")) << "a new label has no delete button";
  type_name("Viaggi");
  with([&](MailApp& a, MailApp::Cx&) { w().focus(a.labels_view.description_input.read(cx).focus_handle); });
  draw();
  type("a");
  // In the description Enter is part of the text and the sheet stays open; the same key in the
  // name field, below, saves and closes it.
  ASSERT_TRUE(window->simulate_keystrokes("enter"));
  type("b");
  EXPECT_TRUE(m().sheet);
  EXPECT_EQ(*m().labels_view.description_input.read(cx).text, "a\nb");
  with([&](MailApp& a, MailApp::Cx&) { w().focus(a.labels_view.name_input.read(cx).focus_handle); });
  draw();
  ASSERT_TRUE(window->simulate_keystrokes("enter"));
  settle();
  EXPECT_FALSE(m().sheet);
  ASSERT_EQ(stored_labels().size(), 1u);
  // The line break survives the save, so a description is not cleaned the way a name is, where
  // runs of spaces are joined.
  EXPECT_EQ(stored_labels()[0].description, "a\nb");

  with([](MailApp& a, MailApp::Cx& c) { a.reload(c); });
  settle();
  const std::string id = stored_labels()[0].id;
  open({Sheet::Label{id}});
  EXPECT_EQ(*m().labels_view.name_input.read(cx).text, "Viaggi");
  // Deletes nothing yet: the button replaces the sheet with a confirmation that carries the
  // label's id. The label is still stored at the end of the test.
  click("label-delete");
  ASSERT_TRUE(m().sheet);
  EXPECT_EQ(*m().sheet, (Sheet{Sheet::Confirm{Confirmation{Confirmation::DeleteLabel{id}}}}));
  open({Sheet::Label{id}});
  click("label-cancel");
  EXPECT_FALSE(m().sheet);
  EXPECT_EQ(stored_labels().size(), 1u);
}

// ---- The labels page

class LabelsPageTest : public LabelsTest {
 protected:
  // Draws the page after selecting it, because click() and bounds() need elements that have been
  // laid out.
  void show_page() {
    with([](MailApp& a, MailApp::Cx& c) { a.select({Selection::Settings{SettingsSection::Labels}}, c); });
    draw();
  }
};

TEST_F(LabelsPageTest, WithoutLabelsTheEmptyRowAndThreeDisabledControls) {
  // Switched off before mounting, so that a click on the automatic switch would show as a change
  // to true if the switch were not disabled.
  prefs.labelsAutoCatalogue = false;
  mount();
  show_page();
  EXPECT_TRUE(find("labels-empty-new"));
  // With no label to work on, none of the three clicks may start a job, show a toast or change the
  // preference.
  click("labels-catalogue");
  click("labels-auto");
  click("labels-clear-local");
  EXPECT_FALSE(m().job);
  EXPECT_FALSE(m().toast);
  EXPECT_FALSE(m().prefs.labelsAutoCatalogue);
  click("labels-empty-new");
  ASSERT_TRUE(m().sheet);
  EXPECT_EQ(*m().sheet, (Sheet{Sheet::Label{}}));
  with([](MailApp& a, MailApp::Cx& c) { views::close_sheet(a, c); });
  draw();
  click("settings-new-label");
  EXPECT_EQ(*m().sheet, (Sheet{Sheet::Label{}}));
}

TEST_F(LabelsPageTest, RowsShowDescriptionsUnreadCountsAndOpenTheirSheets) {
  // A description of spaces only counts as missing, so the row shows the fallback text.
  const auto blank = add_label("Vuota", "#4C6FFF", 0, "   ");
  const auto busy = add_label("Clienti", "#34A181", 1, "Chi compra");
  // Only "Clienti" is put on messages, so only its row has an unread count; "Vuota" has no such
  // element at all, not a zero.
  test_support::must(seed->set_label(three, busy.id, true, mail_core::labels::LabelSource::user));
  mount();
  show_page();
  EXPECT_EQ(views::labels::row_description(m().data().labels[0], cx), "Nessuna descrizione");
  EXPECT_EQ(views::labels::row_description(m().data().labels[1], cx), "Chi compra");
  EXPECT_FALSE(find("label-unread-" + blank.id));
  // The count stands to the left of the button that opens the label, without overlapping it.
  EXPECT_LT(bounds("label-unread-" + busy.id).right(), bounds("label-open-" + busy.id).left());
  EXPECT_EQ(bounds("label-open-" + busy.id).size, (gui::Size{24, 24}));

  click("label-edit-" + busy.id);
  EXPECT_EQ(*m().sheet, (Sheet{Sheet::Label{busy.id}}));
  EXPECT_EQ(*m().labels_view.name_input.read(cx).text, "Clienti");
  EXPECT_EQ(*m().labels_view.description_input.read(cx).text, "Chi compra");
  EXPECT_EQ(m().labels_view.color, "#34A181");
  // The sheet is closed and the page drawn again before the next click, so that the click lands on
  // the row's own button.
  with([](MailApp& a, MailApp::Cx& c) { views::close_sheet(a, c); });
  draw();
  click("label-delete-" + busy.id);
  EXPECT_EQ(*m().sheet, (Sheet{Sheet::Confirm{Confirmation{Confirmation::DeleteLabel{busy.id}}}}));
  with([](MailApp& a, MailApp::Cx& c) { views::close_sheet(a, c); });
  draw();
  click("label-open-" + busy.id);
  EXPECT_EQ(m().selection, (Selection{Selection::Label{busy.id}}));
}

TEST_F(LabelsPageTest, TwoQuickCataloguingClicksStartOneJobAndOnlyTheManualOneSaysNothingWasFound) {
  add_label("Clienti");
  mount();
  show_page();
  // Taken once, before the first press, so both clicks hit the same point even if the button
  // changes in between.
  const gui::Point at = bounds("labels-catalogue").center();
  // Both presses land before the job runs; the second finds the job accepted.
  window->simulate_click(at);
  window->simulate_click(at);
  // Checked before settle(): the click itself marks the cataloguing as running, which is what the
  // second click finds. The empty queue shows that the second press was dropped and not lined up
  // behind the first.
  EXPECT_TRUE(m().labels_view.cataloguing);
  EXPECT_TRUE(m().job);
  EXPECT_TRUE(m().queue.empty());
  settle();
  EXPECT_FALSE(m().labels_view.cataloguing);
  EXPECT_EQ(
      toast_text(),
      "Nessuna email da catalogare: assegna qualche etichetta o scrivi una descrizione per aiutare l'AI "
      "locale.");
  with([](MailApp& a, MailApp::Cx& c) {
    // The toast of the manual run has to go first, otherwise it would hide whether the second run
    // shows one. The flag true marks that run as the one that follows a synchronisation.
    a.close_toast(a.toast->id, c);
    a.catalogue_locally(true, c);
  });
  settle();
  EXPECT_FALSE(m().toast) << "quiet after a synchronisation";
}

TEST_F(LabelsPageTest, TheAgentBadgeAndTheSwitchThatKeepsTheRestOfThePolicy) {
  using mail_core::agents::AccessMode;
  using mail_core::agents::AgentAccessPolicy;
  const base::UtcInstant now = base::UtcInstant::from_unix(kNow);
  struct Case {
    AccessMode mode;
    std::optional<base::UtcInstant> until;
    bool active;
  };
  // Timed access counts only while its end lies ahead: one minute ago is over, a day ahead (86,400
  // seconds) is active, and no end at all is inactive. "Always" needs no end.
  const Case cases[] = {
      {AccessMode::off, std::nullopt, false},   {AccessMode::timed, now.plus_seconds(-60), false},
      {AccessMode::timed, std::nullopt, false}, {AccessMode::timed, now.plus_seconds(86'400), true},
      {AccessMode::always, std::nullopt, true},
  };
  for (const auto& c : cases) {
    AgentAccessPolicy p;
    p.mode = c.mode;
    p.until = c.until;
    EXPECT_EQ(views::labels::agent_access_active(p, now), c.active) << static_cast<int>(c.mode);
  }

  // Sets the mode, end date, account list and other permissions explicitly, so that a save that
  // rebuilt the policy from defaults would show up in the comparison.
  AgentAccessPolicy stored;
  stored.mode = AccessMode::timed;
  stored.until = now.plus_seconds(86'400);
  stored.allowedAccountIds = std::set<std::string>{account.id};
  stored.allowDrafts = false;
  stored.allowTasks = true;
  stored.allowLabels = true;
  test_support::must(seed->set_codable_setting("agent.policy", stored));
  mount();
  show_page();
  click("labels-agent-allow");
  // Waits for the save to finish; reading the archive earlier could still give the old policy.
  settle_until([&] { return !m().settings_view.policy_saving; });
  auto after = test_support::must(seed->codable_setting<AgentAccessPolicy>("agent.policy"));
  ASSERT_TRUE(after);
  // The whole policy is compared with only allowLabels changed, so losing any other field fails
  // the test too.
  AgentAccessPolicy expected = stored;
  expected.allowLabels = false;
  EXPECT_EQ(*after, expected);
  EXPECT_FALSE(m().data().agent_policy.allowLabels) << "reloaded";
  click("labels-agent-configure");
  EXPECT_EQ(m().selection, (Selection{Selection::Settings{SettingsSection::Assistants}}));
}

}  // namespace
}  // namespace corvenzo::app::testing
