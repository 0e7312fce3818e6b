// The application's actions: their registration, the key bindings, the main window's handlers driven by
// keystrokes in an offscreen window, and the application-level handlers.
#include <algorithm>
#include <set>

#include "../app/app_fixture.hpp"
#include "corvenzo/actions/actions.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/input/actions.hpp"
#include "corvenzo/menubar/status_item.hpp"
#include "corvenzo/menus/menus.hpp"
#include "gui/menus.hpp"
#include "gui/testing_desktop.hpp"

namespace corvenzo::app::testing {
namespace {

TEST(AppActions, ThirtyFiveNamesBuiltByNameWithoutSchemaOrAliases) {
  const auto& names = action_names();
  ASSERT_EQ(names.size(), 35u);
  // A set drops duplicates, so an equal size proves that the names are distinct.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 35u);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string name(names[i]);
    EXPECT_TRUE(name.starts_with("corvenzo::")) << name;
    const auto* reg = gui::ActionRegistry::global().find(name);
    ASSERT_TRUE(reg) << name;
    EXPECT_FALSE(reg->json_schema) << name;
    EXPECT_TRUE(reg->deprecated_aliases.empty()) << name;
    EXPECT_FALSE(reg->deprecation_message) << name;
    EXPECT_FALSE(reg->documentation) << name;
    // These actions carry no data: the build has to succeed and simply ignore the JSON it is
    // given.
    auto built = gui::ActionRegistry::global().build(name, base::json::Json{{"ignored", true}});
    ASSERT_TRUE(built) << name;
    EXPECT_EQ((*built)->name(), name);
    EXPECT_TRUE((*built)->partial_eq(*(*built)->boxed_clone()));
    // Compares each action with the next one in the list, the last with the first through the
    // modulo, so that equality really depends on the type and not just on being an action.
    auto other = gui::ActionRegistry::global().build(std::string(names[(i + 1) % names.size()]));
    EXPECT_FALSE((*built)->partial_eq(**other)) << name;
  }
}

TEST(AppActions, BindingsWriteModAsCmdAndTheirContextsDecide) {
  gui::App cx;
  corvenzo::menus::bind(cx);
  ASSERT_EQ(cx.keymap().size(), 37u);
  // "mod" is written as "cmd" and a key without it passes through unchanged, which is why the
  // cases below are all spelled with "cmd".
  EXPECT_EQ(corvenzo::menus::command_keys("mod-shift-r"), "cmd-shift-r");
  EXPECT_EQ(corvenzo::menus::command_keys("escape"), "escape");
  // A path lists the key contexts from the outermost element to the focused one. "field" is a text
  // field inside the main window, so bindings meant for the list must give way there though
  // "MailApp" is still on the path.
  const std::vector<gui::KeyContext> mail = {"MailApp"}, field = {"MailApp", "TextInput"},
                                     composer = {"Composer"}, sheet = {"Sheet"};
  // Plain keys such as j, e and down do nothing in a text field, where they are typing or cursor
  // movement, while cmd-f still works there. Quit, new message and close window hold in the
  // composer too, but the search key belongs to the main window.
  struct Case {
    const char* keys;
    const std::vector<gui::KeyContext>* path;
    const char* action;  // "" for none
  } cases[] = {
      {"cmd-q", &composer, "corvenzo::Quit"},
      {"cmd-n", &composer, "corvenzo::ComposeMail"},
      {"cmd-w", &composer, "corvenzo::CloseWindow"},
      {"cmd-k", &mail, "corvenzo::SearchMail"},
      {"cmd-k", &composer, ""},
      {"cmd-f", &field, "corvenzo::SearchMail"},
      {"cmd-,", &mail, "corvenzo::OpenSettings"},
      {"escape", &mail, "corvenzo::CloseOverlay"},
      {"j", &mail, "corvenzo::NextMessage"},
      {"j", &field, ""},
      {"down", &field, ""},
      {"backspace", &mail, "corvenzo::DeleteSelection"},
      {"e", &field, ""},
      {"tab", &sheet, "corvenzo::NextField"},
      {"shift-tab", &composer, "corvenzo::PreviousField"},
      {"cmd-enter", &composer, "corvenzo::SendMail"},
      {"cmd-m", &mail, "corvenzo::Minimize"},
      {"cmd-alt-h", &mail, "corvenzo::HideOthers"},
  };
  for (const auto& c : cases) {
    auto k = gui::Keystroke::parse(c.keys);
    ASSERT_TRUE(k) << c.keys;
    // The first binding found is the one that takes precedence; an empty result becomes "" to
    // match the cases without an action.
    const auto found = cx.keymap().bindings_for(*k, *c.path);
    const std::string got = found.empty() ? "" : std::string(found.front()->action->name());
    EXPECT_EQ(got, c.action) << c.keys;
  }
}

// The main window's root as the rendering builds it: key context "MailApp", its focus and the handlers,
// with a real text field (the search field's stand-in) inside.
class MainWindowTest : public AppTest {
 protected:
  gui::testing::TestWindow window{cx, {800, 600}};
  gui::Entity<input::TextInput> field;
  std::vector<models::MailMessage> messages;

