// The tool server's input path on arbitrary bytes: the frame reader (fed in reads of a size the input picks)
// and the handler behind it. No crash; at most one answer per frame and exactly one per invalid frame; every
// answer is one line of valid JSON; no frame holds more than the 2 MiB limit. A tool call changes no table
// but the audit log and those its tool writes: no account, message, setting (the access policy) or outbox
// row.
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

const char* const kTables[] = {"account",    "folder", "message",  "setting", "outbox",
                               "agentDraft", "task",   "taskScan", "label",   "messageLabel"};

// Every row of the table as text, in a fixed order.
std::string snapshot(const mail_core::store::MailStore& store, const std::string& table) {
  auto text = with_db(store, [&](mail_core::sqlite::Connection& c) -> base::Result<std::string> {
    auto st = c.prepare("SELECT * FROM " + table + " ORDER BY rowid");
    if (!st) return base::fail(st.error());
    std::string out;
    for (;;) {
      auto row = st->step();
      if (!row) return base::fail(row.error());
      if (!*row) return out;
      for (int i = 0; i < st->column_count(); ++i)
        (out += st->column_text(i)) += '\x1f';
      out += '\n';
    }
  });
  if (!text) std::abort();
  return *text;
}

// The tables a tool may write besides the audit log.
std::set<std::string> writable(const std::string& frame) {
  auto request = base::json::parse(frame);
  if (!request || !request->is_object()) return {};
  auto params = request->find("params");
  if (params == request->end() || !params->is_object()) return {};
  auto name = params->find("name");
  if (name == params->end() || !name->is_string()) return {};
  const std::string& tool = name->get_ref<const std::string&>();
  if (tool == "create_draft") return {"agentDraft"};
  if (tool == "create_task") return {"task", "taskScan"};
  if (tool == "update_task") return {"task"};
  if (tool == "mark_triaged") return {"taskScan"};
  if (tool == "create_label") return {"label"};
  if (tool == "label_messages") return {"messageLabel"};
  return {};
}

void check_answer(const std::string& answer) {
  if (answer.find('\n') != std::string::npos) std::abort();
  auto parsed = base::json::parse(answer);
  if (!parsed || !parsed->is_object() || !parsed->contains("jsonrpc")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  auto& s = server();
  // The first byte picks the read size, the second the access policy; the rest is standard input.
  const size_t chunk = 1 + data[0] % 64 * 128;
  mail_core::agents::AgentAccessPolicy policy;
  policy.mode = static_cast<mail_core::agents::AccessMode>(data[1] % 3);
  policy.until = base::system_clock().now().plus_seconds(data[1] & 0x80 ? 3600 : -3600);
  if (!s.store().set_codable_setting("agent.policy", policy)) std::abort();
  // The audit log would otherwise grow for the whole run.
  if (!with_db(s.store(), [](mail_core::sqlite::Connection& c) {
        return c.exec(
            "DELETE FROM agentAudit; DELETE FROM agentDraft; DELETE FROM task; DELETE FROM taskScan; "
            "DELETE FROM messageLabel; DELETE FROM label WHERE id <> 'L'");
      }))
    std::abort();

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
    std::vector<std::string> before;
    for (const char* table : kTables)
      before.push_back(snapshot(s.store(), table));
    if (auto answer = s.handle_line(frame.text)) check_answer(*answer);
    const auto may_change = writable(frame.text);
    for (size_t i = 0; i < std::size(kTables); ++i)
      if (!may_change.count(kTables[i]) && snapshot(s.store(), kTables[i]) != before[i]) std::abort();
  }
  return 0;
}
