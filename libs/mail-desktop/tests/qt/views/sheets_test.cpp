// The modal sheet over the main window, through the layer's dispatch: the backdrop stops presses, the card
// rises once per sheet, tall content scrolls inside the card, the confirmation closes before it acts, and
// every way of opening prepares the sheet the same way.
#include <gtest/gtest.h>

#include "corvenzo/actions/actions.hpp"
#include "corvenzo/theme/theme.hpp"
#include "labels/window_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;

// These tests open sheets over the main window, then check two things against each other: the
// state in the model, read through m(), and the places where named elements were last drawn. A
// Sheet value goes in through open, input arrives as simulated clicks, scrolling or keys, and the
// outcome is read after the window has settled or rendered again. Bounds describe the last draw,
// so a position needed for later must be taken before the step that changes it. One case needs no
// window and checks the border colour as a plain function of the theme.
class SheetTest : public WindowTest {};

Sheet confirm(Confirmation c) {
  return {Sheet::Confirm{std::move(c)}};
}

TEST_F(SheetTest, APressOnTheBackdropStopsThereAndClosesNothing) {
  const auto label = add_label("Clienti");
  mount();
  with([](MailApp& a, MailApp::Cx& c) { a.select({Selection::Settings{SettingsSection::Labels}}, c); });
  draw();
  // Read before the sheet opens, so that the later press lands exactly where the settings page has
  // its edit button.
  const gui::Bounds edit = bounds("label-edit-" + label.id);
  open(confirm({Confirmation::DeleteTask{"t1"}}));
  const gui::Bounds card = bounds("sheet");
  ASSERT_FALSE(card.contains(edit.center())) << "the button lies outside the card";
  EXPECT_EQ(bounds("sheet-backdrop"), (gui::Bounds{{0, 0}, {1440, 900}}));

  window->simulate_click(edit.center());
  settle();
  ASSERT_TRUE(m().sheet);
  // Comparing the whole value, payload included, also catches a press that reached the button and
  // swapped in a label sheet; checking only that some sheet is open would miss that.
  EXPECT_EQ(*m().sheet, confirm({Confirmation::DeleteTask{"t1"}}))
      << "neither closed nor replaced by the edit sheet";
  EXPECT_TRUE(m().selection.is_settings());
}

TEST_F(SheetTest, TheCardRisesOncePerSheetAndAgainForAnotherPayload) {
  // Still mode is off here because the rise has to run; it moves only when the test advances the
  // virtual clock.
  mount({1440, 900}, 1, /*still=*/false);
  open(confirm({Confirmation::DeleteTask{"a"}}));
  dispatcher->advance(400ms);
  window->render();
  const float rest = bounds("sheet").top();

  // No close comes in between: the kind of sheet stays the same and only the task id changes from
  // a to b, which must be enough to start a new rise.
  open(confirm({Confirmation::DeleteTask{"b"}}));
  EXPECT_NEAR(bounds("sheet").top(), rest + 12, 0.5f) << "another task's confirmation starts lower";
  dispatcher->advance(100ms);
  window->render();
  const float rising = bounds("sheet").top();
  EXPECT_GT(rising, rest);
  EXPECT_LT(rising, rest + 12);
  // The clock has not moved since the last render, so a rise that started again would show at once
  // as a jump back to 12 points below rest.
  window->render();
  EXPECT_EQ(bounds("sheet").top(), rising) << "a redraw does not restart the rise";
  with([](MailApp&, MailApp::Cx& c) { c.notify(); });
  draw();
  EXPECT_EQ(bounds("sheet").top(), rising);
  dispatcher->advance(400ms);
  window->render();
  EXPECT_EQ(bounds("sheet").top(), rest);

  // The text carries the payload as well as the kind, so confirmations for tasks a and b give
  // different texts, and a label sheet without an id differs from one with an id.
  EXPECT_EQ(views::sheet_text(confirm({Confirmation::DeleteTask{"b"}})), "Confirm(DeleteTask(b))");
  EXPECT_EQ(views::sheet_text({Sheet::Label{}}), "Label(None)");
  EXPECT_EQ(views::sheet_text({Sheet::Label{"x"}}), "Label(Some(x))");
}

TEST_F(SheetTest, ACardTallerThanNinetyPercentOfTheWindowScrollsInsideIt) {
  mount({1200, 400});
  open({Sheet::Label{}});
  const gui::Bounds card = bounds("sheet");
  EXPECT_EQ(card.size.height, 360) << "90 % of 400";
  EXPECT_EQ(card.size.width, views::labels::kSheetWidth);
  const gui::Bounds save = bounds("label-save");
  // This has to hold before scrolling, otherwise the checks after it would pass on a card whose
  // content already fitted.
  EXPECT_GT(save.bottom(), card.bottom()) << "the footer is below the card's edge";
  window->simulate_scroll(card.center(), {0, -400});
  window->render();
  EXPECT_LT(bounds("label-save").bottom(), save.bottom());
  EXPECT_LE(bounds("label-save").bottom(), card.bottom());
  EXPECT_EQ(bounds("sheet"), card) << "the card stays";
  EXPECT_EQ(bounds("sheet-backdrop"), (gui::Bounds{{0, 0}, {1200, 400}})) << "the backdrop does not scroll";
}

