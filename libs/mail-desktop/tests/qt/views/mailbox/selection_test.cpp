// The selection rules as the user meets them: clicks with shift and the command key, the keyboard's steps,
// messages leaving the list, and what the actions then target, on a MailApp whose transport records.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../../app/app_fixture.hpp"
#include "corvenzo/views/mailbox/state.hpp"

namespace corvenzo::app::testing {
namespace {

namespace mailbox = views::mailbox;
using mailbox::Listing;

// Calls the selection functions directly on the app, without drawing a row. Five messages go by
// the letters A to E: `id_of` turns a letter into an id for the calls, and letters() turns ids
// back for the checks, so the case tables can be read without real ids.
class Selecting : public AppTest {
 protected:
  // Never rendered: it is here because row presses and actions take a window.
  gui::testing::TestWindow window{cx, {800, 600}};
  models::Account anna = add_account("anna");
  models::Account bruno = add_account("bruno", 1);
  models::Folder inbox = add_folder(anna, models::FolderRole::inbox, "INBOX");
  models::Folder archive = add_folder(anna, models::FolderRole::archive, "Archive");
  // A second archive folder in the same account, which gives move_targets a choice to make within
  // one role.
  models::Folder archive2 = add_folder(anna, models::FolderRole::archive, "Zz Archive");
  models::Folder trash = add_folder(anna, models::FolderRole::trash, "Trash");
  models::Folder junk = add_folder(anna, models::FolderRole::junk, "Junk");
  models::Folder sent = add_folder(anna, models::FolderRole::sent, "Sent");
  models::Folder bruno_inbox = add_folder(bruno, models::FolderRole::inbox, "INBOX");
  std::vector<models::MailMessage> msgs;  // A to E, newest first
  // Looked up with operator[], which adds an empty id for an unknown key, so the tables may use
  // only the letters A to E.
  std::map<std::string, std::string> id_of;