  // Keeps track of visibility alone, which is enough to tell whether closing the window hid it.
  struct RecordingPlatform : gui::Window::Platform {
    bool visible = true;
    void show() override { visible = true; }
    void hide() override { visible = false; }
    void activate() override {}
    void set_title(const std::string&) override {}
    bool is_visible() const override { return visible; }
  } platform;

  // Sets up the whole scene and is called first in each test: three messages in the inbox, a
  // started application with that folder selected, the bindings, and a rendered window with the
  // focus on its root.
  void mount() {
    auto anna = add_account("anna");
    auto inbox = add_folder(anna, models::FolderRole::inbox, "INBOX");
    // The last argument is the read mark: the second message is the only unread one, which the
    // toggle test builds on.
    messages = {add_message(inbox, 1, 10, true), add_message(inbox, 2, 20, false),
                add_message(inbox, 3, 30, true)};
    start();
    settle();
    // The folder is selected before the listing is put in, so that the keys find the three rows in
    // place.
    with([&](MailApp& m, MailApp::Cx& c) {
      m.select({Selection::Folder{inbox.id}}, c);
      list(m);
    });
    field = cx.new_entity<input::TextInput>(input::TextInput("", false));
    input::bind_keys(cx);
    corvenzo::menus::bind(cx);
    const auto weak = app.downgrade();
    const auto focus = m().focus;
    const auto entry = field;
    // The root is built again at each rendering, so the closure captures what it needs by value
    // and refers to the application through a weak handle.
    window.window().set_root([weak, focus, entry](gui::Window&, gui::App& a) {
      auto search = input::add_action_listeners(a,
                                                gui::div()
                                                    .id("search")
                                                    .key_context("TextInput")
                                                    .track_focus(entry.read(a).focus_handle)
                                                    .w(200)
                                                    .h(30),
                                                entry);
      return gui::into_any(
          add_main_window_handlers(gui::div().key_context("MailApp").track_focus(focus).size_full(), weak)
              .child(std::move(search)));
    });
    // Puts the recorder in place of the window's own platform side, so show and hide can be
    // observed.
    window.window().set_platform(&platform);
    window.render();
    focus_root();
  }
  // With the focus on the root the key path is "MailApp" alone, so the list keys apply.
  void focus_root() {
    m().focus.focus(window.window());
    window.render();
  }
  // With the focus on the field the path also holds "TextInput", which shuts out the list keys.
  void focus_field() {
    field.read(cx).focus_handle.focus(window.window());
    window.render();
  }
  void list(MailApp& m) {
    views::mailbox::apply_listing(m, views::mailbox::Listing::from(messages, {}, {}), false);
  }
  // Selected without a cursor, as a selection made before the listing was installed.
  void pick(std::vector<size_t> rows) {
    with([&](MailApp& m, MailApp::Cx&) {
      // Resetting the whole picker also clears the cursor and whatever an earlier step had
      // selected.
      m.mailbox.picker = {};
      for (size_t r : rows)
        m.mailbox.picker.selected.insert(messages[r].id);
    });
  }
  // Walks the messages rather than the selected set, so the result is in list order and can be
  // compared directly with rows().
  std::vector<std::string> picked() {
    std::vector<std::string> out;
    for (const auto& row : messages)
      if (m().mailbox.picker.selected.contains(row.id)) out.push_back(row.id);
    return out;
  }
  std::vector<std::string> rows(std::vector<size_t> indices) {
    std::vector<std::string> out;
    for (size_t r : indices)
      out.push_back(messages[r].id);
    return out;
  }
  void type_search(std::string text) {
    m().search.update(cx, [&](input::TextInput& t, input::Cx& tc) { t.set_value(tc, text); });
    settle();
  }
};

TEST_F(MainWindowTest, ListKeysInATextFieldEditItAndTriggerNothing) {
  mount();
  pick({0});
  focus_field();
  // Holds each list key that would move, archive or delete. The selection, the cursor and the
  // transport must all be untouched afterwards.
  window.simulate_keystrokes("j k e delete backspace down up shift-down");
  settle();
  EXPECT_EQ(picked(), rows({0}));
  EXPECT_FALSE(m().mailbox.picker.cursor);
  EXPECT_TRUE(transport->calls.empty());

  focus_root();
  // Without a cursor the first step lands on the first row; then one row per key.
  const std::pair<const char*, std::vector<size_t>> steps[] = {
      {"j", {0}}, {"down", {1}}, {"k", {0}}, {"shift-down", {0, 1}}, {"shift-up", {0}}};
  // The steps build on each other: j lands on row 0, down moves to 1, k goes back to 0, shift-down
  // extends to 0 and 1, and shift-up shrinks to 0 again.
  for (const auto& [key, selected] : steps) {
    window.simulate_keystrokes(key);
    EXPECT_EQ(picked(), rows(selected)) << key;
  }
  // The archive key acts on what the steps left selected, the first message, and sends a single
  // move with the archive role.
  window.simulate_keystrokes("e");
  settle();
  ASSERT_EQ(transport->ops(), (std::vector<std::string>{"move_messages"}));
  EXPECT_EQ(transport->calls[0].ids, (std::vector<std::string>{messages[0].id}));
  EXPECT_EQ(transport->calls[0].role, models::FolderRole::archive);
}

TEST_F(MainWindowTest, OnTheTasksBoardListKeysActOnlyOnSearchResults) {
  mount();
  with([](MailApp& m, MailApp::Cx& c) { m.select({Selection::Tasks{}}, c); });
  // The listing is put back after the switch to the board, so there are rows that the keys could
  // act on if they were not held back.
  with([&](MailApp& m, MailApp::Cx&) { list(m); });
  pick({1});
  // Movement, archiving and select all are each tried; row 1 must stay the only one selected.
  window.simulate_keystrokes("down e cmd-a");
  settle();
  EXPECT_EQ(picked(), rows({1}));
  EXPECT_TRUE(transport->calls.empty());

  // A search empties the selection; its results are a list.
  type_search("fattura");
  EXPECT_TRUE(picked().empty());
  // The search left no selection and no cursor, so down lands on the first result and e archives
  // it.
  window.simulate_keystrokes("down e");
  settle();
  EXPECT_EQ(transport->ops(), (std::vector<std::string>{"move_messages"}));
  EXPECT_EQ(transport->calls[0].ids, rows({0}));
}

TEST_F(MainWindowTest, TogglesMarkMixedTargetsAndClearOnlyWhenAllAreMarked) {
  mount();
  // A toggle sets the mark when at least one target lacks it and clears it only when all have it.
  // The cases run in order on the same messages: the first leaves all three read, so the second
  // finds rows 0 and 2 read.
  struct Case {
    const char* keys;
    std::vector<size_t> rows;
    MessageFlag flag;
    bool value;
  } cases[] = {
      {"cmd-shift-u", {0, 1, 2}, MessageFlag::seen, true},  // one unread: all become read
      {"cmd-shift-u", {0, 2}, MessageFlag::seen, false},    // all read: all become unread
      {"cmd-shift-l", {0, 1}, MessageFlag::flagged, true},  // none flagged
  };
  // The marks of the listed rows, seen and flagged, in list order.
  const auto marks = [&] {
    std::vector<std::pair<bool, bool>> out;
    for (const auto& row : m().mailbox.listing->messages)
      out.emplace_back(row->isSeen, row->isFlagged);
    return out;
  };
  for (const auto& c : cases) {
    pick(c.rows);
    // Taken anew for each case, because the earlier ones have already changed the marks.
    const auto before = marks();
    window.simulate_keystrokes(c.keys);
    // The rows change at once, before the server confirms; the others keep their marks.
    auto expected = before;
    // Only the toggled mark of the targeted rows is changed in the expectation, so a change to
    // another row or to the other mark fails the comparison.
    for (size_t row : c.rows)
      (c.flag == MessageFlag::seen ? expected.at(row).first : expected.at(row).second) = c.value;
    EXPECT_EQ(marks(), expected) << c.keys;
    // Lets the request for this case go out before the next case starts.
    settle();
  }
  pick({});
  const auto before = marks();
  window.simulate_keystrokes("cmd-shift-l cmd-shift-u delete");
  settle();
  EXPECT_EQ(marks(), before) << "no targets, nothing to do";
  // One request for each key press, however many messages it covers, and none from the three keys
  // pressed without targets.
  EXPECT_EQ(transport->ops(), (std::vector<std::string>{"set_flag", "set_flag", "set_flag"}));
}

TEST_F(MainWindowTest, EscapeClosesThePaletteThenTheSheetThenSettingsThenTheFocus) {
  mount();
  // Opens all the layers at once, so that each escape shows which one is closed first.
  with([](MailApp& m, MailApp::Cx& c) {
    m.select({Selection::Settings{SettingsSection::Reading}}, c);
    m.sheet = Sheet{Sheet::NewTask{}};
    m.palette.open = true;
  });
  window.simulate_keystrokes("escape");
  EXPECT_FALSE(m().palette.open);
  EXPECT_TRUE(m().sheet);
  window.simulate_keystrokes("escape");
  EXPECT_FALSE(m().sheet);
  EXPECT_TRUE(m().selection.is_settings());
  window.simulate_keystrokes("escape");
  // Leaving the settings returns to a list, and the window keeps its focus; only the next escape,
  // with nothing left to close, takes the focus away.
  EXPECT_TRUE(m().selection.is_list()) << m().selection.text();
  EXPECT_TRUE(window.window().focused());
  window.simulate_keystrokes("escape");
  EXPECT_FALSE(window.window().focused());
}

TEST_F(MainWindowTest, SearchKeyOpensAndClosesThePaletteAndReplyNeedsOneMessage) {
  mount();
  // Both search keys lead to the same action, which toggles: the first opens the palette and the
  // second closes it.
  window.simulate_keystrokes("cmd-k");
  EXPECT_TRUE(m().palette.open);
  window.simulate_keystrokes("cmd-f");
  EXPECT_FALSE(m().palette.open);
  const auto desktop = gui::testing::TestDesktop::install(cx);
  // Windows are compared with this starting count, since the main window is already among them.
  const size_t windows = cx.windows().size();
  pick({0, 1});
  window.simulate_keystrokes("cmd-r");
  settle();
  EXPECT_EQ(cx.windows().size(), windows) << "two selected: no reply";
  pick({1});
  // Each of the three keys opens a composer of its own, so they can be pressed in a row without
  // settling in between.
  window.simulate_keystrokes("cmd-r cmd-alt-r cmd-shift-f");
  settle();
  EXPECT_EQ(cx.windows().size(), windows + 3) << "a reply, a reply to all and a forward of the one selected";
}

// Notes each request to the desktop by name and carries none of them out, so the tests can check
// both what was asked and in which order.
struct RecordingDesktop : gui::Desktop {
  std::vector<std::string> calls;
  // Set by the test: the window that a close request is aimed at, or null for none.
  gui::Window* active = nullptr;
  void quit() override { calls.push_back("quit"); }
  void hide_app() override { calls.push_back("hide_app"); }
  void activate(bool) override { calls.push_back("activate"); }
  gui::Window* active_window() override { return active; }
  void close_window(gui::Window&) override { calls.push_back("close_window"); }
  // Refuses every window, as a platform that cannot make one: the request has arrived all the same.
  gui::Window* open_window(gui::WindowOptions options, gui::RootBuilder) override {
    calls.push_back("open_window " + options.title);
    return nullptr;
  }
  // Counts composers by their title in Italian, the language these tests run in.
  size_t opened() const {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), "open_window Nuovo messaggio"));
  }
};

