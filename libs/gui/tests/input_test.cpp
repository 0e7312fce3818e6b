/*
 * Sends simulated keys, presses, drags and wheel turns into a test window and checks which
 * handlers run, in what order, and what state they leave behind. The keyboard half goes from key
 * text to a binding, to an action, to the handlers along the focus path. The mouse half lays out
 * small trees of known size, so a position can be worked out from the widths and heights in the
 * test. Handlers write to logs and counters captured by reference, which must live as long as the
 * window may call them. State that changes the tree is read inside the root callback, so that the
 * next frame sees it.
 */
#include <gtest/gtest.h>

#include "gui/actions.hpp"
#include "gui/elements.hpp"
#include "gui/overlay.hpp"
#include "gui/testing.hpp"

namespace gui {
namespace {

// The string is the name the registry finds and builds the action by; the C++ type is what
// on_action and bindings_for_action match on. A name may be registered once only, as adding a
// taken one stops the program.
GUI_ACTION(NextMessage, "test::NextMessage");
GUI_ACTION(MoveDown, "text_input::MoveDown");
GUI_ACTION(SyncNow, "test::SyncNow");
GUI_ACTION(ComposeMail, "test::ComposeMail");
GUI_ACTION(CloseOverlay, "test::CloseOverlay");

// Builds a binding from texts the caller knows to be valid: a failed parse is reported together
// with the keys, but the result is dereferenced all the same, so both keys and ctx must parse. A
// ctx of nullopt makes a binding that needs no context.
KeyBinding binding(std::string_view keys, std::shared_ptr<const Action> a,
                   std::optional<std::string_view> ctx) {
  auto b = KeyBinding::create_boxed(keys, std::move(a), ctx);
  EXPECT_TRUE(b) << keys;
  return *b;
}

TEST(Keystrokes, ParseModifiersAndKeys) {
  struct Case {
    const char* text;
    TargetPlatform platform;
    Modifiers mods;
    const char* key;
  };
  // "cmd" and "mod" follow the platform: control on Other, the platform key on MacOS. "super" is
  // the platform key even on Other. In "ctrl--" the first hyphen separates and the second is the
  // key itself, and "Escape" shows that key names are lowered to one case.
  const Case cases[] = {
      {"cmd-shift-r", TargetPlatform::Other, {.control = true, .shift = true}, "r"},
      {"cmd-shift-r", TargetPlatform::MacOS, {.shift = true, .platform = true}, "r"},
      {"mod-,", TargetPlatform::Other, {.control = true}, ","},
      {"mod-alt-r", TargetPlatform::MacOS, {.alt = true, .platform = true}, "r"},
      {"ctrl--", TargetPlatform::Other, {.control = true}, "-"},
      {"Escape", TargetPlatform::Other, {}, "escape"},
      {"shift-tab", TargetPlatform::Other, {.shift = true}, "tab"},
      {"super-k", TargetPlatform::Other, {.platform = true}, "k"},
  };
  for (const auto& c : cases) {
    auto k = Keystroke::parse(c.text, c.platform);
    ASSERT_TRUE(k) << c.text;
    EXPECT_EQ(k->modifiers, c.mods) << c.text;
    EXPECT_EQ(k->key, c.key) << c.text;
  }
  // The failures in turn: no text, a modifier without a key, an unknown modifier, an empty part
  // before the hyphen, and an empty part between two hyphens. "ctrl-" fails where "ctrl--" passes
  // because nothing is left over to be the key.
  for (const char* bad : {"", "ctrl-", "hyper-a", "-a", "cmd--shift"})
    EXPECT_FALSE(Keystroke::parse(bad)) << bad;
  // Context predicates are refused for a missing right-hand side, an unclosed parenthesis, two
  // names with no operator between them, and a negation of nothing.
  for (const char* bad : {"MailApp &&", "(A", "A B", "!"})
    EXPECT_FALSE(ContextPredicate::parse(bad)) << bad;
}

TEST(Keystrokes, FromQtKeyEventsMatchTheirWrittenForm) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    const char* text;
    const char* written;
    const char* typed;
  };
  // Qt puts control characters into the event text: Ctrl+R gives "\x12", which is 18, R being the
  // 18th letter. Such text must not count as typed, so key_char stays empty and only the plain "j"
  // carries one. Qt also reports Shift+Tab as a key of its own, Backtab, which has to come out as
  // "tab" with shift to match the written form.
  const Case cases[] = {
      {Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier, "\x12", "cmd-shift-r", ""},
      {Qt::Key_Comma, Qt::ControlModifier, "", "mod-,", ""},
      {Qt::Key_J, Qt::NoModifier, "j", "j", "j"},
      {Qt::Key_Escape, Qt::NoModifier, "\x1b", "escape", ""},
      {Qt::Key_Backtab, Qt::ShiftModifier, "", "shift-tab", ""},
      {Qt::Key_Down, Qt::ShiftModifier, "", "shift-down", ""},
      {Qt::Key_Return, Qt::ControlModifier, "\r", "mod-enter", ""},
  };
  for (const auto& c : cases) {
    const Keystroke k = keystroke_from_qt(c.key, static_cast<unsigned>(c.mods.toInt()), c.text);
    EXPECT_TRUE(k.matches(*Keystroke::parse(c.written))) << c.written << " got " << k.to_string();
    EXPECT_EQ(k.key_char, c.typed) << c.written;
  }
}