  void SetUp() override {
    // Message i is 60 * (i + 1) seconds old: A one minute, B two, and so on to E at five, which
    // makes alphabetical order the same as newest first.
    for (int i = 0; i < 5; ++i) {
      msgs.push_back(add_message(inbox, i + 1, 60 * (i + 1)));
      id_of[std::string(1, static_cast<char>('A' + i))] = msgs.back().id;
    }
    start();
    settle();
    install();
  }
  // A to E (or the first `count` of them) with one own draft row between B and C, on the unified inbox.
  void install(size_t count = 5) {
    models::AgentDraft d;
    d.id = "draft";
    // 150 seconds old, between B at 120 and C at 180. That places a row that isn't a message in
    // the middle of the list, where keyboard steps and ranges have to pass over it.
    d.createdAt = base::UtcInstant::from_unix(kNow - 150);
    with([&](MailApp& a, MailApp::Cx&) {
      a.selection = Selection::unified_inbox();
      // Clears selection, anchor, cursor and check mode together, so that no case inherits
      // anything from the one before.
      a.mailbox.picker = {};
      const std::vector<models::MailMessage> listed(msgs.begin(),
                                                    msgs.begin() + static_cast<std::ptrdiff_t>(count));
      // Hands the listing over directly and doesn't read the store, so the draft exists in the
      // list alone and `count` can leave out messages that are still stored.
      mailbox::apply_listing(a, Listing::from(listed, {}, {d}), false);
    });
  }
  // Ids that belong to none of the five are dropped, and the result is a set, so neither strangers
  // nor order show up here. Tests that care about those compare the id vectors themselves.
  std::set<std::string> letters(const std::vector<std::string>& ids) {
    std::set<std::string> out;
    for (const auto& id : ids)
      for (const auto& [letter, value] : id_of)
        if (value == id) out.insert(letter);
    return out;
  }
  std::set<std::string> selected() {
    const auto& s = m().mailbox.picker.selected;
    return letters(std::vector<std::string>(s.begin(), s.end()));
  }
  // "-" stands for no id at all and "?" for an id outside the five messages, such as the draft's,
  // so the two can't be mixed up in a failure.
  std::string letter(const std::optional<std::string>& id) {
    if (!id) return "-";
    auto l = letters({*id});
    return l.empty() ? "?" : *l.begin();
  }
};

// One step of a case: what the user does, and the selection, anchor and check marks after it.
struct Step {
  // A verb, then after a space the letter of the row it acts on; keys have no letter. "pick D B"
  // is a fixed phrase: it sets those two whatever letters follow.
  std::string
      act;  // "click A", "shift D", "cmd C", "down", "up", "shift-down", "shift-up", "all", "pick D B"
  std::set<std::string> selected;
  std::string anchor;
  // A step that leaves this out still checks that the marks are off.
  bool checking = false;
};

TEST_F(Selecting, ClicksAndKeysMoveTheSelection) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Some steps worth tracing: the first "cmd B" on the lone selected B only turns the marks on,
  // and the second empties the selection while the anchor stays on B. "shift E" after "cmd C"
  // replaces {A, C} by the range C to E, so A is dropped. With {B, D} picked and no anchor, "shift
  // E" starts from B, the first in the list, and makes B the anchor.
  const Case cases[] = {
      {"shift ranges keep the anchor",
       {{"click A", {"A"}, "A"}, {"shift D", {"A", "B", "C", "D"}, "A"}, {"shift B", {"A", "B"}, "A"}}},
      {"command on the only selected row shows its mark, then deselects",
       {{"click B", {"B"}, "B"}, {"cmd B", {"B"}, "B", true}, {"cmd B", {}, "B", false}}},
      {"command adds and moves the anchor, shift extends from there",
       {{"click A", {"A"}, "A"}, {"cmd C", {"A", "C"}, "C", true}, {"shift E", {"C", "D", "E"}, "C", true}}},
      {"shift wins over command", {{"click A", {"A"}, "A"}, {"cmd-shift C", {"A", "B", "C"}, "A"}}},
      {"down without a cursor takes the first", {{"down", {"A"}, "A"}}},
      {"up without a cursor takes the last", {{"up", {"E"}, "E"}}},
      {"down on the last stays", {{"click E", {"E"}, "E"}, {"down", {"E"}, "E"}}},
      {"drafts rows are skipped", {{"click B", {"B"}, "B"}, {"down", {"C"}, "C"}, {"up", {"B"}, "B"}}},
      {"shift-down grows, shift-up shrinks",
       {{"click B", {"B"}, "B"},
        {"shift-down", {"B", "C"}, "B"},
        {"shift-down", {"B", "C", "D"}, "B"},
        {"shift-up", {"B", "C"}, "B"}}},
      {"shift without an anchor extends from the first selected in list order",
       {{"pick D B", {"B", "D"}, "-"}, {"shift E", {"B", "C", "D", "E"}, "B"}}},
      {"select all", {{"click C", {"C"}, "C"}, {"all", {"A", "B", "C", "D", "E"}, "A"}}},
  };
  for (const auto& c : cases) {
    install();
    for (const auto& step : c.steps) {
      with([&](MailApp& a, MailApp::Cx& x) {
        // For "cmd-shift C" the verb is "cmd-shift" and the target is C's id. For "down" find()
        // returns npos, which makes substr take the whole text, and the target stays empty.
        const auto space = step.act.find(' ');
        const std::string verb = step.act.substr(0, space);
        const std::string target = space == std::string::npos ? "" : id_of[step.act.substr(space + 1, 1)];
        // The command key is `platform` on macOS and `control` elsewhere, so the same table holds
        // on each system.
        gui::Modifiers mods;
        mods.shift = verb == "shift" || verb == "cmd-shift";
        if (verb == "cmd" || verb == "cmd-shift")
          (gui::current_platform() == gui::TargetPlatform::MacOS ? mods.platform : mods.control) = true;
        if (verb == "click" || verb == "shift" || verb == "cmd" || verb == "cmd-shift")
          mailbox::press_row(a, target, mods, window.window(), x);
        // The number is the direction in the list, and the flag says whether the step extends the
        // selection, as shift does.
        if (verb == "down") mailbox::move_selection(a, +1, false, x);
        if (verb == "up") mailbox::move_selection(a, -1, false, x);
        if (verb == "shift-down") mailbox::move_selection(a, +1, true, x);
        if (verb == "shift-up") mailbox::move_selection(a, -1, true, x);
        if (verb == "all") mailbox::select_all(a, x);
        // Writes the set alone and leaves the anchor unset, a state that clicks don't produce and
        // that the case without an anchor needs.
        if (verb == "pick") a.mailbox.picker.selected = {id_of["D"], id_of["B"]};
      });
      // Checked after every step and not just at the end of a case, so a failure names the step
      // that went wrong.
      EXPECT_EQ(selected(), step.selected) << c.name << ": " << step.act;
      EXPECT_EQ(letter(m().mailbox.picker.anchor), step.anchor) << c.name << ": " << step.act;
      EXPECT_EQ(m().mailbox.picker.checking, step.checking) << c.name << ": " << step.act;
    }
  }
}

TEST_F(Selecting, TheListGuardKeepsOtherPagesOutOfIt) {
  with([&](MailApp& a, MailApp::Cx& x) {
    // The listing is still in place on this page, so an empty selection afterwards comes from the
    // guard and not from a lack of rows.
    a.selection = {Selection::Home{}};
    mailbox::select_all(a, x);
    mailbox::move_selection(a, +1, false, x);
  });
  EXPECT_TRUE(selected().empty());
  // The picker itself has no guard: A really is selected, and action_targets has to hold it back
  // because the page shows no list.
  with([&](MailApp& a, MailApp::Cx&) { a.mailbox.picker.select(id_of["A"]); });
  EXPECT_TRUE(mailbox::action_targets(m(), cx).empty());
  // Search text shows a list on every page.
  with([&](MailApp& a, MailApp::Cx&) {
    a.search.update(cx, [](input::TextInput& field, input::Cx& fc) { field.set_value(fc, "ciao"); });
  });
  // A was never deselected. The guard hides the selection while no list is shown, and it counts
  // again as soon as one is.
  EXPECT_EQ(letters(mailbox::action_targets(m(), cx)), std::set<std::string>{"A"});
}

// When a selected message leaves, the selection passes to the next one that stays, or to the
// nearest before it if none follows. With C selected and both C and D removed, nothing is left
// after C, so B takes over.
TEST_F(Selecting, RemovedMessagesHandTheSelectionOn) {
  struct Case {
    const char* name;
    std::set<std::string> selected, removed, after;
  };
  // Of A, B, C and D.
  const Case cases[] = {
      {"B and C go: D", {"B", "C"}, {"B", "C"}, {"D"}},
      {"C and D go with C selected: B", {"C"}, {"C", "D"}, {"B"}},
      {"the end goes: the nearest before", {"C", "D"}, {"C", "D"}, {"B"}},
      {"the first goes: the next", {"A"}, {"A"}, {"B"}},
      {"everything goes: nothing", {"A"}, {"A", "B", "C", "D"}, {}},
      {"no selected one goes: unchanged", {"A"}, {"C"}, {"A"}},
  };
  for (const auto& c : cases) {
    // Four messages, so that D really is the end of the list.
    install(4);
    with([&](MailApp& a, MailApp::Cx&) {
      for (const auto& l : c.selected)
        a.mailbox.picker.selected.insert(id_of[l]);
      std::vector<std::string> removed;
      for (const auto& l : c.removed)
        removed.push_back(id_of[l]);
      // The listing still holds the removed rows at this point, so the neighbour can be found from
      // their old places.
      a.mailbox.forget_selection(removed);
    });
    EXPECT_EQ(selected(), c.after) << c.name;
  }
}

TEST_F(Selecting, ActionTargetsKeepOneUnlistedIdButOnlyListedOnesOfMany) {
  // A single id is kept as a target though the list doesn't have it, but no message can be
  // returned for it.
  with([&](MailApp& a, MailApp::Cx&) { a.mailbox.picker.selected = {"gone"}; });
  EXPECT_EQ(mailbox::action_targets(m(), cx), std::vector<std::string>{"gone"});
  EXPECT_TRUE(mailbox::target_messages(m(), cx).empty());
  with([&](MailApp& a, MailApp::Cx&) { a.mailbox.picker.selected = {"gone", id_of["D"], id_of["B"]}; });
  // With several ids the unlisted one is dropped, and the rest come in list order: written as D,
  // B, they return as B, D. The vectors are compared because letters() would hide the order.
  EXPECT_EQ(mailbox::action_targets(m(), cx), (std::vector<std::string>{id_of["B"], id_of["D"]}));
  const auto targets = mailbox::target_messages(m(), cx);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].id, id_of["B"]);
}

