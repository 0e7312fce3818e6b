// Drafts, autosave and closing on the main window's state over a real archive file and the virtual clock:
// when a composer writes its record, what goes in it, every way its window closes, and the attached files
// kept beside the record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../../app/app_fixture.hpp"
#include "corvenzo/outbox/app.hpp"
#include "corvenzo/outbox/queued_mail.hpp"
#include "corvenzo/rich/conversions.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "gui/desktop.hpp"
#include "gui/testing_desktop.hpp"
#include "mail_core/store/direct_access.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;
using mail_core::models::AgentDraft;
using mail_core::models::DraftStatus;
using views::composer::ComposeKind;
using views::composer::Composer;
using views::composer::ComposeRequest;

// Composers in windows of their own, saving to the same archive the test reads through `seed`.
// Time is virtual: a test types or changes a field, calls tick() to let the periodic save run,
// then looks at the stored record, its list of files and the composer's own fields. Triggers in
// the archive count the writes to the draft table, so a test can also show that nothing was
// written. refuse_writes() makes those writes fail.
class DraftsTest : public AppTest {
 protected:
  std::shared_ptr<gui::testing::TestDesktop> desktop = gui::testing::TestDesktop::install(cx);
  models::Account account;
  models::MailMessage answered;

  void SetUp() override {
    cx.set_global(theme::Theme::create(false, 0));
    account = add_account("casa");
    // The message that the replies and forwards in these tests refer to.
    answered = add_message(add_folder(account, models::FolderRole::inbox, "INBOX"), 1, 60);
    start();
    settle();
    // Each write of a draft row leaves a line here.
    sql("CREATE TABLE writes(id TEXT)");
    // Created after start(), so what the program writes while starting is not counted. Inserts and
    // updates both count, as saving a known draft again may be either.
    sql("CREATE TRIGGER count_inserts AFTER INSERT ON agentDraft BEGIN INSERT INTO writes VALUES(new.id); "
        "END");
    sql("CREATE TRIGGER count_updates AFTER UPDATE ON agentDraft BEGIN INSERT INTO writes VALUES(new.id); "
        "END");
  }

  // Runs on the archive directly, past the program, and fails the test if the statement does.
  void sql(const std::string& text) {
    test_support::must(mail_core::store::with_db(*seed, [&](auto& c) { return c.exec(text); }));
  }
  // The table is never emptied, so compare a count taken before a step with one taken after it.
  int64_t writes() {
    return test_support::must(mail_core::store::with_db(
                                  *seed, [](auto& c) { return c.query_int("SELECT count(*) FROM writes"); }))
        .value_or(0);
  }
  // The trigger stops the statement before the row changes, with "disco pieno" as the error text
  // that the toast must repeat. Calls must alternate between true and false: creating a trigger
  // that exists, or dropping one that does not, is itself an error. Only the draft table refuses;
  // settings can still be written.
  void refuse_writes(bool refuse) {
    if (refuse) {
      sql("CREATE TRIGGER refuse_inserts BEFORE INSERT ON agentDraft BEGIN SELECT RAISE(ABORT, 'disco "
          "pieno'); END");
      sql("CREATE TRIGGER refuse_updates BEFORE UPDATE ON agentDraft BEGIN SELECT RAISE(ABORT, 'disco "
          "pieno'); END");
    } else {
      sql("DROP TRIGGER refuse_inserts");
      sql("DROP TRIGGER refuse_updates");
    }
  }
  std::vector<AgentDraft> drafts() { return test_support::must(seed->agent_drafts()); }
  // Discarded drafts are found too, since discarding changes the status and keeps the row. That is
  // why tests can read the status of a deleted draft here.
  std::optional<AgentDraft> stored(const std::string& id) {
    for (auto& d : drafts())
      if (d.id == id) return d;
    return std::nullopt;
  }
  // The list of attached files is kept as a setting under a key made from the draft's id. No value
  // means that no list is stored.
  std::optional<std::string> files_setting(const std::string& id) {
    return test_support::must(seed->setting(outbox::draft_files_key(id)));
  }