TEST(Actions, RegistrationsCarryASchemaAliasesAndDocumentation) {
  // GUI_ACTION by itself fills in none of the optional fields, so an action declared that way has
  // no schema, aliases or texts.
  const ActionRegistration* plain = ActionRegistry::global().find("test::SyncNow");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->json_schema);
  EXPECT_TRUE(plain->deprecated_aliases.empty());
  EXPECT_FALSE(plain->deprecation_message);
  EXPECT_FALSE(plain->documentation);

  // Registers SyncNow's type a second time under another name: names must be unique in the
  // registry, types need not be. The entry stays in the global registry after this test, so both
  // of its names are taken for the rest of the program.
  ActionRegistration r{"test::Renamed", std::type_index(typeid(SyncNow)),
                       [](const base::json::Json&) { return std::make_unique<SyncNow>(); }};
  r.json_schema = base::json::Json{{"type", "object"}};
  r.deprecated_aliases = {"test::OldName"};
  r.documentation = "Synchronises now.";
  ActionRegistry::global().add(std::move(r));
  EXPECT_TRUE(ActionRegistry::global().build("test::OldName")) << "an alias still builds the action";
  // Looking up an alias leads to the registration that lists it, so the name read back is
  // "test::Renamed" and not the one asked for.
  const ActionRegistration* found = ActionRegistry::global().find("test::OldName");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "test::Renamed");
  EXPECT_EQ(found->documentation, "Synchronises now.");
}

// GoogleTest runs suites whose names end in DeathTest before the others. The registry is a local
// one, which keeps these entries out of the global one, and EXPECT_DEATH runs the repeated add in
// a child process, so the test itself carries on.
TEST(ActionsDeathTest, ASecondRegistrationUnderATakenNameStopsTheProgram) {
  auto entry = [](std::string name) {
    return ActionRegistration{std::move(name), std::type_index(typeid(SyncNow)),
                              [](const base::json::Json&) { return std::make_unique<SyncNow>(); }};
  };
  ActionRegistry registry;
  registry.add(entry("test::Once"));
  registry.add(entry("test::Other"));
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"test::Once", "test::Other"}));
  EXPECT_DEATH(registry.add(entry("test::Once")), "\"test::Once\" registered twice");
}

TEST(Actions, BuiltFromTheirRegisteredNames) {
  // SyncNow holds no data, so the JSON passed along is accepted and the result still equals a
  // default SyncNow.
  auto a = ActionRegistry::global().build("test::SyncNow", base::json::Json{{"ignored", 1}});
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)->name(), "test::SyncNow");
  EXPECT_TRUE((*a)->partial_eq(SyncNow{}));
  EXPECT_FALSE((*a)->partial_eq(ComposeMail{}));
  EXPECT_TRUE(ActionRegistry::global().contains("text_input::MoveDown"));
  // An unknown name gives an empty result; unlike a name registered twice, it does not end the
  // program.
  EXPECT_FALSE(ActionRegistry::global().build("test::Missing"));

  Keymap km;
  km.add({binding("mod-k", std::make_shared<SyncNow>(), "MailApp"),
          binding("mod-f", std::make_shared<SyncNow>(), "MailApp"),
          binding("mod-n", std::make_shared<ComposeMail>(), std::nullopt)});
  // The lookup goes by action type, so the ComposeMail binding is left out and two of the three
  // remain. "mod-k" was added before "mod-f", hence "f" at index 0.
  const auto keys = km.bindings_for_action(std::type_index(typeid(SyncNow)));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].key, "f") << "the latest binding first, as menus show it";
}

