// The filter panel drawn as a window's root over a real archive file, used through the layer's dispatch:
// which rows it has, its drop-downs, pills and actions, and the account menu with its trigger text.
#include <gtest/gtest.h>

#include "../labels/window_fixture.hpp"
#include "corvenzo/views/mailbox/filters.hpp"

namespace corvenzo::app::testing {
namespace {

namespace mb = views::mailbox;
using mail_core::filter::MessageFilter;
using mail_core::filter::Period;
using mail_core::filter::SavedFilter;
using views::mailbox::MailboxSource;

// Each test compares up to three things: what the panel draws, what the app holds in memory
// through m(), and what the archive holds through stored(). The panel takes its page from
// `source`, while the target of a change follows the app's selection, so a test that leaves the
// inbox has to move both, which show does.
class FilterPanelTest : public WindowTest {
 protected:
  MailboxSource source = MailboxSource::mailbox(0);

  // The panel alone as the window's root, for the source the test sets.
  void mount_panel(gui::Size size = {720, 900}) {
    mount(size);
    // The callback captures the fixture and reads `source` again whenever it draws, so assigning a
    // new source and calling draw() is enough to change the page without mounting again.
    w().set_root([this](gui::Window& win, gui::App& a) {
      app.read(a);
      return app.update(a, [&](MailApp& m, MailApp::Cx& c) {
        return gui::into_any(gui::div().size_full().p(16).child(mb::filter_panel(m, source, win, c)));
      });
    });
    draw();
  }
  void show(Selection s, MailboxSource src) {
    source = std::move(src);
    // The selection must name the same page as src: the panel's rows are laid out from one, and
    // the filter a change goes to is found from the other.
    with([&](MailApp& a, MailApp::Cx& c) { a.select(std::move(s), c); });
    draw();
  }
  // The trigger's id is the drop-down's id plus "-button". The items exist only while the menu is
  // open and drawn, so the draw between the two clicks can't be left out.
  void choose(const std::string& dropdown, const std::string& item) {
    click(dropdown + "-button");
    draw();
    click(item);
    draw();
  }
  // Read back from the archive, not from the app's memory, so it proves that a change was really
  // written.
  std::vector<SavedFilter> stored() { return test_support::must(seed->saved_filters()); }
};

TEST_F(FilterPanelTest, RowsFollowTheSourceAndTheLoadedLabels) {
  mount_panel();
  EXPECT_TRUE(find("filter-period-button"));
  EXPECT_TRUE(find("filter-read"));
  EXPECT_TRUE(find("filter-flagged") && find("filter-attachments-panel") && find("filter-unanswered"));
  EXPECT_FALSE(find("filter-label-button")) << "no label loaded";
  EXPECT_FALSE(find("filter-folder-button")) << "no saved filter shown";
  EXPECT_TRUE(find("filter-save"));
  EXPECT_FALSE(find("filter-delete"));

  const auto label = add_label("Clienti");
  // The label is so far only in the archive; the reload brings it into the app's data, where the
  // panel looks for labels.
  with([&](MailApp& a, MailApp::Cx& c) { a.reload(c); });
  draw();
  EXPECT_TRUE(find("filter-label-button"));
  // The label is still loaded here, so it is the source alone that takes the row away.
  show({Selection::Label{label.id}}, MailboxSource::label(label.id));
  EXPECT_FALSE(find("filter-label-button")) << "a label listing has no label row";
}

TEST_F(FilterPanelTest, PeriodMenuHasEightItemsInTwoGroupsAndChoosingOneMakesItsChip) {
  mount_panel();
  click("filter-period-button");
  draw();
  // In the order of the menu from top to bottom; the checks below compare positions by index, so a
  // reordered menu fails them.
  const char* ids[] = {"any", "today", "week", "month", "quarter", "year", "olderthanmonth", "olderthanyear"};
  std::vector<float> tops;
  for (const char* id : ids)
    tops.push_back(bounds(std::string("filter-period-") + id).origin.y);
  ASSERT_EQ(tops.size(), 8u);
  // "today" to "week" has no divider between them, so this is the plain height of one row. The
  // gaps 0 to 1 and 5 to 6 must be larger, and 4 to 5 must equal it, which leaves "any" alone,
  // five periods together and the two "older than" items at the end.
  const float step = tops[2] - tops[1];
  EXPECT_GT(tops[1] - tops[0], step) << "a divider after \"Sempre\"";
  EXPECT_GT(tops[6] - tops[5], step) << "a divider before \"Più di un mese fa\"";
  EXPECT_NEAR(tops[5] - tops[4], step, 0.01);

  click("filter-period-quarter");
  draw();
  EXPECT_EQ(m().mailbox.filter.period, Period::Quarter);
  EXPECT_FALSE(find("filter-period-any")) << "the menu closes";
  // The chip comes from the same live filter the menu wrote to; the labels are passed because a
  // label criterion is held as an id and needs its name.
  const auto chips = mb::chip_texts(m().mailbox.filter, m().data().labels, cx);
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_EQ(chips[0].second, "Ultimi 3 mesi");
}

TEST_F(FilterPanelTest, ActionsAreEnabledByCriteriaAccountsSearchAndTheFlaggedView) {
  const auto a = add_account("Lavoro");
  add_account("Casa", 1);
  mount_panel();
  // With no criterion, no restricted account and the plain inbox shown, both clicks must have no
  // effect.
  click("filter-reset");
  click("filter-save");
  EXPECT_TRUE(m().data().saved_filters.empty()) << "an empty filter in the inbox saves nothing";

  // The live filter is still empty, so only the account restriction can make the next click on the
  // reset work.
  with([&](MailApp& app_, MailApp::Cx& c) { mb::update_accounts(app_, c, a.id); });
  draw();
  click("filter-reset");
  EXPECT_TRUE(m().mailbox.accounts.empty()) << "one restricted account enables the reset";

  // Source 8 and the Flagged selection are the same view. The live filter is empty again at this
  // point, so the `flagged` of the stored filter can come only from the view.
  show({Selection::Mailbox{MailboxView{MailboxView::Flagged{}}}}, MailboxSource::mailbox(8));
  click("filter-save");
  ASSERT_EQ(m().data().saved_filters.size(), 1u) << "the flagged view is a criterion itself";
  EXPECT_TRUE(m().data().saved_filters[0].filter.flagged);
}

TEST_F(FilterPanelTest, ASavedFilterHasItsNameAndScopeRowsStoresTheScopeAndAsksBeforeDeleting) {
  auto saved = SavedFilter::create("Preventivi", MessageFilter{});
  test_support::must(seed->set_saved_filters({saved}));
  mount_panel();
  show({Selection::Filter{saved.id}}, MailboxSource::filter(saved.id));
  EXPECT_TRUE(find("filter-folder-button"));
  EXPECT_TRUE(find("filter-delete"));
  EXPECT_FALSE(find("filter-save"));

  // The scope is an optional folder role, and the item's id spells it out: "some(drafts)" is the
  // item that sets the drafts role.
  choose("filter-folder", "filter-folder-some(drafts)");
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].folder, models::FolderRole::drafts) << "stored at once";

