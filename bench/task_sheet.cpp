// Frame cost of the task sheet.
//
// A stored task open in its sheet over the main window at 1440x900 at scale 2, with the priority explanation
// expanded: one keystroke in the title field up to its frame, which puts the task together and assesses it
// again, against a plain QPainter routine painting the same visible primitives (the window under the
// backdrop with its sidebar and home page, the backdrop, the card, the property rows, chips, notes, the
// score, the five factor rows with their bars, and the tops of the footer's buttons where the sheet's edge
// cuts it), the two measured in alternating rounds.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/sheets.hpp"
#include "corvenzo/views/tasks/sheet.hpp"
#include "gui/animation.hpp"
#include "gui/platform.hpp"
#include "gui/testing.hpp"
#include "support/plain_paint.hpp"
#include "support/yardstick.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace corvenzo;
using mail_core::tasks::TaskItem;
namespace tasks = views::tasks;

// Sizes are in logical units, so the image behind a frame is 2880 by 1800 pixels. The yardstick's
// coordinates below are literal numbers that hold for this size alone: another width or height
// means reading them anew from the sheet.
constexpr float kWidth = 1440, kHeight = 900, kScale = 2;
// A fixed instant keeps the dates on the sheet the same in each run. It falls at 16:13 in the Rome
// zone set below, and the literal texts of the yardstick are worked out from it.
constexpr int64_t kNow = 1'790'000'000;

