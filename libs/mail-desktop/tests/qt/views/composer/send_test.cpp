// Sending from a composer on the main window's state over a real archive file, the virtual dispatcher and
// temporary folders: the checks and their dialogs, what the queued row holds, the private copies, the
// failures that keep the composer open, and the schedule dialog's answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../../app/app_fixture.hpp"
#include "corvenzo/outbox/queued_mail.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "corvenzo/views/composer/send_text.hpp"
#include "gui/desktop.hpp"
#include "gui/testing_desktop.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/text.hpp"

namespace corvenzo::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mail_core::models::DraftStatus;
using mail_core::outbox::OutboxItem;
using views::composer::ComposeKind;
using views::composer::Composer;
using views::composer::ComposeRequest;
using views::composer::FileAttachment;

// Fixture for tests that press Send on a real composer window and then read the result back from
// the archive through `seed`. Files, outbox copies and the archive belong to the fixture's
// temporary folder, so the tests can check the disk as well as the rows.
class SendTest : public AppTest {
 protected:
  // Installed while the fixture is constructed, before SetUp starts the app, so the windows opened
  // by open() land in it and `opened()` can be counted.
  std::shared_ptr<gui::testing::TestDesktop> desktop = gui::testing::TestDesktop::install(cx);
  models::Account account;
  models::MailMessage answered;

  // The account and the message are written to the store before start(). `answered` is kept
  // because the reply case needs a real original whose id can be compared with the queued mail.
  void SetUp() override {
    cx.set_global(theme::Theme::create(false, 0));
    account = add_account("casa");
    answered = add_message(add_folder(account, models::FolderRole::inbox, "INBOX"), 1, 60);
    start();
    settle();
  }
  // Runs raw SQL on the seeded archive. The tests use it to add and drop triggers that make one
  // table refuse inserts while the others keep working.
  void sql(const std::string& text) {
    test_support::must(mail_core::store::with_db(*seed, [&](auto& c) { return c.exec(text); }));
  }
  std::string outbox_dir() { return outbox::outbox_folder(dir.path()); }
  std::vector<OutboxItem> rows() { return test_support::must(seed->outbox()); }
  outbox::QueuedMail mail_of(const OutboxItem& row) {
    return test_support::must(outbox::read_mail(row.mail));
  }
  // Looks through the stored drafts for the id and gives nullopt when it is not there. Callers
  // dereference the result at once, so they must pass the id of a draft that has been saved.
  std::optional<mail_core::models::AgentDraft> stored_draft(const std::string& id) {
    for (auto& d : test_support::must(seed->agent_drafts()))
      if (d.id == id) return d;
    return std::nullopt;
  }

  // The window starts with an empty view because Composer::create needs a window to exist first.
  // The composer becomes the root view once it is made.
  gui::Entity<Composer> open(const ComposeRequest& request = {}) {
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
    c.update(cx, [&](Composer& k, gui::Context<Composer>& kcx) { f(k, kcx.app); });
  }
  // Replaces the whole value of the input; it does not append. A case that types a body therefore
  // drops the "Ciao Anna" of ready().
  void type(const gui::Entity<input::TextInput>& input, std::string_view text) {
    input.update(cx, [&](input::TextInput& t, input::Cx& icx) { t.set_value(icx, text); });
  }
  // Leaves text in the row's input without turning it into a chip, as when someone presses Send
  // straight after typing an address.
  void pending(const gui::Entity<views::recipients::RecipientField>& row, std::string_view text) {
    type(row.read(cx).input, text);
  }
  // Replaces the row's addresses, so an empty list clears the row. The texts are not validated
  // here, which lets a case put a broken address in a chip.
  void chips(const gui::Entity<views::recipients::RecipientField>& row,
             std::vector<models::MailAddress> list) {
    row.update(cx, [&](views::recipients::RecipientField& r, views::recipients::FieldCx& fcx) {
      r.set_addresses(std::move(list), fcx);
    });
  }
  // A composer ready to send: an address, a subject and a line of text.
  gui::Entity<Composer> ready(const ComposeRequest& request = {}) {
    auto c = open(request);
    // These three values pass the checks made on sending, so a case has to change just the one
    // thing it is about.
    chips(c.read(cx).to, {models::MailAddress::create(std::nullopt, "anna@example.org")});
    type(c.read(cx).subject, "Preventivo");
    type(c.read(cx).body, "Ciao Anna");
    return c;
  }
  void send(const gui::Entity<Composer>& c, bool force = false) {
    // `force` stands for the answer "send anyway" to a warning dialog. settle() then lets the
    // copying and the queueing finish, so callers see the final state; tests that need the state
    // in between call k.send() themselves.
    edit(c, [&](Composer& k, gui::App& a) { force ? k.send_anyway(a) : k.send_button(a); });
    settle();
  }
  // Writes a file of exactly `bytes` letters, 0 giving an empty one, and returns its path. Another
  // `folder` lets two files share a name.
  std::string file(const std::string& name, size_t bytes, const std::string& folder = "files") {
    fs::create_directories(dir.file(folder));
    const std::string path = dir.file(folder + "/" + name);
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    return path;
  }
  std::string dialog_text(const gui::Entity<Composer>& c) {
    const auto& d = c.read(cx).dialog;
    if (!d) return "none";
    // An error is told by its title and message, the other dialogs by name alone.
    if (const auto* e = std::get_if<views::composer::Error>(&*d)) return *e->title + " / " + e->message;
    // Indexed by the variant's index(), so the names must stay in the order of the dialog's
    // alternatives. "Error" is handled above and stands here to keep "Schedule" in its place.
    static const char* names[] = {"MissingAttachment", "NoSubject", "DemoSend",
                                  "ConfirmClose",      "Error",     "Schedule"};
    return names[d->index()];
  }
  bool window_open() { return !desktop->opened().empty(); }
};

