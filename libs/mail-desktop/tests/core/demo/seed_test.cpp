/*
 * Checks the demo data set that seed_demo writes into an in-memory archive, and the evening
 * calculation behind its due dates. The SeedTest fixture seeds a new store with a fixed clock and
 * a zone whose clocks jump on the seeding day, so dates and counts can be compared exactly. Its
 * tests read the store back, mostly through the public queries and in places with direct SQL. The
 * evening tests need no store, and the last two tests seed their own to cover a failing write and
 * an archive already in use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvenzo/demo/demo.hpp"
#include "mail_core/access.hpp"
#include "mail_core/models/agents.hpp"
#include "mail_core/models/style.hpp"
#include "mail_core/store/direct_access.hpp"
#include "test_support/result.hpp"

namespace corvenzo::demo {
namespace {

using base::CivilTime;
using base::UtcInstant;
using mail_core::store::MailStore;
using models::FolderRole;
using test_support::must;

// Seconds and the smaller part are zero, so expected instants are exact to the minute.
UtcInstant utc(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi = 0) {
  return base::from_civil_utc(CivilTime{y, mo, d, h, mi, 0, 0});
}

// One hour ahead of UTC until `jump`, two after it: the wall clock skips from `jump` shown at +1 to an hour
// later.
class JumpingZone final : public Zone {
 public:
  explicit JumpingZone(UtcInstant jump) : jump_(jump) {}
  // The jump instant itself already counts as after: with a jump at 17:00 UTC, 16:59 shows as
  // 17:59 and 17:00 as 19:00.
  CivilTime to_local(UtcInstant t) const override {
    return base::to_civil_utc(t.plus_seconds(t < jump_ ? 3600 : 7200));
  }
  // Tries the reading at +1 first and accepts it only before the jump, then the one at +2 only
  // from the jump on. With the jump at 17:00 UTC, local 18:00 would be 17:00 or 16:00 UTC; neither
  // fits its side, so there is no instant. Local 19:00 gives 17:00 UTC.
  std::optional<UtcInstant> earliest(const CivilTime& local) const override {
    UtcInstant wall = base::from_civil_utc(local);
    if (auto before = wall.plus_seconds(-3600); before < jump_) return before;
    if (auto after = wall.plus_seconds(-7200); after >= jump_) return after;
    return std::nullopt;
  }

 private:
  UtcInstant jump_;
};

// evening() counts days from the local date of `now` and returns 18:00 local as a UTC instant. If
// the clocks skip 18:00 on that day, the result is `now` moved by whole days instead.
TEST(Evening, EighteenHundredsLocalOrTheShiftedNowInAGap) {
  const TzZone utc_zone(base::LocalZone::utc());
  const TzZone rome(must(base::LocalZone::named("Europe/Rome")));
  // 17:00 UTC is 18:00 at +1: the clocks of this zone jump exactly at the seeding day's evening.
  const JumpingZone jumping(utc(2026, 10, 14, 17));
  struct Case {
    const char* name;
    const Zone& zone;
    UtcInstant now;
    int64_t days;
    UtcInstant expected;
  };
  // Rome at 23:30 UTC on 28 March is already at 00:30 on the 29th, so zero days means the 29th,
  // and 18:00 at +2 is 16:00 UTC. In the jumping zone, two days from 12 October at 09:00 lands in
  // the gap and gives 14 October at 09:00.
  const Case cases[] = {
      {"tomorrow in UTC", utc_zone, utc(2026, 10, 14, 9), 1, utc(2026, 10, 15, 18)},
      {"two days ago", utc_zone, utc(2026, 10, 14, 23), -2, utc(2026, 10, 12, 18)},
      {"across a month", utc_zone, utc(2026, 10, 30, 9), 3, utc(2026, 11, 2, 18)},
      {"summer time begins overnight", rome, utc(2026, 3, 28, 12), 1, utc(2026, 3, 29, 16)},
      {"local date ahead of UTC", rome, utc(2026, 3, 28, 23, 30), 0, utc(2026, 3, 29, 16)},
      {"the gap itself", jumping, utc(2026, 10, 14, 9), 0, utc(2026, 10, 14, 9)},
      {"a gap shifts by whole days", jumping, utc(2026, 10, 12, 9), 2, utc(2026, 10, 14, 9)},
      {"the day after the jump", jumping, utc(2026, 10, 14, 9), 1, utc(2026, 10, 15, 16)},
      {"the day before the jump", jumping, utc(2026, 10, 14, 9), -1, utc(2026, 10, 13, 17)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(evening(c.days, c.now, c.zone), c.expected) << c.name;
}

// On 29 March Rome goes from 02:00 straight to 03:00, so 02:30 doesn't exist and 03:30 is 01:30
// UTC. On 25 October 02:30 occurs twice, and the reading still at +2 gives 00:30 UTC.
TEST(Evening, TzZoneFindsNoInstantForASkippedTime) {
  const TzZone rome(must(base::LocalZone::named("Europe/Rome")));
  EXPECT_FALSE(rome.earliest(CivilTime{2026, 3, 29, 2, 30, 0, 0}));
  EXPECT_EQ(rome.earliest(CivilTime{2026, 3, 29, 3, 30, 0, 0}), utc(2026, 3, 29, 1, 30));
  // The repeated hour of October: the earlier of the two.
  EXPECT_EQ(rome.earliest(CivilTime{2026, 10, 25, 2, 30, 0, 0}), utc(2026, 10, 25, 0, 30));
}

struct SeedTest : ::testing::Test {
  // A Wednesday at 09:00 UTC, 11:00 in the jumping zone's summer.
  const UtcInstant now = utc(2026, 10, 14, 9);
  // Members initialize in declaration order: the clock needs `now` above it, and the store below
  // needs the clock.
  std::shared_ptr<base::FixedClock> clock = std::make_shared<base::FixedClock>(now);
  // The jump falls at 18:00 local on the seeding day, so a task due that evening takes the gap
  // path of evening().
  JumpingZone zone{utc(2026, 10, 14, 17)};
  MailStore store = must(MailStore::open_in_memory(clock));

  // gtest builds a new fixture for each test, so every TEST_F starts from its own freshly seeded
  // store.
  void SetUp() override { must(seed_demo(store, *clock, zone)); }

  // Sorting by uid gives the tests fixed positions: messages[0] is uid 101 and messages[27] is uid
  // 128. The limit stays well above the 28 seeded messages, so none is cut off.
  std::vector<models::MailMessage> all() const {
    mail_core::store::MessageQuery query;
    query.limit = 300;
    auto messages = must(store.messages(query));
    std::sort(messages.begin(), messages.end(), [](auto& a, auto& b) { return a.uid < b.uid; });
    return messages;
  }
  UtcInstant minutes_ago(int64_t minutes) const { return now.plus_seconds(-60 * minutes); }
};

// The totals 11 + 10 + 5 + 2 make the 28 messages that the next test counts, so adding a demo
// message means changing both.
TEST_F(SeedTest, FoldersHoldTheirCounts) {
  std::map<std::string, std::pair<int64_t, int64_t>> expected = {{"demo-studio|INBOX", {11, 5}},
                                                                 {"demo-studio|Sent", {10, 0}},
                                                                 {"demo-gmail|INBOX", {5, 2}},
                                                                 {"demo-icloud|INBOX", {2, 1}}};
  auto folders = must(store.folders());
  ASSERT_EQ(folders.size(), 18u);
  for (const auto& f : folders) {
    // A folder not in the map must be empty. The count() check comes first because operator[]
    // alone would insert an entry for it.
    auto [total, unread] = expected.count(f.id) ? expected[f.id] : std::pair<int64_t, int64_t>{0, 0};
    EXPECT_EQ(f.totalCount, total) << f.id;
    EXPECT_EQ(f.unreadCount, unread) << f.id;
    EXPECT_EQ(f.name, f.path);
  }
  auto accounts = must(store.accounts());
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[0].id, "demo-studio");
  EXPECT_EQ(accounts[0].provider, models::MailProvider::aruba);
  EXPECT_EQ(accounts[0].username, accounts[0].email);
  EXPECT_FALSE(accounts[0].imapHost.empty());
  EXPECT_EQ(accounts[2].colorHex, "#B15CF0");
  EXPECT_EQ(accounts[1].lastSyncAt, now.plus_seconds(-120));
}

// Positions follow the uid, so messages[1] is uid 102, the only one with an attachment.
TEST_F(SeedTest, MessagesCarryTheirFlagsIdsAndExtras) {
  auto messages = all();
  ASSERT_EQ(messages.size(), 28u);
  EXPECT_EQ(messages.front().uid, 101);
  EXPECT_EQ(messages.front().messageId, std::optional<std::string>("<demo101@quillpost>"));
  EXPECT_EQ(messages.back().uid, 128);
  EXPECT_EQ(messages.back().folderId, "demo-studio|Sent");
  // No message replies to another, so each thread key is simply the message's own Message-ID.
  for (const auto& m : messages) {
    EXPECT_EQ(m.threadKey, m.messageId.value_or("")) << m.uid;
    EXPECT_FALSE(m.inReplyTo) << m.uid;
    EXPECT_EQ(m.toList.size(), 1u) << m.uid;
    EXPECT_EQ(m.hasAttachments, m.uid == 102) << m.uid;
    EXPECT_EQ(m.ccList.size(), (m.uid == 102 || m.uid == 103) ? 1u : 0u) << m.uid;
  }
  const auto& second = messages[1];
  EXPECT_EQ(second.subject, "Richiesta di offerta – grafica della stagione 2027");
  EXPECT_EQ(second.date, minutes_ago(190));
  ASSERT_EQ(second.attachments.size(), 1u);
  EXPECT_EQ(second.attachments[0],
            (models::AttachmentInfo{"2", "Brief_stagione_2027.pdf", "application/pdf", 482000}));
  const auto& third = messages[2];
  EXPECT_TRUE(!third.isSeen && third.isFlagged && !third.isAnswered);
  const auto& fourth = messages[3];
  EXPECT_TRUE(fourth.isSeen && fourth.isFlagged && fourth.isAnswered);
  // The newsletter is HTML only; the sign-in link's mail has both bodies.
  EXPECT_EQ(messages[5].textBody.value_or(""), "");
  // The exact length pins the newsletter's body; editing its HTML means updating this number.
  EXPECT_EQ(messages[5].htmlBody.value_or("").size(), 976u);
  EXPECT_NE(messages[7].htmlBody.value_or("").find("/auth/magic?token="), std::string::npos);
  EXPECT_NE(messages[7].textBody.value_or("").find("/auth/magic?token="), std::string::npos);
  // The sent mail, oldest last, two to eleven days back.
  EXPECT_EQ(messages[18].date, minutes_ago(2880));
  // 2880 + 9 * 1440 = 15,840 minutes, or eleven days: the last of the ten sent messages is nine
  // days older than the first, messages[18].
  EXPECT_EQ(messages[27].date, minutes_ago(2880 + 9 * 1440));
}

// The demo's sign-in mails are what the banner and the menu bar show: the detector finds them.
TEST_F(SeedTest, SignInLinkAndCodeAreFound) {
  // Runs the real detector over the stored subject and bodies, so rewording these demo mails can
  // break this test even though seeding still works.
  auto messages = all();
  const auto& link_mail = messages[7];
  auto link = mail_core::access::detect(link_mail.subject, link_mail.textBody, link_mail.htmlBody);
  ASSERT_TRUE(link && link->link);
  EXPECT_EQ(*link->link, "https://tavolozza.example/auth/magic?token=Q7f2Kx9LmP4tR8vZ3nB6wYc1");
  const auto& code_mail = messages[11];
  auto code = mail_core::access::detect(code_mail.subject, code_mail.textBody, code_mail.htmlBody);
  ASSERT_TRUE(code && code->code);
  // `code` holds the bare digits, while `code_text` keeps the spacing found in the mail.
  EXPECT_EQ(*code->code, "482917");
  EXPECT_EQ(code->code_text, std::optional<std::string>("482 917"));
}

// Due dates are compared as UTC instants, so the same local 18:00 appears as 17:00 before the
// zone's jump and 16:00 after it.
TEST_F(SeedTest, TasksHaveTheirDueEveningsSourcesAndCompletion) {
  auto tasks = must(store.tasks(true));
  ASSERT_EQ(tasks.size(), 9u);
  // Creation times run from `now` to `now` plus 8 ms across the nine tasks, so this sort restores
  // the order that the indexes below rely on.
  std::sort(tasks.begin(), tasks.end(), [](auto& a, auto& b) { return a.createdAt < b.createdAt; });
  auto messages = all();
  EXPECT_EQ(tasks[0].notes, "Sito di 5-6 pagine con shop dei vini + restyling del logo.");
  EXPECT_EQ(tasks[0].sourceMessageId, std::optional(messages[0].id));
  EXPECT_EQ(tasks[0].createdAt, now);
  EXPECT_EQ(tasks[8].createdAt, UtcInstant::from_unix_millis(now.unix_millis() + 8));
  // Two days before the seeding day, before the zone's jump: 18:00 at +1.
  EXPECT_EQ(tasks[1].dueDate, std::optional(utc(2026, 10, 12, 17)));
  // The seeding day's evening is skipped by the clocks: the seeding time itself.
  EXPECT_EQ(tasks[2].dueDate, std::optional(now));
  EXPECT_EQ(tasks[2].status, mail_core::tasks::TaskStatus::doing);
  EXPECT_EQ(tasks[0].dueDate, std::optional(utc(2026, 10, 15, 16)));
  EXPECT_FALSE(tasks[7].sourceMessageId);
  EXPECT_FALSE(tasks[7].dueDate);
  EXPECT_EQ(tasks[6].estimatedMinutes, std::nullopt);
  EXPECT_EQ(tasks[8].status, mail_core::tasks::TaskStatus::done);
  // 1200 minutes is 20 hours, so completion falls at 13:00 UTC on the day before seeding, earlier
  // than the task's own createdAt.
  EXPECT_EQ(tasks[8].completedAt, std::optional(minutes_ago(1200)));
  EXPECT_EQ(tasks[8].sourceMessageId, std::optional(messages[14].id));
  // Index 7 is left out because that task has no source message, and dereferencing its empty
  // optional would be undefined. The other source messages must each be recorded as scanned with
  // one task.
  for (size_t i : {0, 1, 2, 3, 4, 5, 6, 8}) {
    auto scanned = must(with_db(store, [&](mail_core::sqlite::Connection& conn) {
      return conn.query_int("SELECT taskCount FROM taskScan WHERE messageId=?", {*tasks[i].sourceMessageId});
    }));
    EXPECT_EQ(scanned, std::optional<int64_t>(1)) << i;
  }
}

// Covers what is written around the messages: labels with their assignments, the agent policy, one
// draft, the audit log and the style profile.
TEST_F(SeedTest, LabelsPolicyDraftAndAudit) {
  auto labels = must(store.labels());
  ASSERT_EQ(labels.size(), 4u);
  EXPECT_EQ(labels[1].name, "Fornitori");
  EXPECT_EQ(
      labels[1].description,
      "Ordini, solleciti e fatture dei fornitori, @colorificioardesia.example, @tipografiagrattoni.example");
  auto messages = all();
  auto by_message = must(store.labels_by_message(messages, false));
  struct Expect {
    size_t label;
    std::vector<int64_t> uids;
    const char* source;
  };
  const Expect expected[] = {{0, {101, 102, 103, 111}, "user"},
                             {1, {104, 105}, "user"},
                             {2, {115, 117}, "agent"},
                             {3, {104, 107, 118}, "local"}};
  // `label` is an index into the list from store.labels(), so the expectations also depend on the
  // order in which it returns them.
  for (const auto& e : expected) {
    // The uids are collected in the order of `messages`, so the expected lists must be ascending.
    // A message may carry several labels: uid 104 is listed under both 1 and 3.
    std::vector<int64_t> uids;
    for (const auto& m : messages) {
      const auto& ids = by_message[m.id];
      if (std::find(ids.begin(), ids.end(), labels[e.label].id) != ids.end()) uids.push_back(m.uid);
    }
    EXPECT_EQ(uids, e.uids) << labels[e.label].name;
    auto sources = must(with_db(store, [&](mail_core::sqlite::Connection& conn) {
      // DISTINCT reduces a label's rows to one word only if they all share a source; a second
      // source would give a comma-separated list and fail the comparison.
      return conn.query_text("SELECT group_concat(DISTINCT source) FROM messageLabel WHERE labelId=?",
                             {labels[e.label].id});
    }));
    EXPECT_EQ(sources, std::optional<std::string>(e.source)) << labels[e.label].name;
  }

  // must() unwraps only the result of the read; the optional inside it is empty when the setting
  // was not stored, hence the separate assertion.
  auto policy = must(store.codable_setting<mail_core::agents::AgentAccessPolicy>("agent.policy"));
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->mode, mail_core::agents::AccessMode::timed);
  EXPECT_EQ(policy->until, std::optional(now.plus_seconds(45 * 60)));
  // The set is present but empty, which is not the same as an absent one: std::nullopt would fail
  // here.
  EXPECT_EQ(policy->allowedAccountIds, std::optional(std::set<std::string>{}));

  auto drafts = must(store.agent_drafts());
  ASSERT_EQ(drafts.size(), 1u);
  // The draft refers to the mail by its Message-ID header, unlike a task's sourceMessageId, which
  // holds the store's own message id.
  EXPECT_EQ(drafts[0].inReplyToMessageId, std::optional<std::string>("<demo101@quillpost>"));
  EXPECT_EQ(drafts[0].to, messages[0].from().formatted());

  // The log comes back newest first: the front entry is one second before `now`, the back one five
  // seconds. The limit of 10 leaves room for an unexpected sixth entry to show up in the count.
  auto audit = must(store.audit_log(10));
  ASSERT_EQ(audit.size(), 5u);
  EXPECT_EQ(audit.front().tool, "search_messages");
  EXPECT_FALSE(audit.front().allowed);
  EXPECT_EQ(audit.front().at, now.plus_seconds(-1));
  EXPECT_EQ(audit.back().tool, "list_messages");
  EXPECT_EQ(audit.back().at, now.plus_seconds(-5));
  EXPECT_EQ(audit[1].summary, "codex: title=Rinnovare dominio studiocardolino.example");

  auto profile = must(store.codable_setting<mail_core::style::WritingStyleProfile>("style.profile"));
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->aiSummary, std::optional<std::string>(kStyleSummary));
  EXPECT_EQ(profile->analyzedCount, 10u);
}

// The trigger makes the first label insert fail. The nine tasks written earlier remain, so seeding
// is not one transaction, and the policy, drafts and audit log that follow the labels are never
// reached.
TEST(SeedDemo, StopsAtTheFirstFailingWriteAndKeepsWhatCameBefore) {
  auto store = must(MailStore::open_in_memory());
  must(with_db(store, [](mail_core::sqlite::Connection& conn) {
    return conn.exec(
        "CREATE TRIGGER refuse_labels BEFORE INSERT ON label BEGIN SELECT RAISE(ABORT, 'no labels'); END");
  }));
  auto seeded = seed_demo(store);
  ASSERT_FALSE(seeded);
  // The trigger's own message must come through in the error, which shows that this insert and no
  // other problem stopped the seeding.
  EXPECT_NE(seeded.error().to_string().find("no labels"), std::string::npos) << seeded.error().to_string();
  EXPECT_EQ(must(store.tasks(true)).size(), 9u);
  EXPECT_TRUE(must(store.labels()).empty());
  EXPECT_FALSE(must(store.setting("agent.policy")));
  EXPECT_TRUE(must(store.agent_drafts()).empty());
  EXPECT_TRUE(must(store.audit_log(10)).empty());
}

// One existing account is enough for seed_demo to write nothing, and it still reports success:
// must() accepts its result. This keeps demo data out of an archive already in use.
TEST(SeedDemo, AnArchiveWithAnAccountStaysUntouched) {
  auto store = must(MailStore::open_in_memory());
  auto a = account("mine", "Mia", "me@mine.example", "Me", models::MailProvider::custom, "#000000", 0,
                   UtcInstant::from_unix(1'700'000'000));
  // The account has to be saved before seeding, since its presence is what makes seed_demo leave
  // the archive alone.
  must(store.save_account(a));
  must(seed_demo(store));
  EXPECT_EQ(must(store.accounts()).size(), 1u);
  EXPECT_TRUE(must(store.folders()).empty());
  EXPECT_TRUE(must(store.tasks(true)).empty());
  EXPECT_TRUE(must(store.labels()).empty());
  EXPECT_FALSE(must(store.setting("agent.policy")));
}

}  // namespace
}  // namespace corvenzo::demo