TEST_F(MainWindowTest, CloseWindowHidesTheMainWindowOnlyWhileTheStatusItemCanBringItBack) {
  mount();
  auto desktop = std::make_shared<RecordingDesktop>();
  gui::set_desktop(cx, desktop);
  // Needed for the close key: the handlers installed here get the main window's handle and a weak
  // handle to the application.
  install_app_actions(gui::WindowHandle(window.window()), app.downgrade(), cx);
  // Hiding needs all three: the preference on, a channel that can carry the command to come back,
  // and a tray that shows the item. With any one missing the window would be out of reach, so it
  // is closed instead.
  struct Case {
    bool icon, wired, shown;
    bool hides;
  } cases[] = {
      {true, true, true, true},
      {false, true, true, false},
      {true, false, true, false},  // the demo: no channel
      {true, true, false, false},  // no tray to come back from
  };
  for (const auto& c : cases) {
    with([&](MailApp& m, MailApp::Cx&) {
      m.prefs.menuBarIcon = c.icon;
      // Clears the sender left by the previous case before deciding whether this one has a
      // channel.
      m.access.menu_sender.reset();
      if (c.wired) m.access.menu_sender = menubar::MenuSender{std::make_shared<menubar::MenuChannel>()};
    });
    cx.set_global(menubar::StatusArea{c.shown});
    desktop->calls.clear();
    // An earlier case may have hidden the window, so it is made visible again before the key is
    // pressed.
    platform.visible = true;
    desktop->active = &window.window();
    window.simulate_keystrokes("cmd-w");
    // The two outcomes exclude each other: either the window is hidden and the desktop hears
    // nothing, or it stays visible and exactly one close is requested.
    EXPECT_EQ(platform.visible, !c.hides);
    EXPECT_EQ(desktop->calls,
              c.hides ? std::vector<std::string>{} : std::vector<std::string>{"close_window"});
  }
  // A window that answers no when asked (a composer holding changed work) stays open.
  bool asked = false;
  // The last case left the tray unavailable, so this key press takes the closing path, where the
  // window is asked first. Its refusal must keep the request from reaching the desktop.
  window.window().should_close = [&](gui::Window&, gui::App&) {
    asked = true;
    return false;
  };
  desktop->calls.clear();
  window.simulate_keystrokes("cmd-w");
  EXPECT_TRUE(asked);
  EXPECT_TRUE(desktop->calls.empty());
  window.window().should_close = nullptr;
  desktop->calls.clear();
  // Without an active window the handler has no target; the main window must not be closed in its
  // place.
  desktop->active = nullptr;
  window.simulate_keystrokes("cmd-w");
  EXPECT_TRUE(desktop->calls.empty()) << "no active window, nothing to close";
}