// A main view with a list and a text field; which actions fired, in order.
struct Keyboard : ::testing::Test {
  // The window is built from app, so app has to be declared first; members are destroyed in
  // reverse order, which also makes the window go before the app it refers to.
  App app;
  testing::TestWindow tw{app, {300, 200}};
  FocusHandle list = FocusHandle::create(), field = FocusHandle::create();
  std::vector<std::string> log;
  Keyboard() {
    // "down" is bound twice under contexts that cannot hold together, so the focus picks the
    // action: inside the field TextInput is present, which rules out NextMessage and admits
    // MoveDown. "j" has no binding for the field and is left to its key handler there. "mod-n" has
    // no context and works anywhere.
    app.bind_keys({binding("down", std::make_shared<NextMessage>(), "MailApp && !TextInput"),
                   binding("j", std::make_shared<NextMessage>(), "MailApp && !TextInput"),
                   binding("down", std::make_shared<MoveDown>(), "TextInput"),
                   binding("mod-shift-r", std::make_shared<SyncNow>(), "MailApp"),
                   binding("mod-n", std::make_shared<ComposeMail>(), std::nullopt)});
    // No element handles ComposeMail, so the action gets past the whole tree and ends at this
    // handler on the app.
    app.on_action<ComposeMail>([this](const ComposeMail&, App&) { log.push_back("app:compose"); });
    tw.window().set_root([this](Window&, App&) {
      return into_any(
          div()
              .size_full()
              .key_context("MailApp")
              .on_action<NextMessage>([this](const NextMessage&, Window&, App&) { log.push_back("next"); })
              .on_action<SyncNow>([this](const SyncNow&, Window&, App&) { log.push_back("sync"); })
              .child(div().id("list").track_focus(list).h(50))
              .child(div()
                         .id("field")
                         .track_focus(field)
                         .key_context("TextInput")
                         .h(20)
                         .on_action<MoveDown>(
                             [this](const MoveDown&, Window&, App&) { log.push_back("field:down"); })
                         .on_key_down([this](const KeyDownEvent& e, Window& w, App&) {
                           // Only keys that produce text are taken as typing. Stopping the
                           // propagation marks the key as used up; a key such as Down has an empty
                           // key_char and passes through.
                           if (!e.keystroke.key_char.empty()) {
                             log.push_back("type:" + e.keystroke.key_char);
                             w.stop_propagation();
                           }
                         })));
    });
  }
};

TEST_F(Keyboard, ContextsDecideWhichBindingActs) {
  struct Case {
    const char* focus;
    const char* keys;
    std::vector<std::string> expected;
  };
  // With no focus at all, keys still meet the root's MailApp context and its handlers. From the
  // field, "cmd-shift-r" bubbles up to the root because its binding asks only for MailApp, which
  // stays on the path. "x" is unbound and the list has no key handler, so nothing is logged.
  const std::vector<Case> cases = {
      {"none", "down j", {"next", "next"}}, {"list", "down j", {"next", "next"}},
      {"field", "down", {"field:down"}},    {"field", "j", {"type:j"}},
      {"field", "cmd-shift-r", {"sync"}},   {"list", "mod-shift-r", {"sync"}},
      {"field", "mod-n", {"app:compose"}},  {"list", "x", {}},
  };
  for (const auto& c : cases) {
    log.clear();
    const std::string f = c.focus;
    if (f == "none")
      tw.window().blur();
    else
      tw.window().focus(f == "list" ? list : field);
    // The result has to be true for "x" as well, so it does not tell whether a handler ran; the
    // log does that.
    ASSERT_TRUE(tw.simulate_keystrokes(c.keys));
    EXPECT_EQ(log, c.expected) << c.focus << " / " << c.keys;
  }
  tw.window().focus(field);
  tw.render();
  // The two contexts are MailApp from the root and TextInput from the field. The list adds none,
  // so focusing it would give one.
  EXPECT_EQ(tw.window().context_stack().size(), 2u);
}

