// The ten read tools: golden answers of the real corvenzo-mcp for a small fixed archive under three policies
// (every account, some accounts, none), and in-process cases for the limits of the answers.
//
// The archive's dates are set relative to the moment the test runs (the tools count days back from the
// present), so the answers are compared with every date text replaced by the name of the record it belongs
// to. After a deliberate change, MCP_UPDATE_TRANSCRIPTS=1 rewrites the golden files; review the diff.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "mail_core/labels.hpp"
#include "mail_core/models/agents.hpp"
#include "mail_core/store/store.hpp"
#include "mail_mcp/access.hpp"
#include "mail_mcp/read_tools.hpp"
#include "mail_mcp/results.hpp"
#include "mail_mcp/server.hpp"
#include "process.hpp"
#include "small_archive.hpp"

using namespace mcp_test;
using namespace mail_core::models;
using base::Result;
using base::UtcInstant;
using base::json::Json;
using mail_core::agents::AccessMode;
using mail_core::agents::AgentAccessPolicy;
using mail_core::labels::LabelSource;
using mail_core::labels::MailLabel;
using mail_core::store::MailStore;
using mail_core::tasks::TaskItem;
using mail_core::tasks::TaskPriority;
using mail_core::tasks::TaskStatus;

namespace {

// Beside the protocol transcripts.
const std::string kGoldenDir = std::string(MCP_TRANSCRIPTS_DIR) + "/../golden_tools";

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

UtcInstant whole_seconds(UtcInstant t) {
  return UtcInstant::from_unix(t.seconds);
}

void check_golden(const std::string& name, const std::string& got) {
  const std::string golden = kGoldenDir + "/" + name + ".out";
  if (std::getenv("MCP_UPDATE_TRANSCRIPTS")) {
    std::ofstream(golden, std::ios::binary) << got;
    return;
  }
  const std::string expected = read_text(golden);
  ASSERT_FALSE(expected.empty()) << "missing " << golden;
  std::istringstream g(got), w(expected);
  std::string gl, wl;
  for (int line = 1;; ++line) {
    const bool more_g = static_cast<bool>(std::getline(g, gl)),
               more_w = static_cast<bool>(std::getline(w, wl));
    if (!more_g && !more_w) break;
    if (gl != wl || more_g != more_w) {
      ADD_FAILURE() << name << " line " << line << "\n got: " << gl << "\nwant: " << wl;
      return;
    }
  }
}

}  // namespace

// Every read tool through the real process, with the same calls under each policy: what each answers and
// what it refuses.
TEST(ReadToolsProcess, GoldenAnswersUnderThreePolicies) {
  const std::string calls = read_text(kGoldenDir + "/calls.in");
  ASSERT_FALSE(calls.empty());
  const struct {
    std::string name;
    std::optional<std::set<std::string>> accounts;
  } policies[] = {
      {"unscoped", std::nullopt},
      // A deleted account's id in the set is ignored.
      {"scoped", std::set<std::string>{"a1", "deleted"}},
      {"no_account", std::set<std::string>{}},
  };
  for (const auto& policy : policies) {
    TempDir dir;
    const std::string db = dir.file("mail.sqlite");
    SmallArchive archive(db, whole_seconds(base::system_clock().now()));
    archive.set_policy(policy.accounts);
    Outcome o = run(base_env(db), calls);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    check_golden(policy.name, archive.normalised(o.out));
  }
}