// The outcomes of a send from the edge cases worth testing, one row each: what is set up, then the dialog
// shown ("none" when the message went) and what the queued row holds.
TEST_F(SendTest, EdgeCases) {
  // `setup` changes a composer made by ready(). An empty `check` means the queued row needs no
  // further look, and `force` sends past the warnings.
  struct Case {
    const char* name;
    std::function<void(const gui::Entity<Composer>&)> setup;
    std::string dialog;
    std::function<void(const OutboxItem&, const outbox::QueuedMail&)> check = {};
    bool force = false;
  };
  const std::vector<Case> cases = {
      {"an uncommitted valid To becomes a chip",
       [&](const auto& c) {
         // The chip set by ready() is removed first, so the one address found in the mail can only
         // come from the pending text.
         chips(c.read(cx).to, {});
         pending(c.read(cx).to, "bruno@example.org");
       },
       "none",
       [](const OutboxItem&, const outbox::QueuedMail& mail) {
         ASSERT_EQ(mail.to.size(), 1u);
         EXPECT_EQ(mail.to[0].address, "bruno@example.org");
       }},
      {"bob",
       [&](const auto& c) {
         // With no chip left, "bob" is the sole recipient text. It has no domain, so it is
         // reported instead of being committed or dropped.
         chips(c.read(cx).to, {});
         pending(c.read(cx).to, "bob");
       },
       "Invio non riuscito / Indirizzi non validi: bob"},
      {"invalid texts: To's, Cc's, then the pending ones",
       [&](const auto& c) {
         // Anna's address is valid and must not be named in the message. The bad ones come out as
         // uno@ from To, due from Cc and then tre@@, which is still pending in Bcc.
         chips(c.read(cx).to, {models::MailAddress::create(std::nullopt, "anna@example.org"),
                               models::MailAddress::create(std::nullopt, "uno@")});
         chips(c.read(cx).cc, {models::MailAddress::create(std::nullopt, "due")});
         pending(c.read(cx).bcc, "tre@@");
       },
       "Invio non riuscito / Indirizzi non validi: uno@, due, tre@@"},
      {"attachment words without a file",
       [&](const auto& c) { type(c.read(cx).body, "Ti mando il documento in allegato"); },
       "MissingAttachment"},
      {"folded attachment words", [&](const auto& c) { type(c.read(cx).body, "Voici la PIÈCE JOINTE"); },
       "MissingAttachment"},
      {"attachment words, forced",
       [&](const auto& c) { type(c.read(cx).body, "in allegato"); },
       "none",
       {},
       true},
      {"attachment words with the check off",
       [&](const auto& c) {
         type(c.read(cx).body, "in allegato");
         // This changes the composer's own preferences, so the next case starts again with the
         // check on.
         edit(c, [](Composer& k, gui::App&) { k.prefs.checkAttachments = false; });
       },
       "none"},
      {"a subject of three spaces", [&](const auto& c) { type(c.read(cx).subject, "   "); }, "NoSubject"},
      {"a subject of three spaces, forced", [&](const auto& c) { type(c.read(cx).subject, "   "); }, "none",
       [](const OutboxItem&, const outbox::QueuedMail& mail) { EXPECT_EQ(mail.subject, "   "); }, true},
      {"a forward sends no in_reply_to",
       [&](const auto& c) {
         edit(c, [](Composer& k, gui::App&) {
           // Both headers are filled in on purpose: a forward has to drop in_reply_to by itself
           // while it keeps the references in their order.
           k.kind = ComposeKind::Forward;
           k.in_reply_to = "<a@x>";
           k.references = {"<t@x>", "<a@x>"};
         });
       },
       "none",
       [](const OutboxItem&, const outbox::QueuedMail& mail) {
         EXPECT_FALSE(mail.in_reply_to);
         EXPECT_EQ(mail.references, (std::vector<std::string>{"<t@x>", "<a@x>"}));
       }},
      {"a reply sends its headers and the original's id",
       [&](const auto& c) {
         edit(c, [&](Composer& k, gui::App&) {
           k.kind = ComposeKind::Reply;
           k.in_reply_to = "<a@x>";
           // The queued mail takes its original_id from this message, which is how the row stays
           // tied to the mail it answers.
           k.original = answered;
         });
       },
       "none",
       [&](const OutboxItem& row, const outbox::QueuedMail& mail) {
         EXPECT_EQ(mail.in_reply_to, "<a@x>");
         EXPECT_EQ(mail.original_id, answered.id);
         EXPECT_EQ(row.accountId, account.id);
       }},
      {"no folder without attachments", [](const auto&) {}, "none",
       [&](const OutboxItem& row, const outbox::QueuedMail& mail) {
         EXPECT_TRUE(mail.attachments.empty());
         // The folder named after the row exists for private copies, so a mail without attachments
         // must not leave an empty one behind.
         EXPECT_FALSE(fs::exists(outbox::item_folder(outbox_dir(), row.id)));
         EXPECT_EQ(row.sendAt.seconds, kNow + 5) << "the undo window of the preferences";
         EXPECT_FALSE(row.scheduled);
         EXPECT_EQ(mail.body, "Ciao Anna");
         // The first 113 characters, the opening of the HTML body, are left out of the comparison.
         // What follows must be the converted text and the closing tag, with no signature or quote
         // between them.
         EXPECT_EQ(mail.html_body->substr(113), mail_core::text::html_from_plain("Ciao Anna") + "</div>");
       }},
      {"undoSendSeconds 0",
       [&](const auto& c) { edit(c, [](Composer& k, gui::App&) { k.prefs.undoSendSeconds = 0; }); }, "none",
       [](const OutboxItem& row, const outbox::QueuedMail&) {
         // Without an undo window the row is due at the very second it is created, yet it still
         // does not count as scheduled by the user.
         EXPECT_EQ(row.sendAt.seconds, kNow);
         EXPECT_FALSE(row.scheduled);
       }},
      {"equal names from two folders",
       [&](const auto& c) {
         // The sizes 3 and 4 tell the two files apart once their names are equal.
         const std::string a = file("rapporto.pdf", 3, "a"), b = file("rapporto.pdf", 4, "b");
         edit(c, [&](Composer& k, gui::App& x) { k.add_files({a, b}, x); });
       },
       "none",
       [&](const OutboxItem& row, const outbox::QueuedMail& mail) {
         ASSERT_EQ(mail.attachments.size(), 2u);
         const std::string folder = outbox::item_folder(outbox_dir(), row.id);
         // The position in the list is put before the name, giving 0-rapporto.pdf and
         // 1-rapporto.pdf. Without it the second copy would land on the first.
         EXPECT_EQ(mail.attachments[0].path, folder + "/0-rapporto.pdf");
         EXPECT_EQ(mail.attachments[1].path, folder + "/1-rapporto.pdf");
         EXPECT_EQ(mail.attachments[1].size, 4u);
         struct stat st {};
         ASSERT_EQ(::stat(mail.attachments[0].path.c_str(), &st), 0);
         // The mask keeps the permission bits alone. 0600 lets the owner read and write the copy
         // and gives nothing to group and others.
         EXPECT_EQ(st.st_mode & 0777, 0600u);
         const auto state = test_support::must(views::composer::read_state(row.composer));
         EXPECT_EQ(state.attachments, mail.attachments) << "the composer state holds the copies too";
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The cases share one archive and earlier rows stay in it, so a case is judged by the
    // difference from this count.
    const size_t before = rows().size();
    const auto c = ready();
    test.setup(c);
    send(c, test.force);
    EXPECT_EQ(dialog_text(c), test.dialog);
    if (test.dialog != "none") {
      EXPECT_EQ(rows().size(), before);
      // A refused send must release the composer, otherwise its inputs would stay locked behind
      // the dialog.
      EXPECT_FALSE(c.read(cx).sending);
      continue;
    }
    ASSERT_EQ(rows().size(), before + 1);
    // Rows of earlier cases have the same creation second because the clock stands still. The
    // draft id is what picks out the row of this composer; no match gives an empty item, which the
    // next assertion catches.
    const OutboxItem row = [&] {
      for (auto& r : rows())
        if (r.createdAt.seconds == kNow && mail_of(r).draft_id == c.read(cx).draft->id) return r;
      return OutboxItem{};
    }();
    ASSERT_FALSE(row.id.empty());
    EXPECT_TRUE(c.read(cx).sent && c.read(cx).closed);
    // Sending saves the draft first and discards it once the row is stored, so it is still found
    // here but no longer pending.
    EXPECT_EQ(stored_draft(c.read(cx).draft->id)->status, DraftStatus::discarded);
    if (test.check) test.check(row, mail_of(row));
  }
}

// 52,428,800 bytes of bodies leave an attachment budget of 0: an empty file goes, one byte does not.
TEST_F(SendTest, BodiesAtTheLimitLeaveNoRoomForAByte) {
  // 50 MiB, that is 50 × 1024 × 1024 bytes. The plain and the HTML body count together towards it.
  constexpr size_t kLimit = 52'428'800;
  const auto total = [](const std::string& body) {
    return views::composer::plain_body(body, std::nullopt, "").size() +
           views::composer::html_body(mail_core::text::html_from_plain(body), std::nullopt, "").size();
  };
  // A plain letter counts twice, once in each body. 26,214,200 letters take 52,428,400 bytes and
  // leave 400 for the markup and the filling below, so the markup must stay under that or the
  // subtractions would wrap around.
  std::string body(kLimit / 2 - 200, 'a');
  // Letters add two bytes at a time and cannot fill an odd remainder. The newline is there to make
  // it even.
  if ((kLimit - total(body)) % 2 != 0) body += "\n";
  // The remainder is measured again after the newline. If 250 bytes are left, 125 more letters
  // fill them.
  body += std::string((kLimit - total(body)) / 2, 'a');
  // The checks below depend on hitting the limit to the byte, so the test stops here if a change
  // in the markup breaks the sum.
  ASSERT_EQ(total(body), kLimit);

  const auto at_limit = [&](size_t file_bytes) {
    auto c = ready();
    type(c.read(cx).body, body);
    // The name carries the size, f0 or f1, which is why the expected error speaks of f1.
    const std::string f = file("f" + std::to_string(file_bytes), file_bytes);
    edit(c, [&](Composer& k, gui::App& a) { k.add_files({f}, a); });
    send(c);
    return c;
  };
  const auto empty = at_limit(0);
  EXPECT_EQ(dialog_text(empty), "none");
  EXPECT_TRUE(empty.read(cx).sent);

  const auto one = at_limit(1);
  EXPECT_EQ(dialog_text(one),
            "Invio non riuscito / Impossibile leggere l'allegato f1: Il file supera il limite consentito");
  EXPECT_FALSE(one.read(cx).sending);
  // The one row is that of the empty file; the refused send added none.
  EXPECT_EQ(rows().size(), 1u);

  const auto over = ready();
  // One more letter makes the bodies 52,428,802 bytes. They are refused on their own account, with
  // a message different from that of a file that does not fit.
  type(over.read(cx).body, body + "a");
  send(over);
  EXPECT_EQ(dialog_text(over), "Invio non riuscito / Email superiore al limite di 50 MiB");
}

TEST_F(SendTest, AFailedCopyKeepsTheComposerAndRemovesTheFolder) {
  const auto c = ready();
  // The order matters: uno.txt is copied before due.txt fails, so there is a finished copy to
  // clean up.
  const std::string good = file("uno.txt", 10), gone = file("due.txt", 5);
  edit(c, [&](Composer& k, gui::App& a) {
    k.add_files({good, gone}, a);
    // Set so that the test can see it cleared. If it survived the failure, the next plain Send
    // would silently wait an hour.
    k.scheduled_at = base::UtcInstant::from_unix(kNow + 3600);
  });
  // Deleted after being attached, since add_files leaves out paths that do not exist.
  fs::remove(gone);
  // send() is called without settling, which leaves the copy under way for the two checks that
  // follow.
  edit(c, [&](Composer& k, gui::App& a) { k.send(false, a); });
  EXPECT_TRUE(c.read(cx).sending);
  EXPECT_TRUE(c.read(cx).subject.read(cx).read_only) << "the inputs are read-only while the copy runs";
  settle();
  // rfind with position 0 tests for a prefix. The reason after the colon comes from the system and
  // is not compared.
  EXPECT_EQ(dialog_text(c).rfind("Invio non riuscito / Impossibile leggere l'allegato due.txt: ", 0), 0u)
      << dialog_text(c);
  EXPECT_FALSE(c.read(cx).sending);
  EXPECT_FALSE(c.read(cx).subject.read(cx).read_only);
  EXPECT_FALSE(c.read(cx).scheduled_at) << "a later Send uses the undo window";
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(!fs::exists(outbox_dir()) || fs::is_empty(outbox_dir())) << "the first copy went too";
  EXPECT_EQ(stored_draft(c.read(cx).draft->id)->status, DraftStatus::pending);
  EXPECT_TRUE(window_open());
}

TEST_F(SendTest, AWindowClosedDuringTheCopyQueuesNothing) {
  const auto c = ready();
  edit(c, [&](Composer& k, gui::App& a) { k.send(false, a); });
  // The close comes between the start of the send and settle(), so the copy finishes with no
  // window left. It must not go on to store a row.
  gui::close_window(cx, *desktop->opened().front());
  settle();
  EXPECT_TRUE(rows().empty());
}

// The row is stored before the composer lets go: a store that fails leaves the window open with the reason,
// the draft pending and no copies.
TEST_F(SendTest, ARefusedRowKeepsTheComposerAndItsDraft) {
  // The trigger lets the draft and the copies succeed and aborts just the insert into the outbox.
  // Its text, "disco pieno", is looked for in the dialog below.
  sql("CREATE TRIGGER refuse_outbox BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'disco pieno'); END");
  const auto c = ready();
  const std::string f = file("uno.txt", 10);
  edit(c, [&](Composer& k, gui::App& a) { k.add_files({f}, a); });
  send(c);
  EXPECT_TRUE(window_open());
  EXPECT_FALSE(c.read(cx).sent || c.read(cx).closed || c.read(cx).sending);
  EXPECT_EQ(dialog_text(c).rfind("Invio non riuscito / Messaggio non messo in coda: ", 0), 0u)
      << dialog_text(c);
  EXPECT_NE(dialog_text(c).find("disco pieno"), std::string::npos);
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(stored_draft(c.read(cx).draft->id)->status, DraftStatus::pending);
  EXPECT_TRUE(test_support::must(seed->setting(outbox::draft_files_key(c.read(cx).draft->id))))
      << "the draft keeps its files";
  EXPECT_TRUE(!fs::exists(outbox_dir()) || fs::is_empty(outbox_dir()));
  EXPECT_EQ(toast_text().rfind("Messaggio non messo in coda: ", 0), 0u) << toast_text();

  sql("DROP TRIGGER refuse_outbox");
  // The same composer is sent again without attaching the file anew. Its list must still point to
  // the original, as the private copies were removed with the failed row.
  edit(c, [](Composer& k, gui::App& a) { k.close_dialog(a); });
  send(c);
  EXPECT_EQ(rows().size(), 1u) << "sending again works";
  EXPECT_FALSE(window_open());
  EXPECT_FALSE(test_support::must(seed->setting(outbox::draft_files_key(c.read(cx).draft->id))))
      << "a sent draft keeps no files";
}

TEST_F(SendTest, DemoAndDraftFailuresStopBeforeTheOutbox) {
  auto c = ready();
  // The draft is saved before the demo answer is given, so a demo send loses nothing that was
  // typed.
  edit(c, [](Composer& k, gui::App&) { k.demo = true; });
  send(c);
  EXPECT_EQ(dialog_text(c), "DemoSend");
  ASSERT_TRUE(c.read(cx).draft);
  EXPECT_EQ(stored_draft(c.read(cx).draft->id)->status, DraftStatus::pending) << "the saved draft stays";

  const auto d = ready();
  // Created after the first composer has stored its draft. The second one still has to insert its
  // own, and that is the step that now fails.
  sql("CREATE TRIGGER refuse_drafts BEFORE INSERT ON agentDraft BEGIN SELECT RAISE(ABORT, 'disco pieno'); "
      "END");
  send(d);
  EXPECT_EQ(dialog_text(d).rfind("Invio non riuscito / Bozza non salvata: ", 0), 0u) << dialog_text(d);
  EXPECT_TRUE(rows().empty());

  // Nothing happens without an account or a To address, nor once sending.
  const auto e = ready();
  // The trigger on drafts is still in place, so a send that got as far as saving would show an
  // error. "none" therefore proves that it stopped earlier.
  edit(e, [](Composer& k, gui::App&) { k.account_id.clear(); });
  send(e);
  EXPECT_EQ(dialog_text(e), "none");
  const auto f = open();
  send(f);
  EXPECT_EQ(dialog_text(f), "none");
  EXPECT_FALSE(f.read(cx).draft);
}

TEST_F(SendTest, AddFilesTakesRegularFilesOnce) {
  const auto c = open();
  const std::string a = file("Fattura.pdf", 12);
  fs::create_symlink(a, dir.file("link.pdf"));
  const std::string doubled = dir.file("files//Fattura.pdf");
  edit(c, [&](Composer& k, gui::App& x) {
    // Of these six paths two remain. The directory and the missing file are skipped, the doubled
    // slash and the repeat name a file already taken, and the link is kept under its own path with
    // its target's 12 bytes.
    k.add_files({a, dir.file("files"), doubled, dir.file("missing.pdf"), a, dir.file("link.pdf")}, x);
  });
  const std::vector<FileAttachment> expected = {{a, "Fattura.pdf", 12},
                                                {dir.file("link.pdf"), "link.pdf", 12}};
  EXPECT_EQ(c.read(cx).attachments, expected);
  edit(c, [&](Composer& k, gui::App& x) {
    k.sending = true;
    k.add_files({file("altro.txt", 1)}, x);
  });
  EXPECT_EQ(c.read(cx).attachments.size(), 2u) << "nothing is added while sending";
}

TEST_F(SendTest, PickAttachmentsAsksForSeveralFiles) {
  const auto c = open();
  edit(c, [](Composer& k, gui::App& a) { k.pick_attachments(a); });
  ASSERT_EQ(system_services->path_prompts.size(), 1u);
  const gui::PathPromptOptions& asked = system_services->path_prompts_asked.back();
  EXPECT_TRUE(asked.files && asked.multiple && !asked.directories);
  EXPECT_EQ(asked.prompt, "Allega");
  const std::string a = file("a.txt", 1), b = file("b.txt", 2);
  // The picker can answer in three ways, tried in turn: a list of paths, an empty optional when it
  // is cancelled, and a failure, which is shown in a dialog.
  system_services->answer_paths(std::optional<std::vector<std::string>>{{a, b}});
  settle();
  EXPECT_EQ(c.read(cx).attachments.size(), 2u);

  edit(c, [](Composer& k, gui::App& x) { k.pick_attachments(x); });
  system_services->answer_paths(std::optional<std::vector<std::string>>{});
  settle();
  EXPECT_EQ(dialog_text(c), "none") << "a cancelled picker does nothing";
  edit(c, [](Composer& k, gui::App& x) { k.pick_attachments(x); });
  system_services->answer_paths(base::fail("nessun selettore"));
  settle();
  EXPECT_EQ(dialog_text(c), "Allega / nessun selettore");
}

// The schedule dialog's time is the one drawn: left open past it, "Programma invio" only redraws.
TEST_F(SendTest, ScheduleSendChecksTheTimeAgain) {
  const auto c = ready();
  const base::UtcInstant soon = base::UtcInstant::from_unix(kNow + 60);
  edit(c, [](Composer& k, gui::App&) { k.dialog = views::composer::Schedule{}; });
  // One second past the chosen time, while the dialog still shows it as possible.
  clock->set(base::UtcInstant::from_unix(kNow + 61));
  edit(c, [&](Composer& k, gui::App& a) { k.schedule_send(soon, a); });
  settle();
  EXPECT_EQ(dialog_text(c), "Schedule");
  EXPECT_TRUE(rows().empty());
  // An hour from the start is still 3,539 seconds ahead of the moved clock, so this one is
  // accepted.
  edit(c, [&](Composer& k, gui::App& a) { k.schedule_send(base::UtcInstant::from_unix(kNow + 3600), a); });
  settle();
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_TRUE(rows()[0].scheduled);
  // A scheduled mail goes at exactly the chosen time, with no undo seconds added.
  EXPECT_EQ(rows()[0].sendAt.seconds, kNow + 3600);
  EXPECT_FALSE(window_open());
}

}  // namespace
}  // namespace corvenzo::app::testing
