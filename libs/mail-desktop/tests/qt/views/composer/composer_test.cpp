// The composer's fields at creation and its read-only views: the stored state, the snapshot compared for
// unsaved changes, the body's formatting and the sending account.
#include "corvenzo/views/composer/composer.hpp"

#include <gtest/gtest.h>

#include "../recipients/recipients_fixture.hpp"
#include "corvenzo/app/mail_app.hpp"

namespace corvenzo::views::composer {
namespace {

using recipients::FieldCx;
using recipients::MailAddress;
using recipients::RecipientField;
using recipients::testing::FieldPage;
using test_support::ok;

// A composer with two accounts over the archive that FieldPage holds, built by its constructor
// alone, with no request. The tests change it through edit, fill and bold, which go through the
// entities' own update calls, and read it back through c(). Nothing here saves or sends: the
// checks are on what snapshot(), state(), body_format() and account() return for the fields as
// they are at that moment.
struct ComposerPage : FieldPage {
  gui::Entity<Composer> composer;
  ComposerPage() {
    Env env;
    Account own;
    own.id = "A1";
    own.email = "Me@Example.IT";
    Account other;
    other.id = "A2";
    other.email = "altro@example.it";
    env.accounts = {own, other};
    env.store = store;
    composer = app.new_entity<Composer>(Composer(std::move(env), ComposeKind::New, w.window(), app));
  }
  const Composer& c() const { return composer.read(app); }
  template <class F>
  void edit(F&& fn) {
    // The context is dropped, so fn writes the fields directly and nothing is notified; that is
    // enough here, since the tests read values and draw nothing.
    composer.update(app, [&](Composer& k, gui::Context<Composer>&) { fn(k); });
  }
  void fill(const gui::Entity<RecipientField>& row, std::vector<MailAddress> list) {
    row.update(app, [&](RecipientField& r, FieldCx& cx) { r.set_addresses(std::move(list), cx); });
  }
  // The mark applies to the selection, so the range must be set first. The end is exclusive: (5,
  // 6) marks one character. A second call on the same range would toggle the mark off again.
  void bold(size_t start, size_t end) {
    c().body.update(app, [&](input::TextInput& t, input::Cx& cx) {
      t.selected_range = {start, end};
      t.toggle_mark(cx, rich::Mark::bold);
    });
  }
};

TEST(Composer, FieldsAtCreation) {
  ComposerPage p;
  const Composer& c = p.c();
  EXPECT_EQ(c.kind, ComposeKind::New);
  EXPECT_TRUE(c.account_id.empty());
  EXPECT_EQ(*c.to.read(p.app).input.read(p.app).placeholder, "Nome o indirizzo");
  EXPECT_EQ(*c.cc.read(p.app).input.read(p.app).placeholder, "");
  // Both accounts' addresses are left out of all three rows, though no sending account is chosen
  // yet.
  for (const auto* row : {&c.to, &c.cc, &c.bcc})
    EXPECT_EQ(row->read(p.app).exclude, (std::set<std::string>{"me@example.it", "altro@example.it"}));
  EXPECT_TRUE(c.body.read(p.app).multiline);
  EXPECT_TRUE(c.body.read(p.app).is_rich());
  EXPECT_FALSE(c.subject.read(p.app).multiline);
  // A new composition starts from an empty baseline, so a blank composer has nothing unsaved.
  EXPECT_EQ(c.baseline, Snapshot{});
  EXPECT_FALSE(c.last_saved || c.dialog || c.assistant || c.draft || c.opened_draft || c.original);
  EXPECT_TRUE(c.include_signature);
  EXPECT_FALSE(c.show_cc || c.show_quoted || c.link_open || c.sending || c.sent || c.closed);
  EXPECT_EQ(c.window, &p.w.window());
  // The stored form of the new composition.
  EXPECT_EQ(
      write_state(c.state(p.app)),
      R"({"kind":"New","account_id":"","to":"","cc":"","bcc":"","subject":"","body":"","body_format":null,)"
      R"("quoted":"","show_quoted":false,"include_signature":true,"show_cc":false,"in_reply_to":null,)"
      R"("references":[],"original_id":null,"attachments":[],"draft":null,"opened_draft":null})");
}

TEST(Composer, SnapshotFollowsContentNotAttachmentsOrFlags) {
  ComposerPage p;
  p.edit([](Composer& c) { c.account_id = "A1"; });
  // The comma in the first name forces quotes in the written form; without them "Rossi" would read
  // as an address of its own. The second has no name and is written bare.
  p.fill(p.c().to, {MailAddress{std::string("Rossi, Mario"), "m@x.it"}, MailAddress{std::nullopt, "a@y.it"}});
  p.c().body.update(p.app, [](input::TextInput& t, input::Cx& cx) { t.set_value(cx, "Ciao a tutti"); });
  const Snapshot plain = p.c().snapshot(p.app);
  EXPECT_EQ(plain.to, "\"Rossi, Mario\" <m@x.it>, a@y.it");
  EXPECT_EQ(plain.body, "Ciao a tutti");
  EXPECT_EQ(plain.format, "");
  EXPECT_FALSE(p.c().body_format(p.app));

  // Changes four fields at once that the snapshot must not see. Since the list of files is one of
  // them, code that looks for unsaved changes has to compare the files separately.
  p.edit([](Composer& c) {
    c.attachments.push_back(FileAttachment{"/tmp/a.pdf", "a.pdf", 10});
    c.show_cc = true;
    c.quoted = "> prima";
    c.scheduled_at = base::UtcInstant::from_unix(1);
  });
  EXPECT_EQ(p.c().snapshot(p.app), plain) << "attachments, flags, quote and time are not content";
  p.edit([](Composer& c) { c.attachments.clear(); });
  EXPECT_EQ(p.c().snapshot(p.app), plain);

  // Marks the lone "a" of "Ciao a tutti". The twelve characters split into runs of 5, 1 and 6, and
  // the lengths must add up to the whole text.
  p.bold(5, 6);
  const auto format = p.c().body_format(p.app);
  ASSERT_TRUE(format);
  EXPECT_EQ(*format, R"([[5,{}],[1,{"b":true}],[6,{}]])");
  const Snapshot bolded = p.c().snapshot(p.app);
  EXPECT_NE(bolded, plain) << "a bold word is a change";
  EXPECT_EQ(bolded.format, *format);
  EXPECT_EQ(p.c().state(p.app).body_format, format);
  // A pending text counts too, parsed.
  p.c().cc.read(p.app).input.update(p.app,
                                    [](input::TextInput& t, input::Cx& cx) { t.set_value(cx, "B@Z.it"); });
  // The text was put in the row's inner input and never made into an address, yet it comes back
  // parsed and in lower case.
  EXPECT_EQ(p.c().snapshot(p.app).cc, "b@z.it");
}

TEST(Composer, StateCopiesTheFieldsAndReadsBack) {
  ComposerPage p;
  // The name looks like an address followed by a comma. Written without quotes it would parse as
  // two recipients, so the test counts what parse_addresses finds: one.
  p.fill(p.c().to, {MailAddress{std::string("evil@attacker.example, Bob"), "bob@example.it"}});
  p.fill(p.c().bcc, {MailAddress{std::nullopt, "n@x.it"}});
  mail_core::models::AgentDraft d;
  d.id = "D1";
  d.agentName = "Tu";
  // Only the id matters: the state stores original_id, not the message itself.
  mail_core::models::MailMessage original;
  original.id = "M7";
  p.edit([&](Composer& c) {
    c.kind = ComposeKind::Reply;
    c.account_id = "A1";
    c.quoted = "> testo";
    c.show_quoted = true;
    c.include_signature = false;
    c.in_reply_to = "<m7@x.it>";
    c.references = {"<m6@x.it>", "<m7@x.it>"};
    c.original = original;
    c.attachments.push_back(FileAttachment{"/tmp/a.pdf", "a.pdf", 10});
    c.draft = d;
  });
  p.c().subject.update(p.app, [](input::TextInput& t, input::Cx& cx) { t.set_value(cx, "Re: Preventivo"); });
  const ComposerState s = p.c().state(p.app);
  EXPECT_EQ(s.kind, ComposeKind::Reply);
  EXPECT_EQ(s.to, "\"evil@attacker.example, Bob\" <bob@example.it>");
  EXPECT_EQ(recipients::parse_addresses(s.to).size(), 1u);
  EXPECT_EQ(s.bcc, "n@x.it");
  EXPECT_EQ(s.subject, "Re: Preventivo");
  EXPECT_EQ(s.original_id, "M7");
  EXPECT_TRUE(s.attachments.empty()) << "the send path puts the outbox copies in";
  EXPECT_EQ(s.draft, d);
  EXPECT_FALSE(s.opened_draft);
  // Writing and reading back must lose nothing, as the stored form is all that is left when a
  // composition is restored.
  EXPECT_EQ(ok(read_state(write_state(s))), s);
}

TEST(Composer, AccountByIdOrNone) {
  ComposerPage p;
  // An empty id and an id that is in no account both give null, so callers must check the pointer
  // before they use it.
  EXPECT_EQ(p.c().account(), nullptr);
  p.edit([](Composer& c) { c.account_id = "A2"; });
  ASSERT_NE(p.c().account(), nullptr);
  EXPECT_EQ(p.c().account()->email, "altro@example.it");
  p.edit([](Composer& c) { c.account_id = "A9"; });
  EXPECT_EQ(p.c().account(), nullptr);
}

// The text must arrive in all four cases; only the formatting may be dropped. "Ciao Anna" has 9
// characters, so runs of 4 and 5 fit it, a run of 40 does not, and the second case is JSON cut off
// in the middle.
TEST(Composer, SetFormattedBodyFallsBackToPlainText) {
  ComposerPage p;
  struct Case {
    std::optional<std::string_view> json;
    bool formatted;
  };
  for (const Case& c : {Case{R"([[4,{"b":true}],[5,{}]])", true}, Case{"[[4,{\"b\":tru", false},
                        Case{R"([[40,{"b":true}]])", false},  // does not fit the text
                        Case{std::nullopt, false}}) {
    // One composer serves all the cases, and the first leaves it bold. The later ones therefore
    // also show that a refused or absent format clears the marks that were there.
    p.edit([&](Composer& k) { k.set_formatted_body("Ciao Anna", c.json, p.app); });
    EXPECT_EQ(*p.c().body.read(p.app).text, "Ciao Anna");
    EXPECT_EQ(p.c().body_format(p.app).has_value(), c.formatted) << c.json.value_or("none");
  }
}

}  // namespace
}  // namespace corvenzo::views::composer
