// The task sheet in Rome on the fixed clock over a real archive, drawn by the main window and driven through
// the layer's dispatch: preparing new and stored tasks, what saving stores (due moments, stamps), the title's
// line breaks, the time field and its error, labels, the explanation, a refused save that keeps what was
// typed, and the reasons in three languages.
#include <gtest/gtest.h>

#include "../labels/window_fixture.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/tasks/sheet.hpp"
#include "drawn_texts.hpp"
#include "test_support/result.hpp"

namespace corvenzo::app::testing {
namespace {

using mail_core::tasks::TaskItem;
using mail_core::tasks::TaskPriority;
using mail_core::tasks::TaskStatus;
namespace tasks = views::tasks;

// Two routes into the sheet are mixed here: helpers that call the view's functions or set a field
// directly, and clicks and keystrokes in the test bodies. What was saved is read back from the
// archive through seed, not from the window's state, so a test can tell an edit in the editor from
// a stored one.
class TaskSheetWindowTest : public WindowTest {
 protected:
  // Set before a test body mounts the window, because due times are read and shown in the
  // process-wide local zone; the destructor puts UTC back.
  TaskSheetWindowTest() { base::set_local_zone(test_support::ok(base::LocalZone::named("Europe/Rome"))); }
  ~TaskSheetWindowTest() override { base::set_local_zone(base::LocalZone::utc()); }

  TaskItem add_task(std::string id, std::string title) {
    // Created exactly one day before the fixed clock. Tests call this before mount(), so the
    // window starts with the task already in the archive.
    TaskItem t = TaskItem::new_at(std::move(title), "Tu", base::UtcInstant::from_unix(kNow - 86'400));
    t.id = std::move(id);
    test_support::must(seed->save_task(t));
    return t;
  }
  // Reads the archive again on each call and returns nothing for an unknown id, so dereference the
  // result only where the task is known to exist.
  std::optional<TaskItem> stored(const std::string& id) {
    for (auto& t : test_support::must(seed->tasks(true)))
      if (t.id == id) return t;
    return std::nullopt;
  }
  std::vector<TaskItem> all_stored() { return test_support::must(seed->tasks(true)); }
  // A reference to the live state, not a snapshot: the same expression shows new values after each
  // action.
  const tasks::TasksState& state() { return m().tasks_view; }
  std::string text_of(const gui::Entity<input::TextInput>& f) { return *f.read(cx).text; }
  // Replaces the whole value without needing focus or keystrokes, then draws so that the next find
  // or click meets the updated sheet.
  void set_text(const gui::Entity<input::TextInput>& f, std::string value) {
    f.update(cx, [&](input::TextInput& t, input::Cx& c) { t.set_value(c, value); });
    draw();
  }
  // Saves without the button, so it also works where a test is not about clicking.
  void save() {
    with([](MailApp& a, MailApp::Cx& c) { tasks::save_editor(a, c); });
    draw();
  }
  bool savable() {
    bool ok = false;
    with([&](MailApp& a, MailApp::Cx& c) { ok = tasks::can_save(a, c.app); });
    return ok;
  }
  // Sets the day without opening the calendar. The time of day still comes from the time field.
  void choose(base::CivilTime day) {
    with([&](MailApp& a, MailApp::Cx& c) { tasks::choose_day(a, day, c); });
    draw();
  }
  // The arguments are UTC, not Rome time: 18:00 in Rome is written as 16 in summer and 17 in
  // winter.
  base::UtcInstant utc(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi) {
    return base::from_civil_utc(base::CivilTime{y, mo, d, h, mi});
  }
};

// kNow is Monday 21 September 2026, 16:13 in Rome.
TEST_F(TaskSheetWindowTest, ANewSheetSavesWithoutADueDayOrAt1800OnTheChosenDay) {
  mount();
  open({Sheet::NewTask{}});
  ASSERT_TRUE(state().editor);
  EXPECT_EQ(text_of(state().title_input), "");
  EXPECT_EQ(text_of(state().notes_input), "");
  EXPECT_EQ(text_of(state().time_input), "18:00");
  EXPECT_FALSE(state().has_due);
  EXPECT_FALSE(state().editing_existing);
  // The month shown is kept as its first day, so September is 2026-09-01 even though the proposed
  // day is later in the month.
  EXPECT_EQ(state().calendar_month, (base::CivilTime{2026, 9, 1}));
  EXPECT_EQ(state().editor->createdBy, "Tu");
  EXPECT_TRUE(find("task-save"));
  EXPECT_FALSE(find("task-delete")) << "a new task cannot be deleted";
  EXPECT_FALSE(savable()) << "no title";

  // No click is needed first, because the sheet opens with the focus on the title.
  type("Chiamare Rossi");
  EXPECT_TRUE(savable());
  click("task-save");
  EXPECT_FALSE(m().sheet);
  auto saved = all_stored();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].title, "Chiamare Rossi");
  EXPECT_FALSE(saved[0].dueDate) << "the time field's 18:00 is only a proposal";

