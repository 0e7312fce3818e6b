// The strict JSON reader against nlohmann::ordered_json::parse on the same inputs, and the record codec's
// write + read round trip. After the runs it prints the time ratio strict / nlohmann per input.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "base/json.hpp"
#include "support/timing.hpp"

namespace {

using namespace base;
namespace json = base::json;

// The values run from 0 to 6 without gaps. make_message relies on that when it casts a remainder
// of 7, and EnumTraits below has to name each of them.
enum class Role { inbox, sent, drafts, archive, trash, junk, other };

struct Address {
  std::string name;
  std::string address;
  static constexpr std::string_view kTypeName = "MailAddress";
  // Pairs each JSON key with a member pointer. The table is built on the first call and then
  // shared, so records do not pay for it again.
  static const auto& fields() {
    static const auto t = codec::table<Address>(codec::field("name", &Address::name),
                                                codec::field("address", &Address::address));
    return t;
  }
};

// Shaped like a stored message: ids, flags, dates, addresses, a snippet and a body.
struct Message {
  std::string id, accountId, folderId;
  Role folderRole = Role::inbox;
  int64_t uid = 0;
  // Optional members let the codec meet both cases: make_message sets inReplyTo for about one
  // message in three and always sets messageId.
  std::optional<std::string> messageId, inReplyTo;
  std::string threadKey, subject;
  Address from;
  std::vector<Address> to, cc;
  UtcInstant date;
  bool isSeen = false, isFlagged = false, isAnswered = false, hasAttachments = false;
  std::string snippet;
  std::optional<std::string> textBody, htmlBody;
  bool bodyFetched = false;
  int64_t size = 0;
  static constexpr std::string_view kTypeName = "MailMessage";
  static const auto& fields() {
    using namespace codec;
    // A member has to be listed here to take part in reading and writing, so a new one needs its
    // own entry.
    static const auto t = table<Message>(
        field("id", &Message::id), field("accountId", &Message::accountId),
        field("folderId", &Message::folderId), field("folderRole", &Message::folderRole),
        field("uid", &Message::uid), field("messageId", &Message::messageId),
        field("inReplyTo", &Message::inReplyTo), field("threadKey", &Message::threadKey),
        field("subject", &Message::subject), field("from", &Message::from), field("to", &Message::to),
        field("cc", &Message::cc), field("date", &Message::date), field("isSeen", &Message::isSeen),
        field("isFlagged", &Message::isFlagged), field("isAnswered", &Message::isAnswered),
        field("hasAttachments", &Message::hasAttachments), field("snippet", &Message::snippet),
        field("textBody", &Message::textBody), field("htmlBody", &Message::htmlBody),
        field("bodyFetched", &Message::bodyFetched), field("size", &Message::size));
    return t;
  }
};

}  // namespace

// A specialisation has to stand in a namespace that encloses the template, so the unnamed
// namespace is closed before it and opened again after it. It must also come before the first use
// of the codec on Message.
template <>
struct base::codec::EnumTraits<Role> {
  static constexpr std::array<std::pair<Role, std::string_view>, 7> values{{{Role::inbox, "inbox"},
                                                                            {Role::sent, "sent"},
                                                                            {Role::drafts, "drafts"},
                                                                            {Role::archive, "archive"},
                                                                            {Role::trash, "trash"},
                                                                            {Role::junk, "junk"},
                                                                            {Role::other, "other"}}};
};

namespace {

// Plain ASCII is mixed with accented letters and three-byte characters, so that the readers also
// go through multi-byte UTF-8.
const char* kWords[] = {"fattura", "riunione", "progetto", "grazie", "domani", "Rechnung", "meeting",
                        "caffè",   "città",    "è",        "perché", "über",   "naïve",    "日本",
                        "报告",    "ok",       "report",   "the",    "and",    "per"};

std::string words(std::mt19937_64& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    // The space goes before each word but the first, so there is none at the end, and n = 0 gives
    // an empty string.
    if (i) s.push_back(' ');
    s += kWords[rng() % std::size(kWords)];
  }
  return s;
}