TEST_F(Keyboard, ClearingAndRebindingTheKeymap) {
  tw.window().focus(list);
  // Clearing removes the bindings made by the fixture too. After the rebinding below only "k" is
  // known, so "down k" logs a single "next".
  app.clear_key_bindings();
  tw.simulate_keystrokes("down k");
  EXPECT_TRUE(log.empty());
  app.bind_keys({binding("k", std::make_shared<NextMessage>(), "MailApp && !TextInput")});
  tw.simulate_keystrokes("down k");
  EXPECT_EQ(log, std::vector<std::string>{"next"});
}

struct Layer {
  bool open = true;
};
// Carries no data: the subscriber is chosen by the event's type alone.
struct Dismissed {};

// Traces one Escape through two layers. The sheet's handler emits Dismissed and passes the action
// on; the palette's handler still finds the sheet open, so it closes nothing and passes it on
// again. The subscriber closes the sheet only after that, which leaves the palette as the top
// layer for the second Escape.
TEST(Dispatch, EscapeClosesOnlyTheTopLayer) {
  App app;
  testing::TestWindow tw(app, {300, 200});
  app.bind_keys({binding("escape", std::make_shared<CloseOverlay>(), "MailApp")});
  auto palette = app.new_entity<Layer>(), sheet = app.new_entity<Layer>();
  FocusHandle palette_focus = FocusHandle::create(), sheet_focus = FocusHandle::create();
  bool emitted_during_dispatch_seen = false;
  Subscription sub = app.subscribe<Dismissed>(
      sheet, std::function<void(App&, const Dismissed&)>([&](App& a, const Dismissed&) {
        sheet.update(a, [](Layer& l, Context<Layer>& cx) {
          l.open = false;
          cx.notify();
        });
        // The sheet drops out of the next frame along with its focus. Moving the focus to the
        // palette puts the palette's handler on the path of the next Escape.
        tw.window().focus(palette_focus);
      }));
  tw.window().set_root([&](Window&, App& a) {
    // The escape binding asks for MailApp, so setting the context on the root lets it match
    // whichever layer holds the focus.
    Div root = div().size_full().key_context("MailApp");
    if (palette.read(a).open) {
      Div p = div()
                  .id("palette")
                  .track_focus(palette_focus)
                  .key_context("Palette")
                  .on_action<CloseOverlay>([&](const CloseOverlay&, Window& w, App& a2) {
                    // The palette closes only when nothing lies above it.
                    if (sheet.read(a2).open) {
                      // Reached only if the sheet still counts as open while the same Escape is
                      // being handled. If the event were delivered at once, the palette would see
                      // a closed sheet and close as well.
                      emitted_during_dispatch_seen = true;
                      w.propagate();
                      return;
                    }
                    palette.update(a2, [](Layer& l, Context<Layer>& cx) {
                      l.open = false;
                      cx.notify();
                    });
                  });
      // The sheet is a child of the palette, so an action starting at the sheet's focus bubbles
      // into the palette's handler. It also means that a closed palette takes the sheet out of the
      // tree with it.
      if (sheet.read(a).open)
        p.child(div()
                    .id("sheet")
                    .track_focus(sheet_focus)
                    .key_context("Sheet")
                    .on_action<CloseOverlay>([&](const CloseOverlay&, Window& w, App& a2) {
                      // Emits without touching the open flag. Setting it here would make the
                      // palette's handler, next on the path, close the palette with the same key.
                      sheet.update(a2, [](Layer&, Context<Layer>& cx) { cx.emit(Dismissed{}); });
                      w.propagate();
                    }));
      root.child(std::move(p));
    }
    return into_any(std::move(root));
  });
  tw.render();
  tw.window().focus(sheet_focus);
  tw.simulate_keystrokes("escape");
  EXPECT_FALSE(sheet.read(app).open);
  EXPECT_TRUE(palette.read(app).open) << "one Escape, one layer";
  EXPECT_TRUE(emitted_during_dispatch_seen);
  EXPECT_TRUE(palette_focus.is_focused(tw.window()));
  tw.simulate_keystrokes("escape");
  EXPECT_FALSE(palette.read(app).open);
}