// In-process cases on the same archive, with the clock fixed.
class ReadTools : public ::testing::Test {
 protected:
  void SetUp() override {
    archive_.emplace(dir_.file("mail.sqlite"), clock_->now());
    archive_->set_policy(std::nullopt);
  }
  mail_mcp::Server server() {
    return mail_mcp::Server(ok(MailStore::open(dir_.file("mail.sqlite"), clock_)), *clock_);
  }
  // The tool's text, and whether it is an error.
  std::pair<std::string, bool> call(const std::string& tool, const std::string& arguments) {
    mail_mcp::Server s = server();
    Json result = s.call(tool, ok(base::json::parse(arguments)));
    return {result["content"][0]["text"].get<std::string>(), result["isError"].get<bool>()};
  }
  Json answer(const std::string& tool, const std::string& arguments) {
    auto [text, error] = call(tool, arguments);
    EXPECT_FALSE(error) << text;
    return error ? Json::array() : ok(base::json::parse(text));
  }
  // A conversation of `count` messages in a1's inbox, `body_bytes` of text each, the first the oldest.
  void conversation(size_t count, size_t body_bytes) {
    std::vector<MailMessage> ms;
    for (size_t i = 0; i < count; ++i) {
      MailMessage m;
      m.id = "c" + std::to_string(i);
      m.accountId = "a1";
      m.folderId = "a1|INBOX";
      m.folderRole = FolderRole::inbox;
      m.uid = 1000 + static_cast<int64_t>(i);
      m.messageId = "<c" + std::to_string(i) + "@corvenzo.test>";
      m.threadKey = "long";
      m.subject = "Filo lungo";
      m.fromAddress = "collega@studio.it";
      m.date = clock_->now().plus_seconds(-static_cast<int64_t>(count - i) * 60);
      m.isSeen = true;
      ms.push_back(m);
    }
    ok(archive_->store().save_messages(ms));
    for (const auto& m : ms)
      ok(archive_->store().update_body(m.id, std::string(body_bytes, 'x'), std::nullopt, {}));
  }

