// The outbox page over rows stored in a real archive, and the undo pill on the virtual clock: the rows'
// states, rules and actions, the pill's count, buttons, placement, entrance and frames, and the goldens.
#include "corvenzo/views/outbox/outbox.hpp"

#include "corvenzo/outbox/app.hpp"
#include "gui/testing_desktop.hpp"
#include "pages_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;
using mail_core::outbox::OutboxItem;
using mail_core::outbox::OutboxStatus;
namespace outbox = views::outbox;

// Draws the outbox page and the undo pill over stored rows and checks what they show and what
// their buttons do to the queue. Rows are built in memory, saved to the archive and handed to
// MailApp by put(), which starts the app if needed and so may come before open(). The undo entry
// is planted directly with a deadline on the virtual clock, which the tests then advance by hand.
// Results are read from the drawn element ids, from MailApp's state and from the archive through
// seed.
class OutboxPage : public PagesTest {
 protected:
  // Where "Modifica" and "Annulla" open their composer.
  std::shared_ptr<gui::testing::TestDesktop> desktop = gui::testing::TestDesktop::install(cx);
  // Times are relative to kNow: 60 is due in a minute, -60 was due a minute ago. Nothing is stored
  // until the row goes through put().
  OutboxItem row(std::string id, int64_t in_seconds, OutboxStatus status = OutboxStatus::queued,
                 bool scheduled = false, std::optional<std::string> error = std::nullopt,
                 std::string subject = "Preventivo", std::string account = "") {
    OutboxItem item;
    item.id = std::move(id);
    item.accountId = std::move(account);
    item.sendAt = base::UtcInstant::from_unix(kNow + in_seconds);
    item.scheduled = scheduled;
    item.status = status;
    item.error = std::move(error);
    item.createdAt = base::UtcInstant::from_unix(kNow);
    item.subject = std::move(subject);
    item.recipients = "Marco Bianchi";
    return item;
  }
  // Stores the rows and hands them to the outbox as a reload would, in the archive's order.
  void put(std::vector<OutboxItem> rows) {
    // The app must exist before rows can be applied to it, and settling lets its first reads
    // finish before the new rows go in.
    if (!app) {
      start();
      settle();
    }
    for (const auto& r : rows)
      test_support::must(seed->save_outbox(r));
    with([&](MailApp& a, MailApp::Cx& c) {
      corvenzo::outbox::apply(a, test_support::must(a.store->outbox()), c);
    });
  }
  // Plants the entry without queueing anything, so a test that presses the pill's buttons must
  // first put() a row with this id. The deadline counts from the app's current time, not from
  // kNow.
  void undo(const std::string& id, gui::Duration left) {
    with([&](MailApp& a, MailApp::Cx& c) {
      a.outbox.undo = corvenzo::outbox::Undo{id, c.app.now() + left};
      c.notify();
    });
  }
  // The look is worked out inside MailApp's update, which supplies the context, and copied out for
  // the checks.
  outbox::StatusLook look(const OutboxItem& item) {
    outbox::StatusLook out;
    with([&](MailApp& a, MailApp::Cx& c) { out = outbox::status_look(a, item, c); });
    return out;
  }
  float window_height() { return window->window().viewport_size().height; }
};

TEST_F(OutboxPage, EmptyShowsTheHeaderAndTheEmptyCardOnly) {
  open({Selection::Outbox{}});
  EXPECT_TRUE(shown("outbox-page"));
  EXPECT_TRUE(shown("outbox-empty"));
  EXPECT_FALSE(shown("outbox-list"));
  EXPECT_FALSE(shown("undo-send"));
}

TEST_F(OutboxPage, ThreeRowsInSendOrderWithRulesAfterTheFirstTwo) {
  // Stored out of order on purpose: due at 300, 100 and 200 seconds, the rows must appear as a, b,
  // c.
  put({row("c", 300), row("a", 100), row("b", 200)});
  open({Selection::Outbox{}});
  ASSERT_TRUE(shown("outbox-list"));
  EXPECT_LT(bounds("outbox-row-a").origin.y, bounds("outbox-row-b").origin.y);
  EXPECT_LT(bounds("outbox-row-b").origin.y, bounds("outbox-row-c").origin.y);
  EXPECT_TRUE(shown(gui::ElementId("outbox-rule", 0)));
  EXPECT_TRUE(shown(gui::ElementId("outbox-rule", 1)));
  EXPECT_FALSE(shown(gui::ElementId("outbox-rule", 2)));
}