struct Fixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  test_support::TempDir dir{"corvenzo-bench-task-sheet"};
  std::shared_ptr<base::FixedClock> clock =
      std::make_shared<base::FixedClock>(base::UtcInstant::from_unix(kNow));
  gui::Entity<app::MailApp> mail;
  std::optional<gui::testing::TestWindow> window;

  Fixture() {
    // The process-wide settings (stillness, zone, font substitutions) come before the app is
    // created and before any text is laid out, so the first frame already has them.
    gui::set_still_mode(true);
    // The sheet shows local times, so the zone is named here and not left to the machine. Another
    // zone would part the sheet from the times written out in Plain::sheet.
    base::set_local_zone(test_support::ok(base::LocalZone::named("Europe/Rome")));
    // Qt turns to the second family where the first is not installed.
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    ui::field::install_font_substitutions();
    app.set_asset_source(std::make_shared<Assets>());
    app.set_clipboard(std::make_shared<gui::MemoryClipboard>());
    const auto paths = mail_platform::AppPaths::in_folder(dir.path());
    mail_platform::Preferences prefs;
    // The appearance is pinned because the yardstick paints with one fixed theme.
    prefs.appearance = mail_platform::Appearance::light;
    test_support::must(prefs.save(paths.preferences_path));
    // The store and, through the overrides further down, MailApp get the same clock object, so
    // both read one and the same time.
    auto store = test_support::must(mail_core::store::MailStore::open(paths.database_path, clock));
    // Created 90,000 seconds, or 25 hours, before the fixed instant: 15:13 on the day before, as
    // the yardstick writes under the title.
    TaskItem t =
        TaskItem::new_at("Confermare il preventivo per Rossi", "Tu", clock->now().plus_seconds(-90'000));
    // The id is replaced by a known one because the sheet is opened by this id below.
    t.id = "t";
    t.priority = mail_core::tasks::TaskPriority::high;
    // Twenty hours after 16:13 is 12:13 on the next day, which the yardstick paints as "Domani,
    // 12:13".
    t.dueDate = clock->now().plus_seconds(20 * 3600);
    t.labels = {"preventivo", "cliente", "progetto alfa"};
    t.estimatedMinutes = 15;
    t.sourceMessageId = "m1";
    t.sourceSubject = "Preventivo rinnovo sito";
    t.notes = "Allegare il listino aggiornato.";
    // Saved before the store is moved into MailApp below; after that move this function can no
    // longer write through it.
    test_support::must(store.save_task(t));
    app::MailApp::Overrides o;
    o.clock = clock;
    mail = app::MailApp::create(app, std::move(store), paths, prefs, /*demo=*/true, o);
    dispatcher->run_until_parked();
    window.emplace(app, gui::Size{kWidth, kHeight}, kScale);
    window->window().set_root_view(mail);
    // The window is drawn once without the sheet, then the sheet is opened through an update of
    // MailApp with the window at hand.
    window->render();
    mail.update(app, [&](app::MailApp& m, app::MailApp::Cx& c) {
      views::open_sheet(m, app::Sheet{app::Sheet::TaskDetail{"t"}}, &window->window(), c);
      // Opens the priority explanation. Without it the factor rows, reasons and note would be
      // missing from the measured frame while the yardstick still painted them.
      m.tasks_view.why_open = true;
    });
    dispatcher->run_until_parked();
    window->render();
    window->render();
    // keystroke() uses the input handler without testing it, so its presence is settled here once.
    // Ending the program is better than measuring frames in which nothing was typed.
    if (!window->window().input_handler()) {
      std::fprintf(stderr, "the title field has no focus\n");
      std::exit(1);
    }
  }
};

// Built at the first call and not at program start, since it needs the QApplication that main
// creates. The benchmark and the summary share it, so the title's text carries over from one to
// the other.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// One image serves both painters, so its allocation stays out of the repeated frames and both fill
// the same number of pixels.
QImage& target_image() {
  static QImage img = bench_support::frame_target(kWidth, kHeight, kScale);
  return img;
}

// A character typed into the title as the platform hands it to the focused field, or erased again, the
// change event that asks for a frame, and the frame.
void keystroke(Fixture& f, bool erase) {
  // Fetched anew for each keystroke and not kept from the one before, because a frame has been
  // drawn in between.
  auto handler = f.window->window().input_handler();
  {
    // The guard covers just the read and the edit. Its scope closes before the dispatcher runs and
    // the frame is drawn.
    gui::App::DispatchGuard guard(f.app);
    // A count of bytes used below as a UTF-16 offset. The two agree because the title and the
    // typed letter are plain ASCII: the 34 characters of the stored title become 35, and the erase
    // then takes the range 34 to 35. An accented letter in the title would break this.
    const size_t len = f.mail.read(f.app).tasks_view.title_input.read(f.app).text->size();
    if (erase)
      handler->replace_text_in_range(gui::Utf16Range{len - 1, len}, "");
    else
      handler->replace_text_in_range(std::nullopt, "a");
  }
  // Runs what the edit queued, so that the frame drawn next already holds the new text.
  f.dispatcher->run_until_parked();
  QPainter p(&target_image());
  f.window->window().draw(p);
}

QColor qc(gui::Hsla c) {
  return c.to_qcolor();
}

// The frame as a hand-written painter would draw it: the window as it shows under the sheet (the sidebar,
// the home page's card with what of it reaches past the sheet, the search pill), the backdrop over all of
// it, then the sheet scrolled to its top, cut at its bottom edge. Shadows are made once as blurred images,
// and only the ring that their box leaves showing is stamped.
struct Plain {
  theme::Theme t = theme::Theme::create(false, 0);
  // The two geometry fields use different units: the offset is in logical units, for placing the
  // image, and the inner rectangle in image pixels, for cutting it.
  struct Shadow {
    QImage image;
    QPointF offset;  // of the image from the box
    QRectF inside;   // image pixels the box covers, corners left out
  };
  Shadow sheet_shadow, page_shadow, compose_shadow, row_shadow, button_shadow, card_shadow, save_shadow;
  // A std::map leaves its entries in place when others are added, so the reference symbol()
  // returns stays valid while more icons are made.
  std::map<std::string, QImage> symbols;
  // Shared by the calls to text() and kept between frames. The typed title is drawn past it,
  // straight through the painter.
  bench_support::PlainTexts texts;
  QFont title, label, value, small, button, factor, section;

  // The box is pulled in by the radius on all sides, as the shadow shows through around rounded
  // corners. For the sheet (560 by 810, radius 20, blur 15, drop 11) the pad is 15, the box starts
  // at pixel 70, 48 and measures 1040 by 1540, and the image is placed 15 left of and 4 above the
  // sheet.
  Shadow shadow(QSizeF size, float radius, float blur, float dy, gui::Hsla colour) {
    // Rounded up to whole device pixels, so the image's edge falls on the pixel grid: a blur of
    // 4.3 would be 8.6 pixels, taken as 9, giving a pad of 4.5.
    const float pad = std::ceil(blur * kScale) / kScale;
    const QRectF box((pad + radius) * kScale, (pad - dy + radius) * kScale,
                     (size.width() - 2 * radius) * kScale, (size.height() - 2 * radius) * kScale);
    // One pixel less on each side makes the shadow reach slightly under the box, so no gap opens
    // along its antialiased edge.
    return {bench_support::blurred_shadow(size, radius, blur, qc(colour), kScale), QPointF(-pad, dy - pad),
            box.toAlignedRect().adjusted(1, 1, -1, -1)};
  }
  const QImage& symbol(const char* name, float side, gui::Hsla colour) {
    const std::string key = std::string(name) + "/" + std::to_string(side) + "/" + std::to_string(colour.l) +
                            std::to_string(colour.h) + std::to_string(colour.a);
    // An icon is rendered at its first use and then reused, so the cost falls on the first frame
    // painted and later ones just copy the image.
    auto it = symbols.find(key);
    if (it == symbols.end())
      it = symbols.emplace(key, bench_support::plain_symbol(name, side, qc(colour), kScale)).first;
    return it->second;
  }

  Plain() {
    // Size and radius repeat those of the sheet's box in sheet(). A box resized there needs its
    // shadow changed here too, or the ring no longer meets its edge.
    sheet_shadow = shadow({560, 810}, 20, 15, 11, t.shadow.multiply_alpha(0.12f));
    page_shadow = shadow({1164, 884}, 18, 16, 2, t.shadow.multiply_alpha(0.06f));
    compose_shadow = shadow({228, 44}, 14, 14, 6, t.primary_shadow.multiply_alpha(0.5f));
    row_shadow = shadow({236, 38}, 12, 4, 1, t.shadow.multiply_alpha(0.06f));
    button_shadow = shadow({167.4f, 38}, 14, 6, 2, t.shadow.multiply_alpha(0.14f));
    card_shadow = shadow({756, 138.1f}, 16, 16, 3, t.shadow.multiply_alpha(0.05f));
    save_shadow = shadow({70.2f, 38}, 14, 14, 6, t.primary_shadow.multiply_alpha(0.5f));
    title = bench_support::plain_font(21, 560);
    label = bench_support::plain_font(13, 400);
    value = bench_support::plain_font(14, 480);
    small = bench_support::plain_font(12, 400);
    button = bench_support::plain_font(14, 480);
    factor = bench_support::plain_font(13, 480);
    section = bench_support::plain_font(12, 500);
  }
  void text(QPainter& p, const QFont& f, gui::Hsla c, QPointF at, const QString& s, float wrap = 0) {
    texts.draw(p, f, qc(c), at, s, wrap);
    // Drawing text sets a pen. It is cleared again because the shapes drawn afterwards, such as
    // the dots in the chips, rely on having no outline.
    p.setPen(Qt::NoPen);
  }
  void icon(QPainter& p, const char* name, float x, float y, float side, gui::Hsla c) {
    p.drawImage(QPointF(x, y), symbol(name, side, c));
  }
  // Only the ring the box leaves showing: the box is painted over the rest.
  void stamp(QPainter& p, const Shadow& s, float x, float y) {
    const QPointF at = QPointF(x, y) + s.offset;
    // Both rectangles are in image pixels, while the point above is in logical units.
    const QRectF all(0, 0, s.image.width(), s.image.height()), in = s.inside;
    // Four bands around the hole: top and bottom take the full width, left and right just the
    // height between them. They do not overlap, which matters because a translucent shadow drawn
    // twice would come out darker at the corners.
    const QRectF parts[] = {{0, 0, all.width(), in.top()},
                            {0, in.bottom(), all.width(), all.height() - in.bottom()},
                            {0, in.top(), in.left(), in.height()},
                            {in.right(), in.top(), all.width() - in.right(), in.height()}};
    // A band without width or height is skipped. The target is the band's size divided by the
    // scale: the sheet's left band, 71 by 1538 pixels, covers 35.5 by 769 units, so pixels are
    // copied one to one.
    for (const QRectF& part : parts)
      if (part.width() > 0 && part.height() > 0)
        p.drawImage(QRectF(at + part.topLeft() / kScale, part.size() / kScale), s.image, part);
  }
  // Without a border colour none is passed on, and the box is only filled.
  void rounded(QPainter& p, QRectF r, float radius, gui::Hsla fill, std::optional<gui::Hsla> border = {},
               float width = 1) {
    bench_support::plain_rounded(p, r, radius, qc(fill), border ? std::optional(qc(*border)) : std::nullopt,
                                 width);
  }

  void window_beneath(QPainter& p) {
    // The sidebar.
    icon(p, "line.3.horizontal", 26, 26, 14, t.text_muted);
    // A shadow goes down before its box, since it is the box that hides the ring's inner edge.
    stamp(p, compose_shadow, 20, 56);
    rounded(p, QRectF(20, 56, 228, 44), 14, t.primary);
    icon(p, "square.and.pencil", 102.5f, 71, 14, t.on_primary);
    text(p, button, t.on_primary, {124.5f, 68.6f}, "Scrivi");
    struct Row {
      float y;
      const char* icon;
      const char* text;
      bool accent;
    };
    // Positions are absolute. Rows within a group are 40 apart, and the larger steps leave room
    // for the section headings drawn after the loop.
    const Row rows[] = {{112, "house", "Home", false},
                        {152, "checklist", "To-do", false},
                        {224.3f, "tray", "In arrivo", false},
                        {264.3f, "arrowshape.turn.up.left", "Da rispondere", false},
                        {304.3f, "flag", "Contrassegnati", false},
                        {344.3f, "paperplane", "Inviata", false},
                        {384.3f, "doc", "Bozze", false},
                        {424.3f, "archivebox", "Archivio", false},
                        {496.6f, "plus", "Nuovo filtro", true},
                        {568.8f, "plus", "Nuova etichetta", true},
                        {641.1f, "plus", "Aggiungi casella", true},
                        {713.4f, "text.quote", "Stile di scrittura", false},
                        {753.4f, "point.3.connected.trianglepath.dotted", "Agenti", false}};
    // The Home row is the selected one: it alone gets a shadow and a bordered box, placed at the
    // first entry's position and drawn before the icons and texts so that they lie on top.
    stamp(p, row_shadow, 16, 112);
    rounded(p, QRectF(16, 112, 236, 38), 12, t.surface, t.border);
    for (const Row& r : rows) {
      icon(p, r.icon, 31, r.y + 11, 16, r.accent ? t.accent : t.text_secondary);
      text(p, value, r.accent ? t.accent : t.text, {61, r.y + 9.6f}, r.text);
    }
    // The count beside "To-do", which is 1 because the fixture saves a single task.
    text(p, small, t.text_muted, {230.7f, 162.9f}, "1");
    const std::pair<float, const char*> sections[] = {{204, "Posta"},
                                                      {476.3f, "Filtri"},
                                                      {548.6f, "Etichette"},
                                                      {620.8f, "Caselle"},
                                                      {693.1f, "Strumenti"}};
    for (const auto& [y, name] : sections)
      text(p, section, t.text_muted, {28, y}, name);
    p.fillRect(QRectF(8, 839, 252, 1), qc(t.border));
    icon(p, "gearshape", 24, 859.5f, 13, t.text_secondary);
    text(p, label, t.text_secondary, {45, 857.9f}, "Impostazioni");
    // The main area's card, filled in the page's colour, and the home page in it.
    stamp(p, page_shadow, 268, 8);
    rounded(p, QRectF(268, 8, 1164, 884), 18, t.background, t.border);
    // Its heading, the first card's icon, title and button lie wholly under the sheet: not drawn.
    stamp(p, button_shadow, 1060.6f, 73.8f);
    // Its right edge, 1060.6 + 167.4 = 1228, is also that of the card below, 472 + 756.
    rounded(p, QRectF(1060.6f, 73.8f, 167.4f, 38), 14, t.surface, t.border);
    text(p, button, t.text, {1077.6f, 84}, "Apri posta in arrivo");
    stamp(p, card_shadow, 472, 152.5f);
    rounded(p, QRectF(472, 152.5f, 756, 138.1f), 16, t.surface, t.border);
    // Drawn whole although the sheet later covers its left part, up to x = 1000. It wraps at 678,
    // which ends at 1211, 17 short of the card's right edge.
    text(p, label, t.text_secondary, {533, 191.1f},
         "Aggiungi caselle Gmail, iCloud, Yahoo, Aruba o di qualsiasi servizio IMAP: le vedi insieme in "
         "un'unica posta in arrivo.",
         678);
    // The search pill over the page.
    rounded(p, QRectF(700, 10, 300, 32), 12, t.surface, t.border);
    icon(p, "magnifyingglass", 713, 19.5f, 13, t.text_muted);
    text(p, value, t.text_muted, {734, 17.9f}, "Cerca nella posta");
    rounded(p, QRectF(953.8f, 16, 33.2f, 20), 6, t.surface_alt, t.border);
    text(p, small, t.text_muted, {960.8f, 19.1f}, "⌘K");
  }

  void sheet(QPainter& p) {
    // The sheet is centred: (1440 - 560) / 2 = 440 and (900 - 810) / 2 = 45. These two place just
    // the shadow, the box and the clip; the contents below have absolute positions and would not
    // follow a change here.
    const float x = 440, y = 45;
    stamp(p, sheet_shadow, x, y);
    rounded(p, QRectF(x, y, 560, 810), 20, t.surface, t.shadow.multiply_alpha(0.14f));
    // What the sheet scrolls is cut at its edge.
    p.save();
    // One unit inside the box on each side, so that the contents cannot paint over its border. The
    // clip holds until the restore at the end, and its lower edge is at 46 + 808 = 854.
    p.setClipRect(QRectF(x + 1, y + 1, 558, 808));
    rounded(p, QRectF(465, 62, 470, 36), 12, t.surface, t.border_strong);
    // The typed title is shaped again at every keystroke, as the program does.
    p.setFont(title);
    p.setPen(qc(t.text));
    p.drawText(QRectF(477, 66, 1000, 40), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("Confermare il preventivo per Rossi"));
    p.setPen(Qt::NoPen);
    // The caret, standing after the last letter of the stored title. The yardstick paints it in
    // this place in every frame and leaves out the letter that the program types and erases.
    p.fillRect(QRectF(889.8f, 67, 1.5f, 26), qc(t.accent));
    text(p, small, t.text_muted, {465, 102}, "Creato da te · 20 set 2026, 15:13");
    icon(p, "xmark", 955, 70, 14, t.text_muted);
    struct Property {
      float y;
      const char *name, *icon, *value;
      float chevron;
    };
    // The rows are 36 apart. The last number is the x of the chevron, which follows the value and
    // so depends on its width: a changed text needs a new number.
    const Property properties[] = {{142.9f, "Stato", "circle", "Da fare", 664.6f},
                                   {178.9f, "Priorità", "arrow.up", "Alta", 642.5f},
                                   {214.9f, "Scadenza", "calendar", "Domani, 12:13", 713.1f},
                                   {250.9f, "Tempo stimato", "timer", "15 min", 662.2f}};
    for (const Property& r : properties) {
      text(p, label, t.text_muted, {465, r.y}, r.name);
      icon(p, r.icon, 587, r.y + 1, 14, t.text);
      text(p, value, t.text, {609, r.y}, r.value);
      icon(p, "chevron.down", r.chevron, r.y + 3, 10, t.text_muted);
    }
    text(p, label, t.text_muted, {465, 300.9f}, "Etichette");
    // Left edge, width, name and dot colour. The chips are 6 apart: 575 + 118.9 + 6 = 699.9, and
    // 699.9 + 95.6 + 6 = 801.5.
    const std::tuple<float, float, const char*, gui::Hsla> chips[] = {
        {575, 118.9f, "Preventivo", t.positive},
        {699.9f, 95.6f, "Cliente", t.accent},
        {801.5f, 134.1f, "Progetto Alfa", t.text_muted}};
    for (const auto& [cx, w, name, dot] : chips) {
      rounded(p, QRectF(cx, 277, w, 26), 12, t.surface, t.border);
      p.setBrush(qc(dot));
      p.drawEllipse(QRectF(cx + 11, 286.5f, 7, 7));
      // The brush is cleared after the dot, so its colour does not reach later shapes.
      p.setBrush(Qt::NoBrush);
      text(p, label, t.text, {cx + 24, 281.9f}, name);
      icon(p, "xmark", cx + w - 21, 285.5f, 9, t.text_muted);
    }
    icon(p, "plus", 587, 318, 14, t.text);
    text(p, value, t.text, {609, 316.9f}, "Aggiungi");
    icon(p, "chevron.down", 674.3f, 320, 10, t.text_muted);
    text(p, label, t.text_muted, {465, 350.9f}, "Email");
    text(p, value, t.text, {575, 350.9f}, "Preventivo rinnovo sito");
    icon(p, "envelope", 877, 352, 14, t.text);
    text(p, value, t.text, {899, 350.9f}, "Apri email");
    text(p, value, t.text, {477, 401}, "Allegare il listino aggiornato.");
    text(p, label, t.text_muted, {465, 472.9f}, "Priorità calcolata");
    // The score is the sum of the points listed in the factor rows: 22 + 22 + 0 + 2 + 5 = 51.
    text(p, value, t.warning, {582, 472.3f}, "51");
    text(p, label, t.text_muted, {609.5f, 472.3f}, "·");
    // Each bar is 2.5 taller than the one before and starts 2.5 higher, so all three stand on y =
    // 485.5. Two of them are lit.
    for (int b = 0; b < 3; ++b)
      rounded(p, QRectF(621.9f + b * 4, 481.5f - b * 2.5f, 2.5f, 4 + b * 2.5f), 0.5f,
              b < 2 ? t.warning : t.border);
    text(p, small, t.warning, {636.4f, 473.5f}, "Alta");
    icon(p, "chevron.up", 883.4f, 474, 14, t.text);
    text(p, button, t.text, {905.4f, 472.9f}, "Nascondi");
    rounded(p, QRectF(465, 513, 512, 300.6f), 16, t.surface_alt);
    const char* factors[] = {"Urgenza", "Importanza", "Relazione", "Attesa", "Rapidità"};
    const char* weights[] = {"peso 34%", "peso 30%", "peso 14%", "peso 12%", "peso 10%"};
    const char* points[] = {"+22", "+22", "+0", "+2", "+5"};
    // Lengths out of a full bar of 262, from which the points follow with the weight: 131 is half,
    // and half of 10 is +5; 39 is about 0.149, and of 12 that makes 1.8, shown as +2.
    const float filled[] = {168.4f, 196.5f, 0, 39, 131};
    for (int i = 0; i < 5; ++i) {
      const float fy = 525 + i * 41.3f;
      text(p, factor, t.text, {477, fy}, factors[i]);
      text(p, small, t.text_muted, {477, fy + 16.3f}, weights[i]);
      rounded(p, QRectF(659, fy + 13.7f, 262, 4), 2, t.border);
      // A factor worth nothing shows its empty track alone, with no rounded box of zero width
      // drawn over it.
      if (filled[i] > 0) rounded(p, QRectF(659, fy + 13.7f, filled[i], 4), 2, t.primary);
      text(p, small, t.text, {933, fy + 8.2f}, points[i]);
    }
    const std::pair<float, const char*> reasons[] = {
        {477, "Scade domani"}, {586.2f, "Priorità alta"}, {679.7f, "Etichetta Preventivo"}};
    for (const auto& [rx, reason] : reasons) {
      icon(p, "arrow.up.right", rx, 734.5f, 9, t.text);
      text(p, small, t.text, {rx + 12, 731.5f}, reason);
    }
    // The wrap width is the panel's 512 less 12 on either side.
    text(p, small, t.text_muted, {477, 756.5f},
         "Il punteggio si ricalcola da solo: sale avvicinandosi alla scadenza e più a lungo la richiesta "
         "resta in attesa. \"In corso\" aggiunge 6 punti, \"In attesa\" lo riduce perché dipende da altri.",
         488);
    p.fillRect(QRectF(441, 829.6f, 560, 1), qc(t.border));
    // The footer's buttons show their tops above the sheet's edge; their labels are below it.
    rounded(p, QRectF(465, 849.6f, 71.9f, 32), 12, t.danger_soft);
    stamp(p, button_shadow, 812.3f, 846.6f);
    rounded(p, QRectF(812.3f, 846.6f, 86.5f, 38), 14, t.surface, t.border);
    stamp(p, save_shadow, 906.8f, 846.6f);
    rounded(p, QRectF(906.8f, 846.6f, 70.2f, 38), 14, t.primary);
    // Takes away the clip, so it does not outlive the sheet.
    p.restore();
  }

  void paint(QImage& target) {
    // Covers whatever the last frame left in the shared image.
    target.fill(qc(t.background));
    // No scale is set on the painter: coordinates are logical, so the scaling has to come with the
    // target image.
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The helpers expect to start without a pen and leave it that way.
    p.setPen(Qt::NoPen);
    window_beneath(p);
    // The order of the three layers matters: the backdrop darkens all that is painted before it,
    // and the sheet comes after it to stay at full brightness.
    p.fillRect(QRectF(0, 0, kWidth, kHeight), qc(gui::black().alpha(0.22f)));
    sheet(p);
  }
};

void BM_Keystroke_TaskSheetTitle(benchmark::State& state) {
  // The fixture is built or fetched before the loop, so opening the store, window and sheet is not
  // timed.
  Fixture& f = fixture();
  // Starting with a typed letter means that an erase takes away a letter added in this run, never
  // one of the stored title. A run with an odd number of steps ends on a typed letter.
  bool erase = false;
  for (auto _ : state) {
    keystroke(f, erase);
    erase = !erase;
  }
}
BENCHMARK(BM_Keystroke_TaskSheetTitle)->Unit(benchmark::kMillisecond);

void BM_PlainQPainter_TaskSheet(benchmark::State& state) {
  // Made outside the loop, so blurring the shadows and creating the fonts are not part of a
  // frame's cost.
  Plain plain;
  for (auto _ : state)
    plain.paint(target_image());
}
BENCHMARK(BM_PlainQPainter_TaskSheet)->Unit(benchmark::kMillisecond);

void summary() {
  Fixture& f = fixture();
  Plain plain;
  bool erase = false;
  // The first result belongs to the keystroke and the second to the yardstick. This measurement is
  // separate from the two registered benchmarks and gives the printed ratio.
  const auto [typed, yardstick] = bench_support::paired_median_ms(
      [&] {
        keystroke(f, erase);
        erase = !erase;
      },
      [&] { plain.paint(target_image()); }, 15, 6);
  std::printf(
      "\nsummary (1440x900 at scale 2, explanation open; medians, drawing thread's CPU time, wall time in "
      "brackets)\n");
  std::printf("  title keystroke to frame:             %.2f ms (%.2f)\n", typed.thread, typed.wall);
  std::printf("  plain QPainter, same primitives:      %.2f ms (%.2f)\n", yardstick.thread, yardstick.wall);
  // Above 1 the program's frame costs more than the hand-written one.
  std::printf("  ratio:                                %.2fx (wall %.2fx)\n", typed.thread / yardstick.thread,
              typed.wall / yardstick.wall);
  // Printed as evidence that the keystrokes reached the field: it should read as the stored title,
  // with or without typed letters at its end.
  std::printf("  the title reads \"%s\"\n",
              f.mail.read(f.app).tasks_view.title_input.read(f.app).text->c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the QApplication, which picks its platform when constructed. The 0 keeps a
  // value already set in the environment, so the window can still be sent to a real display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);  // MailApp installs menus, which are widgets
  // QApplication has by now taken its own options out of the arguments, and the rest goes to the
  // benchmark library.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Runs whatever filter was given for the registered benchmarks, since it measures for itself.
  summary();
  benchmark::Shutdown();
  return 0;
}