TEST(Dispatch, FocusInAndOutFollowTheFocusPath) {
  App app;
  testing::TestWindow tw(app, {100, 100});
  FocusHandle outer = FocusHandle::create(), inner = FocusHandle::create(), other = FocusHandle::create();
  std::vector<std::string> log;
  tw.window().set_root([&](Window&, App&) {
    return into_any(
        div().track_focus(outer).child(div().track_focus(inner).h(10)).child(div().track_focus(other).h(10)));
  });
  tw.render();
  auto s1 = tw.window().on_focus_in(outer, [&](Window&, App&) { log.push_back("outer in"); });
  auto s2 = tw.window().on_focus_out(outer, [&](Window&, App&) { log.push_back("outer out"); });
  auto s3 = tw.window().on_focus_in(inner, [&](Window&, App&) { log.push_back("inner in"); });
  auto s4 = tw.window().on_focus_out(inner, [&](Window&, App&) { log.push_back("inner out"); });
  // From no focus to inner, both handles join the focus path, and the listeners run from the
  // outermost inwards.
  tw.window().focus(inner);
  EXPECT_EQ(log, (std::vector<std::string>{"outer in", "inner in"}));
  // An ancestor of the focused element contains the focus but is not itself focused.
  EXPECT_TRUE(outer.contains_focused(tw.window()));
  EXPECT_FALSE(outer.is_focused(tw.window()));
  log.clear();
  // Outer lies on the old path and on the new one, so it hears neither in nor out. Other has no
  // listener, which leaves "inner out" alone in the log.
  tw.window().focus(other);
  EXPECT_EQ(log, (std::vector<std::string>{"inner out"})) << "the focus stays inside outer";
  log.clear();
  // Inner left the path one step earlier, so clearing the focus from other is news to outer only.
  tw.window().blur();
  EXPECT_EQ(log, (std::vector<std::string>{"outer out"}));
  EXPECT_FALSE(tw.window().focused());
}

TEST(Mouse, CaptureThenBubbleAndStopPropagation) {
  App app;
  testing::TestWindow tw(app, {100, 100});
  std::vector<std::string> log;
  bool stop_inner = false;
  // Makes a recording handler. The name and the stop flag are copied, as the parameters are gone
  // once rec returns; log and stop_inner are held by reference, so the test can switch stopping on
  // later without a new tree.
  auto rec = [&](std::string name, bool stop) {
    return [&log, name, stop, &stop_inner](const PlatformInput& in, DispatchPhase p, HitboxId hb,
                                           const Bounds&, Window& w, App&) {
      // A raw handler is called for other mouse events too and does its own hit test. Without the
      // hover check the inner box would also log the press at (70, 70), beyond its 50 points.
      if (!std::holds_alternative<MouseDownEvent>(in) || !w.is_hovered(hb)) return;
      log.push_back(name + (p == DispatchPhase::Capture ? " capture" : " bubble"));
      if (stop && stop_inner && p == DispatchPhase::Bubble) w.stop_propagation();
    };
  };
  tw.window().set_root([&](Window&, App&) {
    return into_any(div()
                        .size_full()
                        .on_mouse_event_raw(rec("outer", false))
                        .child(div().size(50).on_mouse_event_raw(rec("inner", true))));
  });
  tw.simulate_mouse_down({10, 10});
  EXPECT_EQ(log,
            (std::vector<std::string>{"outer capture", "inner capture", "inner bubble", "outer bubble"}));
  log.clear();
  stop_inner = true;
  tw.simulate_mouse_down({10, 10});
  // Capture runs from the outside in and is complete before bubbling starts, so a stop in the
  // inner box's bubble phase costs only "outer bubble".
  EXPECT_EQ(log, (std::vector<std::string>{"outer capture", "inner capture", "inner bubble"}));
  log.clear();
  tw.simulate_mouse_down({70, 70});
  EXPECT_EQ(log, (std::vector<std::string>{"outer capture", "outer bubble"}));
}

