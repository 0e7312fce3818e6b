// The tasks board with about thirty tasks (every tier and due state, labels, sources, an empty column, done
// cards), a drag under way, the card menu and the label menu, in both appearances at two scales, still, on
// the fixed clock in Rome, in the program's own faces, compared with the committed images.
// GUI_UPDATE_GOLDENS=1 rewrites them.
#include <gtest/gtest.h>

#include <QFontDatabase>

#include "../../golden.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "tasks_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

using mail_core::tasks::TaskPriority;

// One combination of appearance and scale. Its name() ends both the golden image's file name and,
// with the dash replaced, the test's own name.
struct Param {
  bool dark;
  float scale;
  // {true, 2} gives "dark-2x". A scale other than 2 reads as "-1x", so adding a third scale here
  // without changing this would make it share its image names with scale 1.
  std::string name() const { return std::string(dark ? "dark" : "light") + (scale == 2 ? "-2x" : "-1x"); }
};

// Runs the one test below once per Param. SetUp seeds and mounts the board for that Param, and
// expect() takes a picture of whatever state the test has brought the window to.
class BoardGolden : public BoardTest, public ::testing::WithParamInterface<Param> {
 protected:
  // Fonts added to the application belong to the whole process, so they are dropped here, after
  // TearDown, and do not stay for a test that runs later in the same process.
  ~BoardGolden() override { QFontDatabase::removeAllApplicationFonts(); }
  // Faces, appearance and tasks are put in place before mount, so that the window never lays out
  // text in another face or draws an empty board first.
  void SetUp() override {
    for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
      auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
      // A fatal failure in SetUp keeps the test body from running, so a face that is missing or
      // does not load is reported by its name instead of as an image that differs.
      ASSERT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
    }
    prefs.appearance = GetParam().dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
    seed_board();
    mount({1280, 860}, GetParam().scale);
  }
  // Waits until the window has drawn, then compares. The conversion to RGB32 drops the alpha
  // channel, so only colours count. With {false, 1}, "tasks-board-drag" is compared as
  // "tasks-board-drag-light-1x".
  void expect(const std::string& name) {
    draw();
    window->run_until_drawn();
    expect_golden(window->render().convertToFormat(QImage::Format_RGB32), name + "-" + GetParam().name());
  }

  void seed_board() {
    const base::UtcInstant now = base::UtcInstant::from_unix(kNow);
    // The varying part of a task. due_hours counts from the fixed now, so -30 is overdue by thirty
    // hours and nullopt means no due date. A null from or subject leaves the task's field unset,
    // whereas "" sets it to an empty text, as in the row with the signed contract.
    struct Row {
      const char* title;
      TaskStatus status;
      TaskPriority priority;
      std::optional<int64_t> due_hours;
      std::vector<std::string> labels;
      std::optional<int64_t> minutes;
      const char* from;
      const char* subject;
    };
    // A row's position becomes its id: the second row is t1, which the test drags, and the
    // fourteenth is t13, whose menu it opens. Insert new rows at the end, or those ids name other
    // cards. No row is waiting, because the drag is pictured over that empty column. Odd values
    // are deliberate inputs: a title too long for one line, a label with two spaces, one that
    // begins with a letter outside ASCII, and a source with two addresses.
    const Row rows[] = {
        {"Pagare la fattura del fornitore di carta",
         TaskStatus::todo,
         TaskPriority::urgent,
         -30,
         {"pagamento", "fornitore"},
         10,
         "Cartiera Nord <conti@cartiera.example>",
         "Sollecito fattura 118"},
        {"Confermare il preventivo per Rossi",
         TaskStatus::todo,
         TaskPriority::high,
         20,
         {"preventivo", "cliente"},
         15,
         "Mario Rossi <mario@rossi.example>; Anna <anna@rossi.example>",
         "Preventivo rinnovo"},
        {"Rispondere sull'ordine 4471",
         TaskStatus::todo,
         TaskPriority::high,
         30,
         {"ordine"},
         5,
         "ordini@negozio.example",
         "Ordine 4471"},
        {"Inviare il contratto firmato",
         TaskStatus::todo,
         TaskPriority::normal,
         50,
         {"cliente"},
         std::nullopt,
         "Studio Bianchi <segreteria@bianchi.example>",
         ""},
        {"Fissare la riunione di settembre",
         TaskStatus::todo,
         TaskPriority::normal,
         120,
         {"riunione", "interno"},
         30,
         nullptr,
         nullptr},
        {"Rinnovare il dominio",
         TaskStatus::todo,
         TaskPriority::low,
         400,
         {"amministrazione"},
         10,
         nullptr,
         nullptr},
        {"Leggere la newsletter del consorzio",
         TaskStatus::todo,
         TaskPriority::low,
         std::nullopt,
         {},
         std::nullopt,
         "news@consorzio.example",
         "Notizie di settembre"},
        {"Aggiornare il listino 2027 con i nuovi prezzi dei fornitori e le condizioni di pagamento "
         "concordate",
         TaskStatus::todo,
         TaskPriority::normal,
         200,
         {"progetto  listino", "fornitore"},
         90,
         nullptr,
         nullptr},
        {"Ritirare il pacco in posta",
         TaskStatus::todo,
         TaskPriority::low,
         -2,
         {"personale"},
         20,
         nullptr,
         nullptr},
        {"Chiedere il DURC aggiornato",
         TaskStatus::todo,
         TaskPriority::normal,
         70,
         {"amministrazione", "ßtudio"},
         std::nullopt,
         "Ufficio acquisti",
         nullptr},
        {"Correggere la bozza del sito",
         TaskStatus::todo,
         TaskPriority::low,
         std::nullopt,
         {"interno"},
         45,
         nullptr,
         nullptr},
        {"Richiamare l'assistenza della stampante",
         TaskStatus::todo,
         TaskPriority::high,
         4,
         {"assistenza"},
         10,
         "Supporto <help@stampanti.example>",
         "Ticket 5521"},
        {"Verificare i turni di ottobre",
         TaskStatus::doing,
         TaskPriority::normal,
         26,
         {"interno"},
         25,
         nullptr,
         nullptr},
        {"Preparare la presentazione per il cliente",
         TaskStatus::doing,
         TaskPriority::urgent,
         6,
         {"cliente", "appuntamento"},
         120,
         "Giulia Verdi <giulia@verdi.example>",
         "Incontro giovedì"},
        {"Controllare l'estratto conto",
         TaskStatus::doing,
         TaskPriority::normal,
         std::nullopt,
         {"pagamento"},
         15,
         nullptr,
         nullptr},
        {"Scrivere al commercialista",
         TaskStatus::doing,
         TaskPriority::low,
         300,
         {"amministrazione"},
         std::nullopt,
         "Studio Neri <info@neri.example>",
         "Scadenze"},
        {"Sistemare l'archivio delle bolle",
         TaskStatus::doing,
         TaskPriority::low,
         std::nullopt,
         {},
         60,
         nullptr,
         nullptr},
        {"Tradurre il catalogo",
         TaskStatus::doing,
         TaskPriority::normal,
         160,
         {"progetto"},
         240,
         nullptr,
         nullptr},
        {"Mandare gli auguri al team",
         TaskStatus::done,
         TaskPriority::low,
         -50,
         {"interno"},
         5,
         nullptr,
         nullptr},
        {"Pagare l'F24",
         TaskStatus::done,
         TaskPriority::urgent,
         -3,
         {"pagamento"},
         10,
         "Banca <avvisi@banca.example>",
         "Promemoria F24"},
        {"Spedire i campioni",
         TaskStatus::done,
         TaskPriority::high,
         10,
         {"ordine", "cliente"},
         std::nullopt,
         nullptr,
         nullptr},
        {"Rispondere a Luca",
         TaskStatus::done,
         TaskPriority::normal,
         std::nullopt,
         {},
         std::nullopt,
         "Luca <luca@example.com>",
         "Ciao"},
        {"Aggiornare la firma email",
         TaskStatus::done,
         TaskPriority::low,
         std::nullopt,
         {"personale"},
         5,
         nullptr,
         nullptr},
        {"Archiviare le ricevute",
         TaskStatus::done,
         TaskPriority::normal,
         -100,
         {"amministrazione"},
         30,
         nullptr,
         nullptr},
        {"Prenotare il treno per Milano",
         TaskStatus::todo,
         TaskPriority::normal,
         10,
         {"appuntamento"},
         10,
         nullptr,
         nullptr},
        {"Ordinare il toner",
         TaskStatus::todo,
         TaskPriority::normal,
         55,
         {"ordine"},
         5,
         "Magazzino <mag@example.com>",
         "Scorte"},
        {"Chiudere il ticket 88",
         TaskStatus::doing,
         TaskPriority::high,
         -1,
         {"assistenza", "cliente"},
         20,
         nullptr,
         nullptr},
        {"Valutare l'offerta energia",
         TaskStatus::todo,
         TaskPriority::low,
         700,
         {"offerta"},
         std::nullopt,
         nullptr,
         nullptr},
        {"Rileggere il verbale", TaskStatus::doing, TaskPriority::normal, 90, {}, 15, nullptr, nullptr},
        {"Saldare il fornitore di imballi",
         TaskStatus::todo,
         TaskPriority::high,
         47,
         {"pagamento", "fornitore"},
         10,
         nullptr,
         nullptr},
    };
    int i = 0;
    for (const auto& r : rows) {
      // Creation times step back an hour per row, from one hour ago for t0 to thirty hours ago for
      // t29, so no two tasks share one and an order that uses it has no ties.
      TaskItem t = TaskItem::new_at(r.title, "Tu", now.plus_seconds(-3600 * (i + 1)));
      // The increment comes after the creation time above has used i; moving it up would shift
      // those times by an hour.
      t.id = "t" + std::to_string(i++);
      t.status = r.status;
      t.priority = r.priority;
      if (r.due_hours) t.dueDate = now.plus_seconds(*r.due_hours * 3600);
      t.labels = r.labels;
      t.estimatedMinutes = r.minutes;
      if (r.from) t.sourceFrom = r.from;
      if (r.subject) t.sourceSubject = r.subject;
      // Only done rows carry a completion time, ten minutes before now, the same pairing of status
      // and stamp that moving a card on the board produces.
      if (r.status == TaskStatus::done) t.completedAt = now.plus_seconds(-600);
      test_support::must(seed->save_task(t));
    }
  }
};

