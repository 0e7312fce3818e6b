// The tool server's input path on arbitrary bytes: the frame reader (fed in reads of a size the input picks)
// and the handler behind it. No crash; at most one answer per frame and exactly one per invalid frame; every
// answer is one line of valid JSON; no frame holds more than the 2 MiB limit. A frame that is no tool call
// changes nothing; a tool call changes no table but the audit log and those its tool writes: no account,
// message, setting (the access policy) or outbox row.
//
// That last check copies ten tables before and after a frame, which held the fuzzer at 26 inputs a second.
// It runs on one input in kOracleSample, chosen by the input's bytes (so that a finding reproduces), and on
// every seed when the corpus is replayed as a test; every other frame gets the cheap form: SQLite's count of
// changed rows, which must not move for a frame that is no tool call. The same inputs parse every answer
// again as JSON; the others check that it is one line holding one object.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "mail_core/labels.hpp"
#include "mail_core/models/account.hpp"
#include "mail_core/models/agents.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "mail_mcp/frame.hpp"
#include "mail_mcp/server.hpp"

namespace {

mail_mcp::Server& server() {
  static mail_mcp::Server* s = [] {
    auto store = mail_core::store::MailStore::open_in_memory();
    if (!store) std::abort();
    // One account with a message and a label, so that the writing tools have something to act on.
    mail_core::models::Account account;
    account.id = "a";
    account.email = "a@b.it";
    mail_core::models::Folder folder;
    folder.id = "f";
    folder.accountId = "a";
    folder.path = "INBOX";
    folder.role = mail_core::models::FolderRole::inbox;
    mail_core::models::MailMessage message;
    message.id = "m";
    message.accountId = "a";
    message.folderId = "f";
    message.folderRole = mail_core::models::FolderRole::inbox;
    message.uid = 1;
    message.messageId = "<m@b.it>";
    message.fromAddress = "x@y.it";
    if (!store->save_account(account) || !store->upsert_folders({folder}) ||
        !store->save_messages({message}) ||
        !store->save_label(mail_core::labels::MailLabel{"L", "Lavoro", "#4C6FFF", "", 0}))
      std::abort();
    return new mail_mcp::Server(std::move(*store));
  }();
  return *s;
}

constexpr uint32_t kOracleSample = 32;

// FNV-1a of the input: which inputs get the whole-archive comparison.
bool sampled(const uint8_t* data, size_t size) {
#ifdef CORVENZO_FUZZ_REPLAY
  (void)data;
  (void)size;
  return true;
#else
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i)
    h = (h ^ data[i]) * 16777619u;
  return h % kOracleSample == 0;
#endif
}

// The oracle's queries are prepared once for the whole run (the store's connection lives as long): preparing
// ten "SELECT *" statements around every sampled frame took more time than everything else together.
mail_core::sqlite::Statement& prepared(mail_core::sqlite::Connection& c, const std::string& sql) {
  static std::map<std::string, mail_core::sqlite::Statement> cache;
  auto it = cache.find(sql);
  if (it == cache.end()) {
    auto st = c.prepare(sql);
    if (!st) std::abort();
    it = cache.emplace(sql, std::move(*st)).first;
  }
  it->second.reset();
  return it->second;
}

int64_t total_changes(const mail_core::store::MailStore& store) {
  auto n = with_db(store, [](mail_core::sqlite::Connection& c) -> base::Result<int64_t> {
    // Asked two or three times a frame: the statement is found once, not by its text each time.
    static mail_core::sqlite::Statement& st = prepared(c, "SELECT total_changes()");
    st.reset();
    auto row = st.step();
    if (!row || !*row) std::abort();
    const int64_t value = st.column_int(0);
    st.reset();
    return value;
  });
  if (!n) std::abort();
  return *n;
}

const char* const kTables[] = {"account",    "folder", "message",  "setting", "outbox",
                               "agentDraft", "task",   "taskScan", "label",   "messageLabel"};

// Every row of the table as text, in a fixed order.
std::string snapshot(const mail_core::store::MailStore& store, const std::string& table) {
  auto text = with_db(store, [&](mail_core::sqlite::Connection& c) -> base::Result<std::string> {
    auto& st = prepared(c, "SELECT * FROM " + table + " ORDER BY rowid");
    std::string out;
    for (;;) {
      auto row = st.step();
      if (!row) return base::fail(row.error());
      if (!*row) return out;
      for (int i = 0; i < st.column_count(); ++i)
        (out += st.column_text(i)) += '\x1f';
      out += '\n';
    }
  });
  if (!text) std::abort();
  return *text;
}

// What a frame may write, read as the server reads it (escapes included): whether it is a "tools/call"
// request (recorded in the audit log whatever its params), and the tables its tool may write besides.
struct Writes {
  bool call = false;
  std::set<std::string> tables;
};