TEST_F(OutboxPage, EachStateItsTextIconColourAndActions) {
  using Colour = outbox::StatusLook::Colour;
  // The same rows are built again in the table below: look() takes an item, while the buttons are
  // found by id on the drawn page, so the two lists have to agree.
  put({row("q", 60), row("s", 120, OutboxStatus::sending),
       row("f", -60, OutboxStatus::failed, false, "550 Mailbox full"), row("n", -30, OutboxStatus::failed),
       row("later", 86400, OutboxStatus::queued, true),
       row("blank", 90, OutboxStatus::queued, false, std::nullopt, "   ")});
  open({Selection::Outbox{}});
  std::string when;
  // The expected date text comes from the same function the outbox offers, and the check that it
  // is not empty keeps "Partirà " alone from passing.
  with([&](MailApp& a, MailApp::Cx& c) { when = corvenzo::outbox::when(a, row("later", 86400).sendAt, c); });
  EXPECT_FALSE(when.empty());
  const struct {
    OutboxItem item;
    std::string text;
    const char* icon;
    Colour colour;
    bool buttons;
    const char* send;
  } cases[] = {
      {row("q", 60), "Sta per partire", "paperplane", Colour::Secondary, true, "Invia ora"},
      {row("s", 120, OutboxStatus::sending), "Invio in corso…", "paperplane", Colour::Secondary, false, ""},
      {row("f", -60, OutboxStatus::failed, false, "550 Mailbox full"), "550 Mailbox full",
       "exclamationmark.triangle", Colour::Warning, true, "Riprova"},
      {row("n", -30, OutboxStatus::failed), "Non inviato", "exclamationmark.triangle", Colour::Warning, true,
       "Riprova"},
      {row("later", 86400, OutboxStatus::queued, true), "Partirà " + when, "clock", Colour::Accent, true,
       "Invia ora"},
  };
  for (const auto& c : cases) {
    const auto l = look(c.item);
    EXPECT_EQ(l.text, c.text) << c.item.id;
    EXPECT_EQ(l.icon, c.icon) << c.item.id;
    EXPECT_EQ(l.colour, c.colour) << c.item.id;
    for (const char* word : {"discard", "edit", "send"})
      EXPECT_EQ(shown(gui::ElementId(std::string("outbox-") + word + "-" + c.item.id)), c.buttons)
          << word << " " << c.item.id;
    // A sending row has no buttons, so its empty label in the table is not compared.
    if (c.buttons) {
      EXPECT_EQ(outbox::send_label(c.item), c.send) << c.item.id;
    }
  }
  // A subject of spaces only must not cost the row its place in the list.
  EXPECT_TRUE(shown("outbox-row-blank"));
}

TEST_F(OutboxPage, ARowsButtonsCallTheQueue) {
  put({row("a", 600), row("b", 900)});
  open({Selection::Outbox{}});
  click("outbox-discard-a");
  settle();
  EXPECT_EQ(toast_text(), "Messaggio eliminato dalla coda");
  EXPECT_FALSE(test_support::must(seed->outbox_item("a")));
  draw();
  EXPECT_FALSE(shown("outbox-row-a"));

  click("outbox-send-b");
  settle();
  // Sending now shows as a due time moved forward: the row was due at kNow + 900 and must now be
  // due at kNow or before.
  const auto b = test_support::must(seed->outbox_item("b"));
  ASSERT_TRUE(b);
  EXPECT_LE(b->sendAt.seconds, kNow) << "queued for now";
}

TEST_F(OutboxPage, ThePillCountsDownOnTheVirtualClockAndAsksForFramesOnlyWhileTimeRemains) {
  EXPECT_EQ(outbox::seconds_left(5s), 5);
  // A started second counts as a whole one, so 4.001 s left reads 5.
  EXPECT_EQ(outbox::seconds_left(4s + 1ms), 5);
  // Worked out in single precision, as the pill does: a nanosecond past 4 s is still 4.
  EXPECT_EQ(outbox::seconds_left(4s + 1ns), 4);
  EXPECT_EQ(outbox::seconds_left(999ms), 1);
  // Close to zero single precision still holds a nanosecond, so here it does round up to 1.
  EXPECT_EQ(outbox::seconds_left(1ns), 1);
  EXPECT_EQ(outbox::seconds_left(0ns), 0);
  EXPECT_EQ(outbox::seconds_left(-3s), 0);
  EXPECT_EQ(outbox::pill_text(5, cx), "Invio tra 5 s");
  EXPECT_EQ(outbox::pill_text(0, cx), "Invio in corso…");

  // The row is due in an hour while the entry has 5 s: the pill counts from the entry's deadline.
  put({row("u", 3600)});
  open({Selection::Outbox{}});
  undo("u", 5s);
  window->render();
  EXPECT_TRUE(shown("undo-send"));
  EXPECT_TRUE(shown("undo-send-button"));
  EXPECT_TRUE(shown("undo-send-now"));
  EXPECT_TRUE(window->window().needs_frame()) << "the count is drawn again next frame";

  dispatcher->advance(4500ms);  // the last second
  window->render();
  EXPECT_TRUE(shown("undo-send-button"));
  EXPECT_TRUE(window->window().needs_frame());

  // 5.1 s have gone by in all, 0.1 s more than the entry had. The pill stays, but without its
  // buttons.
  dispatcher->advance(600ms);  // past the deadline, the entry still there
  window->render();
  EXPECT_TRUE(shown("undo-send"));
  EXPECT_FALSE(shown("undo-send-button"));
  EXPECT_FALSE(shown("undo-send-now"));
  window->render();
  EXPECT_FALSE(window->window().needs_frame()) << "no frames once the time is up";

  // Running out of time does not remove the pill; clearing the entry does.
  with([](MailApp& a, MailApp::Cx& c) {
    a.outbox.undo.reset();
    c.notify();
  });
  window->render();
  EXPECT_FALSE(shown("undo-send"));
  EXPECT_FALSE(window->window().needs_frame());
}

