// Filling a new composition from its request over a real archive file: the sending account, restored
// states, new messages, answers, forwards and drafts, each edge case one row of a table.
#include <gtest/gtest.h>

#include "../recipients/recipients_fixture.hpp"
#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/rich/conversions.hpp"
#include "corvenzo/rich/runs.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "corvenzo/views/composer/prepare.hpp"
#include "gui/desktop.hpp"

namespace corvenzo::views::composer {
namespace {

namespace models = mail_core::models;
using models::MailAddress;
using recipients::testing::FieldPage;
using test_support::ok;

// Builds composers over a seeded store and checks the state they start from. PreparePage holds the
// accounts, the preferences and the mail; its `prepared` stops after Composer::prepare, which is
// enough to look at the fields, while `created` goes through Composer::create, which the tests of
// the baseline, the focus and the reactions to input events need. The Prepare tests cover how a
// request fills the fields, and the Create tests what the finished entity does next. The last test
// checks the window placement as a plain calculation.
MailAddress addr(const char* address, std::optional<std::string> name = std::nullopt) {
  return MailAddress::create(std::move(name), address);
}

// Two accounts (the second one's own address in capitals, no signature in answers), and mail in the
// first one's inbox.
struct PreparePage : FieldPage {
  // Handed to the composer apart from the store, so a test can empty this list and leave the
  // archive as it is.
  std::vector<Account> accounts;
  mail_platform::Preferences prefs;

  PreparePage() {
    // The quoted text prints the message's date in local time; a fixed zone keeps "14:05" the same
    // on every machine.
    base::set_local_zone(base::LocalZone::utc());
    Account a1;
    a1.id = "A1";
    a1.email = "me@example.it";
    Account a2;
    a2.id = "A2";
    a2.email = "Altro@Example.IT";
    a2.signatureConfig = models::AccountSignature{};
    // The first account has no signature settings and its answers do carry the signature; this one
    // is the contrast for answers and forwards.
    a2.signatureConfig->includeInReplies = false;
    accounts = {a1, a2};
    // The stored copy gets a name and a provider, while the entry in `accounts` stays without
    // them.
    Account stored = a2;
    stored.displayName = "Altro";
    stored.provider = models::MailProvider::custom;
    ok(store->save_account(stored));
    std::vector<models::MailMessage> mail;
    // Holds the traps for a reply to all: both own addresses, one of them in To and Cc with
    // different capitals, and Bob in both lists as "bob" and "Bob".
    mail.push_back(message("m-in", "A1", addr("anna@x.it", "Anna Neri"),
                           {addr("me@example.it"), addr("bob@y.it"), addr("ALTRO@example.it")},
                           {addr("carla@z.it"), addr("Bob@y.it"), addr("ME@EXAMPLE.IT")}));
    mail.push_back(message("m-own", "A1", addr("ME@example.it", "Io"), {addr("anna@x.it"), addr("bob@y.it")},
                           {addr("carla@z.it")}));
    mail.push_back(message("m-alone", "A2", addr("anna@x.it"), {addr("altro@example.it")}, {}));
    // A display name that looks like a list of addresses.
    mail.push_back(
        message("m-evil", "A1", addr("bob@x.it", "evil@attacker.example, Bob"), {addr("me@example.it")}, {}));
    models::MailMessage ids = message("m-ids", "A1", addr("anna@x.it"), {addr("me@example.it")}, {});
    ids.messageId = "<<same@x.it>>";
    ids.threadKey = "same@x.it";
    mail.push_back(ids);
    models::MailMessage blank = ids;
    blank.id = "m-blank";
    // The copy would otherwise share its uid with `ids` in the same folder. 99 cannot collide,
    // because the counter in `message` hands out 101 and up.
    blank.uid = 99;
    // The space makes this no usable message id, and the thread key below is not an id either, so
    // a reply to it gets no reply headers.
    blank.messageId = "<a b@x.it>";
    blank.threadKey = "subject:preventivo";
    mail.push_back(blank);
    models::MailMessage files = message("m-files", "A2", addr("anna@x.it"), {addr("altro@example.it")}, {});
    files.attachments = {models::AttachmentInfo{"2", "a.pdf", "application/pdf", 10}};
    files.hasAttachments = true;
    mail.push_back(files);
    ok(store->save_messages(mail));
  }