TEST_F(MainWindowTest, NewMessageFromAnotherWindowReachesTheApplicationThroughTheMainWindow) {
  mount();
  auto desktop = std::make_shared<RecordingDesktop>();
  gui::set_desktop(cx, desktop);
  install_app_actions(gui::WindowHandle(window.window()), app.downgrade(), cx);
  // A second window whose root has the composer's key context but no handlers, so whatever its
  // keys do comes from the application level.
  auto composer = std::make_unique<gui::testing::TestWindow>(cx, gui::Size{400, 300});
  const auto composer_focus = gui::FocusHandle::create();
  composer->window().set_root([composer_focus](gui::Window&, gui::App&) {
    return gui::into_any(gui::div().key_context("Composer").track_focus(composer_focus).size_full());
  });
  composer->render();
  composer_focus.focus(composer->window());
  composer->render();

  // Bubbles up to the application's handler, which goes through the main window. The desktop
  // refuses to make the composer, so the recorded request is what gets counted.
  composer->simulate_keystrokes("cmd-n");
  EXPECT_EQ(desktop->opened(), 1u);
  window.simulate_keystrokes("cmd-n");
  EXPECT_EQ(desktop->opened(), 2u) << "the main window's own handler";
  desktop->calls.clear();

  // The application-level navigation, from the composer, acts on the main window's state.
  composer->simulate_keystrokes("cmd-q");
  EXPECT_EQ(desktop->calls, (std::vector<std::string>{"quit"}));
  // Dispatched directly, without a key; the selection that changes is the main window's, though
  // the action starts in the composer.
  composer->window().dispatch_action(ShowTasks{});
  EXPECT_EQ(m().selection, (Selection{Selection::Tasks{}}));
  // Without a feed (none in this build and environment) a manual check says so on the update state.
  composer->window().dispatch_action(CheckForUpdates{});
  EXPECT_EQ(m().update.message, "Il server degli aggiornamenti non è ancora configurato in questa versione.");

  // Once the main window is gone the deferred handlers find nothing to act on.
  std::optional<gui::testing::TestWindow> gone;
  gone.emplace(cx, gui::Size{10, 10});
  // The handle is taken while the window still exists; the reset below leaves it pointing at a
  // closed window.
  const gui::WindowHandle dead(gone->window());
  gone.reset();
  // Installing again puts handlers with the dead handle in place of the earlier ones. ShowHome
  // then has no window to go through, and the selection stays on the tasks.
  install_app_actions(dead, app.downgrade(), cx);
  composer->window().dispatch_action(ShowHome{});
  EXPECT_EQ(m().selection, (Selection{Selection::Tasks{}}));
}

}  // namespace
}  // namespace corvenzo::app::testing