TEST(Mouse, ClickCountsRightButtonAndModifiers) {
  App app;
  // With a virtual clock, time passes only through advance(), so the gaps between clicks do not
  // depend on how fast the test runs.
  auto clock = testing::install_virtual_dispatcher(app);
  testing::TestWindow tw(app, {100, 100});
  std::vector<unsigned> counts;
  std::vector<std::string> right;
  tw.window().set_root([&](Window&, App&) {
    return into_any(div().size_full().child(
        div()
            .id("target")
            .size(50)
            .on_click([&](const ClickEvent& e, Window&, App&) { counts.push_back(e.up.click_count); })
            .on_mouse_down(MouseButton::Right, [&](const MouseDownEvent& e, Window&, App&) {
              right.push_back(e.modifiers.shift ? "right+shift" : "right");
            })));
  });
  tw.simulate_click({10, 10});
  tw.simulate_click({11, 10});
  tw.simulate_click({10, 12});
  clock->advance(std::chrono::milliseconds(600));
  tw.simulate_click({10, 10});
  tw.simulate_click({30, 30});
  // The first three clicks are at most two points from one another with no time between them, so
  // they count 1, 2, 3. The 600 ms pause starts again at 1, and so does the jump from (10, 10) to
  // (30, 30), though no time passes before it.
  EXPECT_EQ(counts, (std::vector<unsigned>{1, 2, 3, 1, 1}));
  // Shift is held for the press and not for the release, so the recorded text shows that the
  // modifiers come from the press.
  tw.simulate_mouse_down({10, 10}, MouseButton::Right, {.shift = true});
  tw.simulate_mouse_up({10, 10}, MouseButton::Right);
  EXPECT_EQ(right, std::vector<std::string>{"right+shift"});
  EXPECT_EQ(counts.size(), 5u) << "the right button does not click";
  // Pressed inside, released outside: no click.
  tw.simulate_mouse_down({10, 10});
  tw.simulate_mouse_up({80, 80});
  EXPECT_EQ(counts.size(), 5u);
}

TEST(Mouse, PressOutsideClosesAnAnchoredPanelAndTheTriggerDoesNotReopenIt) {
  App app;
  testing::TestWindow tw(app, {300, 300});
  // A plain local that nothing observes, so each handler that changes it has to ask for a frame
  // itself; otherwise the panel would not appear or go until something else caused a redraw.
  bool open = false;
  int panel_clicks = 0;
  tw.window().set_root([&](Window&, App&) {
    Div root = div().size_full().p(10);
    Div trigger =
        div().id("trigger").w(80).h(20).cursor_pointer().on_click([&](const ClickEvent&, Window& w, App&) {
          open = !open;
          w.request_frame();
        });
    if (open)
      trigger.child(
          deferred(anchored()
                       .anchor(Corner::TopLeft)
                       .offset({0, 24})
                       .snap_to_window_with_margin(8)
                       .child(div()
                                  .id("panel")
                                  .w(100)
                                  .h(60)
                                  .occlude()
                                  .on_click([&](const ClickEvent&, Window&, App&) { ++panel_clicks; })
                                  .on_mouse_down_out([&](const MouseDownEvent& e, Window& w, App&) {
                                    // The trigger toggles the panel itself; closing here too would reopen it
                                    // on release.
                                    if (auto t = w.bounds_of("trigger"); t && t->contains(e.position)) return;
                                    open = false;
                                    w.request_frame();
                                  }))));
    return into_any(std::move(root.child(std::move(trigger))));
  });
  tw.simulate_click({20, 20});
  ASSERT_TRUE(open);
  ASSERT_TRUE(tw.bounds_of("panel"));
  // The root's padding puts the trigger at (10, 10), and the offset of 24 moves the panel down to
  // 34. It then ends at (110, 94), well inside the 8-point margin of the 300-point window, so
  // snapping moves nothing.
  EXPECT_EQ(tw.bounds_of("panel")->origin, (Point{10, 34}));
  // This point is inside the panel but below the trigger, which ends at y 30, so the panel counts
  // the click and the toggle does not run.
  tw.simulate_click({30, 50});
  EXPECT_TRUE(open) << "a press inside the panel keeps it";
  EXPECT_EQ(panel_clicks, 1);
  // Outside both panel and trigger, so the press alone closes the panel, and no click handler lies
  // there to open it again on release.
  tw.simulate_click({250, 250});
  EXPECT_FALSE(open);
  tw.simulate_click({20, 20});
  EXPECT_TRUE(open);
  tw.simulate_click({20, 20});
  EXPECT_FALSE(open) << "pressing the trigger of an open panel closes it";
  // The pointer still rests on the trigger at (20, 20), so its cursor style is the one in force.
  EXPECT_EQ(tw.window().cursor_style(), CursorStyle::PointingHand);
}

