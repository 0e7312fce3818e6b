// Frame cost of the sidebar: the column alone, 260x900 at scale 2, over an archive of three accounts (the
// first expanded, with 12 folders), 20 saved filters and 15 labels. Two frames are timed: the pointer moving
// from one row to another (its move, the hover handlers and the frame that shows it), and a frame of the
// Inbox row's spinning sync control one virtual frame later. Each is set against a plain QPainter routine
// painting the same visible primitives straight onto the image: the compose button, the rows on screen with
// their icons, titles and counters, the captions, the selected row's card with its shadow, the hovered row's
// fill, and the footer. The two are measured in alternating rounds.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/sidebar/sidebar.hpp"
#include "gui/animation.hpp"
#include "gui/testing.hpp"
#include "mail_core/labels.hpp"
#include "support/plain_paint.hpp"
#include "support/yardstick.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace corvenzo;
using namespace std::chrono_literals;
namespace models = mail_core::models;

// Times two kinds of sidebar frame, a hover moving between two rows and a step of the sync
// spinner, and sets each against direct painting. One Fixture, built on first use, keeps the app,
// the window and the pointer's last position for all measurements. Time is virtual, so animation
// steps need no waiting. The syncing state is shared too: whoever turns it on must turn it off
// again, or later hover frames would include the spinner. Plain mirrors the column row by row, and
// its row numbers have to agree with the rows that the pointer visits.
constexpr float kWidth = 260, kHeight = 900, kScale = 2;
constexpr int kFilters = 20, kLabels = 15, kFolders = 12;