namespace corvenzo::app::testing {
namespace {

// Reduces a menu to its labels in order, with "---" for a separator, so the tests can compare the
// structure and the texts together.
std::vector<std::string> labels(const gui::Menu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu.items)
    out.push_back(item.is_separator() ? "---" : item.label);
  return out;
}

TEST(MenusInstall, AgainInAnotherLanguageTranslatesTheLabelsAndKeepsTheKeymapsSize) {
  gui::App cx;
  // The catalog comes first, because the labels are translated at the time the menus are
  // installed.
  i18n::install_catalog(cx, "it");
  corvenzo::menus::install(cx);
  const auto& it = gui::menus(cx);
  ASSERT_EQ(it.size(), 6u);
  std::vector<std::string> names;
  for (const auto& m : it)
    names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Corvenzo", "File", "Modifica", "Posta", "Finestra", "Aiuto"}));
  EXPECT_EQ(labels(it[1]),
            (std::vector<std::string>{"Nuovo messaggio", "Salva bozza", "---", "Chiudi finestra"}));
  EXPECT_EQ(labels(it[0]), (std::vector<std::string>{"Informazioni su Corvenzo", "Controlla aggiornamenti…",
                                                     "---", "Impostazioni…", "---", "Nascondi Corvenzo",
                                                     "---", "Esci da Corvenzo"}))
      << "no other applications to hide or show here";
  EXPECT_EQ(it[3].items.size(), 16u);
  // Items that the system carries out itself have a role; counting them over all the menus shows
  // that none outside the edit items has one.
  size_t roles = 0;
  for (const auto& m : it)
    for (const auto& item : m.items)
      roles += item.role.has_value();
  EXPECT_EQ(roles, 6u) << "only the edit items carry a system role";
  // Kept to compare after the second installation, which must replace the bindings or leave them
  // alone but not add them again.
  const size_t bindings = cx.keymap().size();

  i18n::install_catalog(cx, "en");
  corvenzo::menus::install(cx);
  // Read again after the second installation, so that the English labels are checked on the menus
  // now in place.
  const auto& en = gui::menus(cx);
  EXPECT_EQ(en[0].name, "Corvenzo") << "the application menu's name is not translated";
  EXPECT_EQ(en[1].name, "File");
  EXPECT_EQ(en[1].items[0].label, "New Message");
  EXPECT_EQ(en[2].name, "Edit");
  EXPECT_EQ(cx.keymap().size(), bindings);
}

}  // namespace
}  // namespace corvenzo::app::testing