TEST_F(Selecting, MoveTargetsOfferTheFirstFolderOfEachRoleOfOneAccount) {
  auto names = [&](const std::vector<models::MailMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& f : mailbox::move_targets(m(), messages))
      out.push_back(f.name);
    return out;
  };
  // The messages are in the inbox, so that role is left out, "Zz Archive" gives way to the first
  // archive folder, and the sent folder is not offered.
  EXPECT_EQ(names({msgs[0], msgs[1]}), (std::vector<std::string>{"Archive", "Junk", "Trash"}));
  // Messages of two accounts have no common folder to go to, so nothing is offered, just as for no
  // messages at all.
  const auto other = add_message(bruno_inbox, 99, 10);
  EXPECT_TRUE(names({msgs[0], other}).empty());
  EXPECT_TRUE(names({}).empty());
  // A changed copy, nothing stored. Its own role drops out as a whole, so "Zz Archive" isn't
  // offered either, although it is a different folder, and the inbox now is.
  auto in_archive = msgs[0];
  in_archive.folderId = archive.id;
  in_archive.folderRole = models::FolderRole::archive;
  EXPECT_EQ(names({in_archive}), (std::vector<std::string>{"INBOX", "Junk", "Trash"}));
}

TEST_F(Selecting, ApplyRunsTheCodesAndNothingForNoIds) {
  with([&](MailApp& a, MailApp::Cx& x) {
    // An empty id list must not reach the transport; the count of one below covers this call
    // together with the next.
    mailbox::apply(a, 0, 0, {}, window.window(), x);
    mailbox::apply(a, 5, 5, {id_of["A"]}, window.window(), x);
  });
  settle();
  ASSERT_EQ(transport->calls.size(), 1u);
  EXPECT_EQ(transport->calls[0].op, "move_messages");
  EXPECT_EQ(transport->calls[0].role, models::FolderRole::junk);

  // Marks B as seen in the list first, so that finding it unseen afterwards is the handler's
  // doing.
  with([&](MailApp& a, MailApp::Cx&) { a.mailbox.set_cached_flag({id_of["B"]}, MessageFlag::seen, true); });
  auto handler = mailbox::action_handler({id_of["B"]}, 0, 0, app.downgrade());
  handler(gui::ClickEvent{}, window.window(), cx);
  // Checked before settle(): the list changes at once, while the call to the transport follows
  // only when pending work runs.
  EXPECT_FALSE(m().mailbox.listing->message(id_of["B"])->isSeen);
  settle();
  ASSERT_EQ(transport->calls.size(), 2u);
  EXPECT_EQ(transport->calls[1].op, "set_flag");
  EXPECT_EQ(transport->calls[1].ids, std::vector<std::string>{id_of["B"]});

  // Once MailApp is gone the handler does nothing.
  auto late = mailbox::action_handler({id_of["C"]}, 2, 0, app.downgrade());
  app = {};
  late(gui::ClickEvent{}, window.window(), cx);
  settle();
  EXPECT_EQ(transport->calls.size(), 2u);
}

TEST_F(Selecting, SelectFirstShowsTheMarksOfTheFirstMessages) {
  // Three messages, not three rows: the draft between B and C isn't counted. The cursor ends on
  // the last one taken, C.
  with([&](MailApp& a, MailApp::Cx& x) { mailbox::select_first(a, 3, x); });
  EXPECT_EQ(selected(), (std::set<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(m().mailbox.picker.checking);
  EXPECT_EQ(letter(m().mailbox.picker.cursor), "C");
}

}  // namespace
}  // namespace corvenzo::app::testing