struct Fixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  test_support::TempDir dir{"corvenzo-bench-sidebar"};
  gui::Entity<app::MailApp> mail;
  std::optional<gui::testing::TestWindow> window;
  // Filled while the accounts are stored and used later to expand that account, since the id is
  // only known once the account has been created.
  std::string first_account;

  Fixture() {
    gui::set_still_mode(true);
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    ui::field::install_font_substitutions();
    app.set_asset_source(std::make_shared<Assets>());
    const auto paths = mail_platform::AppPaths::in_folder(dir.path());
    mail_platform::Preferences prefs;
    prefs.appearance = mail_platform::Appearance::light;
    test_support::must(prefs.save(paths.preferences_path));
    auto store = test_support::must(mail_core::store::MailStore::open(paths.database_path));
    const char* names[] = {"Lavoro", "Casa", "Associazione"};
    for (int a = 0; a < 3; ++a) {
      auto account = models::Account::create(
          names[a], std::string(names[a]) + "@example.com", names[a], models::MailProvider::custom,
          {"imap.example.com", "smtp.example.com", 993, 465}, names[a], "#336699");
      account.sortOrder = a;
      test_support::must(store.save_account(account));
      if (a == 0) first_account = account.id;
      // Only the first account gets the 12 folders; the other two get 2 each, which makes 16 in
      // the store.
      const int folders = a == 0 ? kFolders : 2;
      for (int f = 0; f < folders; ++f) {
        // The first six folders take the roles with the values 0 to 5, so this depends on the
        // order of the enumerators. From the seventh on they are ordinary folders. Accounts with
        // two folders get just the first two roles.
        const auto role = f < 6 ? static_cast<models::FolderRole>(f) : models::FolderRole::other;
        // The account id is part of the folder id, which keeps folder 0 of one account distinct
        // from folder 0 of another.
        models::Folder folder{account.id + "/" + std::to_string(f), account.id,
                              "Cartella " + std::to_string(f), "Cartella " + std::to_string(f), role};
        // Unread counts grow with the index, from 0 up to 33 for the twelfth folder, so the rows
        // do not all show the same counter.
        folder.unreadCount = f * 3;
        test_support::must(store.save_folder(folder));
      }
    }
    std::vector<mail_core::filter::SavedFilter> filters;
    for (int i = 0; i < kFilters; ++i)
      filters.push_back(mail_core::filter::SavedFilter::create("Filtro " + std::to_string(i + 1), {}));
    test_support::must(store.set_saved_filters(filters));
    for (int i = 0; i < kLabels; ++i) {
      auto label = mail_core::labels::MailLabel::create("Etichetta " + std::to_string(i + 1),
                                                        std::string(mail_core::labels::kPalette[i % 8]));
      label.sortOrder = i;
      test_support::must(store.save_label(label));
    }
    mail = app::MailApp::create(app, std::move(store), paths, prefs, /*demo=*/false);
    dispatcher->run_until_parked();
    // The root built below reads the theme from the app's globals, so they must be installed
    // before the window renders for the first time.
    app::install_globals(app, prefs, false);
    mail.update(app, [&](app::MailApp& m, app::MailApp::Cx& c) {
      m.expanded_accounts.insert(first_account);
      m.select(app::Selection::unified_inbox(), c);
    });
    window.emplace(app, gui::Size{kWidth, kHeight}, kScale);
    // The main window's sidebar column, alone.
    window->window().set_root([this](gui::Window& w, gui::App& a) {
      // This callback runs whenever the window builds its root, long after the constructor has
      // returned. It captures the fixture's address, which stays valid because the fixture is a
      // static that is not moved.
      const auto& t = a.global<theme::Theme>();
      return mail.update(a, [&](app::MailApp& m, app::MailApp::Cx& c) {
        return gui::into_any(gui::div()
                                 .size_full()
                                 .bg(t.background)
                                 .p_t(8)
                                 .p_b(8)
                                 .p_l(8)
                                 .child(views::sidebar::render(m, w, c)));
      });
    });
    // Lets queued work finish and then renders once. hover_change depends on this, as it asks for
    // the bounds of rows that must already have been laid out.
    dispatcher->run_until_parked();
    window->render();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

QImage& target_image() {
  static QImage img = bench_support::frame_target(kWidth, kHeight, kScale);
  return img;
}

void draw_frame(Fixture& f) {
  QPainter p(&target_image());
  f.window->window().draw(p);
}

// The pointer onto the next of two rows, and the frame that shows it.
void hover_change(Fixture& f, bool second) {
  // The position is looked up on each call, so the code follows layout changes. The result is
  // dereferenced unchecked: both rows must be present under these names in the rendered column.
  const auto row = f.window->bounds_of(second ? "nav-sent" : "nav-drafts");
  f.window->window().dispatch_event(gui::MouseMoveEvent{row->center(), std::nullopt, {}});
  // Runs the work that the move has queued before drawing, so the frame shows the new hovered row
  // and the cost of the handlers is part of the measurement.
  f.dispatcher->run_until_parked();
  draw_frame(f);
}

void spin_frame(Fixture& f) {
  // Moves the virtual clock by about one frame at 60 Hz, so every call draws the spinner at a
  // later moment without any real waiting.
  f.dispatcher->advance(16ms);
  draw_frame(f);
}

// Brackets the spinner measurements. The notification tells the view that the flag has changed,
// and the frame drawn here takes the cost of the switch, so that the timed loop starts with the
// spinner already showing.
void set_syncing(Fixture& f, bool on) {
  f.mail.update(f.app, [&](app::MailApp& m, app::MailApp::Cx& c) {
    m.syncing = on;
    c.notify();
  });
  f.dispatcher->run_until_parked();
  draw_frame(f);
  if (!on) {
    // Past the settle, so that the frames measured next show the Inbox row at rest.
    f.dispatcher->advance(2s);
    draw_frame(f);
    draw_frame(f);
  }
}

QColor qc(gui::Hsla c) {
  return c.to_qcolor();
}

// The visible primitives painted straight onto the image, at the positions the layout's arithmetic gives
// them, as a hand-written column would.
struct Plain {
  theme::Theme t = theme::Theme::create(false, 0);
  QImage icons[8], tags[8], filter, pencil, sync, gear, row_shadow, button_shadow, button_glow;
  QFont title, count, caption, button, footer;
  // The order is that of the rows in paint(): entries 0 to 2 are Home, To-do and the inbox, and 3
  // to 7 go with the five names in its places array. Reordering one list without the other would
  // put icons on the wrong rows.
  const char* symbols[8] = {"house", "checklist",  "tray", "arrowshape.turn.up.left",
                            "flag",  "paperplane", "doc",  "archivebox"};

  void text(QPainter& p, const QFont& f, QColor c, QRectF r, const QString& s,
            Qt::Alignment a = Qt::AlignLeft) {
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, a | Qt::AlignVCenter, s);
    p.setPen(Qt::NoPen);
  }

  Plain() {
    for (int i = 0; i < 8; ++i) {
      icons[i] = bench_support::plain_symbol(symbols[i], 16, qc(t.text_secondary), kScale);
      tags[i] = bench_support::plain_symbol(
          "tag", 16, qc(theme::hex_or(mail_core::labels::kPalette[i], t.text_muted)), kScale);
    }
    filter = bench_support::plain_symbol("line.3.horizontal.decrease", 16, qc(t.text_secondary), kScale);
    pencil = bench_support::plain_symbol("square.and.pencil", 14, qc(t.on_primary), kScale);
    sync = bench_support::plain_symbol("arrow.clockwise", 13, qc(t.accent), kScale);
    gear = bench_support::plain_symbol("gearshape", 13, qc(t.text_secondary), kScale);
    // The sizes and blurs here are repeated as offsets in paint(): this image is drawn 4 up and
    // left of its row, and the button's shadow 6, each with a small shift down.
    row_shadow = bench_support::blurred_shadow({236, 38}, 12, 4, qc(t.shadow.multiply_alpha(0.06f)), kScale);
    button_shadow =
        bench_support::blurred_shadow({228, 44}, 14, 6, qc(t.primary_shadow.multiply_alpha(0.28f)), kScale);
    // The button's inner glow: its colour everywhere but where a blurred copy of the button, 6 lower, covers.
    button_glow = bench_support::frame_target(228, 44, kScale);
    button_glow.fill(qc(t.accent_glow.multiply_alpha(0.48f)));
    {
      // DestinationOut keeps the glow in proportion to what the mask leaves uncovered: full cover
      // removes it, half cover leaves half. Only the mask's alpha counts, so its black never
      // shows. As the mask sits 6 lower, the glow remains strongest along the top edge. The inner
      // scope ends the painter before the image is used.
      QPainter g(&button_glow);
      g.setCompositionMode(QPainter::CompositionMode_DestinationOut);
      g.drawImage(QPointF(-14, 6 - 14), bench_support::blurred_shadow({228, 44}, 14, 14, Qt::black, kScale));
    }
    title = bench_support::plain_font(15, 380);
    count = bench_support::plain_font(13, 480);
    caption = bench_support::plain_font(13, 480);
    button = bench_support::plain_font(15, 480);
    footer = bench_support::plain_font(13, 480);
  }

  // The hovered value is a row number counted from 0 with captions left out. A negative spin means
  // the inbox is at rest and shows its counter; zero or more is the spinner's angle in turns.
  void paint(QImage& img, int hovered, float spin) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Smooths the sync icon when it is drawn rotated; the other images are drawn upright.
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setPen(Qt::NoPen);
    p.fillRect(QRectF(0, 0, kWidth, kHeight), qc(t.background));
    // The compose button.
    p.drawImage(QPointF(20 - 6, 56 + 2 - 6), button_shadow);
    bench_support::plain_rounded(p, QRectF(20, 56, 228, 44), 14, qc(t.primary), std::nullopt);
    {
      // The glow image is a plain rectangle, so it is clipped to the button's rounded shape to
      // keep its corners from showing. Restoring the painter afterwards lifts the clip for
      // everything that follows.
      QPainterPath shape;
      shape.addRoundedRect(QRectF(20, 56, 228, 44), 14, 14);
      p.save();
      p.setClipPath(shape);
      p.drawImage(QPointF(20, 56), button_glow);
      p.restore();
    }
    p.drawImage(QPointF(104, 71), pencil);
    text(p, button, qc(t.on_primary), QRectF(126, 56, 100, 44), "Scrivi");
    // The list: captions and rows down to the footer.
    const float x = 16, w = 236, bottom = kHeight - 8 - 53;
    float y = 112;
    int row = 0;
    auto place = [&](const QImage& icon, const QString& name, int n, bool selected) {
      // A row that would cross the footer is skipped whole. Neither y nor the row number advances
      // then, so the rows after it are skipped as well. Filters start at y = 498 and the eighth
      // ends at 816; the ninth would end at 856, so 12 of the 20 are not painted.
      if (y + 38 > bottom) return;
      // Selection wins over hover: a selected row under the pointer gets only its card.
      if (selected) {
        p.drawImage(QPointF(x - 4, y + 1 - 4), row_shadow);
        bench_support::plain_rounded(p, QRectF(x, y, w, 38), 12, qc(t.surface), qc(t.border));
      } else if (row == hovered) {
        bench_support::plain_rounded(p, QRectF(x, y, w, 38), 12, qc(t.fill), std::nullopt);
      }
      p.drawImage(QPointF(x + 15, y + 11), icon);
      text(p, title, qc(t.text), QRectF(x + 45, y, w - 90, 38), name);
      // A count of zero draws nothing. Others are right-aligned to end 13 short of the row's edge:
      // the box starts 60 before it and is 47 wide.
      if (n > 0)
        text(p, count, qc(selected ? t.accent : t.text_muted), QRectF(x + w - 60, y, 47, 38),
             QString::number(n), Qt::AlignRight);
      y += 40;
      ++row;
    };
    // A caption moves y by 33 but leaves the row number alone, so captions do not shift the
    // hovered index.
    auto group = [&](const char* name) {
      if (y + 31 > bottom) return;
      text(p, caption, qc(t.text_muted), QRectF(x + 12, y + 12, 200, 17), name);
      y += 33;
    };
    place(icons[0], "Home", 0, false);
    place(icons[1], "To-do", 0, false);
    group("Posta");
    // Kept because place() moves y on to the next row, while the spinner still has to be drawn on
    // this one.
    const float inbox_y = y;
    // While syncing, the count is passed as 0 to hide it, and the spinner takes its place at the
    // right end of the row.
    place(icons[2], "In arrivo", spin >= 0 ? 0 : 36, true);
    if (spin >= 0) {
      p.save();
      // Moves the origin to the spinner's centre, halfway down the 38-high row, so that it turns
      // in place. The 13-wide icon is then drawn from -6.5 to sit centred on that point, and a
      // spin of 0.25 gives 90 degrees.
      p.translate(x + w - 13 - 12, inbox_y + 19);
      p.rotate(spin * 360);
      p.drawImage(QPointF(-6.5, -6.5), sync);
      p.restore();
    }
    const char* places[] = {"Da rispondere", "Contrassegnati", "Inviata", "Bozze", "Archivio"};
    for (int i = 3; i < 8; ++i)
      place(icons[i], places[i - 3], 0, false);
    group("Filtri");
    for (int i = 0; i < kFilters; ++i)
      place(filter, "Filtro " + QString::number(i + 1), 0, false);
    // Below the fold: nothing more is painted.
    p.fillRect(QRectF(8, bottom, kWidth - 8, 1), qc(t.border));
    // The footer's text box is 52 high below the 1-high line, from 840 to 892. The 13-high gear
    // starts at 859, which is close to its middle.
    p.drawImage(QPointF(24, bottom + 20), gear);
    text(p, footer, qc(t.text_secondary), QRectF(45, bottom + 1, 150, 52), "Impostazioni");
  }
};

