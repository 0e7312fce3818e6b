// The Inbox row's sync control in the main window on the virtual clock: shown by the pointer, by a
// synchronisation and by the demo, the counter fading back, the arrow spinning and settling in still mode
// too, its tooltip's last-update text, and no frame asked for while nothing moves.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "corvenzo/i18n/tr.hpp"
#include "sidebar_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;

class SyncButton : public SidebarTest {
 protected:
  // One account with two unread inbox messages: the Inbox row has a counter.
  void mount_with_unread(bool still) {
    auto a = add_account("Lavoro");
    auto inbox = add_folder(a, models::FolderRole::inbox, "INBOX");
    add_message(inbox, 1, 60);
    add_message(inbox, 2, 60);
    mount({1440, 900}, 1, still);
    frame();
  }
  void set_syncing(bool on) {
    with([&](MailApp& a, MailApp::Cx& c) {
      a.syncing = on;
      c.notify();
    });
  }
  bool counter_drawn() { return ink("nav-inbox", 150).has_value() && !drawn("sync"); }
  // The control's pixels, to tell the arrow's angle apart from frame to frame.
  QImage control() {
    const gui::Bounds b = bounds("sync");
    return image.copy(static_cast<int>(b.left()), static_cast<int>(b.top()), static_cast<int>(b.size.width),
                      static_cast<int>(b.size.height));
  }
};

TEST_F(SyncButton, HoverShowsItLeavingHidesItAndFadesTheCounterBackIn) {
  mount_with_unread(false);
  EXPECT_TRUE(counter_drawn());
  hover("nav-inbox");
  frame();
  EXPECT_TRUE(drawn("sync"));
  EXPECT_TRUE(w().needs_frame()) << "it fades and turns in";
  // The tray's dip plays for 620 ms beside it.
  dispatcher->advance(700ms);
  frame();
  EXPECT_FALSE(w().needs_frame()) << "then rests";

  move_away();
  frame();
  EXPECT_FALSE(drawn("sync"));
  EXPECT_TRUE(w().needs_frame()) << "the counter fades in";
  dispatcher->advance(700ms);
  frame();
  EXPECT_TRUE(counter_drawn());
  EXPECT_FALSE(w().needs_frame());
}

TEST_F(SyncButton, StillModeShowsAtOnceButStillSpinsAndSettles) {
  mount_with_unread(true);
  hover("nav-inbox");
  frame();
  EXPECT_TRUE(drawn("sync"));
  EXPECT_FALSE(w().needs_frame()) << "no turn-in, no fade";
  move_away();
  frame();
  EXPECT_TRUE(counter_drawn());
  EXPECT_FALSE(w().needs_frame());

  set_syncing(true);
  frame();
  ASSERT_TRUE(drawn("sync")) << "a synchronisation shows it";
  EXPECT_TRUE(w().needs_frame()) << "spinning";
  dispatcher->advance(200ms);
  frame();
  const QImage early = control();
  dispatcher->advance(250ms);
  frame();
  EXPECT_NE(control(), early) << "the arrow turned";

  // Ended after 1.35 s: half a turn to go in 0.81 s, shown all the while, then hidden (the pointer is away).
  dispatcher->advance(900ms);
  set_syncing(false);
  frame();
  EXPECT_TRUE(drawn("sync"));
  EXPECT_TRUE(w().needs_frame()) << "settling";
  dispatcher->advance(400ms);
  frame();
  EXPECT_TRUE(drawn("sync"));
  dispatcher->advance(420ms);
  window->run_until_drawn();
  frame();
  EXPECT_FALSE(drawn("sync"));
  EXPECT_TRUE(counter_drawn());
  EXPECT_FALSE(w().needs_frame());
}

TEST_F(SyncButton, TheDemoHoverShowsItOnlyWithAnAccount) {
  mount_with_unread(true);
  with([](MailApp& a, MailApp::Cx& c) {
    a.demo_hover = true;
    c.notify();
  });
  frame();
  EXPECT_TRUE(drawn("sync"));
}

TEST_F(SyncButton, AClickSynchronisesAndNoFrameIsAskedForWhileIdle) {
  mount_with_unread(false);
  // The page's own fade first.
  dispatcher->advance(1s);
  window->run_until_drawn();
  int requests = 0;
  w().on_request_frame = [&] { ++requests; };
  for (int i = 0; i < 100; ++i) {
    dispatcher->advance(100ms);
    window->run_until_drawn();
  }
  EXPECT_EQ(requests, 0) << "ten idle seconds ask for no frame";

  hover("nav-inbox");
  frame();
  click("sync");
  EXPECT_EQ(transport->ops(), std::vector<std::string>{"sync_all"});
  EXPECT_FALSE(m().syncing) << "the recording transport answers at once";
}

TEST_F(SyncButton, TheTooltipsLastUpdateText) {
  mount_with_unread(true);
  const auto text = [&] { return views::sidebar::last_update_text(m(), cx); };
  EXPECT_EQ(text(), "Mai sincronizzato");
  with([&](MailApp& a, MailApp::Cx&) { a.last_sync = base::UtcInstant::from_unix(kNow - 5 * 60); });
  EXPECT_EQ(text(), "Ultimo aggiornamento 5 minuti fa");
  EXPECT_EQ(views::sidebar::sync_tooltip(m(), cx),
            "Sincronizza ora (⌘⇧R) · Ultimo aggiornamento 5 minuti fa");

  // An account's own synchronisation wins over MailApp's, the latest of them.
  auto a = add_account("Casa", 1);
  a.lastSyncAt = base::UtcInstant::from_unix(kNow - 2 * 3600);
  test_support::must(seed->save_account(a));
  auto b = add_account("Studio", 2);
  b.lastSyncAt = base::UtcInstant::from_unix(kNow - 3 * 60);
  test_support::must(seed->save_account(b));
  with([](MailApp& x, MailApp::Cx& c) { x.reload(c); });
  settle();
  EXPECT_EQ(text(), "Ultimo aggiornamento 3 minuti fa");

  set_syncing(true);
  EXPECT_EQ(views::sidebar::sync_tooltip(m(), cx), "Sincronizzazione in corso…");
  i18n::install_catalog(cx, "en");
  EXPECT_EQ(views::sidebar::sync_tooltip(m(), cx), "Syncing…");
}

}  // namespace
}  // namespace corvenzo::app::testing