// The payload of a drag. Its type selects the listeners and its value tells them which pane is
// meant.
struct Resize {
  int pane = 0;
};
// No drag here carries this type; its listener is there to show that a payload of another type
// passes it by.
struct OtherPayload {};

TEST(Mouse, DragPayloadsReachTheAncestorsRegisteredForTheirType) {
  App app;
  testing::TestWindow tw(app, {300, 100});
  std::vector<std::pair<int, float>> root_moves, parent_moves;
  int other_moves = 0, handle_clicks = 0, drops = 0;
  tw.window().set_root([&](Window&, App&) {
    return into_any(
        div()
            .size_full()
            .flex_row()
            .on_drag_move<Resize>([&](const Div::DragMoveEvent<Resize>& e, Window&, App&) {
              root_moves.emplace_back(e.payload.pane, e.event.position.x);
            })
            .child(div()
                       .w(100)
                       .h_full()
                       .on_drag_move<Resize>([&](const Div::DragMoveEvent<Resize>& e, Window&, App&) {
                         // Records the width of the event's bounds. The value is 100, the
                         // listening parent's width, and not 7, that of the dragged handle.
                         parent_moves.emplace_back(e.payload.pane, e.bounds.size.width);
                       })
                       .child(div().id("handle").w(7).h_full().on_drag(Resize{1}).on_click(
                           [&](const ClickEvent&, Window&, App&) { ++handle_clicks; })))
            .child(div()
                       .w(100)
                       .h_full()
                       .on_drag_move<OtherPayload>(
                           [&](const Div::DragMoveEvent<OtherPayload>&, Window&, App&) { ++other_moves; })
                       .on_drop<Resize>([&](const Resize& r, Window&, App&) { drops += r.pane; })));
  });
  tw.simulate_mouse_move({3, 50});
  tw.simulate_mouse_down({3, 50});
  // One point from the press is too little to start a drag. The next move, to x 40, is 37 points
  // away and does start it.
  tw.simulate_mouse_move({4, 50}, MouseButton::Left);
  EXPECT_FALSE(tw.window().active_drag()) << "a tremor is not a drag";
  tw.simulate_mouse_move({40, 50}, MouseButton::Left);
  ASSERT_TRUE(tw.window().active_drag());
  tw.simulate_mouse_move({150, 50}, MouseButton::Left);
  tw.simulate_mouse_up({150, 50});
  EXPECT_FALSE(tw.window().active_drag());
  // The move that starts the drag is its first move.
  EXPECT_EQ(root_moves, (std::vector<std::pair<int, float>>{{1, 40}, {1, 150}}));
  // The second move, at x 150, is beyond the parent's 100 points and is reported all the same:
  // during a drag the listener need not be under the pointer. The release there falls on the
  // second box, from 100 to 200, whose drop handler adds pane 1.
  EXPECT_EQ(parent_moves, (std::vector<std::pair<int, float>>{{1, 100}, {1, 100}}));
  EXPECT_EQ(other_moves, 0);
  EXPECT_EQ(handle_clicks, 0) << "a drag is not a click";
  EXPECT_EQ(drops, 1);
  tw.simulate_mouse_move({160, 50}, MouseButton::Left);
  EXPECT_EQ(root_moves.size(), 2u) << "no moves once the drag ended";
}