void BM_HoverChange_Sidebar(benchmark::State& state) {
  Fixture& f = fixture();
  bool second = false;
  for (auto _ : state) {
    hover_change(f, second);
    // Switching rows on each pass matters: moving to the row already under the pointer would not
    // change the hover, and the frame would measure something else.
    second = !second;
  }
}
BENCHMARK(BM_HoverChange_Sidebar)->Unit(benchmark::kMillisecond);

void BM_SpinFrame_Sidebar(benchmark::State& state) {
  Fixture& f = fixture();
  // Turned on before the loop and off after it, so both transitions stay outside the timed part.
  set_syncing(f, true);
  for (auto _ : state)
    spin_frame(f);
  set_syncing(f, false);
}
BENCHMARK(BM_SpinFrame_Sidebar)->Unit(benchmark::kMillisecond);

void BM_PlainQPainter_Sidebar(benchmark::State& state) {
  Plain plain;
  // Rows 5 and 6 are "Inviata" and "Bozze", the counterparts of nav-sent and nav-drafts.
  // Subtracting from 11 swaps them: 11 - 5 = 6 and 11 - 6 = 5.
  int hovered = 5;
  for (auto _ : state) {
    plain.paint(target_image(), hovered, -1);
    hovered = 11 - hovered;
  }
}
BENCHMARK(BM_PlainQPainter_Sidebar)->Unit(benchmark::kMillisecond);