TEST(SheetBorder, DarkIsWhiteWhateverTheShadowLightFollowsTheShadow) {
  for (const bool dark : {false, true}) {
    theme::Theme t = theme::Theme::create(dark, 0);
    // The second shadow is half transparent, which tells scaling its alpha apart from replacing
    // it: 0.5 × 0.14 gives 0.07, while opaque black gives 0.14 either way.
    for (const gui::Hsla shadow : {gui::black(), gui::hsla(0.6f, 0.5f, 0.2f, 0.5f)}) {
      t.shadow = shadow;
      const gui::Hsla border = views::sheet_border(t);
      if (dark) {
        EXPECT_EQ(border, gui::white().alpha(0.14f));
      } else {
        EXPECT_EQ(border, shadow.multiply_alpha(0.14f));
      }
    }
  }
}

TEST_F(SheetTest, ConfirmOkClosesTheSheetBeforeTheActionSoAFailureIsAToastOverNoSheet) {
  const auto label = add_label("Clienti");
  mount();
  // Deleting a label clears its assignments first: refusing those rows makes the deletion fail.
  test_support::must(mail_core::store::with_db(*seed, [](mail_core::sqlite::Connection& conn) {
    // RAISE(ABORT) undoes the statement that hit the trigger and reports this message as its
    // error, which is the text the toast must contain.
    return conn.exec(
        "CREATE TRIGGER refuse BEFORE DELETE ON label BEGIN SELECT RAISE(ABORT,'disco pieno'); END");
  }));
  open(confirm({Confirmation::DeleteLabel{label.id}}));
  click("confirm-ok");
  EXPECT_FALSE(m().sheet);
  ASSERT_TRUE(m().toast);
  EXPECT_TRUE(m().toast->error);
  EXPECT_NE(toast_text().find("disco pieno"), std::string::npos) << toast_text();
  EXPECT_EQ(stored_labels().size(), 1u);

  open(confirm({Confirmation::DeleteLabel{label.id}}));
  click("confirm-cancel");
  EXPECT_FALSE(m().sheet);
  open(confirm({Confirmation::DeleteLabel{label.id}}));
  click("confirm-close");
  EXPECT_FALSE(m().sheet);
  EXPECT_EQ(stored_labels().size(), 1u) << "cancelling and closing delete nothing";
}

TEST_F(SheetTest, PreparingDispatchesOnTheSheet) {
  const auto label = add_label("Clienti", "#E5484D", 0, "Preventivi");
  mount();
  struct Case {
    Sheet sheet;
    // True when opening the sheet resets the label form; the two fields below are compared only in
    // that case.
    bool prepares_label;
    std::optional<std::string> editing;
    std::string name;
  };
  // An id that matches no label still opens the sheet, but the form starts as for a new label:
  // nothing being edited and an empty name.
  const Case cases[] = {
      {{Sheet::Label{}}, true, std::nullopt, ""},
      {{Sheet::Label{label.id}}, true, label.id, "Clienti"},
      {{Sheet::Label{"gone"}}, true, std::nullopt, ""},
      {confirm({Confirmation::DeleteLabel{label.id}}), false, {}, {}},
      {{Sheet::Changelog{}}, false, {}, {}},
      {{Sheet::AiSetup{}}, false, {}, {}},
      {{Sheet::NewTask{}}, false, {}, {}},
      {{Sheet::AddAccount{}}, false, {}, {}},
  };
  // The sheets follow one another in the same window without being closed, so each case also
  // covers replacing the sheet before it.
  for (const auto& c : cases) {
    const std::string text = views::sheet_text(c.sheet);
    // A mark the label sheet's preparation clears.
    with([](MailApp& a, MailApp::Cx&) { a.labels_view.error = "marca"; });
    open(c.sheet);
    ASSERT_TRUE(m().sheet) << text;
    EXPECT_EQ(*m().sheet, c.sheet) << text;
    EXPECT_TRUE(bounds("sheet").size.width > 0) << text;
    if (c.prepares_label) {
      EXPECT_FALSE(m().labels_view.error) << text;
      EXPECT_EQ(m().labels_view.editing, c.editing) << text;
      EXPECT_EQ(*m().labels_view.name_input.read(cx).text, c.name) << text;
      EXPECT_TRUE(m().labels_view.name_input.read(cx).focus_handle.is_focused(w())) << text;
    } else {
      EXPECT_EQ(m().labels_view.error, "marca") << text;
    }
  }
  // This relies on the add-account case staying last in the table.
  EXPECT_EQ(bounds("sheet").size.width, 600) << "the last one, the add-account sheet";
}

TEST_F(SheetTest, EscapeClosesTheSheetThroughCloseOverlay) {
  mount();
  // Keys go to the focused element, so the focus is placed on the app itself to try Escape from
  // outside any text field.
  with([&](MailApp& a, MailApp::Cx&) { w().focus(a.focus); });
  open(confirm({Confirmation::DeleteTask{"t1"}}));
  ASSERT_TRUE(window->simulate_keystrokes("escape"));
  settle();
  EXPECT_FALSE(m().sheet);
  EXPECT_FALSE(m().selection.is_settings());

  // From inside the label sheet's focused name field too.
  open({Sheet::Label{}});
  // The test never focuses this field; opening the sheet did, and the second Escape must therefore
  // work from within a text input.
  ASSERT_TRUE(m().labels_view.name_input.read(cx).focus_handle.is_focused(w()));
  ASSERT_TRUE(window->simulate_keystrokes("escape"));
  settle();
  EXPECT_FALSE(m().sheet);
}

}  // namespace
}  // namespace corvenzo::app::testing