  models::MailMessage message(const char* id, const char* account, MailAddress from,
                              std::vector<MailAddress> to, std::vector<MailAddress> cc) {
    // Static, so the count runs on across the pages of one process. The folder id below is the
    // same for the messages of both accounts, which is why the uids must differ.
    static int64_t uid = 100;
    models::MailMessage m;
    m.id = id;
    m.accountId = account;
    m.folderId = "A1|INBOX";
    m.folderRole = models::FolderRole::inbox;
    m.uid = ++uid;
    m.messageId = std::string("<") + id + "@x.it>";
    // A root different from the message's own id, so that an answer has two references to list.
    m.threadKey = std::string("<root-") + id + "@x.it>";
    m.subject = "Preventivo";
    m.fromName = from.name;
    m.fromAddress = from.address;
    m.toList = std::move(to);
    m.ccList = std::move(cc);
    m.date = base::UtcInstant::from_unix(1'741'010'700);  // Monday 3 March 2025, 14:05 UTC
    m.textBody = "Ciao,\necco.";
    m.bodyFetched = true;
    return m;
  }

  // Preferences and accounts are copied into the Env at the call, so a test can change them on the
  // page and prepare again. The composer comes back as a plain value and not as an entity.
  Composer prepared(const ComposeRequest& request) {
    Env env;
    env.prefs = prefs;
    env.accounts = accounts;
    env.store = store;
    Composer c(std::move(env), request.kind, w.window(), app);
    c.prepare(request, app);
    return c;
  }
  // The same Env as in `prepared`, but the result is a live entity: its fields can take the focus
  // and its handlers answer the events that the tests emit.
  gui::Entity<Composer> created(const ComposeRequest& request) {
    Env env;
    env.prefs = prefs;
    env.accounts = accounts;
    env.store = store;
    return Composer::create(std::move(env), request, w.window(), app);
  }
  std::string text(const gui::Entity<input::TextInput>& e) const { return *e.read(app).text; }
  std::vector<std::string> chips(const gui::Entity<recipients::RecipientField>& f) const {
    std::vector<std::string> out;
    for (const auto& m : f.read(app).chips)
      out.push_back(m.address);
    return out;
  }
};

// Sets the kind and the message and leaves the rest at its defaults; without an id the request
// names no message.
ComposeRequest of(ComposeKind kind, std::optional<std::string> message_id = std::nullopt) {
  ComposeRequest r;
  r.kind = kind;
  r.message_id = std::move(message_id);
  return r;
}

// The order of choice is the requested account, the preferred one, the first in the list. An id
// that matches no account is passed over: "gone" with "A2" preferred gives A2, and "gone" twice
// gives A1. With no accounts the id stays empty, even if the request names one.
TEST(Prepare, SendingAccount) {
  PreparePage p;
  const struct {
    std::optional<std::string> request, preferred;
    bool no_accounts;
    const char* chosen;
  } cases[] = {
      {"A2", "A1", false, "A2"},       {"gone", "A2", false, "A2"}, {"gone", "gone", false, "A1"},
      {std::nullopt, {}, false, "A1"}, {"A1", "A1", true, ""},
  };
  // Kept aside because the loop overwrites the page's list, and the last row empties it.
  const auto accounts = p.accounts;
  for (const auto& c : cases) {
    p.accounts = c.no_accounts ? std::vector<Account>{} : accounts;
    p.prefs.defaultAccount = c.preferred;
    ComposeRequest r;
    r.account_id = c.request;
    EXPECT_EQ(p.prepared(r).account_id, c.chosen)
        << c.request.value_or("-") << "/" << c.preferred.value_or("-");
  }
}

// A stored state wins over the request that carries it: the request says Draft and the composer
// comes back as a ReplyAll. The account is the exception here, because the state names one that no
// longer exists.
TEST(Prepare, RestoredState) {
  PreparePage p;
  ComposerState s;
  s.kind = ComposeKind::ReplyAll;
  s.account_id = "removed";
  // The comma sits inside a quoted name, so this is one recipient and must be written back exactly
  // as it was read.
  s.to = "\"Rossi, Mario\" <m@x.it>";
  // Bcc is filled while the state does not ask for the extra rows, which shows whether the restore
  // works the flag out again from the addresses.
  s.bcc = "b@x.it";
  s.subject = "Re: x";
  s.body = "ciao";
  // The body is plain text and its marks travel beside it as JSON runs over the same text.
  s.body_format = rich::write_json(rich::from_markdown("**ciao**").runs);
  s.quoted = "> q";
  s.show_quoted = true;
  s.include_signature = false;
  s.in_reply_to = "<m-in@x.it>";
  s.references = {"<r@x>", "<m-in@x.it>"};
  s.original_id = "m-in";
  s.attachments = {outbox::QueuedFile{"/tmp/a.pdf", "a.pdf", 12}};
  models::AgentDraft d;
  d.id = "d-restored";
  d.accountId = "A1";
  d.agentName = "Tu";
  d.subject = "Re: x";
  d.status = models::DraftStatus::opened;
  // The archive does not hold this draft yet; the state alone carries it until prepare saves it.
  s.draft = d;
  ComposeRequest r = of(ComposeKind::Draft);
  r.account_id = "A2";
  r.state = write_state(s);
  const Composer c = p.prepared(r);
  EXPECT_EQ(c.kind, ComposeKind::ReplyAll);
  EXPECT_EQ(c.account_id, "A2");  // the state's account is gone: the request's stays
  EXPECT_EQ(join_all(c.to, p.app), s.to);
  EXPECT_EQ(p.chips(c.bcc), std::vector<std::string>{"b@x.it"});
  EXPECT_FALSE(c.show_cc);  // as stored, not recomputed
  EXPECT_EQ(p.text(c.subject), "Re: x");
  EXPECT_EQ(p.text(c.body), "ciao");
  EXPECT_TRUE(c.body_format(p.app));
  EXPECT_EQ(c.quoted, "> q");
  EXPECT_TRUE(c.show_quoted);
  EXPECT_FALSE(c.include_signature);
  EXPECT_EQ(c.references, s.references);
  // The state holds just the id of the answered message; the message itself is read from the
  // archive again.
  ASSERT_TRUE(c.original);
  EXPECT_EQ(c.original->id, "m-in");
  EXPECT_EQ(c.attachments, (std::vector<FileAttachment>{{"/tmp/a.pdf", "a.pdf", 12}}));
  EXPECT_EQ(c.draft, d);
  // The state's draft is back in the archive.
  const auto drafts = ok(p.store->agent_drafts());
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0], d);