  // The drop-down has the same id as on a live page, yet the choice lands in the saved filter and
  // the live period stays at Any.
  choose("filter-period", "filter-period-week");
  EXPECT_EQ(stored()[0].filter.period, Period::Week);
  EXPECT_EQ(m().mailbox.filter.period, Period::Any);

  click("filter-delete");
  ASSERT_TRUE(m().sheet);
  // The sheet carries the id of the filter, so the confirmation knows what to delete whatever is
  // selected by then.
  EXPECT_EQ(*m().sheet, (Sheet{Sheet::Confirm{Confirmation{Confirmation::DeleteFilter{saved.id}}}}));
  EXPECT_EQ(stored().size(), 1u) << "nothing deleted before the confirmation";
}

TEST_F(FilterPanelTest, AMissingSavedFilterShowsTheLiveRowsAndDropsChanges) {
  mount_panel();
  // No saved filter has this id. The panel falls back to the live rows, but changes are still
  // addressed to the id, so the live filter must not pick them up.
  show({Selection::Filter{"GONE"}}, MailboxSource::filter("GONE"));
  EXPECT_FALSE(find("filter-folder-button"));
  EXPECT_TRUE(find("filter-save"));
  click("filter-flagged");
  EXPECT_FALSE(m().mailbox.filter.flagged) << "the change goes to the missing filter and is dropped";
  EXPECT_TRUE(stored().empty());
}