  open({Sheet::NewTask{}});
  type("Pagare l'affitto");
  choose({2026, 9, 30});
  EXPECT_TRUE(state().has_due);
  save();
  // Without this flag the loop would pass silently if the task had not been stored at all.
  bool found = false;
  for (const auto& t : all_stored())
    if (t.title == "Pagare l'affitto") {
      found = true;
      EXPECT_EQ(t.dueDate, utc(2026, 9, 30, 16, 0)) << "18:00 in Rome";
    }
  EXPECT_TRUE(found);
}

TEST_F(TaskSheetWindowTest, DueMomentsAcrossRomesClockChangesAndTheGapMend) {
  mount();
  // Prepared at 23:30 before spring forward, 24 hours on is already the day after tomorrow.
  clock->set(base::LocalZone::named("Europe/Rome")->from_local({2027, 3, 27, 23, 30}));
  open({Sheet::NewTask{}});
  // 23:30 on 27 March is 22:30 UTC. Twenty-four hours later the clock in Rome is two hours ahead
  // of UTC, so it reads 00:30 on 29 March.
  EXPECT_EQ(state().editor_day, (base::CivilTime{2027, 3, 29}));
  EXPECT_EQ(text_of(state().time_input), "18:00");
  type("Primavera");
  // 02:30 on the spring-forward day does not exist: stored as 03:30 local, not dropped.
  choose({2027, 3, 28});
  // The hour may have one digit. Read with the winter offset, 02:30 is 01:30 UTC, which the summer
  // clock shows as 03:30.
  set_text(state().time_input, "2:30");
  // current_task builds the task from the open editor and its fields, so the due moment can be
  // checked without saving.
  with([&](MailApp& a, MailApp::Cx& c) {
    EXPECT_EQ(tasks::current_task(a, c.app)->dueDate, utc(2027, 3, 28, 1, 30));
  });
  // The repeated hour of the autumn keeps the earlier instant.
  choose({2026, 10, 25});
  // The time field still holds 2:30. On this day that time comes twice, at 00:30 and at 01:30 UTC,
  // and the first one is expected.
  with([&](MailApp& a, MailApp::Cx& c) {
    EXPECT_EQ(tasks::current_task(a, c.app)->dueDate, utc(2026, 10, 25, 0, 30));
  });
  // Prepared at 23:30 before fall back: tomorrow.
  clock->set(base::LocalZone::named("Europe/Rome")->from_local({2026, 10, 24, 23, 30}));
  open({Sheet::NewTask{}});
  // 23:30 in summer time is 21:30 UTC. Twenty-four hours later it is 22:30 in winter time, still
  // on 25 October, so the 25-hour day does not skip a date.
  EXPECT_EQ(state().editor_day, (base::CivilTime{2026, 10, 25}));
}

TEST_F(TaskSheetWindowTest, OnlyAChangedStatusStampsTheSaveAndEscapeStoresNothing) {
  add_task("t", "Revisione");
  mount();
  const auto before = *stored("t");
  // Moving the clock away from kNow makes a wrong stamp visible: a save that set completedAt
  // without a change of status would be caught below.
  clock->advance(600);
  open({Sheet::TaskDetail{"t"}});
  EXPECT_TRUE(state().editing_existing);
  EXPECT_TRUE(find("task-delete"));
  set_text(state().notes_input, "  con Anna\nentro venerdì ");
  save();
  auto t = *stored("t");
  EXPECT_EQ(t.notes, "  con Anna\nentro venerdì ") << "notes as typed";
  EXPECT_FALSE(t.completedAt);

  clock->advance(60);
  open({Sheet::TaskDetail{"t"}});
  with([](MailApp& a, MailApp::Cx& c) { tasks::set_status(a, TaskStatus::done, c); });
  save();
  t = *stored("t");
  EXPECT_EQ(t.status, TaskStatus::done);
  // The clock has moved 600 and then 60 seconds, so the stamp is the moment of this save, not of
  // the earlier one.
  EXPECT_EQ(t.completedAt, base::UtcInstant::from_unix(kNow + 660));
  open({Sheet::TaskDetail{"t"}});
  with([](MailApp& a, MailApp::Cx& c) { tasks::set_status(a, TaskStatus::doing, c); });
  save();
  // Leaving the done status clears the stamp instead of keeping the old completion time.
  EXPECT_FALSE(stored("t")->completedAt);
  EXPECT_EQ(stored("t")->status, TaskStatus::doing);

  // Escape in the title after edits: nothing stored, the sheet closed.
  const auto kept = *stored("t");
  open({Sheet::TaskDetail{"t"}});
  with([](MailApp& a, MailApp::Cx& c) { tasks::set_priority(a, TaskPriority::urgent, c); });
  // Typed into the focused title, so both a field edit and the priority change are pending when
  // Escape is pressed.
  type(" e altro");
  window->simulate_keystrokes("escape");
  draw();
  EXPECT_FALSE(m().sheet);
  // The whole record is compared, so a change in any field that takes part in equality fails the
  // test.
  EXPECT_EQ(*stored("t"), kept);
  (void)before;
}

TEST_F(TaskSheetWindowTest, ThePastedTitleTheTimeFieldAndItsError) {
  mount();
  open({Sheet::NewTask{}});
  // A pasted text with a line break: joined without a space, saved and closed at once.
  type("Rispondere\na Marco");
  EXPECT_FALSE(m().sheet);
  ASSERT_EQ(all_stored().size(), 1u);
  EXPECT_EQ(all_stored()[0].title, "Risponderea Marco");

  open({Sheet::NewTask{}});
  type("Con scadenza");
  choose({2026, 9, 23});
  set_text(state().time_input, "");
  EXPECT_FALSE(savable()) << "a due day with an empty time";
  // An invalid time blocks saving only while a due day is set, so removing the day makes the sheet
  // savable with the field still empty.
  with([](MailApp& a, MailApp::Cx& c) { tasks::remove_due(a, c); });
  EXPECT_TRUE(savable()) << "without the day the same empty field does not matter";

  choose({2026, 9, 23});
  set_text(state().time_input, "25:00");
  EXPECT_FALSE(savable());
  with([](MailApp& a, MailApp::Cx& c) { EXPECT_EQ(tasks::due_text_of_sheet(a, c.app), "23 set, 25:00"); });
  const std::string error = "Orario non valido: usa il formato 18:00.";
  // The calendar is still closed, so the error has one place to appear. The count matches whole
  // painted items: an error wrapped over two lines would not be found.
  EXPECT_EQ(DrawnTexts(w()).count(error), 1u) << "under the due row";
  click("task-due-button");
  draw();
  EXPECT_TRUE(find("task-cal-2026-09-23"));
  EXPECT_TRUE(find("task-due-remove"));
  {
    // One captured frame serves both checks; the block ends its life before the fields change
    // again.
    const DrawnTexts drawn(w());
    EXPECT_EQ(drawn.count(error), 2u) << "under the due row and inside the open calendar";
    EXPECT_TRUE(drawn.has("23 set, 25:00")) << "the due text shows the time as typed";
  }
  // Today and tomorrow read as words.
  set_text(state().time_input, "9");
  choose({2026, 9, 21});
  with([](MailApp& a, MailApp::Cx& c) { EXPECT_EQ(tasks::due_text_of_sheet(a, c.app), "Oggi, 09:00"); });
  choose({2026, 9, 22});
  with([](MailApp& a, MailApp::Cx& c) { EXPECT_EQ(tasks::due_text_of_sheet(a, c.app), "Domani, 09:00"); });
  // A day outside the clock's current year is shown with its year, unlike 23 September above.
  choose({2027, 1, 5});
  with(
      [](MailApp& a, MailApp::Cx& c) { EXPECT_EQ(tasks::due_text_of_sheet(a, c.app), "5 gen 2027, 09:00"); });
}

// Sheets opened with the board's "Nuovo to-do" at 23:30 before each clock change propose 18:00 on the local
// day 24 hours on: across the 23-hour day of spring that is already the day after tomorrow.
TEST_F(TaskSheetWindowTest, TheNewTaskButtonAt2330BeforeAClockChangeProposesTheDay24HoursOn) {
  // Both cases propose 18:00, yet the stored instants differ by an hour in UTC: 29 March is
  // already in summer time (16:00), and on 25 October winter time has begun by the evening
  // (17:00).
  const struct {
    base::CivilTime prepared, proposed;
    base::UtcInstant stored;  // 18:00 local on the proposed day
  } cases[] = {
      {{2027, 3, 27, 23, 30}, {2027, 3, 29}, utc(2027, 3, 29, 16, 0)},
      {{2026, 10, 24, 23, 30}, {2026, 10, 25}, utc(2026, 10, 25, 17, 0)},
  };
  mount();
  // The "tasks-new" button belongs to the tasks view, so that view has to be selected and drawn
  // before the loop clicks it.
  with([](MailApp& a, MailApp::Cx& c) { a.select({Selection::Tasks{}}, c); });
  draw();
  for (const auto& c : cases) {
    // Both rounds store into the same archive, so the prepared day in the title is what tells
    // their tasks apart.
    const std::string title = "Cambio d'ora " + views::tasks::iso_day(c.prepared);
    SCOPED_TRACE(title);
    // The second case moves the clock back from March 2027 to October 2026, so the proposal has to
    // come from the clock at the moment the sheet is opened.
    clock->set(base::LocalZone::named("Europe/Rome")->from_local(c.prepared));
    draw();
    click("tasks-new");
    draw();
    ASSERT_TRUE(m().sheet);
    EXPECT_EQ(state().editor_day, c.proposed);
    EXPECT_EQ(state().calendar_month, (base::CivilTime{c.proposed.year, c.proposed.month, 1}));
    EXPECT_EQ(text_of(state().time_input), "18:00");
    type(title);
    click("task-due-button");
    draw();
    // The proposed day has to be chosen explicitly, since a new task saved without choosing one
    // has no due date. The calendar opens on the proposed month, so the day is there to click.
    click("task-cal-" + views::tasks::iso_day(c.proposed));
    draw();
    click("task-save");
    draw();
    EXPECT_FALSE(m().sheet);
    // Stays empty if no stored task has this title, and the comparison below then fails.
    std::optional<base::UtcInstant> due;
    for (const auto& t : all_stored())
      if (t.title == title) due = t.dueDate;
    EXPECT_EQ(due, c.stored);
  }
}

// The title reads as plain text until it has the focus: a border in the strong border colour only while
// focused, a subtle fill under the pointer otherwise.
TEST_F(TaskSheetWindowTest, TheTitleFrameShowsItsBorderOnlyWhileFocused) {
  add_task("t", "Bordo");
  mount();
  const theme::Theme& t = cx.global<theme::Theme>();
  open({Sheet::TaskDetail{"t"}});
  // Renders afresh on each call and reads the middle row of the title frame, dx from its left
  // edge: 0.5 falls on the border, 5 on the inside. Layout coordinates are used directly as pixel
  // positions, which holds at scale 1.
  const auto pixel = [&](float dx) {
    const QImage image = window->render();
    const gui::Bounds b = bounds("task-title");
    return image.pixelColor(static_cast<int>(b.origin.x + dx), static_cast<int>(b.center().y));
  };
  // Each colour channel may differ by up to 12, so blending at the edge does not fail the test:
  // 100 matches 112 but not 113.
  const auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
           std::abs(a.blue() - b.blue()) <= 12;
  };
  ASSERT_TRUE(state().title_input.read(cx).focus_handle.is_focused(w())) << "the sheet opens on the title";
  // Taken while the title is focused, as the reference for the edge once the border is gone.
  const QColor inside = pixel(5);
  EXPECT_TRUE(near(pixel(0.5f), t.border_strong.to_qcolor())) << "focused: the border is drawn";

