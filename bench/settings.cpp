// Frame cost of the settings pages and the cost of what their controls do.
//
// The widgets' gallery page (every settings widget, one menu open, one value row copied) at 1440x900 at
// scale 2, against a plain QPainter routine painting the same visible primitives, the two measured in
// alternating rounds; a keystroke in the personal-instructions field up to its frame, the preferences
// file's save included (the field saves on every change, on the UI thread); and the agent activity read
// from an archive holding 1,000,000 audit rows. The General, Appearance, Notifications, Reading, Composing,
// Assistants, AI, Updates and Support pages over the accounts of the 100,000-message archive, each against a
// plain QPainter routine painting that page's visible primitives, in alternating rounds. The add-account
// sheet's picker against a plain QPainter routine painting its primitives, and a letter typed into its
// provider search to the frame. A letter typed into a 100 KB HTML signature in the signature sheet to its
// frame, against a plain QPainter routine painting the sheet's visible primitives, with the parse it starts
// (off the UI thread in the program) and the frame that shows the parsed preview timed apart.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTextLayout>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <filesystem>
#include <limits>
#include "../libs/mail-desktop/tests/qt/views/settings/gallery.hpp"
#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/services/notifications.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/accounts/accounts.hpp"
#include "corvenzo/views/settings/ai.hpp"
#include "gui/animation.hpp"
#include "gui/platform.hpp"
#include "gui/testing.hpp"
#include "mail_core/store/direct_access.hpp"
#include "support/archive_gen.hpp"
#include "support/plain_paint.hpp"
#include "support/yardstick.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace corvenzo;
using namespace std::chrono_literals;

constexpr float kWidth = 1440, kHeight = 900, kScale = 2;