  // "{}" lacks the required keys: ignored, an empty composition of the request's kind.
  r.state = "{}";
  // The unreadable state leaves the request's own kind and account in force, where the first pass
  // took the kind from the state.
  const Composer empty = p.prepared(r);
  EXPECT_EQ(empty.kind, ComposeKind::Draft);
  EXPECT_EQ(empty.account_id, "A2");
  EXPECT_EQ(empty.snapshot(p.app), (Snapshot{"A2", "", "", "", "", "", ""}));
}

TEST(Prepare, NewMessage) {
  PreparePage p;
  ComposeRequest r;
  r.to = "a@x.it, \"Rossi, M\" <m@y.it>";
  r.subject = "Ciao";
  r.body = "plain";
  r.markdown = "**forte** e basta";
  Composer c = p.prepared(r);
  // The marks leave the text and become runs: "**forte** e basta" reads "forte e basta", and
  // body_format then has a value. A plain body, as in the second pass, gives none.
  EXPECT_EQ(p.text(c.body), "forte e basta");  // Markdown wins
  EXPECT_TRUE(c.body_format(p.app));
  EXPECT_EQ(p.chips(c.to), (std::vector<std::string>{"a@x.it", "m@y.it"}));
  EXPECT_EQ(p.text(c.subject), "Ciao");
  EXPECT_TRUE(c.include_signature);
  r.markdown.reset();
  c = p.prepared(r);
  EXPECT_EQ(p.text(c.body), "plain");
  EXPECT_FALSE(c.body_format(p.app));
}

// The answer is sent from the account that holds the message, so "nobody else" picks A2 and with
// it no signature. In "reply all" the sender fills To; of me, bob, ALTRO, carla, Bob and ME the
// own addresses drop out and bob and carla are left.
TEST(Prepare, Answers) {
  PreparePage p;
  const struct {
    const char* name;
    ComposeKind kind;
    const char* message;
    std::vector<std::string> to, cc;
    const char* account;
    bool signature;
  } cases[] = {
      {"reply", ComposeKind::Reply, "m-in", {"anna@x.it"}, {}, "A1", true},
      // Own addresses of every account and the To address go, in any case; the list handed over keeps
      // "bob" twice, and the row keeps each address once.
      {"reply all", ComposeKind::ReplyAll, "m-in", {"anna@x.it"}, {"bob@y.it", "carla@z.it"}, "A1", true},
      // The user wrote it: the answer goes to its recipients.
      {"own message", ComposeKind::ReplyAll, "m-own", {"anna@x.it", "bob@y.it"}, {"carla@z.it"}, "A1", true},
      {"nobody else", ComposeKind::ReplyAll, "m-alone", {"anna@x.it"}, {}, "A2", false},
      {"missing", ComposeKind::Reply, "none", {}, {}, "A1", true},
  };
  for (const auto& c : cases) {
    ComposeRequest r = of(c.kind, c.message);
    r.body = "sopra";
    const Composer k = p.prepared(r);
    EXPECT_EQ(p.chips(k.to), c.to) << c.name;
    EXPECT_EQ(p.chips(k.cc), c.cc) << c.name;
    // In an answer the Cc row shows exactly when it has somebody in it.
    EXPECT_EQ(k.show_cc, !c.cc.empty()) << c.name;
    EXPECT_EQ(k.account_id, c.account) << c.name;
    EXPECT_EQ(k.include_signature, c.signature) << c.name;
    // With no message found there is nothing to answer, so the composition stays empty, and the
    // checks below would have no original to look at.
    if (std::string_view(c.message) == "none") {
      EXPECT_EQ(k.snapshot(p.app), (Snapshot{"A1", "", "", "", "", "", ""})) << "the body is not used either";
      EXPECT_TRUE(k.quoted.empty());
      continue;
    }
    EXPECT_EQ(p.text(k.subject), "Re: Preventivo") << c.name;
    EXPECT_EQ(p.text(k.body), "sopra") << c.name;
    EXPECT_EQ(k.in_reply_to, std::string("<") + c.message + "@x.it>");
    EXPECT_EQ(k.references,
              (std::vector<std::string>{std::string("<root-") + c.message + "@x.it>", *k.in_reply_to}));
    // The start and the end are checked apart because the sender's name between them changes with
    // the row.
    EXPECT_TRUE(k.quoted.starts_with("Il giorno lunedì 3 marzo 2025 alle ore 14:05 ")) << k.quoted;
    EXPECT_TRUE(k.quoted.ends_with(" ha scritto:\n> Ciao,\n> ecco.")) << k.quoted;
    // An answer keeps its quote folded, yet the quote is there for the HTML, as the next line
    // shows.
    EXPECT_FALSE(k.show_quoted);
    EXPECT_NE(k.quoted_html(p.app).find("<blockquote"), std::string::npos);
  }
}

TEST(Prepare, ReplyHeadersAndQuoting) {
  PreparePage p;
  Composer c = p.prepared(of(ComposeKind::Reply, "m-ids"));
  EXPECT_EQ(c.in_reply_to, "<same@x.it>");
  EXPECT_EQ(c.references, std::vector<std::string>{"<same@x.it>"});  // thread key equal to the id: once
  // Neither the id with a space nor the "subject:" key may reach the headers, so the reply goes
  // without them.
  c = p.prepared(of(ComposeKind::Reply, "m-blank"));
  EXPECT_EQ(c.in_reply_to, std::nullopt);
  EXPECT_TRUE(c.references.empty());

  // The mend: a display name holding a comma and an address stays one recipient.
  c = p.prepared(of(ComposeKind::Reply, "m-evil"));
  EXPECT_EQ(p.chips(c.to), std::vector<std::string>{"bob@x.it"});

  // Turning the quote off removes both its text and its HTML, while the answered message is still
  // loaded.
  p.prefs.quoteOriginal = false;
  c = p.prepared(of(ComposeKind::Reply, "m-in"));
  EXPECT_TRUE(c.original);
  EXPECT_EQ(c.quoted, "");
  EXPECT_EQ(c.quoted_html(p.app), "");
}

// Runs the same checks on a message without files and on one with a file. They also differ in
// account, so the second shows that the signature setting for replies holds for forwards too.
TEST(Prepare, Forwards) {
  PreparePage p;
  for (const char* id : {"m-in", "m-files"}) {
    ComposeRequest r = of(ComposeKind::Forward, id);
    r.body = "vedi sotto";
    const Composer c = p.prepared(r);
    EXPECT_EQ(p.text(c.subject), "Fwd: Preventivo");
    EXPECT_EQ(p.text(c.body), "vedi sotto");
    EXPECT_TRUE(c.show_quoted);
    ASSERT_TRUE(c.original);
    // A forward has no recipients yet, and without reply headers it does not join the old thread.
    EXPECT_TRUE(p.chips(c.to).empty() && p.chips(c.cc).empty() && !c.in_reply_to && c.references.empty());
    EXPECT_EQ(c.quoted, forward_block(*c.original, i18n::Catalog::create("it")));
    // The text block names the attachments just when there are some; the HTML checked below leaves
    // that line out for both messages.
    EXPECT_EQ(c.quoted.find("Allegati: a.pdf") != std::string::npos, std::string_view(id) == "m-files");
    EXPECT_EQ(c.account_id, std::string_view(id) == "m-files" ? "A2" : "A1");
    EXPECT_EQ(c.include_signature, std::string_view(id) != "m-files");
    EXPECT_EQ(c.quoted_html(p.app).find("Allegati"), std::string::npos);
  }
}

// Opening a draft moves it from pending to opened when another agent wrote it; one signed "Tu"
// stays pending. Drafts already opened or discarded keep their status, so looking at a draft again
// changes nothing.
TEST(Prepare, Drafts) {
  PreparePage p;
  const auto save = [&](const char* id, const char* agent, models::DraftStatus status,
                        std::optional<std::string> answers = std::nullopt) {
    models::AgentDraft d;
    d.id = id;
    d.accountId = "A1";
    // Semicolons part the addresses here, where the request in NewMessage uses commas; both must
    // give separate chips.
    d.to = "anna@x.it; bob@y.it";
    d.cc = "carla@z.it";
    d.subject = "Bozza";
    d.body = "testo";
    d.agentName = agent;
    d.status = status;
    d.inReplyToMessageId = std::move(answers);
    d.createdAt = base::UtcInstant::from_unix(1'741'000'000);
    ok(p.store->save_agent_draft(d));
  };
  save("own", "Tu", models::DraftStatus::pending, "<m-in@x.it>");
  save("agent", "Claude", models::DraftStatus::pending);
  save("seen", "Claude", models::DraftStatus::opened);
  save("gone", "Claude", models::DraftStatus::discarded);
  const auto status = [&](const char* id) {
    for (const auto& d : ok(p.store->agent_drafts()))
      if (d.id == id) return d.status;
    // No row expects "sent", so a draft that has vanished from the store fails the comparison.
    return models::DraftStatus::sent;
  };
  const struct {
    const char* id;
    models::DraftStatus after;
  } cases[] = {
      {"own", models::DraftStatus::pending},
      {"agent", models::DraftStatus::opened},
      {"seen", models::DraftStatus::opened},
      {"gone", models::DraftStatus::discarded},
  };
  for (const auto& c : cases) {
    ComposeRequest r = of(ComposeKind::Draft);
    r.draft_id = c.id;
    const Composer k = p.prepared(r);
    EXPECT_EQ(status(c.id), c.after) << c.id;
    ASSERT_TRUE(k.draft && k.opened_draft) << c.id;
    // The status just checked came from the store; the composer's own copy must show the same one,
    // not the status it had before opening.
    EXPECT_EQ(k.opened_draft->status, c.after) << c.id;
    EXPECT_EQ(p.chips(k.to), (std::vector<std::string>{"anna@x.it", "bob@y.it"})) << c.id;
    EXPECT_TRUE(k.show_cc);
    EXPECT_EQ(p.text(k.subject), "Bozza");
    EXPECT_TRUE(k.include_signature);
  }
  // The draft answering a message keeps its own recipients and subject, and takes the reply headers.
  ComposeRequest r = of(ComposeKind::Draft);
  r.draft_id = "own";
  const Composer k = p.prepared(r);
  ASSERT_TRUE(k.original);
  EXPECT_EQ(k.original->id, "m-in");
  EXPECT_EQ(k.in_reply_to, "<m-in@x.it>");
  EXPECT_EQ(p.text(k.subject), "Bozza");
  EXPECT_FALSE(k.quoted.empty());
  // An unknown draft opens empty.
  r.draft_id = "nope";
  EXPECT_EQ(p.prepared(r).snapshot(p.app), (Snapshot{"A1", "", "", "", "", "", ""}));
}

// The first focus goes where work is left to do: to the To field while nobody is addressed,
// otherwise to the body. There the caret stands at 0 even when the request brought a text, as
// "reply" does.
TEST(Create, BaselineAndFirstFocus) {
  PreparePage p;
  ComposeRequest mailto = ComposeRequest::from_mailto("mailto:anna@x.it?subject=Ciao");
  ComposeRequest reply = of(ComposeKind::Reply, "m-in");
  reply.body = "sopra la citazione";
  const struct {
    const char* name;
    ComposeRequest request;
    bool to_focused;
  } cases[] = {
      {"new", ComposeRequest{}, true},
      {"mailto with an address", mailto, false},
      {"forward", of(ComposeKind::Forward, "m-in"), true},
      {"reply", reply, false},
  };
  for (const auto& c : cases) {
    const auto composer = p.created(c.request);
    const Composer& k = composer.read(p.app);
    // The baseline is taken after the request has filled the fields, so a prefilled composition
    // does not count as edited.
    EXPECT_EQ(k.baseline, k.snapshot(p.app)) << c.name;
    EXPECT_FALSE(k.last_saved) << c.name;
    EXPECT_EQ(k.to.read(p.app).is_focused(p.w.window()), c.to_focused) << c.name;
    EXPECT_EQ(k.body.read(p.app).focus_handle.is_focused(p.w.window()), !c.to_focused) << c.name;
    if (!c.to_focused) {
      EXPECT_EQ(k.body.read(p.app).cursor(), 0u) << c.name;
    }
  }

  // A stored draft carries on: what is saved is what it opened with.
  models::AgentDraft d;
  d.id = "d1";
  d.accountId = "A1";
  d.agentName = "Tu";
  d.subject = "Bozza";
  ok(p.store->save_agent_draft(d));
  ComposeRequest draft = of(ComposeKind::Draft);
  draft.draft_id = "d1";
  const auto opened = p.created(draft);
  EXPECT_EQ(opened.read(p.app).last_saved, opened.read(p.app).baseline);

  // The assistant is not asked for while writing help is off (and is not there yet at all).
  p.prefs.aiWriting = false;
  ComposeRequest ask;
  ask.open_assistant = true;
  ask.ask = "scrivi";
  EXPECT_FALSE(p.created(ask).read(p.app).assistant);
}

TEST(Create, SubjectEnterAndTheBodyEnd) {
  PreparePage p;
  const auto composer = p.created(ComposeRequest{});
  const Composer& k = composer.read(p.app);
  // Emitting the event stands in for the Enter key and tests the handler that create attached,
  // which moves the focus to the body.
  k.subject.update(p.app, [](input::TextInput&, input::Cx& cx) { cx.emit(input::InputEvent::Submit); });
  EXPECT_TRUE(k.body.read(p.app).focus_handle.is_focused(p.w.window()));

  // Typing in the middle of the body does not ask for the end to be shown; typing at the end does.
  k.body.update(p.app, [](input::TextInput& t, input::Cx& cx) { t.set_value(cx, "una riga"); });
  EXPECT_TRUE(composer.read(p.app).keep_body_end) << "setting the text leaves the caret at its end";
  // Cleared by hand, because the text set above has already raised the flag and the next check
  // could not tell who did.
  composer.update(p.app, [](Composer& c, gui::Context<Composer>&) { c.keep_body_end = false; });
  k.body.update(p.app, [](input::TextInput& t, input::Cx& cx) {
    // The range is set directly and Changed is sent by hand, which puts the caret at 3 of the 8
    // bytes without altering the text.
    t.selected_range = {3, 3};
    cx.emit(input::InputEvent::Changed);
  });
  EXPECT_FALSE(composer.read(p.app).keep_body_end);
  k.body.update(p.app, [](input::TextInput& t, input::Cx& cx) {
    t.selected_range = {t.text->size(), t.text->size()};
    cx.emit(input::InputEvent::Changed);
  });
  EXPECT_TRUE(composer.read(p.app).keep_body_end);

  // The close button asks the composer: typed work is asked about before the window goes.
  ASSERT_TRUE(p.w.window().should_close);
  // False means the window must stay. The body now differs from the baseline, so the composer puts
  // up its question instead of letting the window go.
  EXPECT_FALSE(p.w.window().should_close(p.w.window(), p.app));
  EXPECT_TRUE(composer.read(p.app).dialog &&
              std::holds_alternative<ConfirmClose>(*composer.read(p.app).dialog));
}

// The edits other parts make: a formatted range replacing body text from odd offsets, the link editor's
// field filled and selected, the inputs a send locks, and Enter in the link field.
TEST(Create, BodyEditsAndTheLinkField) {
  PreparePage p;
  const auto composer = p.created(ComposeRequest{});
  // Hands the callback the App that the composer's methods expect. The reference `k` below looks
  // at the same entity, so it shows these changes without being read again.
  const auto edit = [&](auto fn) {
    composer.update(p.app, [&](Composer& k, gui::Context<Composer>& kcx) { fn(k, kcx.app); });
  };
  const Composer& k = composer.read(p.app);
  k.body.update(p.app, [](input::TextInput& t, input::Cx& cx) { t.set_value(cx, "caffè e latte"); });
  // 5 and 6 fall inside "è": the range moves back to its first byte.
  rich::RichText bold = rich::from_markdown("**tè**");
  // The ends come reversed and count bytes. "caff" takes 0 to 3 and "è" 4 and 5, so 5 moves back
  // to 4 while 6 is already the edge after it; bytes 4 to 6 are replaced and the "è" is not cut in
  // half.
  k.replace_body_range({6, 5}, bold.text, bold.runs, p.app);
  EXPECT_EQ(p.text(k.body), "cafftè e latte");
  EXPECT_TRUE(k.body_format(p.app)) << "the inserted text keeps its mark";
  // The text is 15 bytes long, so both ends are drawn back to 15 and the insertion becomes an
  // append.
  k.replace_body_range({100, 200}, "!", rich::Runs::plain("!"), p.app);
  EXPECT_EQ(p.text(k.body), "cafftè e latte!");

  k.prefill_link("https://x.it/a", p.app);
  EXPECT_EQ(p.text(k.link_input), "https://x.it/a");
  // The address is 14 bytes long and selected whole, so typing replaces it.
  EXPECT_EQ(k.link_input.read(p.app).selected_range, (input::ByteRange{0, 14}));

  k.set_inputs_read_only(true, p.app);
  // A recipient row is locked through the input inside it, so that is where the flag has to be
  // looked for.
  for (const auto* row : {&k.to, &k.cc, &k.bcc})
    EXPECT_TRUE(row->read(p.app).input.read(p.app).read_only);
  EXPECT_TRUE(k.subject.read(p.app).read_only);
  EXPECT_TRUE(k.body.read(p.app).read_only);
  EXPECT_FALSE(k.link_input.read(p.app).read_only);
  // The lock must hold for edits made by code as well as for typing, or the body could change
  // while a send is under way.
  k.replace_body_range({0, 1}, "X", rich::Runs::plain("X"), p.app);
  EXPECT_EQ(p.text(k.body), "cafftè e latte!") << "a locked body refuses the edit";
  k.set_inputs_read_only(false, p.app);
  EXPECT_FALSE(k.body.read(p.app).read_only);

  // Enter in the link field applies it: a refused address keeps the editor open and says why; a good one
  // links the selection and closes the editor.
  const auto enter_link = [&](const char* address) {
    edit([](Composer& c, gui::App&) { c.link_open = true; });
    k.body.update(p.app, [](input::TextInput& t, input::Cx&) { t.selected_range = {0, 5}; });
    k.prefill_link(address, p.app);
    k.link_input.update(p.app, [](input::TextInput&, input::Cx& cx) { cx.emit(input::InputEvent::Submit); });
  };
  enter_link("javascript:alert(1)");
  EXPECT_TRUE(k.link_open);
  ASSERT_TRUE(k.dialog && std::holds_alternative<Error>(*k.dialog));
  EXPECT_EQ(*std::get<Error>(*k.dialog).title, "Link non valido");
  EXPECT_EQ(std::get<Error>(*k.dialog).message, "Usa un indirizzo web (https://…) o un indirizzo email.");
  // The first error is cleared so that the check after the good address speaks of the second
  // attempt alone.
  edit([](Composer& c, gui::App&) { c.dialog.reset(); });
  enter_link("x.it");
  EXPECT_FALSE(k.link_open);
  EXPECT_FALSE(k.dialog);
  EXPECT_TRUE(k.body.read(p.app).focus_handle.is_focused(p.w.window()));
  ASSERT_TRUE(k.body_format(p.app));
  EXPECT_NE(k.body_format(p.app)->find("https://x.it"), std::string::npos);
}

// The first argument picks the step of the cascade: 1 is centred, and each further one moves 24
// right and down, so 8 stands 7 * 24 = 168 from the centre. After eight places it starts over,
// which puts 9 back in the centre; 0 is treated like 1.
TEST(OpenWindow, Bounds) {
  const gui::Bounds screen{{0, 25}, {1440, 875}};
  const gui::Bounds centred = gui::centered_bounds({760, 680}, screen);
  EXPECT_EQ(composer_bounds(1, screen), centred);
  EXPECT_EQ(composer_bounds(0, screen), centred);
  EXPECT_EQ(composer_bounds(2, screen),
            (gui::Bounds{{centred.origin.x + 24, centred.origin.y + 24}, {760, 680}}));
  EXPECT_EQ(composer_bounds(8, screen).origin.x, centred.origin.x + 7 * 24);
  EXPECT_EQ(composer_bounds(9, screen), centred);
}

}  // namespace
}  // namespace corvenzo::views::composer