TEST_F(FilterPanelTest, LabelMenuMarksTheChosenLabelAndAnUnknownOneReadsAll) {
  const auto label = add_label("Clienti", "#D9480F");
  mount_panel();
  choose("filter-label", "filter-label-" + label.id);
  EXPECT_EQ(m().mailbox.filter.label, label.id);
  choose("filter-label", "filter-label-any");
  EXPECT_FALSE(m().mailbox.filter.label);

  // Called directly because the menu has no item for a label that isn't loaded. The id matches no
  // label, so there is no name to make a chip from.
  with([&](MailApp& a, MailApp::Cx& c) { mb::update_filter(a, c, mb::change::label("UNKNOWN")); });
  draw();
  EXPECT_TRUE(mb::chip_texts(m().mailbox.filter, m().data().labels, cx).empty()) << "no chip";
}

TEST_F(FilterPanelTest, AccountMenuAndTriggerText) {
  const auto a = add_account("Lavoro");
  const auto b = add_account("Casa", 1);
  mount_panel();
  const auto text = [&] { return mb::accounts_trigger_text(m(), source, cx); };
  EXPECT_EQ(text(), "Tutte le caselle");
  // An id joins the restriction, and nullopt empties it, which means all accounts.
  const auto toggle = [&](std::optional<std::string> id) {
    with([&](MailApp& app_, MailApp::Cx& c) { mb::update_accounts(app_, c, std::move(id)); });
  };
  toggle(b.id);
  EXPECT_EQ(text(), "Casa");
  toggle(a.id);
  EXPECT_EQ(text(), "2 caselle");
  toggle(std::nullopt);
  // One id is restricted, but no loaded account has it, so there is no name to show and the text
  // falls back to the count.
  toggle(std::string("NOT-LOADED"));
  EXPECT_EQ(text(), "1 casella");

  std::vector<gui::AnyElement> items;
  with([&](MailApp& app_, MailApp::Cx& c) {
    // The menu's content is built without opening it, so the items can be examined as objects:
    // index 0 is "all", 1 the divider, 2 and 3 the accounts.
    items = mb::filters(app_, source, ui::dropdown::MenuHandle({}), w(), c);
  });
  ASSERT_EQ(items.size(), 4u) << "all, a divider and the two accounts";
  auto* all = dynamic_cast<ui::dropdown::DropdownItem*>(items[0].get());
  auto* first = dynamic_cast<ui::dropdown::DropdownItem*>(items[2].get());
  ASSERT_TRUE(all && first);
  EXPECT_EQ(all->id, gui::ElementId("filter-all"));
  // The unknown id from above still restricts the view, so "all" is not the current choice.
  EXPECT_FALSE(all->is_selected);
  EXPECT_EQ(first->id, gui::ElementId("filter-" + a.id));
  EXPECT_EQ(first->subtitle_text, a.email);
  // The items were never drawn in the window, so the click handler is called by hand.
  all->on_click_handler(gui::ClickEvent{}, w(), cx);
  settle();
  EXPECT_TRUE(m().mailbox.accounts.empty());
}

TEST_F(FilterPanelTest, TypingInASavedFilterStoresTheWholeListAtOnceWithEveryKeyInOrder) {
  auto saved = SavedFilter::create("Preventivi", MessageFilter{});
  saved.folder = models::FolderRole::inbox;
  test_support::must(seed->set_saved_filters({saved}));
  mount_panel();
  show({Selection::Filter{saved.id}}, MailboxSource::filter(saved.id));
  w().focus(m().mailbox.inputs[mb::FilterField::From].read(cx).focus_handle);
  draw();
  type("a");
  const std::string json = test_support::must(seed->setting("mail.savedFilters")).value_or("");
  // The whole text is compared, so the order of the keys, the null label and the empty accounts
  // list are all part of the stored format; a renamed, added or moved key fails here.
  EXPECT_EQ(json, "[{\"id\":\"" + saved.id +
                      "\",\"name\":\"Preventivi\",\"filter\":{\"from\":\"a\",\"to\":\"\",\"subject\":\"\","
                      "\"words\":\"\",\"without\":\"\",\"period\":\"any\",\"read\":\"any\",\"flagged\":false,"
                      "\"attachments\":false,\"unanswered\":false,\"label\":null},\"folder\":\"inbox\","
                      "\"accounts\":[]}]");
  type("n");
  // The second key is added to the first, "a" then "an", so storing after each key must not reset
  // the field or its cursor.
  EXPECT_EQ(stored()[0].filter.from, "an") << "each keystroke stored";
  EXPECT_EQ(m().mailbox.filter.from, "");
}

}  // namespace
}  // namespace corvenzo::app::testing
