// The task sheet drawn by the main window: a new task, a stored one with its creation line and "Elimina",
// the explanation open, the calendar open with the time error, and the label menu; in both appearances at
// two scales, still, on the fixed clock in Rome, in the program's own faces. GUI_UPDATE_GOLDENS=1 rewrites
// the committed images.
#include <gtest/gtest.h>

#include <QFontDatabase>

#include "../../golden.hpp"
#include "../labels/window_fixture.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/views/tasks/sheet.hpp"
#include "test_support/result.hpp"

namespace corvenzo::app::testing {
namespace {

using mail_core::tasks::TaskItem;
namespace tasks = views::tasks;

struct Param {
  bool dark;
  float scale;
  // The name ends up in the image file names. Any scale other than 2 reads as "-1x", so a third
  // scale would need its own suffix or it would share the images of scale 1.
  std::string name() const { return std::string(dark ? "dark" : "light") + (scale == 2 ? "-2x" : "-1x"); }
};

class TaskSheetGolden : public WindowTest, public ::testing::WithParamInterface<Param> {
 protected:
  // Application fonts and the local zone belong to the whole process, so both are put back for the
  // tests that run after this one.
  ~TaskSheetGolden() override {
    QFontDatabase::removeAllApplicationFonts();
    base::set_local_zone(base::LocalZone::utc());
  }
  void SetUp() override {
    base::set_local_zone(test_support::ok(base::LocalZone::named("Europe/Rome")));
    for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
      // A missing or unloadable face ends SetUp and the test body does not run, so no image is
      // compared in a fallback font.
      auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
      ASSERT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
    }
    prefs.appearance = GetParam().dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
    // 90,000 seconds are 25 hours: on the fixed clock the task was created on Sunday 20 September
    // at 15:13 in Rome.
    TaskItem t = TaskItem::new_at("Confermare il preventivo per Rossi", "Tu",
                                  base::UtcInstant::from_unix(kNow - 90'000));
    t.id = "t";
    t.priority = mail_core::tasks::TaskPriority::high;
    // Twenty hours on is Tuesday 22 September, 12:13 in Rome.
    t.dueDate = base::UtcInstant::from_unix(kNow + 20 * 3600);
    t.labels = {"preventivo", "cliente", "progetto alfa"};
    t.estimatedMinutes = 15;
    t.sourceMessageId = "m1";
    t.sourceSubject = "Preventivo rinnovo sito";
    t.sourceFrom = "Mario Rossi <mario@rossi.example>";
    t.notes = "Allegare il listino aggiornato.";
    test_support::must(seed->save_task(t));
    mount({820, 1000}, GetParam().scale);
  }
  // Draws until nothing is pending, then compares. The dark run at scale 2 of "task-sheet-new" is
  // compared as "task-sheet-new-dark-2x".
  void expect(const std::string& name) {
    draw();
    window->run_until_drawn();
    expect_golden(window->render().convertToFormat(QImage::Format_RGB32), name + "-" + GetParam().name());
  }
};

TEST_P(TaskSheetGolden, NewStoredExplainedCalendarAndLabels) {
  open({Sheet::NewTask{}});
  expect("task-sheet-new");

  open({Sheet::TaskDetail{"t"}});
  expect("task-sheet-existing");
  click("task-why");
  expect("task-sheet-why");
  click("task-why");
  draw();

  // No day has an hour 25, and the stored task has a due day, so the time error is part of the
  // calendar image.
  m().tasks_view.time_input.update(cx, [](input::TextInput& f, input::Cx& c) { f.set_value(c, "25:00"); });
  draw();
  click("task-due-button");
  expect("task-sheet-calendar");
  window->simulate_keystrokes("escape");
  // A valid time replaces 25:00 before the task is opened again for the label image.
  with([](MailApp& a, MailApp::Cx& c) {
    a.tasks_view.time_input.update(c.app,
                                   [](input::TextInput& f, input::Cx& fc) { f.set_value(fc, "18:00"); });
  });
  open({Sheet::TaskDetail{"t"}});
  draw();
  click("task-labels-add-button");
  expect("task-sheet-labels");
}

INSTANTIATE_TEST_SUITE_P(AppearancesAndScales, TaskSheetGolden,
                         ::testing::Values(Param{false, 1}, Param{true, 1}, Param{false, 2}, Param{true, 2}),
                         [](const auto& param_info) {
                           // GoogleTest does not accept a dash in a parameter name, so "dark-2x"
                           // becomes "dark_2x" here; the images keep the dash.
                           std::string n = param_info.param.name();
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace corvenzo::app::testing