  // A composer in a window of its own, as `open_window` makes it.
  gui::Entity<Composer> open(const ComposeRequest& request) {
    // The composer takes its window when created, so the window comes first, with an empty root
    // that the composer then replaces.
    gui::WindowOptions o;
    o.title = "Nuovo messaggio";
    o.bounds = {{0, 0}, {760, 680}};
    gui::Window* w = gui::open_window(cx, o, [](gui::Window&, gui::App&) -> gui::AnyElement { return {}; });
    views::composer::Env env{m().prefs, m().data().accounts, m().store, app.downgrade(), false};
    auto composer = Composer::create(std::move(env), request, *w, cx);
    w->set_root_view(composer);
    return composer;
  }
  template <class F>
  void edit(const gui::Entity<Composer>& c, F&& f) {
    c.update(cx, [&](Composer& k, gui::Context<Composer>&) { f(k); });
  }
  // Replaces the whole text, so "" empties the field.
  void type_subject(const gui::Entity<Composer>& c, std::string_view text) {
    c.read(cx).subject.update(cx, [&](input::TextInput& t, input::Cx& icx) { t.set_value(icx, text); });
  }
  void type_body(const gui::Entity<Composer>& c, std::string_view text) {
    c.read(cx).body.update(cx, [&](input::TextInput& t, input::Cx& icx) { t.set_value(icx, text); });
  }
  // Four seconds of virtual time are enough for the periodic save to run at least once; settle()
  // then lets the work it started finish.
  void tick() {
    dispatcher->advance(4s);
    settle();
  }
  // True while a single window is still open, so it tells about one composer only in a test that
  // has opened no others.
  bool window_open() { return !desktop->opened().empty(); }
};

TEST_F(DraftsTest, AutosaveWritesOnlyChangesAndForgetsAnEmptiedComposition) {
  const auto c = open({});
  dispatcher->advance(5min);
  EXPECT_TRUE(drafts().empty()) << "an untouched composer writes nothing";

  type_subject(c, "P");
  tick();
  ASSERT_EQ(drafts().size(), 1u);
  // A copy, to be compared with what the archive holds later on.
  const AgentDraft first = drafts()[0];
  EXPECT_EQ(first.agentName, "Tu");
  EXPECT_EQ(first.status, DraftStatus::pending);
  EXPECT_EQ(first.subject, "P");
  // The test chose no account: the composer took the only one there is.
  EXPECT_EQ(first.accountId, account.id);
  EXPECT_EQ(c.read(cx).draft->id, first.id);
  const int64_t after_first = writes();
  // Time for many periodic saves, none of which may write, as nothing changed since the last one.
  dispatcher->advance(1min);
  EXPECT_EQ(writes(), after_first) << "unchanged ticks write nothing";

  // Spaces alone count as blank. The stored record becomes discarded, and the composer drops both
  // the record and the time of its last save, as if it had never saved.
  type_subject(c, "  ");
  tick();
  EXPECT_EQ(stored(first.id)->status, DraftStatus::discarded);
  EXPECT_FALSE(c.read(cx).draft);
  EXPECT_FALSE(c.read(cx).last_saved);

  type_subject(c, "Di nuovo");
  tick();
  ASSERT_TRUE(c.read(cx).draft);
  // The discarded record must stay discarded, so typing again may not bring its id back to life.
  EXPECT_NE(c.read(cx).draft->id, first.id) << "a new record after an emptied one";
  EXPECT_EQ(stored(c.read(cx).draft->id)->status, DraftStatus::pending);

  // Once the composer is gone the task ends.
  edit(c, [](Composer& k) { k.closed = true; });
  // The flag was set by hand, without the last save that a real close runs. The subject typed next
  // would be written if the periodic save were still alive.
  const int64_t before = writes();
  type_subject(c, "dopo");
  tick();
  EXPECT_EQ(writes(), before);
}