Writes writes_of(const std::string& frame) {
  Writes out;
  auto request = base::json::parse(frame);
  if (!request || !request->is_object()) return out;
  auto method = request->find("method");
  out.call = method != request->end() && method->is_string() &&
             method->get_ref<const std::string&>() == "tools/call";
  if (!out.call) return out;
  auto params = request->find("params");
  if (params == request->end() || !params->is_object()) return out;
  auto name = params->find("name");
  if (name == params->end() || !name->is_string()) return out;
  const std::string& tool = name->get_ref<const std::string&>();
  if (tool == "create_draft") out.tables = {"agentDraft"};
  if (tool == "create_task") out.tables = {"task", "taskScan"};
  if (tool == "update_task") out.tables = {"task"};
  if (tool == "mark_triaged") out.tables = {"taskScan"};
  if (tool == "create_label") out.tables = {"label"};
  if (tool == "label_messages") out.tables = {"messageLabel"};
  return out;
}

void check_answer(const std::string& answer, bool oracle) {
  if (answer.find('\n') != std::string::npos) std::abort();
  if (answer.size() < 2 || answer.front() != '{' || answer.back() != '}') std::abort();
  if (!oracle) return;
  auto parsed = base::json::parse(answer);
  if (!parsed || !parsed->is_object() || !parsed->contains("jsonrpc")) std::abort();
}

// Room after the two leading bytes for a frame just past the longest bound a frame can reach with few bytes
// (an id of 1,024 bytes, a search text of 1,000 characters), or for a handful of short frames: every
// sequence the writing tools need (make a label, put it on, call it again). Longer inputs only repeat
// frames, and libFuzzer's scheduler pays for the coverage of each.
constexpr size_t kMaxInput = 1536;

}  // namespace

// libFuzzer reads its flags after this: unless told otherwise it mutates no more bytes than the target reads.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
  static std::string flag = "-max_len=" + std::to_string(kMaxInput);
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  args.push_back(flag.data());
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size = std::min(size, kMaxInput);
  if (size < 2) return 0;
  auto& s = server();
  // The first byte picks the read size, the second the access policy; the rest is standard input.
  const size_t chunk = 1 + data[0] % 64 * 128;
  // What the last input's calls wrote goes (the audit log would otherwise grow for the whole run); most
  // inputs make no call, and then there is nothing to delete.
  static int64_t clean = -1;
  if (total_changes(s.store()) != clean && !with_db(s.store(), [](mail_core::sqlite::Connection& c) {
        for (const char* sql :
             {"DELETE FROM agentAudit", "DELETE FROM agentDraft", "DELETE FROM task", "DELETE FROM taskScan",
              "DELETE FROM messageLabel", "DELETE FROM label WHERE id <> 'L'"})
          if (auto r = c.run(sql); !r) return r;
        return base::Result<void>{};
      }))
    std::abort();
  // The policy is written again when another one is asked for, or before its hour from the last writing
  // could run out (no frame may change it).
  static int policy_byte = -1;
  static base::UtcInstant written;
  const base::UtcInstant now = base::system_clock().now();
  if (data[1] != policy_byte || now.plus_seconds(-600) > written) {
    mail_core::agents::AgentAccessPolicy policy;
    policy.mode = static_cast<mail_core::agents::AccessMode>(data[1] % 3);
    policy.until = now.plus_seconds(data[1] & 0x80 ? 3600 : -3600);
    if (!s.store().set_codable_setting("agent.policy", policy)) std::abort();
    policy_byte = data[1];
    written = now;
  }
  clean = total_changes(s.store());
  const bool oracle = sampled(data, size);

  const char* input = reinterpret_cast<const char*>(data + 2);
  const size_t length = size - 2;
  size_t pos = 0;
  mail_mcp::FrameReader reader([&](char* out, size_t cap) -> long {
    size_t n = std::min({chunk, cap, length - pos});
    std::memcpy(out, input + pos, n);
    pos += n;
    return static_cast<long>(n);
  });
  for (;;) {
    mail_mcp::Frame frame = mail_mcp::read_frame(reader);
    if (frame.kind == mail_mcp::Frame::Kind::end) break;
    if (frame.kind == mail_mcp::Frame::Kind::error) std::abort();
    if (frame.kind == mail_mcp::Frame::Kind::invalid) continue;  // answered by the loop with a fixed line
    if (frame.text.size() > mail_mcp::kMaxFrame) std::abort();
    // Reading the frame a second time for what it may write is needed before the handler runs only for the
    // whole-archive comparison; the other frames ask it only when something was written.
    Writes may;
    if (oracle) may = writes_of(frame.text);
    std::vector<std::string> before;
    if (oracle && may.call)
      for (const char* table : kTables)
        before.push_back(snapshot(s.store(), table));
    const int64_t changes = total_changes(s.store());
    if (auto answer = s.handle_line(frame.text)) check_answer(*answer, oracle);
    if (!oracle) {
      if (total_changes(s.store()) != changes && !writes_of(frame.text).call) std::abort();
      continue;
    }
    if (!may.call) {
      if (total_changes(s.store()) != changes) std::abort();
      continue;
    }
    for (size_t i = 0; i < std::size(kTables); ++i)
      if (!may.tables.count(kTables[i]) && snapshot(s.store(), kTables[i]) != before[i]) std::abort();
  }
  return 0;
}