  TempDir dir_;
  std::shared_ptr<base::FixedClock> clock_ =
      std::make_shared<base::FixedClock>(UtcInstant::from_unix(1'750'000'000));
  std::optional<SmallArchive> archive_;
};

TEST_F(ReadTools, ThreadIsCappedAtThirtyTwoSortedByDateAndMarked) {
  conversation(40, 100);
  Json got = answer("read_message", R"({"message_id":"c39","include_thread":true})");
  ASSERT_EQ(got.size(), 32u);
  for (size_t i = 1; i < got.size(); ++i)
    EXPECT_LE(got[i - 1]["date"], got[i]["date"]);
  // The requested message is the newest, so it ends last, and only it carries the mark.
  EXPECT_EQ(got.back()["id"], "c39");
  EXPECT_EQ(got.back()["thread_truncated"], true);
  for (size_t i = 0; i + 1 < got.size(); ++i)
    EXPECT_FALSE(got[i].contains("thread_truncated"));

  Json alone = answer("read_message", R"({"message_id":"c39"})");
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_FALSE(alone[0].contains("thread_truncated"));
}

TEST_F(ReadTools, ThreadOverTheBudgetKeepsWhatFitsInQueryOrder) {
  // 20,000 characters of body each; 30 messages are far more than the budget.
  conversation(30, 20'000);
  auto [text, error] = call("read_message", R"({"message_id":"c10","include_thread":true})");
  ASSERT_FALSE(error) << text;
  EXPECT_LE(text.size(), mail_mcp::kMaxToolText);
  Json got = ok(base::json::parse(text));
  ASSERT_GT(got.size(), 1u);
  ASSERT_LT(got.size(), 30u);
  // Query order is the requested one first, then the oldest: c0, c1, ... up to what fits.
  std::set<std::string> ids;
  for (const auto& m : got)
    ids.insert(m["id"].get<std::string>());
  EXPECT_TRUE(ids.count("c10"));
  for (size_t i = 0; i + 1 < got.size(); ++i)
    EXPECT_TRUE(ids.count("c" + std::to_string(i))) << i;
  size_t marked = 0;
  for (const auto& m : got)
    if (m.contains("thread_truncated")) {
      ++marked;
      EXPECT_EQ(m["id"], "c10");
    }
  EXPECT_EQ(marked, 1u);
}

TEST_F(ReadTools, LabelReferencesAndTheOrderOfChecks) {
  // A label whose id is another label's name: the id wins.
  ok(archive_->store().save_label(MailLabel{"Promo", "Spam", "#E5484D", "", 5}));
  struct Case {
    std::string arguments, expected;
  } cases[] = {
      {R"({"label":"  LAVORO  ","folder":"sent"})", "m3"},
      {R"({"label":"Promo","folder":"inbox"})", ""},  // the label "Spam" (id Promo) carries nothing
      {R"({"label":"L2"})", "m4"},
  };
  for (const auto& c : cases) {
    Json got = answer("list_messages", c.arguments);
    std::string ids;
    for (const auto& m : got)
      ids += (ids.empty() ? "" : ",") + m["id"].get<std::string>();
    EXPECT_EQ(ids, c.expected) << c.arguments;
  }
  auto [text, error] = call("list_messages", R"({"account_id":"zzz","label":" Nessuna "})");
  EXPECT_TRUE(error);
  EXPECT_EQ(text,
            "Errore: Etichetta sconosciuta: «Nessuna». Usa list_labels o crea l'etichetta con create_label");
}

TEST_F(ReadTools, TaskLimitAndAwaitingReplyBound) {
  Json one = answer("list_tasks", R"({"limit":1})");
  ASSERT_EQ(one.size(), 1u);
  Json all = answer("list_tasks", "{}");
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(one[0]["id"], all[0]["id"]);
  EXPECT_GE(all[0]["score"].get<int64_t>(), all[1]["score"].get<int64_t>());

  std::vector<MailMessage> many;
  for (int i = 0; i < 45; ++i) {
    MailMessage m;
    m.id = "w" + std::to_string(i);
    m.accountId = "a2";
    m.folderId = "a2|INBOX";
    m.folderRole = FolderRole::inbox;
    m.uid = 2000 + i;
    m.threadKey = m.id;
    m.subject = "Domanda " + std::to_string(i);
    m.fromAddress = "persona" + std::to_string(i) + "@amici.it";
    m.date = clock_->now().plus_seconds(-i * 600);
    many.push_back(m);
  }
  ok(archive_->store().save_messages(many));
  EXPECT_EQ(answer("awaiting_reply", R"({"days":60})").size(), 30u);
}

// A to-do is visible when its account is allowed and its source message can be found; the listing's
// batched lookup must decide as the single lookup does.
TEST_F(ReadTools, TaskVisibilityFollowsTheSourceMessage) {
  MailStore& store = archive_->store();
  MailMessage huge;
  huge.id = "big";
  huge.accountId = "a1";
  huge.folderId = "a1|INBOX";
  huge.folderRole = FolderRole::inbox;
  huge.uid = 3000;
  huge.threadKey = "big";
  huge.subject = "Grande";
  huge.fromAddress = "x@studio.it";
  huge.snippet = std::string(70'000, 's');  // over the agents' row size guard
  huge.date = clock_->now();
  ok(store.save_messages({huge}));

  struct Case {
    const char* name;
    std::optional<std::string> account, source;
    bool unscoped, scoped_to_a1;
  };
  const std::vector<Case> cases = {
      {"source in a1", "a1", "m1", true, true},
      {"source in a2", "a2", "m7", true, false},
      {"source deleted", "a1", "gone", false, false},
      {"source over the guard", "a1", "big", false, false},
      {"no source, account a2", "a2", std::nullopt, true, false},
      {"no source, no account", std::nullopt, std::nullopt, true, false},
  };
  std::vector<TaskItem> tasks;
  for (const Case& c : cases) {
    TaskItem t = TaskItem::new_at(c.name, "Claude", clock_->now());
    t.accountId = c.account;
    t.sourceMessageId = c.source;
    tasks.push_back(std::move(t));
  }
  for (bool scoped : {false, true}) {
    AgentAccessPolicy policy;
    policy.mode = AccessMode::always;
    if (scoped) policy.allowedAccountIds = std::set<std::string>{"a1"};
    auto context = ok(mail_mcp::access_context(store, policy));
    auto found = mail_mcp::source_visibility(store, context, tasks);
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(std::string(cases[i].name) + (scoped ? ", scoped" : ""));
      const bool want = scoped ? cases[i].scoped_to_a1 : cases[i].unscoped;
      EXPECT_EQ(mail_mcp::task_visible(store, context, tasks[i]), want);
      EXPECT_EQ(mail_mcp::task_visible(store, context, tasks[i], &found), want);
    }
  }
}

TEST(AccessRules, PermissionFlagsOfTheWritingTools) {
  AgentAccessPolicy policy;
  policy.allowDrafts = policy.allowTasks = policy.allowLabels = false;
  EXPECT_EQ(mail_mcp::permission_refusal("create_draft", policy), mail_mcp::kDraftsRefused);
  for (const char* tool : {"create_task", "update_task", "mark_triaged"})
    EXPECT_EQ(mail_mcp::permission_refusal(tool, policy), mail_mcp::kTasksRefused) << tool;
  for (const char* tool : {"create_label", "label_messages"})
    EXPECT_EQ(mail_mcp::permission_refusal(tool, policy), mail_mcp::kLabelsRefused) << tool;
  EXPECT_EQ(mail_mcp::permission_refusal("list_labels", policy), std::nullopt);
  EXPECT_EQ(mail_mcp::permission_refusal("create_label", AgentAccessPolicy{}), std::nullopt);
}

TEST_F(ReadTools, WritingStyleAnswers) {
  auto guide = call("get_writing_style", "{}");
  ASSERT_FALSE(guide.second) << guide.first;
  // Three of the five samples follow the guide, each after a blank line and a line of hyphens.
  EXPECT_TRUE(guide.first.starts_with(
      "Typical length: about 84 words, sentences of about 15 words.\n"
      "Usual opening greeting: \"Ciao {nome},\" ({nome} = the recipient's first name).\n"))
      << guide.first;
  EXPECT_TRUE(guide.first.ends_with(
      "Recurring phrases: \"fammi sapere\".\n\n---\nPrimo esempio.\n\n---\nSecondo esempio."
      "\n\n---\nTerzo esempio."))
      << guide.first;
  auto narrowed = call("get_writing_style", R"({"recipient":"MARCO@cliente.it"})");
  // The answer is the shared style guide of the stored profile, then the samples.
  auto stored = archive_->store().codable_setting<mail_core::style::WritingStyleProfile>("style.profile");
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE(guide.first.starts_with((*stored)->prompt_guide() + "\n\n---\n"));
  EXPECT_TRUE(narrowed.first.starts_with((*stored)->prompt_guide("marco@cliente.it") + "\n\n---\n"));
  EXPECT_NE(narrowed.first.find("\nWith Marco Rossi (7 emails sent):\n- opens with \"Buongiorno Marco,\"\n"
                                "- register: formal (polite form, e.g. Italian \"Lei\"/\"Voi\")\n\n---\n"),
            std::string::npos)
      << narrowed.first;

  // Limited to some accounts: a normal answer, even though a profile exists.
  archive_->set_policy(std::set<std::string>{"a1"});
  EXPECT_EQ(
      call("get_writing_style", "{}"),
      std::pair(
          std::string("Stile non disponibile per questo accesso limitato agli account. L'analisi con ambito "
                      "account sarà disponibile in una versione successiva."),
          false));
  archive_->set_policy(std::nullopt);
  ok(archive_->store().set_setting("style.profile", std::string(R"({"language": "it"})")));
  EXPECT_EQ(call("get_writing_style", "{}"), std::pair(std::string(R"({"language":"it"})"), false));
  ok(archive_->store().set_setting("style.profile", std::string("{non json")));
  EXPECT_TRUE(call("get_writing_style", "{}").second);
  ok(archive_->store().set_setting("style.profile", std::nullopt));
  EXPECT_EQ(
      call("get_writing_style", "{}"),
      std::pair(std::string("Stile non ancora analizzato. Avvia l'analisi in Corvenzo › Stile di scrittura."),
                false));
}
