// The outbox queue on a virtual dispatcher: timers, undo, one send at a time, the user's actions on a row,
// and start-up recovery, over a real archive file and a transport that records what it is given.
#include "corvenzo/outbox/queue.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corvenzo/outbox/queued_mail.hpp"
#include "corvenzo/views/mailbox/dates.hpp"
#include "gui/testing.hpp"
#include "mail_core/models/ids.hpp"
#include "mail_core/store/sqlite.hpp"
#include "test_support/clock.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::outbox {
namespace {

namespace fs = std::filesystem;
using mail_core::outbox::OutboxStatus;
using namespace std::chrono_literals;

// The subject is recorded before the failure is returned, so `subjects` counts attempts and not
// deliveries. `fail_with` becomes the context in front of the server's answer, as in "Invio SMTP
// non riuscito: 535 autenticazione rifiutata".
struct RecordingTransport : transport::DesktopTransport {
  std::vector<std::string> subjects;
  std::optional<std::string> fail_with;
  std::vector<std::string> warnings;
  base::Result<mail_sync::delivery::DeliveryOutcome> send(
      const transport::Store&, const mail_sync::smtp::OutgoingMail& mail,
      const std::optional<mail_core::models::MailMessage>&) override {
    subjects.push_back(mail.subject);
    if (fail_with) return base::fail(base::Error("535 autenticazione rifiutata").context(*fail_with));
    mail_sync::delivery::DeliveryOutcome o;
    o.warnings = warnings;
    return o;
  }
};

// The application state as the queue sees it, on the test's virtual dispatcher. UTC time moves with the
// dispatcher's clock (plus a skew a test may set).
class TestHost final : public Host {
 public:
  TestHost(gui::App& cx, gui::testing::VirtualDispatcher& d, transport::Store store, std::string data_dir)
      : cx_(cx), d_(d), store_(std::move(store)), outbox_dir_(outbox_folder(data_dir)), start_(d.now()) {}