// Each draw moves the shared generator on. The same seed gives the same messages only while the
// number and order of the draws stay as they are; one more draw changes everything after it.
Message make_message(std::mt19937_64& rng, int64_t i) {
  Message m;
  m.accountId = "5F3C1E2A-8B4D-4C6E-9A1F-2B3C4D5E6F70";
  m.folderId = m.accountId + "|INBOX";
  m.uid = i + 1;
  // For i = 0 the uid is 1 and the id is the folder id followed by "|1", so ids differ within one
  // run of i.
  m.id = m.folderId + "|" + std::to_string(m.uid);
  m.folderRole = static_cast<Role>(rng() % 7);
  m.messageId = "<" + std::to_string(rng()) + "@mail.example.it>";
  if (rng() % 3 == 0) m.inReplyTo = "<" + std::to_string(rng()) + "@mail.example.it>";
  m.threadKey = m.accountId + "|" + *m.messageId;
  m.subject = "Re: " + words(rng, 5);
  m.from = {"Giulia Rossi", "giulia.rossi@example.it"};
  // The second address has an empty name, a string that is present but has no characters.
  m.to = {{"Marco Bianchi", "marco@example.com"}, {"", "team@example.org"}};
  // The quotes inside the name have to be escaped when written, and about half of the messages
  // have an empty cc list.
  if (rng() % 2) m.cc = {{"Anna \"Nina\" Müller", "anna@example.de"}};
  // Seconds are spread over 50 million from the base. The second number is a multiple of a million
  // up to 999,000,000, so it stays below one thousand million.
  m.date = UtcInstant{1'700'000'000 + static_cast<int64_t>(rng() % 50'000'000),
                      static_cast<uint32_t>(rng() % 1000) * 1'000'000};
  m.isSeen = rng() % 2;
  m.isFlagged = rng() % 5 == 0;
  m.snippet = words(rng, 20);
  // Line breaks and a tab force escapes into a long text, as a real body would.
  m.textBody = words(rng, 60) + "\n\n> " + words(rng, 20) + "\n\t-- \nGiulia";
  m.bodyFetched = true;
  m.size = static_cast<int64_t>(rng() % 200'000);
  return m;
}

std::string message_array(size_t target_bytes) {
  std::mt19937_64 rng(42);
  std::string out = "[";
  // The size is tested before each message, so the text ends a little over the target, by at most
  // the last message, its comma and the bracket. A target of 0 gives "[]".
  for (int64_t i = 0; out.size() < target_bytes; ++i) {
    if (i) out.push_back(',');
    codec::Codec<Message>::write(out, make_message(rng, i));
  }
  out.push_back(']');
  return out;
}

// Many documents nested 120 levels deep side by side, mixing arrays and objects.
std::string deep_document() {
  std::string one;
  // Each turn opens an object and an array, so 60 turns give 120 levels, and the closing loop
  // mirrors them. One document is 60 * 6 + 1 + 60 * 2 = 481 bytes.
  for (int d = 0; d < 60; ++d)
    one += "{\"k\":[";
  one += "1";
  for (int d = 0; d < 60; ++d)
    one += "]}";
  // The outer array adds one more level and joins the 20,000 copies into a text of 9,640,001
  // bytes.
  std::string out = "[";
  for (int i = 0; i < 20'000; ++i) {
    if (i) out.push_back(',');
    out += one;
  }
  out.push_back(']');
  return out;
}

std::string string_document() {
  std::mt19937_64 rng(7);
  std::string out = "[";
  // Each turn adds two elements: a string escaped by the project's own writer, then a fixed one
  // that is already written as JSON.
  for (int i = 0; i < 20'000; ++i) {
    if (i) out.push_back(',');
    std::string s = words(rng, 60) + "\n\"quoted\"\t\\ path\\to\\file \u00e9\u00e8 \U0001F600";
    json::write_string(out, s);
    out += ",\"\\u00e9\\u4e2d\\ud83d\\ude00 escaped \\n\\t\\\"\"";
  }
  out.push_back(']');
  return out;
}

const std::string& input(int which) {
  // The first call builds all three texts, whichever is asked for. Callers fetch theirs before the
  // timed loop and may keep the reference, as the array lives until exit. The index must be 0, 1
  // or 2, in the order of kInputNames.
  static const std::string inputs[] = {message_array(10 << 20), deep_document(), string_document()};
  return inputs[which];
}
const char* kInputNames[] = {"messages_10MB", "deep", "strings"};

void BM_Strict(benchmark::State& state) {
  const std::string& text = input(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = json::parse(text);
    if (!doc) state.SkipWithError(doc.error().message().c_str());
    // Without this the compiler could drop work whose result is not used. The document is also
    // destroyed inside the loop, so freeing it is part of the time, here and in BM_Nlohmann.
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(kInputNames[state.range(0)]);
}

void BM_Nlohmann(benchmark::State& state) {
  const std::string& text = input(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Bad input makes this parser throw, so there is no result to test as in BM_Strict.
    auto doc = json::Json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(kInputNames[state.range(0)]);
}

// The range gives the arguments 0, 1 and 2, which become names such as "BM_Strict/0". main looks
// the times up under those names.
BENCHMARK(BM_Strict)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Straight from text into records, without a document in between.
void BM_RecordsFromText(benchmark::State& state) {
  // Only the first input is an array of messages; the other two do not fit the record type.
  const std::string& text = input(0);
  for (auto _ : state) {
    auto recs = codec::from_text<std::vector<Message>>(text);
    if (!recs) state.SkipWithError(recs.error().message().c_str());
    benchmark::DoNotOptimize(recs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordsFromText)->Unit(benchmark::kMillisecond);

void BM_RoundTrip100k(benchmark::State& state) {
  std::mt19937_64 rng(1);
  std::vector<Message> messages;
  // The messages are made before the loop, so only writing and reading are timed.
  for (int64_t i = 0; i < 100'000; ++i)
    messages.push_back(make_message(rng, i));
  for (auto _ : state) {
    size_t ok = 0;
    for (const auto& m : messages) {
      std::string text = codec::to_text(m);
      auto back = codec::from_text<Message>(text);
      // Adds 1 for each text that reads back into a record; one failure makes the total fall short
      // of the message count.
      ok += back.has_value();
    }
    if (ok != messages.size()) state.SkipWithError("round trip failed");
  }
  // The library multiplies this by the number of iterations and divides by the time, which gives
  // 100,000 * iterations / seconds.
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(messages.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RoundTrip100k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench_support::RealTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nstrict reader / nlohmann parse (time ratio, target <= 1.5):\n");
  for (int i = 0; i < 3; ++i) {
    auto s = reporter.times.find("BM_Strict/" + std::to_string(i));
    auto n = reporter.times.find("BM_Nlohmann/" + std::to_string(i));
    // A benchmark filter can leave out either side, and that input is then passed over.
    if (s == reporter.times.end() || n == reporter.times.end()) continue;
    // The unit cancels out in the division: 30 ms against 20 ms prints 1.50x, meaning that the
    // strict reader takes half as long again.
    std::printf("  %-14s %.2fx  (%zu bytes)\n", kInputNames[i], s->second / n->second, input(i).size());
  }
  benchmark::Shutdown();
  return 0;
}