  click("task-notes");
  draw();
  ASSERT_FALSE(state().title_input.read(cx).focus_handle.is_focused(w()));
  // The pointer is moved well away from the title, so the frame is seen neither focused nor
  // hovered.
  window->simulate_mouse_move(bounds("task-close").center());
  draw();
  EXPECT_TRUE(near(pixel(0.5f), inside)) << "unfocused and not under the pointer: no border";
  EXPECT_FALSE(near(pixel(0.5f), t.border_strong.to_qcolor()));
  window->simulate_mouse_move(bounds("task-title").center());
  draw();
  EXPECT_TRUE(near(pixel(5), t.surface_alt.to_qcolor())) << "under the pointer: the subtle fill";
  EXPECT_FALSE(near(pixel(0.5f), t.border_strong.to_qcolor())) << "and still no border";
}

TEST_F(TaskSheetWindowTest, CustomLabelsAndKinds) {
  add_task("t", "Etichette");
  mount();
  open({Sheet::TaskDetail{"t"}});
  // Enters the text and asks for the label without a key press. The field afterwards tells the
  // outcomes apart: emptied when the text was dealt with, kept when it repeats a label.
  const auto add = [&](std::string typed) {
    set_text(state().custom_label_input, std::move(typed));
    with([](MailApp& a, MailApp::Cx& c) { tasks::add_custom_label(a, c); });
    draw();
  };
  // A word known for a kind is stored as that kind's own label, so "Fattura" becomes "pagamento".
  add("Fattura");
  EXPECT_EQ(state().editor->labels, (std::vector<std::string>{"pagamento"}));
  EXPECT_EQ(text_of(state().custom_label_input), "");
  with([](MailApp& a, MailApp::Cx& c) {
    tasks::edit(a, c, [](tasks::TasksState& s) { s.editor->labels.push_back("cliente"); });
  });
  // "Clienti" belongs to the same kind as "cliente", which is already there, so the list does not
  // grow.
  add("Clienti");
  EXPECT_EQ(state().editor->labels, (std::vector<std::string>{"pagamento", "cliente"}));
  EXPECT_EQ(text_of(state().custom_label_input), "") << "a known kind already there: cleared, nothing added";
  // Compared without the outer spaces and without regard to case, this equals the label "cliente".
  add(" Cliente ");
  EXPECT_EQ(text_of(state().custom_label_input), " Cliente ") << "the same text already there: kept";
  // No known kind matches, so the text itself becomes the label, in lower case.
  add("Progetto Alfa");
  EXPECT_EQ(state().editor->labels, (std::vector<std::string>{"pagamento", "cliente", "progetto alfa"}));
  EXPECT_TRUE(find("task-label-progetto alfa"));

  // Two labels of one kind: one click on the kind leaves it chosen.
  with([](MailApp& a, MailApp::Cx& c) {
    tasks::edit(a, c, [](tasks::TasksState& s) { s.editor->labels = {"clienti", "cliente"}; });
  });
  draw();
  click("task-labels-add-button");
  draw();
  // Treating the click as a plain removal would drop both labels and lose the kind. Instead the
  // two collapse into the kind's own label.
  click("task-label-menu-cliente");
  EXPECT_EQ(state().editor->labels, (std::vector<std::string>{"cliente"}));
  EXPECT_TRUE(tasks::has_kind(state().editor->labels, mail_core::tasks::TaskLabel::Cliente));
}

TEST_F(TaskSheetWindowTest, TheExplanationFollowsUnsavedEditsAndAFailedSaveKeepsWhatWasTyped) {
  add_task("t", "Preventivo");
  mount();
  open({Sheet::TaskDetail{"t"}});
  click("task-why");
  EXPECT_TRUE(state().why_open);
  int64_t low = 0, urgent = 0;
  with([&](MailApp& a, MailApp::Cx& c) {
    // Both assessments read the task as the open editor has it, so the scores follow set_priority
    // although nothing is stored. The sheet is left at urgent, which the last line of this test
    // relies on.
    tasks::set_priority(a, TaskPriority::low, c);
    low =
        mail_core::tasks::TaskPrioritizer::assess(*tasks::current_task(a, c.app), tasks::priority_context(a))
            .score;
    tasks::set_priority(a, TaskPriority::urgent, c);
    urgent =
        mail_core::tasks::TaskPrioritizer::assess(*tasks::current_task(a, c.app), tasks::priority_context(a))
            .score;
  });
  draw();
  EXPECT_GT(urgent, low);
  EXPECT_EQ(stored("t")->priority, TaskPriority::normal) << "nothing saved";

  // From here the archive refuses to write tasks, so the click on save reaches a real failure and
  // not a disabled button.
  refuse_writes("task", true);
  set_text(state().title_input, "Preventivo rivisto");
  set_text(state().notes_input, "due pagine");
  click("task-save");
  ASSERT_TRUE(m().sheet) << "the sheet stays open";
  EXPECT_TRUE(m().toast && m().toast->error);
  EXPECT_NE(toast_text().find("disco pieno"), std::string::npos);
  EXPECT_EQ(text_of(state().title_input), "Preventivo rivisto");
  EXPECT_EQ(text_of(state().notes_input), "due pagine");
  EXPECT_TRUE(state().editor);
  refuse_writes("task", false);
  // The same click now succeeds with nothing typed again, and it stores the urgent priority chosen
  // before the refusal as well.
  click("task-save");
  EXPECT_FALSE(m().sheet);
  EXPECT_EQ(stored("t")->title, "Preventivo rivisto");
  EXPECT_EQ(stored("t")->priority, TaskPriority::urgent);
}

// With the explanation open, a priority chosen in its menu redraws the score and the factors' points
// before anything is saved.
TEST_F(TaskSheetWindowTest, APriorityChosenWithTheExplanationOpenRedrawsTheScoreUnsaved) {
  add_task("t", "Preventivo");
  mount();
  open({Sheet::TaskDetail{"t"}});
  click("task-why");
  draw();
  // Works out the expected score and factors from the unsaved editor, so the drawn texts are
  // compared with a fresh assessment and not with numbers fixed in the test.
  const auto assessed = [&] {
    mail_core::tasks::Assessment out;
    with([&](MailApp& a, MailApp::Cx& c) {
      out = mail_core::tasks::TaskPrioritizer::assess(*tasks::current_task(a, c.app),
                                                      tasks::priority_context(a));
    });
    return out;
  };
  // Points are value times weight in hundredths, rounded with halves away from zero: a value of
  // 0.5 with a weight of 0.25 gives 12.5 and is drawn as "+13".
  const auto expect_drawn = [&](const mail_core::tasks::Assessment& a) {
    const DrawnTexts drawn(w());
    EXPECT_TRUE(drawn.has(std::to_string(a.score))) << "score " << a.score;
    for (const auto& f : a.factors)
      EXPECT_TRUE(drawn.has("+" + std::to_string(std::llround(f.value * f.weight * 100)))) << f.name;
  };
  const auto before = assessed();
  expect_drawn(before);
  click("task-priority-button");
  draw();
  click("task-priority-Urgent");
  draw();
  const auto after = assessed();
  EXPECT_GT(after.score, before.score);
  EXPECT_TRUE(state().why_open);
  expect_drawn(after);
  // This looks at every painted item of the frame, so it also needs no other text, such as a
  // count, to equal the old score.
  EXPECT_FALSE(DrawnTexts(w()).has(std::to_string(before.score))) << "the old score is gone";
  EXPECT_EQ(stored("t")->priority, TaskPriority::normal) << "nothing saved";
}

TEST_F(TaskSheetWindowTest, TheCalendarShowsNeighbourDaysMovesAndChoosesWhileOpen) {
  mount();
  open({Sheet::NewTask{}});
  type("Calendario");
  click("task-due-button");
  draw();
  // September 2026 begins on a Tuesday: the first row starts on Monday 31 August.
  EXPECT_TRUE(find("task-cal-2026-08-31"));
  // Five full weeks are shown, 31 August to 4 October, 35 days in all; the next Monday, 5 October,
  // must not appear.
  EXPECT_TRUE(find("task-cal-2026-10-04"));
  EXPECT_FALSE(find("task-cal-2026-10-05"));
  EXPECT_FALSE(find("task-due-remove")) << "no due day, no time row";
  click("task-cal-next");
  draw();
  EXPECT_EQ(state().calendar_month, (base::CivilTime{2026, 10, 1}));
  EXPECT_TRUE(find("task-cal-2026-10-31")) << "the calendar stays open";
  click("task-cal-prev");
  draw();
  // The second step back goes from September to August, past the month the sheet opened on.
  click("task-cal-prev");
  draw();
  EXPECT_EQ(state().calendar_month, (base::CivilTime{2026, 8, 1}));
  // This day lies before the fixed clock's today: past days can be chosen too.
  click("task-cal-2026-08-20");
  draw();
  EXPECT_TRUE(state().has_due);
  EXPECT_EQ(state().editor_day, (base::CivilTime{2026, 8, 20}));
  EXPECT_TRUE(find("task-due-remove")) << "still open, now with the time row";
  // Unlike choosing a day, removing the due day also closes the calendar.
  click("task-due-remove");
  draw();
  EXPECT_FALSE(state().has_due);
  EXPECT_FALSE(find("task-cal-2026-08-20")) << "a menu item closes the menu";
}

TEST_F(TaskSheetWindowTest, ReasonsInTheInterfaceLanguage) {
  mount();
  TaskItem t = TaskItem::new_at("x", "Tu", base::UtcInstant::from_unix(kNow));
  // 18:00 on 3 March in Rome. Only the row with a date in its reason depends on it.
  t.dueDate = utc(2026, 3, 3, 17, 0);
  // Reasons arrive in Italian and are translated from that text. In the second row the reason says
  // 9 December but the results say 3 March: the date is taken from the task, not from the reason.
  // An unknown reason comes back unchanged in each language.
  const struct {
    const char* reason;
    const char* it;
    const char* en;
    const char* ja;
  } cases[] = {
      {"Scaduto da 3 giorni", "Scaduto da 3 giorni", "Overdue by 3 days", "3 日超過"},
      {"Scade il 9 dic", "Scade il 3 mar", "Due on Mar 3", "期限 3月3日"},
      {"Etichetta Cliente", "Etichetta Cliente", "Label Client", "ラベル 顧客"},
      {"Scade oggi", "Scade oggi", "Due today", "今日が期限"},
      {"Sconosciuto", "Sconosciuto", "Sconosciuto", "Sconosciuto"},
  };
  for (const char* lang : {"it", "en", "ja"}) {
    with([&](MailApp& a, MailApp::Cx& c) { a.update_prefs([&](auto& p) { p.language = lang; }, c); });
    // The change of language has to take effect before the reasons are read through cx.
    settle();
    for (const auto& c : cases) {
      // Anything other than "it" and "en" falls to the Japanese column, so a further language
      // needs both a column and a branch here.
      const std::string want = std::string(lang) == "it" ? c.it : std::string(lang) == "en" ? c.en : c.ja;
      EXPECT_EQ(tasks::localize_reason(c.reason, t, cx), want) << lang << ": " << c.reason;
    }
  }
}

}  // namespace
}  // namespace corvenzo::app::testing