TEST_F(DraftsTest, TheRecordOfAReplyAndOfAForward) {
  ComposeRequest reply;
  reply.kind = ComposeKind::Reply;
  reply.message_id = answered.id;
  const auto r = open(reply);
  type_body(r, "Va bene");
  tick();
  ASSERT_TRUE(r.read(cx).draft);
  // The record refers to the answered message by its messageId, not by the archive's own id used
  // in the request.
  EXPECT_EQ(r.read(cx).draft->inReplyToMessageId, answered.messageId);

  ComposeRequest forward;
  forward.kind = ComposeKind::Forward;
  forward.message_id = answered.id;
  const auto f = open(forward);
  // Gives the text "Guarda" with one bold run over it, to see that the marks survive when the
  // quote is added behind.
  const rich::RichText bold = rich::from_markdown("**Guarda**");
  f.read(cx).body.update(
      cx, [&](input::TextInput& t, input::Cx& icx) { t.set_formatted(icx, bold.text, bold.runs); });
  tick();
  ASSERT_TRUE(f.read(cx).draft);
  const AgentDraft d = *stored(f.read(cx).draft->id);
  const std::string& quoted = f.read(cx).quoted;
  ASSERT_FALSE(quoted.empty());
  // The record has no field for the quote here: it holds the typed text, an empty line and the
  // quote as one body.
  EXPECT_EQ(d.body, "Guarda\n\n" + quoted);
  // A forward answers nobody, unlike the reply above.
  EXPECT_FALSE(d.inReplyToMessageId);
  ASSERT_TRUE(d.bodyFormat);
  const auto runs = rich::read_json(*d.bodyFormat);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_TRUE((*runs)[0].attrs.b);
  EXPECT_TRUE((*runs)[1].attrs.is_plain());
  // The run covers the two line breaks as well as the quote: for a quote of 100 bytes it is 102
  // long, and with the 6 of "Guarda" the runs add up to the body's 108. A format whose runs do not
  // fit the text would be refused on reopening.
  EXPECT_EQ((*runs)[1].len, 2 + quoted.size()) << "the appended text is one plain run";
}

TEST_F(DraftsTest, FailingAutosavesToastOnceUntilOneSucceeds) {
  const auto c = open({});
  type_subject(c, "Uno");
  refuse_writes(true);
  // Other toasts may have been shown already, so the checks count from here.
  const uint64_t toasts = m().toast_counter;
  tick();
  EXPECT_EQ(m().toast_counter, toasts + 1);
  // rfind with position 0 looks only at the start, so this asks whether the text begins with the
  // prefix.
  EXPECT_EQ(toast_text().rfind("Bozza non salvata: ", 0), 0u) << toast_text();
  EXPECT_NE(toast_text().find("disco pieno"), std::string::npos) << toast_text();
  EXPECT_TRUE(m().toast->error);
  tick();
  EXPECT_EQ(m().toast_counter, toasts + 1) << "the second failure is quiet";
  // With no record kept, the composition still counts as unsaved and the next periodic save tries
  // again.
  EXPECT_FALSE(c.read(cx).draft) << "nothing changes on a failed write";

  refuse_writes(false);
  tick();
  EXPECT_TRUE(c.read(cx).draft);
  refuse_writes(true);
  // The subject must change here: after the successful save, unchanged content would not be
  // written and so could not fail.
  type_subject(c, "Due");
  tick();
  EXPECT_EQ(m().toast_counter, toasts + 2) << "a success in between shows the next failure";
}