TEST_F(OutboxPage, ThePillClearsAToastAndTakesTheMessageBack) {
  put({row("u", 3600)});
  open({Selection::Outbox{}}, {1100, 800});
  undo("u", 5s);
  // The gap is measured up from the window's bottom edge, since y grows downwards.
  const float alone = bounds("undo-send-row").bottom();
  EXPECT_FLOAT_EQ(window_height() - alone, outbox::kPillAlone);
  with([](MailApp& a, MailApp::Cx& c) { a.push_toast("Salvato", false, c); });
  const float over = bounds("undo-send-row").bottom();
  EXPECT_FLOAT_EQ(window_height() - over, outbox::kPillOverToast);

  click("undo-send-button");
  settle();
  EXPECT_FALSE(m().outbox.undo) << "taken back into a composer; " << toast_text();
  EXPECT_EQ(desktop->opened().size(), 1u);
  EXPECT_FALSE(test_support::must(seed->outbox_item("u")));
}

TEST_F(OutboxPage, ANewEntryPlaysTheEntranceAgain) {
  put({row("u", 3600), row("v", 3700)});
  open({Selection::Outbox{}});
  // Must follow open(), which turns still mode on; in still mode there would be no entrance to
  // watch.
  gui::set_still_mode(false);
  undo("u", 5s);
  window->render();
  // After 400 ms the entrance is over, so this top is the resting position that the later checks
  // compare with.
  dispatcher->advance(400ms);
  window->render();
  const float rest = bounds("undo-send").top();
  window->render();
  EXPECT_EQ(bounds("undo-send").top(), rest) << "a redraw does not restart it";

  undo("v", 5s);
  // bounds() draws the first frame of the new entry with the clock not yet moved, so the pill is
  // at its starting offset, 10 below rest.
  EXPECT_NEAR(bounds("undo-send").top(), rest + 10, 0.5f) << "the new entry starts lower";
  dispatcher->advance(400ms);
  window->render();
  EXPECT_EQ(bounds("undo-send").top(), rest);
}

// ---- Goldens

TEST_F(OutboxPage, GoldenEveryStatus) {
  auto anna = add_account("anna");
  // Besides the states, the image fixes a failure without an error text and, in row q, a blank
  // subject with an account id that no saved account has.
  put({row("f", -3600, OutboxStatus::failed, false, "Connessione al server SMTP non riuscita",
           "Preventivo aggiornato", anna.id),
       row("n", -600, OutboxStatus::failed, false, std::nullopt, "Foto della gita", anna.id),
       row("s", 5, OutboxStatus::sending, false, std::nullopt, "Re: Riunione di lunedì", anna.id),
       row("q", 10, OutboxStatus::queued, false, std::nullopt, "  ", "gone"),
       row("l", 86400, OutboxStatus::queued, true, std::nullopt, "Auguri!", anna.id)});
  each_look({Selection::Outbox{}}, {1100, 760}, "outbox_page", [] {});
}

// The whole window, as the root draws the pill over the page and under the toast.
TEST_F(OutboxPage, GoldenThePillAboveAToast) {
  auto anna = add_account("anna");
  put({row("u", 3600, OutboxStatus::queued, false, std::nullopt, "Re: Riunione di lunedì", anna.id)});
  // The looks are looped over here because each_look() would draw the fixture's own root, which
  // has no toast.
  for (const float scale : {1.0f, 2.0f})
    for (const bool dark : {false, true}) {
      open({Selection::Outbox{}}, {1100, 640}, scale, dark);
      // Replaces the root that open() has just set on its new window, so it has to be repeated for
      // each look.
      window->window().set_root_view(app);
      // Planted again for each look, so the count starts from 4.5 s, which reads as 5.
      undo("u", 4500ms);
      with([](MailApp& a, MailApp::Cx& c) { a.push_toast("Messaggio in partenza", false, c); });
      expect_golden(still_frame(),
                    std::string("outbox_undo_pill_") + (dark ? "dark" : "light") + (scale > 1 ? "@2" : ""));
    }
}

TEST_F(OutboxPage, GoldenEmpty) {
  each_look({Selection::Outbox{}}, {1100, 560}, "outbox_page_empty", [] {});
}

}  // namespace
}  // namespace corvenzo::app::testing