// Takes four pictures from one window, sixteen over the four Params. Each step starts from the
// state the previous one left, so a step has to undo what must not show in the next picture.
TEST_P(BoardGolden, BoardDragAndMenus) {
  expect("tasks-board");

  // A card of the first column held over the empty "In attesa".
  const gui::Point waiting = column_point(TaskStatus::waiting);
  // The button stays down after this call, so the picture holds the placeholder, the preview and
  // the column under the drag together.
  drag_card("t1", {waiting.x - 30, waiting.y - 200});
  expect("tasks-board-drag");
  // Letting go near the top edge, above the columns, moves nothing, so t1 is still in the first
  // column in the pictures that follow.
  release({waiting.x + 400, 10});
  draw();

  // The menu is opened through the view's state at a fixed point instead of by a right press, so
  // its place does not depend on where t13 is laid out. notify asks for the redraw.
  with([](MailApp& a, MailApp::Cx& c) {
    a.tasks_view.card_menu = std::pair(std::string("t13"), gui::Point{560, 260});
    c.notify();
  });
  expect("tasks-board-card-menu");
  with([](MailApp& a, MailApp::Cx& c) {
    // Closed first, or the card menu would still be open in the label menu's picture.
    a.tasks_view.card_menu.reset();
    // Two labels, so the button's title is a count instead of a label's name. The second one has
    // two spaces and must match t7's label byte for byte.
    a.tasks_view.selected_labels = {"cliente", "progetto  listino"};
    c.notify();
  });
  // The filter changes the button's title and with it possibly its size, so the board is drawn
  // again before the click looks the button up.
  draw();
  click("tasks-labels-button");
  expect("tasks-board-label-menu");
}

INSTANTIATE_TEST_SUITE_P(AppearancesAndScales, BoardGolden,
                         ::testing::Values(Param{false, 1}, Param{true, 1}, Param{false, 2}, Param{true, 2}),
                         [](const auto& param_info) {
                           // The test framework accepts only letters, digits and underscores in a
                           // parameter's name, so "dark-2x" becomes "dark_2x". The change is made
                           // on a copy, and image names keep their dash.
                           std::string n = param_info.param.name();
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace corvenzo::app::testing
