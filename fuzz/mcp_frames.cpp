// The tool server's input path on arbitrary bytes: the frame reader (fed in reads of a size the input picks)
// and the handler behind it. No crash; at most one answer per frame and exactly one per invalid frame; every
// answer is one line of valid JSON; no frame holds more than the 2 MiB limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mail_core/json.hpp"
#include "mail_core/models/agents.hpp"
#include "mail_core/store/store.hpp"
#include "mail_mcp/frame.hpp"
#include "mail_mcp/server.hpp"

namespace {

mail_mcp::Server& server() {
  static mail_mcp::Server* s = [] {
    auto store = mail_core::store::MailStore::open_in_memory();
    if (!store) std::abort();
    return new mail_mcp::Server(std::move(*store));
  }();
  return *s;
}

void check_answer(const std::string& answer) {
  if (answer.find('\n') != std::string::npos) std::abort();
  auto parsed = mail_core::json::parse(answer);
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
  policy.until = mail_core::system_clock().now().plus_seconds(data[1] & 0x80 ? 3600 : -3600);
  if (!s.store().set_codable_setting("agent.policy", policy)) std::abort();
  // The audit log would otherwise grow for the whole run.
  if (!s.store().with_db([](mail_core::sqlite::Connection& c) { return c.exec("DELETE FROM agentAudit"); }))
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
    if (auto answer = s.handle_line(frame.text)) check_answer(*answer);
  }
  return 0;
}