// MailApp on a real archive and preferences file, its window showing the gallery and the instructions field.
struct Fixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  test_support::TempDir dir{"corvenzo-bench-settings"};
  gui::Entity<app::MailApp> mail;
  std::optional<gui::testing::TestWindow> window;

  Fixture() {
    gui::set_still_mode(true);
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    ui::field::install_font_substitutions();
    app.set_asset_source(std::make_shared<Assets>());
    app.set_clipboard(std::make_shared<gui::MemoryClipboard>());
    const auto paths = mail_platform::AppPaths::in_folder(dir.path());
    mail_platform::Preferences prefs;
    prefs.appearance = mail_platform::Appearance::light;
    test_support::must(prefs.save(paths.preferences_path));
    auto store = test_support::must(mail_core::store::MailStore::open(paths.database_path));
    // The Assistants page's access log: one row more than it lists.
    for (int i = 0; i < 51; ++i)
      test_support::must(store.log({std::nullopt, i % 3 ? "list_messages" : "create_draft",
                                    "Claude ha cercato i messaggi della casella Lavoro", i % 3 != 0,
                                    base::UtcInstant::from_unix(1'790'000'000 - 60 * i)}));
    app::MailApp::Overrides o;
    o.loader = [](const mail_core::store::MailStore& s, uint32_t days) {
      return app::AppData::load(s, days);
    };
    mail = app::MailApp::create(app, std::move(store), paths, prefs, /*demo=*/true, o);
    dispatcher->run_until_parked();
    window.emplace(app, gui::Size{kWidth, kHeight}, kScale);
    window->window().set_root([this](gui::Window& w, gui::App& a) {
      mail.read(a);
      return mail.update(a, [&](app::MailApp& m, app::MailApp::Cx& c) {
        const theme::Theme& t = a.global<theme::Theme>();
        return gui::into_any(
            gui::div()
                .size_full()
                .flex_row()
                .font_family("Google Sans Flex")
                .font_weight(380)
                .text_size(14)
                .line_height(1.252f)
                .text_color(t.text)
                .bg(gui::solid(t.background))
                .child(gui::div().w(300).p(20).child(
                    ui::field::input_box(m.settings_view.instructions_input, std::nullopt, w, a)))
                .child(gui::div().flex_1().h_full().child(views::settings::testing::gallery(m, w, c))));
      });
    });
    window->render();
    window->simulate_click(window->bounds_of("support-email-copy")->center());
    window->simulate_click(window->bounds_of("gallery-open-trigger")->center());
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

QColor qc(gui::Hsla c) {
  return c.to_qcolor();
}

// The gallery's visible primitives painted straight onto the image: the cards with their shadows, the
// rows' texts, tiles and controls, the dividers, badges, status lines and the open panel. Geometry is the
// layout's arithmetic (paddings, gaps, fixed sizes), as a hand-written page would compute it.
struct Plain {
  theme::Theme t = theme::Theme::create(false, 0);
  QImage icon, small_icon, panel_shadow, knob_shadow;
  // One shadow per card size, made once, as a hand-written page keeps them.
  std::map<std::pair<int, int>, QImage> card_shadows;
  QFont title, description, caption, badge, button;

  Plain() {
    icon = bench_support::plain_symbol("bell", 16, qc(t.accent), kScale);
    small_icon = bench_support::plain_symbol("checkmark", 12, qc(t.text_muted), kScale);
    panel_shadow =
        bench_support::blurred_shadow({260, 120}, 12, 12, qc(t.shadow.multiply_alpha(0.12f)), kScale);
    knob_shadow = bench_support::blurred_shadow({16, 16}, 8, 2, qc(gui::Hsla{0, 0, 0, 0.2f}), kScale);
    title = bench_support::plain_font(14, 480);
    description = bench_support::plain_font(13, 400);
    caption = bench_support::plain_font(13, 480);
    badge = bench_support::plain_font(12, 560);
    button = bench_support::plain_font(13, 480);
  }

  void text(QPainter& p, const QFont& f, QColor c, QRectF r, const char* s) {
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(s));
    p.setPen(Qt::NoPen);
  }
  void card(QPainter& p, float x, float y, float w, float h) {
    auto& shadow = card_shadows[{static_cast<int>(w), static_cast<int>(h)}];
    if (shadow.isNull())
      shadow = bench_support::blurred_shadow({w, h}, 16, 16, qc(t.shadow.multiply_alpha(0.05f)), kScale);
    p.drawImage(QPointF(x - 16, y + 3 - 16), shadow);
    bench_support::plain_rounded(p, QRectF(x, y, w, h), 16, qc(t.surface), qc(t.border));
  }
  // One row: optional tile, title, optional description, and a control kind (0 none, 1 switch, 2 chevron,
  // 3 value and copy button, 4 menu trigger).
  void row(QPainter& p, float x, float y, float w, bool tile, bool described, int control,
           float opacity = 1) {
    const float h = described ? 56 : 46, mid = y + h / 2;
    float tx = x + 16;
    if (tile) {
      bench_support::plain_rounded(p, QRectF(tx, mid - 15, 30, 30), 9, qc(t.accent_soft), std::nullopt);
      p.drawImage(QPointF(tx + 7, mid - 8), icon);
      tx += 42;
    }
    text(p, title, qc(t.text), QRectF(tx, described ? y + 12 : mid - 8, 400, 16), "Titolo della riga");
    if (described)
      text(p, description, qc(t.text_secondary), QRectF(tx, y + 30, 420, 14),
           "Una riga di spiegazione sotto il titolo.");
    const float right = x + w - 16;
    p.setOpacity(opacity);
    switch (control) {
      case 1:
        bench_support::plain_rounded(p, QRectF(right - 38, mid - 11, 38, 22), 11, qc(t.accent), qc(t.accent));
        p.drawImage(QPointF(right - 21, mid - 9), knob_shadow);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(right - 19, mid - 8, 16, 16));
        p.setBrush(Qt::NoBrush);
        break;
      case 2:
        p.drawImage(QPointF(right - 11, mid - 6), small_icon);
        break;
      case 3:
        text(p, description, qc(t.text_secondary), QRectF(right - 300, mid - 8, 260, 16),
             "aiuto@corvenzo.it");
        p.drawImage(QPointF(right - 22, mid - 6), small_icon);
        break;
      case 4:
        bench_support::plain_rounded(p, QRectF(right - 130, mid - 16, 130, 32), 10, qc(t.surface),
                                     qc(t.border_strong));
        text(p, button, qc(t.text), QRectF(right - 118, mid - 8, 90, 16), "Equilibrata");
        p.drawImage(QPointF(right - 24, mid - 6), small_icon);
        break;
      default:
        break;
    }
    p.setOpacity(1);
  }
  void divider(QPainter& p, float x, float y, float w) {
    p.fillRect(QRectF(x + 16, y, w - 16, 1), qc(t.border));
  }

  void paint(QImage& target) {
    target.fill(qc(t.background));
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The instructions field beside the page.
    bench_support::plain_rounded(p, QRectF(20, 20, 260, 36), 10, qc(t.surface), qc(t.border_strong));
    const float x = 300 + (kWidth - 300 - 824) / 2 + 32, w = 824 - 64;
    float y = 56;
    // Rows: title, card of five rows with dividers, footnote.
    text(p, caption, qc(t.text_secondary), QRectF(x + 4, y, 200, 16), "Righe");
    y += 24;
    card(p, x, y, w, 46 + 56 + 56 + 46 + 56 + 4 + 2);
    float ry = y + 1;
    const struct {
      bool tile, described;
      int control;
      float opacity;
    } rows[] = {{false, false, 0, 1},
                {false, true, 0, 1},
                {true, true, 1, 1},
                {true, false, 1, 0.45f},
                {true, true, 2, 1}};
    for (size_t i = 0; i < std::size(rows); ++i) {
      if (i) divider(p, x, ry++, w);
      row(p, x, ry, w, rows[i].tile, rows[i].described, rows[i].control, rows[i].opacity);
      ry += rows[i].described ? 56 : 46;
    }
    y = ry + 9;
    text(p, description, qc(t.text_muted), QRectF(x + 4, y, 400, 16),
         "Una riga disattivata resta leggibile.");
    y += 16 + 32;
    // Steps, status lines and footnote in one card.
    text(p, caption, qc(t.text_secondary), QRectF(x + 4, y, 200, 16), "Passaggi");
    y += 24;
    card(p, x, y, w, 250);
    float sy = y + 20;
    for (int i = 0; i < 4; ++i) {
      const bool done = i < 2;
      bench_support::plain_rounded(p, QRectF(x + 20, sy, 22, 22), 11,
                                   qc(done ? t.success_soft : t.accent_soft), std::nullopt);
      if (done)
        p.drawImage(QPointF(x + 25, sy + 5), small_icon);
      else
        text(p, badge, qc(t.accent), QRectF(x + 28, sy + 3, 10, 16), i == 2 ? "3" : "4");
      text(p, title, qc(done ? t.text_secondary : t.text), QRectF(x + 54, sy + 1, 400, 18),
           "Apri Claude sul Mac");
      sy += 22 + 12;
    }
    for (QColor c : {qc(t.success), qc(t.danger)}) {
      p.drawImage(QPointF(x + 20, sy + 2), small_icon);
      text(p, description, c, QRectF(x + 40, sy, 500, 16), "Collegato e aggiornato");
      sy += 16 + 16;
    }
    text(p, description, qc(t.text_muted), QRectF(x + 38, sy, 500, 16),
         "Le email non partono mai senza di te.");
    y += 250 + 32;
    // Values.
    text(p, caption, qc(t.text_secondary), QRectF(x + 4, y, 200, 16), "Valori");
    y += 24;
    card(p, x, y, w, 46 * 3 + 4);
    for (int i = 0; i < 3; ++i) {
      if (i) divider(p, x, y + 1 + 46 * i + i - 1, w);
      row(p, x, y + 1 + 46 * i + i, w, false, false, 3);
    }
    y += 46 * 3 + 4 + 32;
    // Menus, the second one open.
    text(p, caption, qc(t.text_secondary), QRectF(x + 4, y, 200, 16), "Menu");
    y += 24;
    card(p, x, y, w, 46 + 56 + 3);
    row(p, x, y + 1, w, false, false, 4);
    divider(p, x, y + 47, w);
    row(p, x, y + 48, w, false, true, 4);
    const float px = x + w - 16 - 260, py = y + 48 + 28 + 16 + 4;
    p.drawImage(QPointF(px - 12, py + 4 - 12), panel_shadow);
    bench_support::plain_rounded(p, QRectF(px, py, 260, 120), 12, qc(t.surface), qc(t.border));
    for (int i = 0; i < 3; ++i) {
      if (i == 2)
        bench_support::plain_rounded(p, QRectF(px + 6, py + 6 + 36 * i, 248, 32), 8, qc(t.fill),
                                     std::nullopt);
      text(p, title, qc(t.text), QRectF(px + 16, py + 14 + 36 * i, 200, 16), "Equilibrata");
      if (i == 2) p.drawImage(QPointF(px + 230, py + 16 + 36 * i), small_icon);
    }
  }
};

void BM_Frame_Gallery(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    draw_frame(f);
}
BENCHMARK(BM_Frame_Gallery)->Unit(benchmark::kMillisecond);

void BM_PlainQPainter_Gallery(benchmark::State& state) {
  Plain plain;
  for (auto _ : state)
    plain.paint(target_image());
}
BENCHMARK(BM_PlainQPainter_Gallery)->Unit(benchmark::kMillisecond);

// A character typed into the instructions field, as the platform's input method hands it over (or erased
// again: typing and erasing alternate so the text stays short); the save of the preferences file that its
// change event causes; and the frame that shows it, as the window's own event loop runs them.
void edit(Fixture& f, bool erase) {
  f.mail.read(f.app).settings_view.instructions_input.update(f.app, [&](input::TextInput& t, input::Cx& c) {
    if (erase)
      t.replace_text_in_range(c, input::ByteRange{0, t.text->size()}, "");
    else
      t.replace_text_in_range(c, std::nullopt, "a");
  });
}
void keystroke(Fixture& f, bool erase) {
  edit(f, erase);
  f.dispatcher->run_until_parked();
  draw_frame(f);
}

void focus_instructions(Fixture& f) {
  f.window->window().focus(f.mail.read(f.app).settings_view.instructions_input.read(f.app).focus_handle);
}

void BM_Keystroke_Instructions(benchmark::State& state) {
  Fixture& f = fixture();
  focus_instructions(f);
  bool erase = false;
  for (auto _ : state) {
    keystroke(f, erase);
    erase = !erase;
  }
}
BENCHMARK(BM_Keystroke_Instructions)->Unit(benchmark::kMillisecond);

void BM_SavePreferences(benchmark::State& state) {
  Fixture& f = fixture();
  const auto& m = f.mail.read(f.app);
  for (auto _ : state)
    test_support::must(m.prefs.save(m.paths.preferences_path));
}
BENCHMARK(BM_SavePreferences)->Unit(benchmark::kMillisecond);

// ---- Agent activity on a large audit table

struct Audit {
  test_support::TempDir dir{"corvenzo-bench-audit"};
  mail_core::store::MailStore store =
      test_support::must(mail_core::store::MailStore::open(dir.file("mail.sqlite")));
  Audit() {
    test_support::must(mail_core::store::in_transaction(store, [](mail_core::sqlite::Connection& c) {
      // A million calls over about three years, out of order, some refused.
      return c.exec(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000000) "
          "INSERT INTO agentAudit(tool,summary,allowed,at) "
          "SELECT 'search_messages','query '||i,i%7<>0,"
          "strftime('%Y-%m-%d %H:%M:%f',1790000000-((i*7919)%1000000)*97,'unixepoch') FROM n");
    }));
  }
};

Audit& audit() {
  static Audit a;
  return a;
}

void BM_AuditLog_1M(benchmark::State& state) {
  Audit& a = audit();
  for (auto _ : state) {
    auto log = test_support::must(a.store.audit_log(views::settings::kAuditLimit));
    benchmark::DoNotOptimize(log);
  }
}
BENCHMARK(BM_AuditLog_1M)->Unit(benchmark::kMillisecond);

// ---- The pages

// MailApp in demo mode over a copy of the 100,000-message archive (its accounts are what the pages list),
// its window showing one settings page.
struct PagesFixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  test_support::TempDir dir{"corvenzo-bench-pages"};
  gui::Entity<app::MailApp> mail;
  std::optional<gui::testing::TestWindow> window;
  app::SettingsSection section = app::SettingsSection::General;

  PagesFixture() {
    gui::set_still_mode(true);
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    ui::field::install_font_substitutions();
    app.set_asset_source(std::make_shared<Assets>());
    app.set_clipboard(std::make_shared<gui::MemoryClipboard>());
    // The permission card is the denied one, and the pages start no re-read of it.
    services::PERMISSION = 2;
    services::LAST_QUERY = std::numeric_limits<int64_t>::max() / 2;
    const auto paths = mail_platform::AppPaths::in_folder(dir.path());
    std::filesystem::copy_file(bench_support::ensure_archive(100'000), paths.database_path);
    mail_platform::Preferences prefs;
    prefs.appearance = mail_platform::Appearance::light;
    test_support::must(prefs.save(paths.preferences_path));
    auto store = test_support::must(mail_core::store::MailStore::open(paths.database_path));
    app::MailApp::Overrides o;
    o.loader = [](const mail_core::store::MailStore& s, uint32_t days) {
      return app::AppData::load(s, days);
    };
    mail = app::MailApp::create(app, std::move(store), paths, prefs, /*demo=*/true, o);
    dispatcher->run_until_parked();
    window.emplace(app, gui::Size{kWidth, kHeight}, kScale);
    window->window().set_root([this](gui::Window& w, gui::App& a) {
      mail.read(a);
      return mail.update(a, [&](app::MailApp& m, app::MailApp::Cx& c) {
        const theme::Theme& t = a.global<theme::Theme>();
        return gui::into_any(gui::div()
                                 .size_full()
                                 .flex_col()
                                 .font_family("Google Sans Flex")
                                 .font_weight(380)
                                 .text_size(14)
                                 .line_height(1.252f)
                                 .text_color(t.text)
                                 .bg(gui::solid(t.background))
                                 .child(views::settings::render(m, section, w, c)));
      });
    });
  }
  void show(app::SettingsSection next) {
    section = next;
    window->window().request_frame();
    window->render();
    dispatcher->advance(1s);
    window->render();
  }
  size_t accounts() const { return mail.read(app).data().accounts.size(); }
};

PagesFixture& pages() {
  static PagesFixture f;
  return f;
}

void draw_page(PagesFixture& f) {
  QPainter p(&target_image());
  f.window->window().draw(p);
}

// One page at a time, for profiling a page's frame alone.
void BM_Frame_Page(benchmark::State& state) {
  PagesFixture& f = pages();
  f.show(static_cast<app::SettingsSection>(state.range(0)));
  for (auto _ : state)
    draw_page(f);
}
BENCHMARK(BM_Frame_Page)
    ->Unit(benchmark::kMillisecond)
    ->ArgName("section")
    ->Arg(static_cast<int>(app::SettingsSection::General))
    ->Arg(static_cast<int>(app::SettingsSection::Appearance))
    ->Arg(static_cast<int>(app::SettingsSection::Notifications))
    ->Arg(static_cast<int>(app::SettingsSection::Reading))
    ->Arg(static_cast<int>(app::SettingsSection::Composing))
    ->Arg(static_cast<int>(app::SettingsSection::Ai))
    ->Arg(static_cast<int>(app::SettingsSection::Updates))
    ->Arg(static_cast<int>(app::SettingsSection::Support))
    ->Arg(static_cast<int>(app::SettingsSection::Assistants));

// A page's visible primitives painted straight onto the image: the header, each group's caption, card,
// rows with their controls and dividers, and footnotes; the appearance page's cards, miniatures, swatches
// and samples.
struct PlainPage : Plain {
  QFont heading = bench_support::plain_font(28, 700), lead = bench_support::plain_font(14, 400),
        heading_small = bench_support::plain_font(20, 700);
  // The application's mark as the version card shows it: drawn once from its SVG at 224 pixels, scaled
  // down into its 56-point box on every frame.
  QImage mark = [] {
    QImage out(224, 224, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (auto bytes = corvenzo::embedded::embedded("brand/mark.svg")) {
      QSvgRenderer renderer(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
      QPainter painter(&out);
      renderer.render(&painter);
    }
    return out;
  }();
  // Control kinds beyond Plain::row's: 5 a key cap, 6 a button with an icon, 7 a button with a text, 8 a
  // value, 9 a badge, 10 the accent button with an icon.
  struct Row {
    bool described;
    int control;
    bool tile = false;
    int more_lines = 0;  // description lines beyond the first
    float opacity = 1;   // of the control: a disabled one is dimmed
  };
  // A first card above the groups: the installed version with its update, or the help card.
  enum class Hero { none, version, help };
  struct Group {
    std::vector<Row> rows;
    bool footnote = false;
  };
  const float x = (kWidth - 824) / 2 + 32, w = 824 - 64;

  float header(QPainter& p) {
    text(p, heading, qc(t.text), QRectF(x, 56, 600, 34), "Generale");
    text(p, lead, qc(t.text_secondary), QRectF(x, 94, 600, 18), "Avvio, sincronizzazione e scorciatoie.");
    return 112 + 32;
  }
  float group(QPainter& p, float y, const Group& g) {
    text(p, caption, qc(t.text_secondary), QRectF(x + 4, y, 200, 16), "Sincronizzazione");
    y += 24;
    float h = 2;
    for (const Row& r : g.rows)
      h += row_height(r) + 1;
    card(p, x, y, w, h);
    float ry = y + 1;
    for (size_t i = 0; i < g.rows.size(); ++i) {
      const Row& r = g.rows[i];
      if (i) divider(p, x, ry++, w);
      const float rh = row_height(r), mid = ry + rh / 2, right = x + w - 16;
      row(p, x, ry, w, r.tile, r.described, r.control <= 4 ? r.control : 0, r.opacity);
      for (int l = 0; l < r.more_lines; ++l)
        text(p, description, qc(t.text_secondary), QRectF(x + (r.tile ? 58 : 16), ry + 46 + 16 * l, 420, 14),
             "Una riga di spiegazione sotto il titolo.");
      if (r.control == 5) {
        bench_support::plain_rounded(p, QRectF(right - 30, mid - 10, 30, 20), 5, qc(t.surface_alt),
                                     qc(t.border));
        text(p, badge, qc(t.text_secondary), QRectF(right - 26, mid - 8, 24, 16), "⌘N");
      } else if (r.control == 6) {
        bench_support::plain_rounded(p, QRectF(right - 124, mid - 18, 124, 36), 10, qc(t.surface),
                                     qc(t.border_strong));
        p.drawImage(QPointF(right - 110, mid - 6), small_icon);
        text(p, button, qc(t.text), QRectF(right - 92, mid - 8, 80, 16), "Sincronizza");
      } else if (r.control == 7) {
        outline_button(p, right - 130, mid - 16, 130, "Mostra nel Finder");
      } else if (r.control == 8) {
        text(p, description, qc(t.text_secondary), QRectF(right - 300, mid - 8, 300, 16),
             "Debian GNU/Linux 12 (bookworm)", Qt::AlignRight);
      } else if (r.control == 9) {
        bench_support::plain_rounded(p, QRectF(right - 112, mid - 10, 112, 20), 6, qc(t.fill), std::nullopt);
        text(p, badge, qc(t.text_secondary), QRectF(right - 104, mid - 8, 100, 16), "Prossimamente");
      } else if (r.control == 10) {
        accent_button(p, right - 160, mid - 18, 160, "Scarica modello");
      }
      ry += rh;
    }
    y += h;
    if (g.footnote) {
      text(p, description, qc(t.text_muted), QRectF(x + 4, y + 9, 600, 16), "Una nota sotto il gruppo.");
      y += 25;
    }
    return y + 32;
  }
  static float row_height(const Row& r) { return (r.described ? 56 : 46) + 16 * r.more_lines; }
  using Plain::text;
  void text(QPainter& p, const QFont& f, QColor c, QRectF r, const char* s, Qt::Alignment align) {
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, align | Qt::AlignVCenter, QString::fromUtf8(s));
    p.setPen(Qt::NoPen);
  }
  void outline_button(QPainter& p, float bx, float by, float bw, const char* label) {
    bench_support::plain_rounded(p, QRectF(bx, by, bw, 32), 10, qc(t.surface), qc(t.border_strong));
    text(p, button, qc(t.text), QRectF(bx, by + 8, bw, 16), label, Qt::AlignHCenter);
  }
  void accent_button(QPainter& p, float bx, float by, float bw, const char* label) {
    p.drawImage(QPointF(bx - 16, by + 3 - 16), accent_shadow(bw));
    bench_support::plain_rounded(p, QRectF(bx, by, bw, 36), 12, qc(t.accent), std::nullopt);
    p.drawImage(QPointF(bx + 16, by + 12), small_icon);
    text(p, button, Qt::white, QRectF(bx + 34, by + 10, bw - 44, 16), label);
  }
  std::map<int, QImage> accent_shadows;  // by button width
  const QImage& accent_shadow(float bw) {
    auto& shadow = accent_shadows[static_cast<int>(bw)];
    if (shadow.isNull())
      shadow = bench_support::blurred_shadow({bw, 36}, 16, 8, qc(t.accent.multiply_alpha(0.25f)), kScale);
    return shadow;
  }
  // The installed version beside the application's icon and the check button, a divider, the release
  // with its install button, and the release's notes.
  float version_card(QPainter& p, float y) {
    card(p, x, y, w, 192);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(x + 24, y + 24, 56, 56), mark);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    text(p, heading_small, qc(t.text), QRectF(x + 96, y + 30, 300, 24), "Corvenzo 1.0.1");
    text(p, description, qc(t.text_muted), QRectF(x + 96, y + 56, 300, 16), "Canale stabile");
    p.setOpacity(0.5);
    outline_button(p, x + w - 24 - 120, y + 34, 120, "Controlla ora");
    p.setOpacity(1);
    p.fillRect(QRectF(x + 24, y + 96, w - 48, 1), qc(t.border));
    text(p, title, qc(t.text), QRectF(x + 24, y + 116, 400, 16), "Disponibile la versione 1.1");
    accent_button(p, x + w - 24 - 96, y + 106, 96, "Installa");
    text(p, description, qc(t.text_secondary), QRectF(x + 24, y + 154, 600, 16),
         "Selezione multipla, firme con logo e nuove lingue.");
    return y + 192 + 32;
  }
  // The help card: a tile with its symbol, a title and a line centred, the two buttons below.
  float help_card(QPainter& p, float y) {
    card(p, x, y, w, 188);
    const float cx = x + w / 2;
    bench_support::plain_rounded(p, QRectF(cx - 19, y + 24, 38, 38), 10, qc(t.surface), qc(t.border));
    p.drawImage(QPointF(cx - 8, y + 35), icon);
    text(p, title, qc(t.text), QRectF(x, y + 74, w, 18), "Serve aiuto?", Qt::AlignHCenter);
    text(p, description, qc(t.text_secondary), QRectF(x, y + 94, w, 16),
         "Scrivici: ti risponde il team di Corvenzo.", Qt::AlignHCenter);
    accent_button(p, cx - 178, y + 126, 170, "Scrivi al supporto");
    outline_button(p, cx + 8, y + 128, 130, "Sito Corvenzo");
    return y + 188 + 32;
  }
  void page(QImage& target, const std::vector<Group>& groups, Hero hero = Hero::none) {
    target.fill(qc(t.background));
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    float y = header(p);
    if (hero == Hero::version) y = version_card(p, y);
    if (hero == Hero::help) y = help_card(p, y);
    for (const Group& g : groups) {
      if (y > kHeight) break;
      y = group(p, y, g);
    }
  }
  void mock(QPainter& p, QRectF r, bool dark) {
    bench_support::plain_rounded(p, r, 15, dark ? QColor(0x1C1918) : QColor(0xF6F3F2), std::nullopt);
    for (int i = 0; i < 4; ++i)
      bench_support::plain_rounded(p, QRectF(r.x() + 8, r.y() + 8 + 9 * i, 26, 4), 2,
                                   dark ? QColor(0x423A3A) : QColor(0xD8D4D4), std::nullopt);
    const QRectF c(r.x() + 48, r.y(), r.width() - 48, r.height());
    bench_support::plain_rounded(p, c, 6, dark ? QColor(0x211E1D) : QColor(0xFFFFFF), std::nullopt);
    bench_support::plain_rounded(p, QRectF(c.x() + 8, c.y() + 8, 40, 5), 2.5,
                                 dark ? QColor(0xF0EEED) : QColor(0x181616), std::nullopt);
    bench_support::plain_rounded(p, QRectF(c.x() + 8, c.y() + 18, 60, 4), 2,
                                 dark ? QColor(0x423A3A) : QColor(0xE7E4E4), std::nullopt);
    bench_support::plain_rounded(p, QRectF(c.x() + 8, c.y() + 27, 28, 10), 3, qc(t.accent), std::nullopt);
  }
  void appearance(QImage& target) {
    target.fill(qc(t.background));
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    float y = header(p);
    text(p, caption, qc(t.text_secondary), QRectF(x + 4, y, 200, 16), "Tema");
    y += 24;
    card(p, x, y, w, 160);
    const float cw = (w - 32 - 32) / 3;
    for (int i = 0; i < 3; ++i) {
      const QRectF frame(x + 16 + i * (cw + 16), y + 16, cw, 104);
      p.save();
      QPainterPath clip;
      clip.addRoundedRect(frame, 16, 16);
      p.setClipPath(clip);
      if (i == 0) {
        mock(p, QRectF(frame.x(), frame.y(), cw / 2, 104), false);
        mock(p, QRectF(frame.x() + cw / 2, frame.y(), cw / 2, 104), true);
      } else {
        mock(p, frame, i == 2);
      }
      p.restore();
      bench_support::plain_rounded(p, frame, 16, Qt::transparent, qc(i == 0 ? t.accent : t.border));
      text(p, description, qc(i == 0 ? t.accent : t.text),
           QRectF(frame.center().x() - 30, frame.bottom() + 8, 60, 16), "Sistema");
    }
    y += 160 + 32;
    text(p, caption, qc(t.text_secondary), QRectF(x + 4, y, 200, 16), "Colore principale");
    y += 24;
    card(p, x, y, w, 92);
    for (int i = 0; i < 6; ++i) {
      const float cx = x + 16 + 19 + i * (w - 32 - 38) / 5;
      if (i == 0) {
        p.setPen(QPen(qc(t.ring), 2));
        p.drawEllipse(QPointF(cx, y + 35), 18, 18);
        p.setPen(Qt::NoPen);
      }
      p.setBrush(qc(theme::Theme::create(false, static_cast<uint8_t>(i)).accent));
      p.drawEllipse(QPointF(cx, y + 35), 15, 15);
      p.setBrush(Qt::NoBrush);
      if (i == 0) p.drawImage(QPointF(cx - 6, y + 29), small_icon);
      text(p, badge, qc(t.text_secondary), QRectF(cx - 30, y + 60, 60, 16), "Azzurro");
    }
    y += 92;
    text(p, description, qc(t.text_muted), QRectF(x + 4, y + 9, 600, 16),
         "Usato per pulsanti, selezioni e link.");
    y += 25 + 32;
    text(p, caption, qc(t.text_secondary), QRectF(x + 4, y, 200, 16), "Anteprima");
    y += 24;
    card(p, x, y, w, 72);
    bench_support::plain_rounded(p, QRectF(x + 16, y + 16, 110, 40), 10, qc(t.accent), std::nullopt);
    p.drawImage(QPointF(x + 30, y + 30), icon);
    text(p, button, Qt::white, QRectF(x + 52, y + 28, 70, 16), "Rispondi");
    bench_support::plain_rounded(p, QRectF(x + 138, y + 16, 100, 40), 10, qc(t.surface), qc(t.border_strong));
    p.drawImage(QPointF(x + 150, y + 30), icon);
    text(p, button, qc(t.text), QRectF(x + 172, y + 28, 60, 16), "Inoltra");
    bench_support::plain_rounded(p, QRectF(x + 250, y + 22, 80, 28), 14, qc(t.accent_soft),
                                 qc(t.accent_border));
    text(p, button, qc(t.accent), QRectF(x + 262, y + 28, 60, 16), "Non lette");
    bench_support::plain_rounded(p, QRectF(x + 342, y + 26, 50, 20), 6, qc(t.accent_soft), std::nullopt);
    text(p, badge, qc(t.accent), QRectF(x + 350, y + 28, 40, 16), "Nuovo");
  }
};

std::vector<PlainPage::Group> plain_groups(app::SettingsSection section, size_t accounts) {
  using G = PlainPage::Group;
  switch (section) {
    case app::SettingsSection::General: {
      G shortcuts;
      for (int i = 0; i < 11; ++i)
        shortcuts.rows.push_back({false, 5});
      return {G{{{true, 4}}}, G{{{true, 1}, {true, 1}, {false, 4}}}, G{{{true, 4}, {true, 6}}}, shortcuts};
    }
    case app::SettingsSection::Notifications: {
      G boxes{{}, true};
      for (size_t i = 0; i < accounts; ++i)
        boxes.rows.push_back({true, 1, true});
      return {G{{{true, 6, true}}}, G{{{true, 1}, {false, 1}, {true, 1}, {true, 6}}}, G{{{true, 1}}, true},
              boxes, G{{{true, 1}}}};
    }
    case app::SettingsSection::Reading:
      return {G{{{true, 4}, {true, 4}, {true, 4}}}, G{{{true, 4}, {true, 1}}}, G{{{false, 4}}, true}};
    case app::SettingsSection::Composing:
      return {G{{{true, 4}, {true, 1}}}, G{{{true, 1}, {false, 1}, {true, 4}}},
              G{{{true, 2, true}, {true, 2, true}}}};
    case app::SettingsSection::Assistants: {
      // The steps card, the two application rows, the access card, the permissions with the chips, the log.
      G log{{}, true};
      for (int i = 0; i < 50; ++i)
        log.rows.push_back({false, 4});
      return {G{{{true, 0}, {true, 0}}}, G{{{true, 4, true}, {true, 4, true}}, true},
              G{{{true, 4}, {false, 4}}},
              G{{{true, 4, true}, {true, 1, true}, {true, 1, true}, {true, 1, true}, {false, 4}}}, log};
    }
    case app::SettingsSection::Ai:
      // The status and the switch; the model with its download button; the four functions with their
      // switch and badges; the writing card (the instructions field counts as a row of three lines).
      return {G{{{true, 9, true}, {true, 1}}}, G{{{true, 10, true, 2}}, true},
              G{{{true, 1, true}, {true, 9, true}, {true, 9, true}, {true, 9, true}}, true},
              G{{{true, 1}, {true, 0, false, 3}, {false, 4}, {false, 4}, {true, 4}, {true, 2, true}}, true}};
    case app::SettingsSection::Updates:
      // Below the version card: the automatic check, the channel and the last check, and the note. Without
      // an update feed (the demo has none) the switch and the menu are disabled.
      return {G{{{true, 1, false, 0, 0.5f}, {true, 4, false, 0, 0.5f}, {false, 8}}, true}};
    case app::SettingsSection::Support:
      // Below the help card: the contacts, the diagnostics with their copy button, the data on the Mac.
      return {G{{{false, 3}, {false, 8}}},
              G{{{false, 8}, {false, 8}, {false, 8}, {false, 8}, {false, 7}}, true},
              G{{{true, 7}, {true, 7}}, true}};
    default:
      return {};
  }
}

// ---- The add-account sheet

// MailApp in demo mode on an empty archive, its window showing the add-account sheet's picker over the
// backdrop, as the sheet frame draws it.
struct SheetFixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  test_support::TempDir dir{"corvenzo-bench-add-sheet"};
  gui::Entity<app::MailApp> mail;
  std::optional<gui::testing::TestWindow> window;

  SheetFixture() {
    gui::set_still_mode(true);
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    ui::field::install_font_substitutions();
    app.set_asset_source(std::make_shared<Assets>());
    const auto paths = mail_platform::AppPaths::in_folder(dir.path());
    mail_platform::Preferences prefs;
    prefs.appearance = mail_platform::Appearance::light;
    test_support::must(prefs.save(paths.preferences_path));
    auto store = test_support::must(mail_core::store::MailStore::open(paths.database_path));
    app::MailApp::Overrides o;
    o.loader = [](const mail_core::store::MailStore& s, uint32_t days) {
      return app::AppData::load(s, days);
    };
    mail = app::MailApp::create(app, std::move(store), paths, prefs, /*demo=*/true, o);
    dispatcher->run_until_parked();
    window.emplace(app, gui::Size{kWidth, kHeight}, kScale);
    window->window().set_root([this](gui::Window& w, gui::App& a) {
      mail.read(a);
      return mail.update(a, [&](app::MailApp& m, app::MailApp::Cx& c) {
        const theme::Theme& t = a.global<theme::Theme>();
        auto root = gui::div()
                        .size_full()
                        .relative()
                        .font_family("Google Sans Flex")
                        .font_weight(380)
                        .text_size(14)
                        .line_height(1.252f)
                        .text_color(t.text)
                        .bg(gui::solid(t.background));
        if (m.sheet) std::move(root).child(views::render_sheet(m, *m.sheet, w, c));
        return gui::into_any(std::move(root));
      });
    });
    mail.update(app, [&](app::MailApp& m, app::MailApp::Cx& c) {
      views::open_sheet(m, app::Sheet{app::Sheet::AddAccount{}}, &window->window(), c);
    });
    dispatcher->run_until_parked();
    window->render();
  }
  const views::accounts::Field& search() const { return mail.read(app).accounts_view.provider_search; }
};

SheetFixture& sheet_fixture() {
  static SheetFixture f;
  return f;
}

void draw_sheet(SheetFixture& f) {
  QPainter p(&target_image());
  f.window->window().draw(p);
}

// A letter typed into the provider search (or erased again), its queued change event, and the frame that
// shows the picker filtered by it.
void search_keystroke(SheetFixture& f, bool erase) {
  f.search().update(f.app, [&](input::TextInput& t, input::Cx& c) {
    if (erase)
      t.replace_text_in_range(c, input::ByteRange{0, t.text->size()}, "");
    else
      t.replace_text_in_range(c, std::nullopt, "o");
  });
  f.dispatcher->run_until_parked();
  draw_sheet(f);
}

void BM_Keystroke_ProviderSearch(benchmark::State& state) {
  SheetFixture& f = sheet_fixture();
  bool erase = false;
  for (auto _ : state) {
    search_keystroke(f, erase);
    erase = !erase;
  }
}
BENCHMARK(BM_Keystroke_ProviderSearch)->Unit(benchmark::kMillisecond);

void BM_Frame_AddSheet(benchmark::State& state) {
  SheetFixture& f = sheet_fixture();
  for (auto _ : state)
    draw_sheet(f);
}
BENCHMARK(BM_Frame_AddSheet)->Unit(benchmark::kMillisecond);

// The picker's visible primitives painted straight: the dimmed backdrop, the card with its shadow, the
// title and close icon, the line, the search box with its icon, placeholder and key hint, and per group its
// title and cards (border, tile with a letter or a tinted logo, name, subtitle), clipped to the card.
struct PlainSheet {
  theme::Theme t = theme::Theme::create(false, 0);
  QImage shadow, close, magnifier, gear;
  std::map<std::string, QImage> logos;
  QFont title = bench_support::plain_font(19, 560), name = bench_support::plain_font(14, 480),
        subtitle = bench_support::plain_font(13, 400), group = bench_support::plain_font(12, 480),
        letter = bench_support::plain_font(15, 560), body = bench_support::plain_font(14, 400);

  PlainSheet() {
    shadow = bench_support::blurred_shadow({600, 642}, 20, 24, qc(t.shadow.multiply_alpha(0.12f)), kScale);
    close = bench_support::plain_symbol("xmark", 14, qc(t.text), kScale);
    magnifier = bench_support::plain_symbol("magnifyingglass", 13, qc(t.text_muted), kScale);
    gear = bench_support::plain_symbol("gearshape", 18, qc(t.accent), kScale);
    for (const auto& p : views::accounts::provider_presets())
      if (p.icon == views::accounts::ProviderIcon::logo)
        logos[std::string(p.logo)] = bench_support::plain_symbol(
            std::string(p.logo).c_str(), 18,
            p.tint_is_foreground ? qc(t.text) : QColor(QString::fromLatin1(p.tint.data(), 7)), kScale);
  }
  void text(QPainter& p, const QFont& f, QColor c, QRectF r, std::string_view s) {
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(f).elidedText(QString::fromUtf8(s.data(), static_cast<int>(s.size())),
                                           Qt::ElideRight, r.width()));
    p.setPen(Qt::NoPen);
  }
  void paint(QImage& target) {
    target.fill(qc(t.background));
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(QRectF(0, 0, kWidth, kHeight), QColor(0, 0, 0, 56));
    const float cx = (kWidth - 600) / 2, cy = (kHeight - 642) / 2;
    p.drawImage(QPointF(cx - 24, cy + 11 - 24), shadow);
    bench_support::plain_rounded(p, QRectF(cx, cy, 600, 642), 20, qc(t.surface), qc(t.border));
    text(p, title, qc(t.text), QRectF(cx + 24, cy + 18, 400, 24), "Aggiungi un account");
    p.drawImage(QPointF(cx + 600 - 24 - 22, cy + 23), close);
    p.fillRect(QRectF(cx + 1, cy + 61, 598, 1), qc(t.border));
    p.setClipRect(QRectF(cx + 1, cy + 62, 598, 642 - 63));
    float y = cy + 62 + 18;
    bench_support::plain_rounded(p, QRectF(cx + 24, y, 552, 40), 12, qc(t.surface), qc(t.border_strong));
    p.drawImage(QPointF(cx + 36, y + 13), magnifier);
    text(p, body, qc(t.text_muted), QRectF(cx + 57, y + 10, 400, 20), "Cerca un servizio di posta");
    text(p, group, qc(t.text_muted), QRectF(cx + 540, y + 12, 30, 16), "⌘K");
    y += 40 + 16;
    std::string_view current;
    int column = 0;
    for (const auto& preset : views::accounts::provider_presets()) {
      if (preset.group != current) {
        if (!current.empty()) y += 76 + 16;
        current = preset.group;
        column = 0;
        text(p, group, qc(t.text_secondary), QRectF(cx + 24, y, 300, 16), preset.group);
        y += 16 + 8;
      } else if (column == 2) {
        column = 0;
        y += 76 + 12;
      }
      const float x = cx + 24 + static_cast<float>(column++) * (269 + 12);
      if (y > cy + 642) continue;
      bench_support::plain_rounded(p, QRectF(x, y, 269, 76), 14, qc(t.surface), qc(t.border));
      const QRectF tile(x + 14, y + 20, 36, 36);
      bench_support::plain_rounded(p, tile, 10.8f, qc(t.surface_alt), qc(t.border));
      if (preset.icon == views::accounts::ProviderIcon::logo)
        p.drawImage(QPointF(tile.x() + 9, tile.y() + 9), logos[std::string(preset.logo)]);
      else if (preset.icon == views::accounts::ProviderIcon::gear_tile)
        p.drawImage(QPointF(tile.x() + 9, tile.y() + 9), gear);
      else
        text(p, letter, qc(t.text), tile.adjusted(12, 0, 0, 0), preset.name.substr(0, 1));
      text(p, name, qc(t.text), QRectF(x + 62, y + 20, 193, 18), preset.name);
      text(p, subtitle, qc(t.text_secondary), QRectF(x + 62, y + 40, 193, 16), preset.subtitle);
    }
  }
};

void sheet_summary() {
  SheetFixture& f = sheet_fixture();
  PlainSheet plain;
  // The picker unfiltered, then a letter typed and erased in turn.
  const auto [frame, yardstick] =
      bench_support::paired_median_ms([&] { draw_sheet(f); }, [&] { plain.paint(target_image()); }, 15, 7);
  bool erase = false;
  const bench_support::Medians typed = bench_support::median_ms(
      [&] {
        search_keystroke(f, erase);
        erase = !erase;
      },
      41);
  std::printf("\nadd-account sheet (picker, 1440x900 at scale 2)\n");
  std::printf("  sheet frame:                          %.2f ms (%.2f)\n", frame.thread, frame.wall);
  std::printf("  plain QPainter, same primitives:      %.2f ms (%.2f)\n", yardstick.thread, yardstick.wall);
  std::printf("  ratio:                                %.2fx (wall %.2fx)\n", frame.thread / yardstick.thread,
              frame.wall / yardstick.wall);
  std::printf("  keystroke in the search to its frame: %.2f ms (%.2f)\n", typed.thread, typed.wall);
}

void summary() {
  Fixture& f = fixture();
  Plain plain;
  const auto [page, yardstick] =
      bench_support::paired_median_ms([&] { draw_frame(f); }, [&] { plain.paint(target_image()); }, 15, 7);
  focus_instructions(f);
  bool erase = false;
  const bench_support::Medians typed = bench_support::median_ms(
      [&] {
        keystroke(f, erase);
        erase = !erase;
      },
      41);
  // The keystroke's parts: the key's dispatch with the edit, the queued change event with the save, the
  // frame.
  bench_support::Samples key, event, frame;
  for (int i = 0; i < 41; ++i) {
    auto k = [&] { edit(f, erase); };
    auto e = [&] { f.dispatcher->run_until_parked(); };
    auto d = [&] { draw_frame(f); };
    key.time(k);
    event.time(e);
    frame.time(d);
    erase = !erase;
  }
  const auto key_m = key.medians(), event_m = event.medians(), frame_m = frame.medians();
  // Every keystroke above edited the field and saved it: an odd count of them leaves one "a".
  keystroke(f, false);
  const bool holds_text =
      f.mail.read(f.app).prefs.aiCustomInstructions == "a" &&
      test_support::must(mail_platform::Preferences::load(f.mail.read(f.app).paths.preferences_path))
              .aiCustomInstructions == "a";
  const auto& m = f.mail.read(f.app);
  const bench_support::Medians save =
      bench_support::median_ms([&] { test_support::must(m.prefs.save(m.paths.preferences_path)); }, 41);
  Audit& a = audit();
  const bench_support::Medians read = bench_support::median_ms(
      [&] { test_support::must(a.store.audit_log(views::settings::kAuditLimit)); }, 21);
  std::printf("\nsummary (1440x900 at scale 2; medians, drawing thread's CPU time, wall time in brackets)\n");
  std::printf("  gallery frame:                        %.2f ms (%.2f)\n", page.thread, page.wall);
  std::printf("  plain QPainter, same primitives:      %.2f ms (%.2f)\n", yardstick.thread, yardstick.wall);
  std::printf("  ratio:                                %.2fx (wall %.2fx)\n", page.thread / yardstick.thread,
              page.wall / yardstick.wall);
  std::printf("  keystroke to frame, save included:    %.2f ms (%.2f)\n", typed.thread, typed.wall);
  std::printf("    edit %.2f, change event and save %.2f, frame %.2f ms\n", key_m.thread, event_m.thread,
              frame_m.thread);
  std::printf("    the field and the file hold the typed text: %s\n", holds_text ? "yes" : "NO");
  std::printf("  the preferences save alone:           %.2f ms (%.2f)\n", save.thread, save.wall);
  std::printf("  audit_log(50) of 1,000,000 rows:      %.3f ms (%.3f)\n", read.thread, read.wall);

  PagesFixture& pf = pages();
  std::printf("\npages (%zu accounts; page frame against plain QPainter painting its primitives)\n",
              pf.accounts());
  PlainPage plain_page;
  const std::pair<app::SettingsSection, const char*> sections[] = {
      {app::SettingsSection::General, "General"},
      {app::SettingsSection::Appearance, "Appearance"},
      {app::SettingsSection::Notifications, "Notifications"},
      {app::SettingsSection::Reading, "Reading"},
      {app::SettingsSection::Composing, "Composing"},
      {app::SettingsSection::Assistants, "Assistants"},
      {app::SettingsSection::Ai, "AI"},
      {app::SettingsSection::Updates, "Updates"},
      {app::SettingsSection::Support, "Support"}};
  for (const auto& [section, name] : sections) {
    pf.show(section);
    const auto groups = plain_groups(section, pf.accounts());
    const PlainPage::Hero hero = section == app::SettingsSection::Updates   ? PlainPage::Hero::version
                                 : section == app::SettingsSection::Support ? PlainPage::Hero::help
                                                                            : PlainPage::Hero::none;
    const auto [drawn, plain_frame] =
        bench_support::paired_median_ms([&] { draw_page(pf); },
                                        [&] {
                                          if (section == app::SettingsSection::Appearance)
                                            plain_page.appearance(target_image());
                                          else
                                            plain_page.page(target_image(), groups, hero);
                                        },
                                        15, 7);
    std::printf("  %-14s %.2f ms (%.2f) against %.2f ms (%.2f): %.2fx (wall %.2fx)\n", name, drawn.thread,
                drawn.wall, plain_frame.thread, plain_frame.wall, drawn.thread / plain_frame.thread,
                drawn.wall / plain_frame.wall);
  }

  // A preset click to the frame after its save (the demo stores on the UI thread), alternating two presets
  // so that every click changes the policy.
  pf.show(app::SettingsSection::Assistants);
  bool always = false;
  const bench_support::Medians preset = bench_support::median_ms(
      [&] {
        pf.mail.update(pf.app, [&](app::MailApp& ma, app::MailApp::Cx& c) {
          views::settings::ai::set_policy(ma,
                                          always ? views::settings::ai::PolicyChange::always()
                                                 : views::settings::ai::PolicyChange::for_minutes(15),
                                          c);
        });
        always = !always;
        pf.dispatcher->run_until_parked();
        draw_page(pf);
      },
      41);
  std::printf("  preset click to the frame after its save: %.2f ms (%.2f)\n", preset.thread, preset.wall);
}

// ---- The signature sheet

// The virtual dispatcher with its background work held back until the benchmark runs it, so that a
// keystroke's frame and the parse it starts are timed apart.
struct HeldDispatcher : gui::testing::VirtualDispatcher {
  std::vector<std::function<void()>> held;
  void post_background(gui::Priority, std::function<void()> fn) override { held.push_back(std::move(fn)); }
  void run_held() {
    auto work = std::move(held);
    held.clear();
    for (auto& fn : work)
      fn();
  }
  void settle() {
    do {
      run_held();
      run_until_parked();
    } while (!held.empty());
  }
};

// A 100 KB signature: a table of styled rows, as a signature pasted from a mail template grows to.
std::string long_signature_html() {
  std::string html = "<table style=\"font-family:Arial,sans-serif;font-size:13px;color:#333333\">\n";
  for (int i = 0; html.size() < 100'000; ++i)
    html += "<tr><td style=\"padding:2px 0;color:#2453D6\"><b>Riga " + std::to_string(i) +
            "</b> · Studio Rossi, Via Roma " + std::to_string(i) + ", 31100 Treviso</td></tr>\n";
  return html + "</table>\n";
}

// MailApp in demo mode over one account whose signature is that HTML, the signature sheet open on its HTML
// tab over the backdrop, as the sheet frame draws it.
struct SignatureFixture {
  gui::App app;
  std::shared_ptr<HeldDispatcher> dispatcher = [this] {
    auto d = std::make_shared<HeldDispatcher>();
    app.set_dispatcher(d);
    return d;
  }();
  test_support::TempDir dir{"corvenzo-bench-signature"};
  gui::Entity<app::MailApp> mail;
  std::optional<gui::testing::TestWindow> window;
  std::string html = long_signature_html();
  size_t caret = 0;

  SignatureFixture() {
    gui::set_still_mode(true);
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    ui::field::install_font_substitutions();
    app.set_asset_source(std::make_shared<Assets>());
    const auto paths = mail_platform::AppPaths::in_folder(dir.path());
    mail_platform::Preferences prefs;
    prefs.appearance = mail_platform::Appearance::light;
    test_support::must(prefs.save(paths.preferences_path));
    auto store = test_support::must(mail_core::store::MailStore::open(paths.database_path));
    auto account = mail_core::models::Account::create("Lavoro", "anna.rossi@studio-rossi.example.com",
                                                      "Anna Rossi", mail_core::models::MailProvider::custom,
                                                      {"imap.example.com", "smtp.example.com", 993, 465},
                                                      "anna.rossi", "#4C6FFF");
    account.signatureConfig = mail_core::models::AccountSignature{};
    account.signatureConfig->kind = mail_core::models::SignatureKind::html;
    account.signatureConfig->html = html;
    test_support::must(store.save_account(account));
    app::MailApp::Overrides o;
    o.loader = [](const mail_core::store::MailStore& s, uint32_t days) {
      return app::AppData::load(s, days);
    };
    mail = app::MailApp::create(app, std::move(store), paths, prefs, /*demo=*/true, o);
    dispatcher->settle();
    window.emplace(app, gui::Size{kWidth, kHeight}, kScale);
    window->window().set_root([this](gui::Window& w, gui::App& a) {
      return mail.update(a, [&](app::MailApp& m, app::MailApp::Cx& c) {
        const theme::Theme& t = a.global<theme::Theme>();
        auto root = gui::div()
                        .size_full()
                        .relative()
                        .font_family("Google Sans Flex")
                        .font_weight(380)
                        .text_size(14)
                        .line_height(1.252f)
                        .text_color(t.text)
                        .bg(gui::solid(t.background));
        if (m.sheet) std::move(root).child(views::render_sheet(m, *m.sheet, w, c));
        return gui::into_any(std::move(root));
      });
    });
    mail.update(app, [&](app::MailApp& m, app::MailApp::Cx& c) {
      views::open_sheet(m, app::Sheet{app::Sheet::Signature{account.id}}, &window->window(), c);
    });
    dispatcher->settle();
    window->render();
    dispatcher->settle();
    window->render();
    // Typing at the end of the first row's text, which the box shows.
    caret = html.find(" · Studio Rossi");
  }
  const views::accounts::Field& input() const { return mail.read(app).accounts_view.signature_html; }
};

SignatureFixture& signature_fixture() {
  static SignatureFixture f;
  return f;
}

void draw_signature(SignatureFixture& f) {
  QPainter p(&target_image());
  f.window->window().draw(p);
}

// A letter typed into the HTML (or erased again), its queued change event, and the frame after it, which
// still draws the preview parsed before while the new text waits to be parsed.
void signature_keystroke(SignatureFixture& f, bool erase) {
  f.input().update(f.app, [&](input::TextInput& t, input::Cx& c) {
    if (erase)
      t.replace_text_in_range(c, input::ByteRange{f.caret, f.caret + 1}, "");
    else
      t.replace_text_in_range(c, input::ByteRange{f.caret, f.caret}, "x");
  });
  f.dispatcher->run_until_parked();
  draw_signature(f);
}

// The parse the keystroke started, off the UI thread in the program, then the frame that shows its result.
void signature_parse(SignatureFixture& f) {
  f.dispatcher->run_held();
}
void signature_parsed_frame(SignatureFixture& f) {
  f.dispatcher->run_until_parked();
  draw_signature(f);
}

void BM_Keystroke_SignatureHtml(benchmark::State& state) {
  SignatureFixture& f = signature_fixture();
  bool erase = false;
  for (auto _ : state) {
    signature_keystroke(f, erase);
    erase = !erase;
    state.PauseTiming();
    f.dispatcher->settle();
    draw_signature(f);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Keystroke_SignatureHtml)->Unit(benchmark::kMillisecond);

// The sheet's visible primitives painted straight: the backdrop, the card with its shadow, the header, the
// tabs, the HTML label and buttons, the editor box with its visible lines in the monospaced face (the edited
// line shaped again each time), the hint, the preview panel with its caption, the paper with the sample
// lines and the signature's visible rows, and the footer with its switch and buttons.
struct PlainSignature {
  theme::Theme t = theme::Theme::create(false, 0);
  QImage shadow, paper_shadow;
  QFont title = bench_support::plain_font(19, 560), body = bench_support::plain_font(14, 400),
        strong = bench_support::plain_font(14, 480), small = bench_support::plain_font(13, 400),
        caption = bench_support::plain_font(12, 560), mono = [] {
          QFont m("DejaVu Sans Mono");
          m.setPixelSize(12);
          return m;
        }();
  QFont row = bench_support::plain_font(13, 400);
  std::vector<QString> lines;
  std::vector<QString> rows;
  float cx = 0, cy = 0;
  static constexpr float kW = 980, kH = 770;

  explicit PlainSignature(const std::string& html) {
    shadow = bench_support::blurred_shadow({kW, kH}, 20, 24, qc(t.shadow.multiply_alpha(0.12f)), kScale);
    paper_shadow = bench_support::blurred_shadow({436, 560}, 16, 16, QColor(0, 0, 0, 15), kScale);
    size_t start = 0;
    while (lines.size() < 40 && start < html.size()) {
      const size_t end = html.find('\n', start);
      lines.push_back(QString::fromStdString(html.substr(start, end - start)));
      start = end == std::string::npos ? html.size() : end + 1;
    }
    for (int i = 0; i < 24; ++i)
      rows.push_back(QString::fromStdString("Riga " + std::to_string(i) + " · Studio Rossi, Via Roma " +
                                            std::to_string(i) + ", 31100 Treviso"));
    cx = (kWidth - kW) / 2;
    cy = (kHeight - kH) / 2;
  }
  void text(QPainter& p, const QFont& f, QColor c, QRectF r, const QString& s) {
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(f).elidedText(s, Qt::ElideRight, r.width()));
    p.setPen(Qt::NoPen);
  }
  void paint(QImage& target, bool edited) {
    target.fill(qc(t.background));
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(QRectF(0, 0, kWidth, kHeight), QColor(0, 0, 0, 56));
    p.drawImage(QPointF(cx - 24, cy + 11 - 24), shadow);
    bench_support::plain_rounded(p, QRectF(cx, cy, kW, kH), 20, qc(t.surface), qc(t.border));
    // Header.
    bench_support::plain_rounded(p, QRectF(cx + 24, cy + 16, 32, 32), 16, QColor(0x4C6FFF), std::nullopt);
    text(p, title, qc(t.text), QRectF(cx + 68, cy + 14, 400, 24), "Firma");
    text(p, small, qc(t.text_secondary), QRectF(cx + 68, cy + 38, 400, 18),
         "anna.rossi@studio-rossi.example.com");
    p.fillRect(QRectF(cx, cy + 64, kW, 1), qc(t.border));
    // Tabs, label, buttons.
    const float top = cy + 65;
    bench_support::plain_rounded(p, QRectF(cx + 20, top + 20, 400, 32), 10, qc(t.fill), std::nullopt);
    bench_support::plain_rounded(p, QRectF(cx + 222, top + 22, 98, 28), 8, qc(t.surface), std::nullopt);
    const char* tabs[] = {"Nessuna", "Testo", "HTML", "Costruttore"};
    for (int i = 0; i < 4; ++i)
      text(p, small, qc(t.text), QRectF(cx + 40 + 100 * i, top + 26, 80, 20), tabs[i]);
    text(p, strong, qc(t.text), QRectF(cx + 20, top + 72, 200, 28), "Codice HTML");
    bench_support::plain_rounded(p, QRectF(cx + 250, top + 72, 96, 28), 8, qc(t.surface),
                                 qc(t.border_strong));
    text(p, small, qc(t.text), QRectF(cx + 260, top + 76, 80, 20), "Importa file…");
    bench_support::plain_rounded(p, QRectF(cx + 354, top + 72, 66, 28), 8, qc(t.surface),
                                 qc(t.border_strong));
    text(p, small, qc(t.text), QRectF(cx + 364, top + 76, 50, 20), "Incolla");
    // The editor box and its visible lines.
    const QRectF box(cx + 20, top + 108, 400, 440);
    bench_support::plain_rounded(p, box, 12, qc(t.surface), qc(t.border_strong));
    p.save();
    p.setClipRect(box.adjusted(1, 1, -1, -1));
    p.setFont(mono);
    p.setPen(qc(t.text));
    for (size_t i = 0; i < lines.size(); ++i) {
      const float y = static_cast<float>(box.y()) + 8 + 18 * static_cast<float>(i);
      if (y > box.bottom()) break;
      // The edited line is laid out again, the others come from Qt's glyph cache.
      QString line = lines[i];
      if (i == 1 && edited) line.insert(20, QLatin1Char('x'));
      QTextLayout layout(line, mono);
      layout.beginLayout();
      for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine())
        l.setLineWidth(box.width() - 22);
      layout.endLayout();
      layout.draw(&p, QPointF(box.x() + 11, y));
    }
    p.restore();
    text(p, small, qc(t.text_muted), QRectF(cx + 20, top + 556, 400, 36),
         "Le immagini devono essere ospitate online (URL https): le immagini incorporate…");
    // The preview.
    p.fillRect(QRectF(cx + 440, top, 1, 640), qc(t.border));
    p.fillRect(QRectF(cx + 441, top, kW - 442, 640), qc(t.background_alt));
    text(p, caption, qc(t.text_muted), QRectF(cx + 465, top + 24, 200, 16), "ANTEPRIMA");
    const QRectF paper(cx + 465, top + 52, kW - 441 - 48, 560);
    p.drawImage(QPointF(paper.x() - 16, paper.y() + 4 - 16), paper_shadow);
    bench_support::plain_rounded(p, paper, 16, QColor(Qt::white), QColor(0, 0, 0, 20));
    const char* sample[] = {"Buongiorno,", "Le invio in allegato quanto richiesto.", "", "Cordiali saluti"};
    for (int i = 0; i < 4; ++i)
      text(p, small, QColor(0x71717A), QRectF(paper.x() + 24, paper.y() + 24 + 20 * i, 400, 20), sample[i]);
    p.save();
    p.setClipRect(paper.adjusted(1, 1, -1, -1));
    for (size_t i = 0; i < rows.size(); ++i)
      text(p, row, QColor(0x333333), QRectF(paper.x() + 40, paper.y() + 124 + 19 * i, paper.width() - 64, 19),
           rows[i]);
    p.restore();
    // Footer.
    p.fillRect(QRectF(cx, top + 640, kW, 1), qc(t.border));
    bench_support::plain_rounded(p, QRectF(cx + 24, top + 660, 38, 22), 11, qc(t.accent), std::nullopt);
    bench_support::plain_rounded(p, QRectF(cx + 42, top + 663, 16, 16), 8, QColor(Qt::white), std::nullopt);
    text(p, small, qc(t.text), QRectF(cx + 70, top + 661, 300, 20), "Aggiungi anche a risposte e inoltri");
    bench_support::plain_rounded(p, QRectF(cx + kW - 230, top + 654, 90, 34), 10, qc(t.surface),
                                 qc(t.border_strong));
    text(p, body, qc(t.text), QRectF(cx + kW - 212, top + 661, 70, 20), "Annulla");
    bench_support::plain_rounded(p, QRectF(cx + kW - 130, top + 654, 106, 34), 10, qc(t.accent),
                                 std::nullopt);
    text(p, body, QColor(Qt::white), QRectF(cx + kW - 118, top + 661, 90, 20), "Salva firma");
  }
};

void signature_summary() {
  SignatureFixture& f = signature_fixture();
  PlainSignature plain(f.html);
  bool erase = false;
  bench_support::Samples key, parse, parsed, yard;
  bool edited = false;
  for (int i = 0; i < 41; ++i) {
    auto k = [&] { signature_keystroke(f, erase); };
    auto pa = [&] { signature_parse(f); };
    auto pf = [&] { signature_parsed_frame(f); };
    auto y = [&] { plain.paint(target_image(), edited); };
    key.time(k);
    parse.time(pa);
    parsed.time(pf);
    yard.time(y);
    erase = !erase;
    edited = !edited;
  }
  const auto k = key.medians(), pa = parse.medians(), pf = parsed.medians(), y = yard.medians();
  const auto* slot = f.mail.read(f.app).accounts_view.signature_preview.get();
  std::printf("\nsignature sheet (HTML tab, %zu-byte signature, 1440x900 at scale 2)\n", f.html.size());
  std::printf("  keystroke to its frame:               %.2f ms (%.2f)\n", k.thread, k.wall);
  std::printf("  plain QPainter, same primitives:      %.2f ms (%.2f)\n", y.thread, y.wall);
  std::printf("  ratio:                                %.2fx (wall %.2fx)\n", k.thread / y.thread,
              k.wall / y.wall);
  std::printf("  the parse it starts, off the UI thread: %.2f ms (%.2f)\n", pa.thread, pa.wall);
  std::printf("  the frame showing the parsed preview: %.2f ms (%.2f)\n", pf.thread, pf.wall);
  std::printf("  parses: %zu, preview holds the typed text: %s\n", slot->parses,
              slot->html == f.input().read(f.app).value() ? "yes" : "NO");
}
}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);  // MailApp installs menus, which are widgets
  // A filter naming only the signature sheet's benchmarks skips the other summaries and their archives.
  bool signature_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--benchmark_filter=") && arg.find("Signature") != std::string::npos)
      signature_only = true;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (!signature_only) {
    summary();
    sheet_summary();
  }
  signature_summary();
  benchmark::Shutdown();
  return 0;
}