TEST(Mouse, WheelScrollsTheHoveredScrollerWithinItsRange) {
  App app;
  testing::TestWindow tw(app, {100, 100});
  tw.window().set_root([](Window&, App&) {
    // A 200-point child in a 50-point view leaves 150 points to scroll. flex_shrink_0 holds the
    // child at its full height, so that this range exists.
    return into_any(div().size_full().flex_col().child(
        div().id("scroller").h(50).overflow_y_scroll().child(div().id("inner").h(200).flex_shrink_0())));
  });
  tw.render();
  struct Case {
    Point at;
    float dy, expected_top;
  };
  // The steps build on one another. From -30, another -500 is cut off at 50 - 200 = -150; the
  // third is at y 80, below the scroller, and changes nothing; +1000 is cut off at 0.
  const Case cases[] = {
      {{10, 10}, -30, -30}, {{10, 10}, -500, -150}, {{10, 80}, 100, -150}, {{10, 10}, 1000, 0}};
  for (const auto& c : cases) {
    tw.simulate_scroll(c.at, {0, c.dy});
    // The child's bounds come from the last layout, so a new frame is needed before they show the
    // scrolled position.
    tw.render();
    EXPECT_EQ(tw.bounds_of("inner")->origin.y, c.expected_top) << c.dy;
  }
}

TEST(Mouse, HoverGroupHoverAndOcclusion) {
  App app;
  testing::TestWindow tw(app, {100, 100});
  const Hsla red = rgb(0xFF0000), blue = rgb(0x0000FF), green = rgb(0x00FF00);
  tw.window().set_root([&](Window&, App&) {
    return into_any(div()
                        .size_full()
                        .child(div()
                                   .group("row")
                                   .w(100)
                                   .h(40)
                                   .bg(white())
                                   .hover([&](Style& s) { s.background = red; })
                                   .child(div().size(10).bg(white()).group_hover(
                                       "row", [&](Style& s) { s.background = blue; })))
                        .child(div().absolute().top(20).left(60).size(20).bg(green).occlude()));
  });
  // (30, 30) is inside the row but outside its 10-point child, so the child can turn blue only
  // through the group.
  tw.simulate_mouse_move({30, 30});
  QImage img = tw.render();
  EXPECT_EQ(img.pixelColor(30, 30), QColor(255, 0, 0));
  EXPECT_EQ(img.pixelColor(5, 5), QColor(0, 0, 255)) << "group hover";
  // (70, 30) is within the row's bounds and also under the occluding box, which covers 60 to 80
  // across and 20 to 40 down. Both sampled pixels lie outside that box, so they show the row and
  // its child without hover.
  tw.simulate_mouse_move({70, 30});
  img = tw.render();
  EXPECT_EQ(img.pixelColor(30, 30), QColor(255, 255, 255))
      << "the occluding box hides the row from the pointer";
  EXPECT_EQ(img.pixelColor(5, 5), QColor(255, 255, 255));
}

}  // namespace
}  // namespace gui

#include "gui/list.hpp"

namespace gui {
namespace {

TEST(Mouse, WheelScrollsVirtualListsAndClampsAtTheEnd) {
  App app;
  testing::TestWindow tw(app, {100, 100});
  UniformListScrollHandle handle;
  tw.window().set_root([&](Window&, App&) {
    return into_any(div().size_full().flex_col().child(uniform_list("rows", 20,
                                                                    [](size_t b, size_t e, Window&, App&) {
                                                                      // The list asks for rows b up to but not including
                                                                      // e, and the callback returns one element for each
                                                                      // of them, in order.
                                                                      std::vector<AnyElement> out;
                                                                      for (size_t i = b; i < e; ++i)
                                                                        out.push_back(into_any(div().h(10)));
                                                                      return out;
                                                                    })
                                                           .track_scroll(handle)
                                                           .flex_1()));
  });
  // Wheel deltas and the handle's offset have opposite signs: a delta of -35 scrolls forward to an
  // offset of 35. The next -1000 would reach 1035 and stops at 200 - 100 = 100, and +1000 from
  // there stops at 0.
  tw.simulate_scroll({50, 50}, {0, -35});
  EXPECT_EQ(handle.offset(), 35);
  tw.simulate_scroll({50, 50}, {0, -1000});
  EXPECT_EQ(handle.offset(), 100) << "200 points of rows in a 100-point view";
  tw.simulate_scroll({50, 50}, {0, 1000});
  EXPECT_EQ(handle.offset(), 0);
}

}  // namespace
}  // namespace gui