void summary() {
  Fixture& f = fixture();
  Plain plain;
  bool second = false;
  int hovered = 5;
  const auto [hover, hover_plain] = bench_support::paired_median_ms(
      [&] {
        hover_change(f, second);
        second = !second;
      },
      [&] {
        plain.paint(target_image(), hovered, -1);
        hovered = 11 - hovered;
      },
      15, 7);
  set_syncing(f, true);
  // Starts at 0 and only grows, so paint() always takes the spinning branch. Each step of 0.02
  // turns the icon by 7.2 degrees; passing a full turn after 50 steps does no harm, since rotation
  // wraps around.
  float angle = 0;
  const auto [spin, spin_plain] =
      bench_support::paired_median_ms([&] { spin_frame(f); },
                                      [&] {
                                        plain.paint(target_image(), hovered, angle);
                                        angle += 0.02f;
                                      },
                                      15, 7);
  set_syncing(f, false);
  // Taken after syncing is switched off again, so that the split into phases describes hover
  // frames without the spinner.
  const gui::Window::FrameTimings phases = gui::testing::mean_frame_timings(f.window->window(), 41, [&] {
    hover_change(f, second);
    second = !second;
  });
  std::printf(
      "\nsummary (the sidebar column, 3 accounts with %d folders shown, %d saved filters, %d labels, %gx%g "
      "at "
      "scale %g; medians, drawing thread's CPU time, wall time in brackets)\n",
      kFolders, kFilters, kLabels, kWidth, kHeight, kScale);
  std::printf("  hover change to frame:              %.2f ms (%.2f)\n", hover.thread, hover.wall);
  std::printf("  plain QPainter, same primitives:    %.2f ms (%.2f)\n", hover_plain.thread, hover_plain.wall);
  // A ratio above 1 means the window's frame costs more than direct painting: 3 ms against 2 ms
  // would print 1.50x.
  std::printf("  ratio:                              %.2fx (wall %.2fx)\n", hover.thread / hover_plain.thread,
              hover.wall / hover_plain.wall);
  std::printf("  its phases: build %.2f, layout %.2f, prepaint %.2f, paint %.2f, teardown %.2f ms\n",
              phases.build, phases.layout, phases.prepaint, phases.paint, phases.teardown);
  std::printf("  spinning sync control, one frame:   %.2f ms (%.2f)\n", spin.thread, spin.wall);
  std::printf("  plain QPainter, same primitives:    %.2f ms (%.2f)\n", spin_plain.thread, spin_plain.wall);
  std::printf("  ratio:                              %.2fx (wall %.2fx)\n", spin.thread / spin_plain.thread,
              spin.wall / spin_plain.wall);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);  // MailApp installs menus, which are widgets
  // Comes after the QApplication and before the run, because it reads the benchmark flags, such as
  // the filter, from the command line.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  summary();
  benchmark::Shutdown();
  return 0;
}