  OutboxState state;
  std::shared_ptr<RecordingTransport> recording = std::make_shared<RecordingTransport>();
  base::UtcInstant start_utc = base::UtcInstant::from_unix(1'700'000'000);
  // Added to UTC time only. The monotonic clock and the timers don't see it, which lets a test
  // make the wall clock disagree with them.
  Duration skew{0};
  // The delay of each after() call, in order. Entries stay once their timer has fired, so the
  // whole chain can be checked afterwards.
  std::vector<Duration> armed;
  struct Toast {
    std::string text;
    bool error;
  };
  std::vector<Toast> toasts;
  int reloads = 0;
  std::vector<std::pair<std::string, std::string>> composers;
  std::optional<std::string> composer_fails;
  // While set, background work waits in `held` until released.
  bool hold = false;
  std::vector<std::function<std::function<void(Host&)>()>> held;

  // `hold` is cleared and the list emptied first: in_background would otherwise put each piece of
  // work straight back into `held`, while the loop is running.
  void release() {
    hold = false;
    for (auto& w : std::exchange(held, {}))
      in_background(std::move(w));
  }

  OutboxState& outbox_state() override { return state; }
  transport::Store store() override { return store_; }
  std::shared_ptr<transport::DesktopTransport> transport() override { return recording; }
  std::string outbox_dir() override { return outbox_dir_; }
  base::UtcInstant utc_now() override {
    // The time since construction is split into seconds and nanoseconds: 17.25 s gives start_utc +
    // 17 and 250'000'000. The sum with `skew` must not be negative, because the remainder is cast
    // to an unsigned type.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d_.now() - start_ + skew).count();
    return base::UtcInstant::from_unix(start_utc.seconds + ns / 1'000'000'000,
                                       static_cast<uint32_t>(ns % 1'000'000'000));
  }
  Monotonic monotonic_now() override { return d_.now(); }
  void after(Duration delay, std::function<void(Host&)> fn) override {
    armed.push_back(delay);
    // The timer is detached and can outlive the host, so the callback holds a weak reference and
    // does nothing once `alive_` is gone. Nothing cancels a timer here: ignoring an outdated one
    // is left to the queue.
    std::weak_ptr<bool> alive = alive_;
    cx_.timer(delay,
              [this, alive, fn = std::move(fn)](gui::App&) {
                if (alive.lock()) fn(*this);
              })
        .detach();
  }
  void in_background(std::function<std::function<void(Host&)>()> work) override {
    // Held work has not started: the row is already claimed in the archive, but the transport has
    // not been called. Tests use this to look at the state in the middle of a send.
    if (hold) {
      held.push_back(std::move(work));
      return;
    }
    std::weak_ptr<bool> alive = alive_;
    // The work returns a second function, which is given the host when the work is over. Only that
    // part may touch the state, and the weak reference guards it as in after().
    cx_.background_spawn<std::function<void(Host&)>>(
           gui::Priority::Medium, std::move(work),
           [this, alive](gui::App&, std::function<void(Host&)> done) {
             if (alive.lock()) done(*this);
           })
        .detach();
  }
  void toast(std::string text, bool error) override { toasts.push_back({std::move(text), error}); }
  void log(std::string line) override { logs.push_back(std::move(line)); }
  std::vector<std::string> logs;
  void reload() override { ++reloads; }
  base::Result<void> open_composer(const std::string& account_id, const std::string& composer) override {
    // A refused composer is not recorded, so `composers` lists only those that opened.
    if (composer_fails) return base::fail(*composer_fails);
    composers.emplace_back(account_id, composer);
    return {};
  }
  void redraw() override {}
  // Returns the source text itself, so the tests compare with the Italian strings whatever
  // `language` is. That one affects long dates alone.
  std::string translate(std::string_view source) override { return std::string(source); }
  std::string long_date(base::UtcInstant instant) override {
    return views::mailbox::long_date(instant, language);
  }
  std::string language = "it";

 private:
  gui::App& cx_;
  gui::testing::VirtualDispatcher& d_;
  transport::Store store_;
  std::string outbox_dir_;
  gui::Instant start_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The order of the members matters: the host takes the application, the dispatcher, the store and
// the folder, so it is declared last, built last and destroyed first.
class Queue : public ::testing::Test {
 protected:
  gui::App cx;
  std::shared_ptr<gui::testing::VirtualDispatcher> d = gui::testing::install_virtual_dispatcher(cx);
  test_support::TempDir dir{"corvenzo-queue"};
  std::string db = dir.file("mail.sqlite");
  transport::Store store =
      std::make_shared<mail_core::store::MailStore>(test_support::ok(mail_core::store::MailStore::open(db)));
  TestHost host{cx, *d, store, dir.path()};

  base::UtcInstant now() { return host.utc_now(); }
  base::UtcInstant in(Duration delay) {
    auto n = now();
    // The current nanoseconds are added before the split, so that they carry into the seconds: 250
    // ms after x.900 is 1'150 ms, or one second and 150 ms. Negative delays are used here only in
    // whole seconds from a whole second, where the remainder is zero.
    const auto ns = delay.count() + n.nanos;
    return base::UtcInstant::from_unix(n.seconds + ns / 1'000'000'000,
                                       static_cast<uint32_t>(ns % 1'000'000'000));
  }
  OutboxItem row(std::string subject, base::UtcInstant send_at, bool scheduled = false) {
    QueuedMail m;
    m.to = {{std::nullopt, "anna@example.com"}};
    m.subject = std::move(subject);
    // The JSON is the composer's saved state, which reopen must hand back unchanged to
    // open_composer.
    return item("ACC", send_at, scheduled, m, R"({"draft":1})", mail_core::models::new_id());
  }
  std::optional<OutboxItem> stored(const std::string& id) { return test_support::ok(store->outbox_item(id)); }
  // Runs `sql` on a second connection to the archive file.
  void sql(const std::string& text) {
    // Triggers added through this connection make chosen writes of the store fail with a known
    // text, while its other statements go on working.
    auto conn = test_support::ok(mail_core::sqlite::Connection::open(db));
    test_support::ok(conn.exec(text));
  }
  std::string last_toast() { return host.toasts.empty() ? "" : host.toasts.back().text; }
};

TEST_F(Queue, ThreeHoursAheadIsAChainOfMinuteTimers) {
  // Three hours are 180 timers of 60 s. The last one is armed with 17.25 s left, so nothing has
  // gone at 3 h 17 s and the message leaves 250 ms later.
  ASSERT_TRUE(enqueue(host, row("Programmato", in(3h + 17s + 250ms), true)));
  EXPECT_EQ(last_toast().rfind("Partirà ", 0), 0u);
  // A scheduled row gets no undo window, even though it is still ahead.
  EXPECT_FALSE(host.state.undo);
  d->advance(3h + 17s);
  EXPECT_TRUE(host.recording->subjects.empty());
  d->advance(250ms);
  ASSERT_EQ(host.recording->subjects, (std::vector<std::string>{"Programmato"}));
  ASSERT_EQ(host.armed.size(), 181u);
  for (size_t i = 0; i < 180; ++i)
    ASSERT_EQ(host.armed[i], Duration(60s)) << i;
  EXPECT_EQ(host.armed[180], Duration(17s + 250ms));
  EXPECT_EQ(last_toast(), "Messaggio programmato inviato");
  EXPECT_EQ(host.reloads, 1);
  EXPECT_TRUE(host.state.items.empty());
  EXPECT_EQ(d->pending_timers(), 0u);
}

TEST_F(Queue, UndoWindowOnlyForRowsStillAhead) {
  // Already due: out at once, no undo.
  ASSERT_TRUE(enqueue(host, row("Passato", in(-5s))));
  EXPECT_FALSE(host.state.undo);
  d->run_until_parked();
  EXPECT_EQ(host.recording->subjects, (std::vector<std::string>{"Passato"}));
  // Exactly one toast: a row that is already due is announced when it has been sent, not also when
  // it is queued.
  EXPECT_TRUE(host.toasts.size() == 1 && host.toasts[0].text == "Messaggio inviato");

  auto r = row("Futuro", in(5s));
  ASSERT_TRUE(enqueue(host, r));
  ASSERT_TRUE(host.state.undo);
  EXPECT_EQ(host.state.undo->id, r.id);
  // The deadline is on the monotonic clock, like the timers, and not on UTC time.
  EXPECT_EQ(host.state.undo->deadline, d->now() + 5s);
  // A row taken for sending elsewhere closes the window at the next refresh.
  EXPECT_TRUE(test_support::ok(store->claim_outbox(r.id)));
  // The claim went directly to the store, so the state still holds the window until refresh reads
  // the rows again.
  refresh(host);
  EXPECT_FALSE(host.state.undo);
}

TEST_F(Queue, TwoSendsInOneUndoWindow) {
  // A is due at 10 s and B, queued at 3 s, at 13 s + 3 s of delay counted from the start, as in()
  // is evaluated here for both: 10 s and 13 s on the same clock.
  auto a = row("A", in(10s)), b = row("B", in(13s));
  ASSERT_TRUE(enqueue(host, a));
  d->advance(3s);
  ASSERT_TRUE(enqueue(host, b));
  ASSERT_TRUE(host.state.undo);
  // There is one window, and the latest message takes it. A can no longer be undone this way, but
  // it still leaves on time.
  EXPECT_EQ(host.state.undo->id, b.id);
  d->advance(7s);
  EXPECT_EQ(host.recording->subjects, (std::vector<std::string>{"A"}));
  // A has just gone at 10 s. Its departure must not close a window that belongs to B.
  ASSERT_TRUE(host.state.undo);
  EXPECT_EQ(host.state.undo->id, b.id);
  d->advance(3s);
  EXPECT_EQ(host.recording->subjects, (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(host.state.undo);
}

TEST_F(Queue, StaleTimersDoNothingAndEarlyOnesStillSend) {
  auto r = row("R", in(30s));
  ASSERT_TRUE(enqueue(host, r));
  d->advance(10s);
  // The row moves later; the timer armed for 30 s is now stale.
  test_support::ok(store->save_outbox([&] {
    auto later = r;
    // Counted from second 10, so the row is now due at second 50. The refresh below arms a 40 s
    // timer beside the old one, which still fires at second 30.
    later.sendAt = in(40s);
    return later;
  }()));
  refresh(host);
  const size_t armed = host.armed.size();
  d->advance(20s);
  // A timer that was not recognized as stale would find nothing due and arm another one, so the
  // count would grow.
  EXPECT_EQ(host.armed.size(), armed) << "a stale timer reached send_due";
  EXPECT_TRUE(host.recording->subjects.empty());

  // The wall clock lags the timer by half a second: the row due at the target still goes.
  host.skew = -500ms;
  // At second 50 the UTC clock reads 49.5 s. A check against that clock alone would find the row
  // not yet due.
  d->advance(20s);
  EXPECT_EQ(host.recording->subjects, (std::vector<std::string>{"R"}));

  // schedule while a send runs arms nothing, but makes earlier timers stale.
  host.hold = true;
  ASSERT_TRUE(enqueue(host, row("S", in(0s))));
  d->run_until_parked();
  ASSERT_TRUE(host.state.sending);
  const uint64_t generation = host.state.generation;
  const size_t before = host.armed.size();
  schedule(host);
  // The generation goes up even when nothing is armed: that is what makes timers from before this
  // call stale.
  EXPECT_EQ(host.state.generation, generation + 1);
  EXPECT_EQ(host.armed.size(), before);
  host.release();
  d->run_until_parked();
  EXPECT_FALSE(host.state.sending);
}

TEST_F(Queue, DueRowsLeaveOneAtATimeInListOrder) {
  // The later row is saved first, so the order of the sends can't come from the order of
  // insertion.
  auto a = row("Primo", in(-2s)), b = row("Secondo", in(-1s));
  test_support::ok(store->save_outbox(b));
  test_support::ok(store->save_outbox(a));
  host.hold = true;
  refresh(host);
  d->run_until_parked();
  EXPECT_EQ(stored(a.id)->status, OutboxStatus::sending);
  // Both rows are overdue, but the second is not even claimed until the first send has finished.
  EXPECT_EQ(stored(b.id)->status, OutboxStatus::queued);
  EXPECT_EQ(host.held.size(), 1u);
  host.release();
  d->run_until_parked();
  EXPECT_EQ(host.recording->subjects, (std::vector<std::string>{"Primo", "Secondo"}));
  EXPECT_FALSE(stored(a.id) || stored(b.id));
}

TEST_F(Queue, SendNow) {
  // A failed row goes again at once, its error cleared.
  auto failed = row("Fallito", in(2h));
  failed.status = OutboxStatus::failed;
  failed.error = "Invio SMTP non riuscito";
  test_support::ok(store->save_outbox(failed));
  refresh(host);
  host.hold = true;
  send_now(host, failed.id);
  d->run_until_parked();
  auto sending = stored(failed.id);
  EXPECT_EQ(sending->status, OutboxStatus::sending);
  EXPECT_FALSE(sending->error);
  // Times come back from the archive in whole milliseconds, so the expected value is cut to the
  // same precision.
  EXPECT_EQ(sending->sendAt, now().truncated_to_millis());

  // The same row while it is being sent: too late, nothing changes.
  send_now(host, failed.id);
  EXPECT_EQ(last_toast(), "Troppo tardi: il messaggio sta già partendo.");
  EXPECT_TRUE(host.toasts.back().error);
  // The whole row is compared: a late request must not touch its time, status or error while the
  // send is running.
  EXPECT_EQ(stored(failed.id), sending);
  host.release();
  d->run_until_parked();
  EXPECT_EQ(host.recording->subjects, (std::vector<std::string>{"Fallito"}));
  EXPECT_FALSE(stored(failed.id));
}

TEST_F(Queue, FailedSendMarksTheRowAndSaysWhere) {
  auto r = row("R", in(0s));
  host.recording->fail_with = "Invio SMTP non riuscito";
  ASSERT_TRUE(enqueue(host, r));
  d->run_until_parked();
  auto kept = stored(r.id);
  EXPECT_EQ(kept->status, OutboxStatus::failed);
  EXPECT_EQ(kept->error, "Invio SMTP non riuscito: 535 autenticazione rifiutata");
  EXPECT_EQ(kept->sendAt, r.sendAt.truncated_to_millis());
  EXPECT_EQ(
      last_toast(),
      "Invio non riuscito: Invio SMTP non riuscito: 535 autenticazione rifiutata · Il messaggio è in «In "
      "uscita».");
  // A failed send asks for no reload, whereas the delivered message in the timer chain test asked
  // for one.
  EXPECT_EQ(host.reloads, 0);
  // Nothing is retried on its own.
  d->advance(10min);
  EXPECT_EQ(host.recording->subjects.size(), 1u);

  // A scheduled row with two warnings: one toast.
  host.recording->fail_with.reset();
  // Warnings belong to a message that was delivered: the row counts as sent, and the texts are
  // joined to the success toast with " · ".
  host.recording->warnings = {"Copia in Inviata non salvata", "Risposta non segnata"};
  ASSERT_TRUE(enqueue(host, row("S", in(0s), true)));
  d->run_until_parked();
  EXPECT_EQ(last_toast(),
            "Messaggio programmato inviato · Copia in Inviata non salvata · Risposta non segnata");
}

TEST_F(Queue, ClaimsFailingInTheArchiveBackOff) {
  // Only updates that set the status to 'sending' are refused, so the row can be stored and read
  // but not claimed.
  sql("CREATE TRIGGER no_claim BEFORE UPDATE OF status ON outbox WHEN NEW.status = 'sending' "
      "BEGIN SELECT RAISE(ABORT, 'archivio occupato'); END;");
  auto r = row("R", in(0s));
  ASSERT_TRUE(enqueue(host, r));
  d->run_until_parked();
  for (auto wait : {1s, 2s, 4s, 8s, 16s, 32s, 60s})
    d->advance(wait);
  // The first 0 s is the enqueue itself. Each failed claim then doubles the wait, and 64 s is cut
  // to 60 s. Seven advances fire the timers up to the first 60 s, and the failure after that arms
  // the second.
  const std::vector<Duration> expected{0s, 1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
  EXPECT_EQ(host.armed, expected);
  EXPECT_TRUE(host.recording->subjects.empty());
  sql("DROP TRIGGER no_claim;");
  d->advance(60s);
  EXPECT_EQ(host.recording->subjects, (std::vector<std::string>{"R"}));
  // A claim that succeeds sets the wait back to zero, so a later failure starts again from one
  // second.
  EXPECT_EQ(host.state.claim_retry, Duration(0));
}

TEST_F(Queue, EnqueueThatCannotStoreSaysSo) {
  sql("CREATE TRIGGER no_insert BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'disco pieno'); END;");
  // Nothing may follow from a row that was not stored: neither an undo window nor a timer, only an
  // error toast with the archive's own text.
  EXPECT_FALSE(enqueue(host, row("R", in(5s))));
  EXPECT_EQ(last_toast().rfind("Messaggio non messo in coda: ", 0), 0u) << last_toast();
  EXPECT_NE(last_toast().find("disco pieno"), std::string::npos);
  EXPECT_TRUE(host.toasts.back().error);
  EXPECT_FALSE(host.state.undo);
  EXPECT_TRUE(host.armed.empty());
}

TEST_F(Queue, ReopenAndDiscard) {
  // Queued, with its undo window: back into a composer.
  auto r = row("R", in(10s));
  ASSERT_TRUE(enqueue(host, r));
  reopen(host, r.id);
  // Reopening takes the message out of the queue, so it can't be sent while it is being edited,
  // and its undo window closes with it.
  EXPECT_FALSE(stored(r.id));
  EXPECT_FALSE(host.state.undo);
  ASSERT_EQ(host.composers.size(), 1u);
  EXPECT_EQ(host.composers[0], (std::pair<std::string, std::string>{"ACC", R"({"draft":1})"}));

  // No composer could be opened: the message stays, failed with the reason.
  auto lost = row("L", in(10s));
  ASSERT_TRUE(enqueue(host, lost));
  host.composer_fails = "Impossibile aprire la finestra";
  reopen(host, lost.id);
  auto back = stored(lost.id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, OutboxStatus::failed);
  EXPECT_EQ(back->error, "Impossibile aprire la finestra");
  // The row went through a removal and a second save, so both the mail and the composer state must
  // come back as they were.
  EXPECT_EQ(back->mail, lost.mail);
  EXPECT_EQ(back->composer, lost.composer);
  // Well past the original 10 s: the row is failed now, and its old timer must not send it.
  d->advance(1min);
  EXPECT_TRUE(host.recording->subjects.empty());

  // Being sent: neither reopen nor discard touch it.
  host.composer_fails.reset();
  host.hold = true;
  auto s = row("S", in(0s));
  ASSERT_TRUE(enqueue(host, s));
  d->run_until_parked();
  reopen(host, s.id);
  EXPECT_EQ(last_toast(), "Troppo tardi: il messaggio sta già partendo.");
  // discard leaves a row being sent alone without a word, while reopen says that it is too late.
  // The count of toasts shows the difference.
  const size_t toasts = host.toasts.size();
  discard(host, s.id);
  EXPECT_EQ(host.toasts.size(), toasts);
  EXPECT_EQ(stored(s.id)->status, OutboxStatus::sending);
  EXPECT_EQ(host.composers.size(), 1u);

  // Discarded: row and folder go.
  test_support::ok(write_copy(host.outbox_dir(), back->id, 0, "a.txt", "a"));
  // This is the failed row from above: discarding works on it as well, and removes its attachment
  // copies along with the row.
  discard(host, back->id);
  EXPECT_FALSE(stored(back->id));
  EXPECT_FALSE(fs::exists(item_folder(host.outbox_dir(), back->id)));
  EXPECT_EQ(last_toast(), "Messaggio eliminato dalla coda");
}

// The row was the message's only copy: when neither a composer opens nor the row can be stored again, the
// user is told the message is not queued, and the log keeps what was lost.
TEST_F(Queue, ReopenWithNeitherComposerNorStoreSaysSo) {
  auto r = row("L", in(10s));
  ASSERT_TRUE(enqueue(host, r));
  host.composer_fails = "Impossibile aprire la finestra";
  // Added after enqueue, so the row gets in once. reopen has removed it by the time the composer
  // fails, and the trigger then refuses to store it again.
  sql("CREATE TRIGGER no_insert BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'disco pieno'); END;");
  reopen(host, r.id);
  EXPECT_FALSE(stored(r.id));
  EXPECT_EQ(last_toast().rfind("Messaggio non messo in coda: ", 0), 0u) << last_toast();
  EXPECT_NE(last_toast().find("disco pieno"), std::string::npos);
  EXPECT_TRUE(host.toasts.back().error);
  ASSERT_EQ(host.logs.size(), 1u);
  // The log line must name the row and both failures, the composer's and the archive's.
  for (const std::string& part :
       {r.id, std::string("Impossibile aprire la finestra"), std::string("disco pieno")})
    EXPECT_NE(host.logs[0].find(part), std::string::npos) << host.logs[0];
}

// A row whose message the server accepted but that could not be deleted: not the user's outbox any more.
TEST_F(Queue, ARowAlreadySentIsNeitherShownNorReopened) {
  // Due at once, so the row would leave on refresh if its status were not respected.
  auto r = row("S", in(0s));
  r.status = OutboxStatus::sent;
  test_support::ok(store->save_outbox(r));
  refresh(host);
  EXPECT_TRUE(host.state.items.empty());
  EXPECT_TRUE(host.armed.empty());
  // Both actions take an id and not an entry of the list, so leaving the row out of `items` is not
  // enough: they must check its status too.
  reopen(host, r.id);
  send_now(host, r.id);
  d->run_until_parked();
  EXPECT_TRUE(host.composers.empty());
  EXPECT_TRUE(host.recording->subjects.empty());
  EXPECT_EQ(stored(r.id)->status, OutboxStatus::sent);
}

TEST_F(Queue, WhenAroundMidnightInTheLocalZone) {
  // The zone is shared by the whole process. The checks below use EXPECT, which does not leave the
  // test, so the last line is reached and puts UTC back for the tests that follow.
  base::set_local_zone(test_support::ok(base::LocalZone::named("Europe/Rome")));
  // 12:00 in Rome on Saturday 9 March 2024.
  host.start_utc = test_support::at(2024, 3, 9, 11, 0);
  // Rome is one hour ahead of UTC on these days, so the local day starts at 23:00 UTC: 23:00 on
  // the 8th is already today and 23:00 on the 9th is tomorrow. Yesterday has no word of its own
  // and gets the long date.
  const struct {
    base::UtcInstant at;
    const char* text;
  } cases[] = {
      {test_support::at(2024, 3, 9, 22, 59), "oggi alle 23:59"},
      {test_support::at(2024, 3, 8, 23, 0), "oggi alle 00:00"},
      {test_support::at(2024, 3, 9, 23, 0), "domani alle 00:00"},
      {test_support::at(2024, 3, 8, 9, 5), "venerdì 8 marzo 2024 alle 10:05"},
      {test_support::at(2024, 3, 10, 23, 0), "lunedì 11 marzo 2024 alle 00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(when(host, c.at), c.text);
  // A long date without ", " before its time keeps the time once.
  host.language = "ja";
  EXPECT_EQ(when(host, test_support::at(2024, 3, 10, 23, 0)), "2024年3月11日 月曜日 alle 00:00");
  host.language = "de";
  // The comma after the German weekday must stay: only the time at the end of the long date is
  // replaced.
  EXPECT_EQ(when(host, test_support::at(2024, 3, 10, 23, 0)), "Montag, 11. März 2024 alle 00:00");
  base::set_local_zone(base::LocalZone::utc());
}

TEST_F(Queue, InitRecoversInterruptedRowsAndClearsOrphans) {
  auto sending = row("Sending", in(0s)), queued = row("Queued", in(1h)), failed = row("Failed", in(0s));
  // One row for each state found at start-up. Only the one left in sending may change: the queued
  // row keeps its time, and the failed row its old error.
  sending.status = OutboxStatus::sending;
  failed.status = OutboxStatus::failed;
  failed.error = "vecchio errore";
  for (const auto& r : {sending, queued, failed})
    test_support::ok(store->save_outbox(r));
  const std::string outbox = host.outbox_dir();
  test_support::ok(write_copy(outbox, queued.id, 0, "a.txt", "a"));
  const std::string orphan = mail_core::models::new_id();
  test_support::ok(write_copy(outbox, orphan, 0, "a.txt", "a"));
  // A plain file is not a message folder, so the cleaning must leave it alone.
  std::ofstream(outbox + "/note.txt") << "resta";
  const std::string target = dir.file("fuori");
  fs::create_directories(target);
  std::ofstream(target + "/x") << "x";
  // The link looks like a folder without a row. Cleaning must remove the link itself and not
  // follow it, or files outside the outbox would be deleted.
  fs::create_directory_symlink(target, outbox + "/link");

  init(host);
  EXPECT_EQ(stored(sending.id)->status, OutboxStatus::failed);
  EXPECT_EQ(stored(sending.id)->error, std::string(kInterrupted));
  EXPECT_EQ(stored(queued.id)->status, OutboxStatus::queued);
  EXPECT_EQ(stored(failed.id)->error, "vecchio errore");
  EXPECT_TRUE(fs::exists(item_folder(outbox, queued.id)));
  EXPECT_FALSE(fs::exists(item_folder(outbox, orphan)));
  EXPECT_TRUE(fs::exists(outbox + "/note.txt"));
  EXPECT_FALSE(fs::is_symlink(outbox + "/link"));
  EXPECT_TRUE(fs::exists(target + "/x"));
  // The rows are not installed: the first reload brings them.
  EXPECT_TRUE(host.state.items.empty());
}

}  // namespace
}  // namespace corvenzo::outbox