// Whether a composer may close at once, must ask first, or must do neither because it is sending.
// The table covers the answers; the steps after it follow one edited reply through cancelling, the
// window's own button and saving.
TEST_F(DraftsTest, CloseRequests) {
  ComposeRequest reply;
  reply.kind = ComposeKind::Reply;
  reply.message_id = answered.id;
  // closes is the answer of request_close, and asks whether the confirm dialog is up afterwards.
  // They are never both true, and both are false while sending.
  const struct {
    const char* name;
    ComposeRequest request;
    std::function<void(const gui::Entity<Composer>&)> before;
    bool closes;
    bool asks;
  } rows[] = {
      {"untouched new", {}, nullptr, true, false},
      {"blank after typing", {}, [this](const auto& c) { type_subject(c, " "); }, true, false},
      {"unchanged reply", reply, nullptr, true, false},
      {"edited reply", reply, [this](const auto& c) { type_body(c, "Sì"); }, false, true},
      {"while sending",
       {},
       [this](const auto& c) {
         type_subject(c, "In uscita");
         c.update(cx, [&](Composer& k, gui::Context<Composer>&) { k.set_sending(true, cx); });
       },
       false,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto c = open(row.request);
    // Rows without a preparation hold nullptr, and calling an empty std::function would throw.
    if (row.before) row.before(c);
    bool closes = false;
    // Kept in a variable outside, since edit() hands back no result.
    edit(c, [&](Composer& k) { closes = k.request_close(cx); });
    EXPECT_EQ(closes, row.closes);
    EXPECT_EQ(c.read(cx).dialog && std::holds_alternative<views::composer::ConfirmClose>(*c.read(cx).dialog),
              row.asks);
    EXPECT_EQ(c.read(cx).closed, row.closes) << "closing runs the last save once";
  }

  // "Annulla" only closes the dialog: the composition stays as it was, still unsaved.
  const auto c = open(reply);
  type_body(c, "Forse");
  edit(c, [&](Composer& k) { EXPECT_FALSE(k.request_close(cx)); });
  // Does to the field what the cancel button does, without drawing the window.
  edit(c, [](Composer& k) { k.dialog.reset(); });
  EXPECT_FALSE(c.read(cx).closed);
  EXPECT_EQ(*c.read(cx).body.read(cx).text, "Forse");
  // No time has passed since the text was typed, so neither a periodic save nor the refused close
  // has stored it.
  EXPECT_FALSE(c.read(cx).draft);

  // The window's close button asks the same; "mod-w" closes the active composer only when it may.
  gui::Window* w = c.read(cx).window;
  // The window's own question gives the same refusal, so the close button cannot get round the
  // dialog.
  EXPECT_FALSE(w->should_close(*w, cx));
  edit(c, [&](Composer& k) { k.save_and_close(cx); });
  EXPECT_TRUE(c.read(cx).closed);
  ASSERT_TRUE(c.read(cx).draft);
  EXPECT_EQ(stored(c.read(cx).draft->id)->body, "Forse");
  // The toast reaches the main window only once the pending work has run.
  settle();
  EXPECT_EQ(toast_text(), "Bozza salvata");
}

// The composition exists only in the window while the archive refuses it, so a failed save must
// leave both open, and a later try from the same composer must work.
TEST_F(DraftsTest, SaveAndCloseFailingKeepsTheWindowWithTheError) {
  const auto c = open({});
  type_subject(c, "Uno");
  refuse_writes(true);
  edit(c, [&](Composer& k) { k.save_and_close(cx); });
  ASSERT_TRUE(c.read(cx).dialog && std::holds_alternative<views::composer::Error>(*c.read(cx).dialog));
  EXPECT_EQ(*std::get<views::composer::Error>(*c.read(cx).dialog).title, "Bozza non salvata");
  EXPECT_FALSE(c.read(cx).closed);
  EXPECT_TRUE(window_open());
  // The error dialog is still up when the save is repeated; it does not stand in the way.
  refuse_writes(false);
  edit(c, [&](Composer& k) { k.save_and_close(cx); });
  EXPECT_FALSE(window_open());
}

// An agent's draft is edited in its own record, so the periodic save overwrites what the agent
// wrote. Closing without saving must put that text back from the copy the composer took when it
// opened the draft. A record the user made, in the second half, is discarded instead.
TEST_F(DraftsTest, DontSaveRestoresAnAutosavedAgentDraft) {
  AgentDraft proposal;
  proposal.id = "d-agent";
  proposal.accountId = account.id;
  proposal.to = "anna@example.org";
  proposal.subject = "Proposta";
  proposal.body = "Testo dell'agente";
  proposal.agentName = "Assistente";
  proposal.createdAt = base::UtcInstant::from_unix(kNow);
  test_support::must(seed->save_agent_draft(proposal));
  ComposeRequest r;
  r.kind = ComposeKind::Draft;
  r.draft_id = proposal.id;
  const auto c = open(r);
  // Opening alone writes the new status, before any change to the text.
  EXPECT_EQ(stored("d-agent")->status, DraftStatus::opened);
  type_body(c, "Riscritto");
  tick();
  // Saved under the agent's id: from here on the archive no longer holds the proposal's text.
  EXPECT_EQ(stored("d-agent")->body, "Riscritto");

  edit(c, [&](Composer& k) { k.discard_and_close(cx); });
  const AgentDraft back = *stored("d-agent");
  EXPECT_EQ(back.body, "Testo dell'agente");
  EXPECT_EQ(back.subject, "Proposta");
  EXPECT_EQ(back.status, DraftStatus::opened) << "as it was when the composer opened it";
  EXPECT_FALSE(c.read(cx).draft);
  // The first composer is the only one so far, so this speaks for its window.
  EXPECT_FALSE(window_open());

  // The delete button discards the composer's own record.
  const auto own = open({});
  type_subject(own, "Da buttare");
  tick();
  // Read before the delete, which takes the record away from the composer.
  const std::string id = own.read(cx).draft->id;
  edit(own, [&](Composer& k) { k.delete_and_close(cx); });
  EXPECT_EQ(stored(id)->status, DraftStatus::discarded);
  settle();
  EXPECT_EQ(toast_text(), "Bozza eliminata");
}

// Saves at 0 s and 1 s; the first one's reset would come at 2 s and the second one's at 3 s. The
// checks at 2.5 s and 3.1 s lie on either side of the second.
TEST_F(DraftsTest, SavedNoticeLastsTwoSecondsAfterTheLatestSave) {
  const auto c = open({});
  type_subject(c, "Uno");
  edit(c, [&](Composer& k) { k.save_explicitly(cx); });
  EXPECT_TRUE(c.read(cx).just_saved);
  dispatcher->advance(1s);
  type_subject(c, "Due");
  edit(c, [&](Composer& k) { k.save_explicitly(cx); });
  dispatcher->advance(1500ms);
  EXPECT_TRUE(c.read(cx).just_saved) << "the first save's reset does not clear the second's notice";
  dispatcher->advance(600ms);
  EXPECT_FALSE(c.read(cx).just_saved);
  // An explicit save of a blank composition shows nothing.
  type_subject(c, "");
  // Blank content leaves nothing to confirm, so the notice must stay off.
  edit(c, [&](Composer& k) { k.save_explicitly(cx); });
  EXPECT_FALSE(c.read(cx).just_saved);
}

TEST_F(DraftsTest, OpeningADraftFromTheMainWindowMarksItOnce) {
  // Both an assistant's draft and one of the user's own go through the same steps.
  for (const char* agent : {"Assistente", "Tu"}) {
    SCOPED_TRACE(agent);
    AgentDraft d;
    d.id = std::string("d-") + agent;
    d.accountId = account.id;
    d.subject = "Bozza";
    d.agentName = agent;
    d.createdAt = base::UtcInstant::from_unix(kNow);
    test_support::must(seed->save_agent_draft(d));
    const int64_t before = writes();
    with([&](MailApp& a, MailApp::Cx& c) { views::composer::open_agent_draft(a, d, c); });
    EXPECT_EQ(stored(d.id)->status, DraftStatus::opened);
    // One write, for the change of status.
    EXPECT_EQ(writes(), before + 1);
    // Passes the record as read back, already marked opened. The copy `d` still has its old status
    // and would not test this.
    with([&](MailApp& a, MailApp::Cx& c) { views::composer::open_agent_draft(a, *stored(d.id), c); });
    EXPECT_EQ(writes(), before + 1) << "an opened draft is not written again";
  }
}

TEST_F(DraftsTest, AttachedFilesAreKeptBesideTheRecord) {
  // The entry is made by hand and pushed straight into the list, since what is checked is the
  // stored list and not the reading of a file.
  const views::composer::FileAttachment pdf{dir.file("Fattura.pdf"), "Fattura.pdf", 12};
  const auto c = open({});
  edit(c, [&](Composer& k) { k.attachments.push_back(pdf); });
  bool closes = true;
  // The subject and body are blank, and the snapshot leaves files out, so the answer must come
  // from comparing the list of files.
  edit(c, [&](Composer& k) { closes = k.request_close(cx); });
  EXPECT_FALSE(closes) << "a file alone is a change to ask about";
  edit(c, [&](Composer& k) { k.save_and_close(cx); });
  ASSERT_TRUE(c.read(cx).draft);
  const std::string id = c.read(cx).draft->id;
  ASSERT_TRUE(files_setting(id));
  // The stored list names the file, which is all that reopening has to go by.
  EXPECT_NE(files_setting(id)->find("Fattura.pdf"), std::string::npos);

  // Reopened by its id, the file is back, and nothing changed yet.
  ComposeRequest r;
  r.kind = ComposeKind::Draft;
  r.draft_id = id;
  const auto again = open(r);
  EXPECT_EQ(again.read(cx).attachments, std::vector<views::composer::FileAttachment>{pdf});
  // The files found on opening are the starting point for the comparison: without that, a draft
  // with a file would ask on each close.
  edit(again, [&](Composer& k) { EXPECT_TRUE(k.request_close(cx)); });

  // "Non salvare" after removing it puts the list back as it was.
  const auto third = open(r);
  edit(third, [](Composer& k) { k.attachments.clear(); });
  tick();
  EXPECT_FALSE(files_setting(id)) << "the save wrote the empty list";
  // The list lives outside the record, so restoring the record alone would lose the file. Both
  // have to go back to what they were at opening.
  edit(third, [&](Composer& k) { k.discard_and_close(cx); });
  EXPECT_TRUE(files_setting(id));

  // Emptied, the record is discarded and its list goes; the same after the delete button.
  const auto fourth = open(r);
  edit(fourth, [](Composer& k) { k.attachments.clear(); });
  // No file and no text makes the composition blank, so the next periodic save discards the record
  // instead of storing an empty one.
  type_subject(fourth, "");
  tick();
  EXPECT_EQ(stored(id)->status, DraftStatus::discarded);
  EXPECT_FALSE(files_setting(id));

  const auto fifth = open({});
  edit(fifth, [&](Composer& k) { k.attachments.push_back(pdf); });
  // A file with no text is enough for the periodic save to make a record.
  tick();
  const std::string other = fifth.read(cx).draft->id;
  EXPECT_TRUE(files_setting(other));
  edit(fifth, [&](Composer& k) { k.delete_and_close(cx); });
  EXPECT_FALSE(files_setting(other));
}

// A queued message keeps copies of its files in a folder of its own in the outbox. When it is
// reopened and left as a draft, the draft's list is what still refers to them, so starting the
// program must spare the folder until the draft is deleted, and must clear it afterwards.
TEST_F(DraftsTest, AReopenedQueuedMessageKeptAsADraftKeepsItsCopies) {
  const std::string outbox_dir = outbox::outbox_folder(dir.path());
  const std::string item = mail_core::models::new_id();
  // Really writes the file, in the folder of an item for which the test adds no entry to the
  // queue. Only a draft can keep it alive.
  const auto copy = test_support::must(outbox::write_copy(outbox_dir, item, 0, "Preventivo.pdf", "%PDF-1"));
  views::composer::ComposerState state;
  state.kind = ComposeKind::New;
  state.account_id = account.id;
  state.subject = "In coda";
  // state() leaves this list empty, so the copy is put in here as the outbox would.
  state.attachments = {copy};
  AgentDraft record;
  record.id = "d-queued";
  record.accountId = account.id;
  record.subject = "In coda";
  record.agentName = "Tu";
  record.createdAt = base::UtcInstant::from_unix(kNow);
  // The record is in the state only and is not saved to the archive by the test.
  state.draft = record;
  ComposeRequest r;
  r.kind = ComposeKind::Draft;
  // The request carries the whole written state in place of a draft's id.
  r.state = views::composer::write_state(state);
  const auto c = open(r);
  EXPECT_TRUE(files_setting("d-queued")) << "the restored record gets the state's files";
  // Closes without asking, so the draft and its list of files are left as they are.
  edit(c, [&](Composer& k) { k.on_close(cx); });

  // The next start keeps the folder of a draft still holding the copy.
  with([&](MailApp& a, MailApp::Cx& mcx) { outbox::init(a, mcx); });
  EXPECT_TRUE(std::filesystem::exists(copy.path));

  const auto again = [&] {
    ComposeRequest d;
    d.kind = ComposeKind::Draft;
    d.draft_id = "d-queued";
    return open(d);
  }();
  edit(again, [&](Composer& k) { k.delete_and_close(cx); });
  // With the draft's list gone, the same start now finds nothing that holds the folder.
  with([&](MailApp& a, MailApp::Cx& mcx) { outbox::init(a, mcx); });
  EXPECT_FALSE(std::filesystem::exists(outbox::item_folder(outbox_dir, item)));
}

// The last row of the close table: a sent composition stores its record as discarded, drops the files kept
// beside it, and neither the periodic save nor closing writes anything afterwards.
TEST_F(DraftsTest, ASentCompositionLeavesNoDraftBehind) {
  const std::string pdf = dir.file("Fattura.pdf");
  // The file must exist this time, as sending copies its contents. The temporary stream closes at
  // the end of the line, so the bytes are there before add_files looks.
  std::ofstream(pdf) << "%PDF-1";
  const auto c = open({});
  c.read(cx).to.update(cx, [](views::recipients::RecipientField& r, views::recipients::FieldCx& fcx) {
    r.set_addresses({models::MailAddress::create(std::nullopt, "anna@example.org")}, fcx);
  });
  type_subject(c, "Fattura");
  edit(c, [&](Composer& k) { k.add_files({pdf}, cx); });
  // Saves first, so that there is a record to discard and a list to drop when the message goes.
  tick();
  ASSERT_TRUE(c.read(cx).draft);
  // Copied now, because the checks after sending look the record up by id.
  const std::string id = c.read(cx).draft->id;
  ASSERT_TRUE(files_setting(id));

  edit(c, [&](Composer& k) { k.send_button(cx); });
  settle();
  EXPECT_TRUE(c.read(cx).sent && c.read(cx).closed);
  EXPECT_EQ(stored(id)->status, DraftStatus::discarded);
  EXPECT_FALSE(files_setting(id)) << "the queued message holds its own copies";
  EXPECT_FALSE(window_open());
  // Counted after sending, whose own write marks the record as discarded.
  const int64_t before = writes();
  tick();
  // Closing normally runs a last save. On a sent composition it must not, or the message would
  // come back as a draft.
  edit(c, [&](Composer& k) { k.on_close(cx); });
  EXPECT_EQ(writes(), before);
}

}  // namespace
}  // namespace corvenzo::app::testing
