// MIME parsing and message building against GMime used directly on the same inputs, in the same run:
//   BM_ParseBody/corpus vs BM_GMimeRaw/corpus   (2,000 generated messages of 2-200 KB)
//   BM_ParseBody/large  vs BM_GMimeRaw/large    (one 40 MiB message)
//   BM_BuildAndFormat   vs BM_GMimeBuild        (a message with a 40 MiB attachment, formatted with CRLF)
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mail_sync/mime/gmime.hpp"
#include "mail_sync/mime/mime.hpp"
#include "mail_sync/smtp/message.hpp"

namespace {

using namespace mail_sync;
using mime::gmime::GPtr;

// Generates mail from fixed seeds and times two routes over it: the project's parser and builder,
// and the bare GMime calls for the same job. The inputs are function statics made on first use and
// handed to both routes by reference, before their timed loops start, so neither route pays for
// generation. The parsing pair shares one loop shape and reports throughput from the message
// sizes. The building pair shares one attachment and ends with the finished message in a
// std::string on both sides.
std::string base64_lines(const std::string& bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string_view all(text);
  std::string out;
  // Two bytes of line ending for each 76 characters is one in 38: 152 characters become 156. A
  // last short line can need a little more, and the string then grows by itself.
  out.reserve(all.size() + all.size() / 38);
  for (size_t i = 0; i < all.size(); i += 76)
    out.append(all.substr(i, 76)).append("\r\n");
  // `all` is a view into this buffer, so it is released after the last line has been copied.
  g_free(text);
  return out;
}

std::string prose(std::mt19937& rng, size_t size) {
  static const char* words[] = {"ciao",   "preventivo",    "caff\xC3\xA8", "domani",  "riunione", "allegato",
                                "grazie", "perch\xC3\xA9", "progetto",     "fattura", "consegna", "sito"};
  std::string out;
  size_t line = 0;
  // Stops at the first word that reaches `size`, so the result can be up to 11 bytes longer: the
  // longest word has 10 bytes and a line ending 2. A size of 0 gives an empty string.
  while (out.size() < size) {
    const char* w = words[rng() % 12];
    out += w;
    // Counts bytes, with one for the space, so an accented letter counts as two. A line is broken
    // once the count passes 70.
    line += std::strlen(w) + 1;
    if (line > 70) {
      out += "\r\n";
      line = 0;
    } else {
      out += ' ';
    }
  }
  return out;
}

std::string random_bytes(std::mt19937& rng, size_t size) {
  std::string out(size, '\0');
  // Keeps the low eight bits of each number drawn, so the bytes depend only on the generator's
  // state.
  for (auto& c : out)
    c = static_cast<char>(rng());
  return out;
}

// One message of about `size` bytes: plain, alternative, or mixed with attachments.
std::string generate(std::mt19937& rng, size_t size) {
  // Ends after a header line without the blank line, because each kind adds its own Content-Type
  // before the body starts.
  std::string head =
      "From: Anna <anna@example.net>\r\nTo: mario@example.org\r\nSubject: prova\r\nMIME-Version: 1.0\r\n";
  int kind = static_cast<int>(rng() % 3);
  if (kind == 0) return head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + prose(rng, size);
  // The text goes in twice, as plain and as HTML, hence the small shares. For a size of 90,000 an
  // alternative message gets 2 x 30,000 bytes. A mixed one gets 2 x 18,000 plus 45,000 attachment
  // bytes, which base64 turns into 60,000 characters before line breaks.
  std::string text = prose(rng, kind == 1 ? size / 3 : size / 5);
  std::string alternative =
      "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\nContent-Type: text/plain; "
      "charset=utf-8\r\n\r\n" +
      text + "\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>" + text + "</p>\r\n--alt--\r\n";
  if (kind == 1) return head + alternative;
  // The alternative text brings its own header line, so it can follow the delimiter directly as
  // the first part of the mixed body.
  std::string out = head + "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n" + alternative;
  int attachments = 1 + static_cast<int>(rng() % 3);
  // The attachments divide half the size among them, so their number changes the structure and
  // hardly the total.
  for (int i = 0; i < attachments; ++i) {
    out += "\r\n--mix\r\nContent-Type: application/pdf; name=\"doc" + std::to_string(i) +
           ".pdf\"\r\nContent-Disposition: attachment\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           base64_lines(random_bytes(rng, size / 2 / attachments));
  }
  return out + "\r\n--mix--\r\n";
}

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> messages = [] {
    // The fixed seed gives the same 2,000 messages in each run. Sizes are drawn from 2,000 to
    // 199,999 bytes before the kind is chosen.
    std::mt19937 rng(7);
    std::vector<std::string> out;
    for (int i = 0; i < 2000; ++i)
      out.push_back(generate(rng, 2'000 + rng() % 198'000));
    return out;
  }();
  return messages;
}

const std::vector<std::string>& large() {
  // A vector of one message, so that the same run functions serve the corpus and the single large
  // one.
  static const std::vector<std::string> one = [] {
    std::mt19937 rng(11);
    return std::vector<std::string>{generate(rng, 40u * 1024 * 1024 / 4 * 3)};
  }();
  return one;
}

// GMime's own loop: parse each message and decode every text part to UTF-8.
void raw_text(GMimeObject*, GMimeObject* part, gpointer sink) {
  // Multiparts and attachments are visited too, but have no text to decode.
  if (GMIME_IS_TEXT_PART(part)) {
    // The caller owns the returned string. It may be null, which counts as 0 bytes and which
    // g_free accepts. Adding up the lengths gives the loop a result that depends on the decoded
    // text.
    char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
    *static_cast<size_t*>(sink) += text == nullptr ? 0 : std::strlen(text);
    g_free(text);
  }
}

// A memory stream over the message's own bytes, as ours reads them: g_mime_stream_mem_new_with_buffer would
// copy every message first. The array is lent the bytes and handed back empty before it goes.
struct LentStream {
  GByteArray* array = g_byte_array_new();
  GPtr<GMimeStream> stream;
  explicit LentStream(const std::string& bytes) {
    // The cast drops const because the array's field requires it; the parser only reads. The
    // string must outlive this object and stay unchanged, as the stream points straight into it.
    array->data = reinterpret_cast<guint8*>(const_cast<char*>(bytes.data()));
    array->len = static_cast<guint>(bytes.size());
    stream = GPtr<GMimeStream>(g_mime_stream_mem_new());
    g_mime_stream_mem_set_byte_array(GMIME_STREAM_MEM(stream.get()), array);
  }
  ~LentStream() {
    // The stream goes first, because it refers to the array.
    stream = GPtr<GMimeStream>();
    // Without this, g_byte_array_unref would free memory that belongs to the std::string.
    array->data = nullptr;
    array->len = 0;
    g_byte_array_unref(array);
  }
};

void run_raw(benchmark::State& state, const std::vector<std::string>& messages) {
  // GMime has to be initialised before its first call; done here, it stays out of the timed loop.
  mime::gmime::ensure_init();
  size_t bytes = 0;
  for (const auto& m : messages)
    bytes += m.size();
  for (auto _ : state) {
    size_t sink = 0;
    for (const auto& m : messages) {
      // Declared first, so that the message and the parser, which hold the stream, go before it.
      LentStream lent(m);
      GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(lent.stream.get()));
      GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
      // The parser can return no message, and that input then adds nothing to the sum.
      if (message) g_mime_message_foreach(message.get(), raw_text, &sink);
    }
    benchmark::DoNotOptimize(sink);
  }
  // Input bytes times iterations, the same formula as in run_ours, so the two throughputs can be
  // compared.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void run_ours(benchmark::State& state, const std::vector<std::string>& messages) {
  size_t bytes = 0;
  for (const auto& m : messages)
    bytes += m.size();
  for (auto _ : state) {
    for (const auto& m : messages) {
      // The body is destroyed before the next message is parsed, as run_raw does with its message,
      // so both times include the release of the results.
      auto body = mime::parse_body(m);
      benchmark::DoNotOptimize(body);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ParseBody(benchmark::State& state) {
  // Argument 0 selects the corpus and 1 the large message. Both are references, so no message is
  // copied.
  run_ours(state, state.range(0) == 0 ? corpus() : large());
}
void BM_GMimeRaw(benchmark::State& state) {
  run_raw(state, state.range(0) == 0 ? corpus() : large());
}
BENCHMARK(BM_GMimeRaw)->ArgName("large")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBody)->ArgName("large")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

const std::string& attachment_40mib() {
  static const std::string bytes = [] {
    std::mt19937 rng(3);
    // 41,943,040 bytes, which base64 turns into 55,924,056 characters before line breaks. Both
    // build benchmarks read this one string.
    return random_bytes(rng, 40u * 1024 * 1024);
  }();
  return bytes;
}

void BM_BuildAndFormat(benchmark::State& state) {
  mail_core::models::Account account;
  account.id = "acc";
  account.email = "mario@example.org";
  account.senderName = "Mario";
  // The mail is put together once, outside the loop, so the time covers building the message and
  // formatting it.
  auto mail = smtp::OutgoingMail::from_account(account, {{"Anna", "anna@example.net"}}, "Relazione",
                                               "In allegato la relazione.\r\n");
  mail.html = "<p>In allegato la relazione.</p>";
  mail.attachments.push_back({"relazione.pdf", "application/pdf", attachment_40mib()});
  for (auto _ : state) {
    auto built = smtp::build_message(account, mail);
    std::string bytes = built->format();
    benchmark::DoNotOptimize(bytes.data());
  }
}

// The same message built with GMime's calls directly: no checks, same structure and encodings.
void BM_GMimeBuild(benchmark::State& state) {
  mime::gmime::ensure_init();
  const std::string& data = attachment_40mib();
  const std::string text = "In allegato la relazione.\r\n";
  const std::string html = "<p>In allegato la relazione.</p>";
  // Wraps the content in a stream, a data wrapper and a part. The part takes its own reference to
  // the wrapper, so the local ones can go at the end, and the returned pointer owns the part.
  auto text_part = [](const char* subtype, const std::string& content) {
    GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(content.data(), content.size()));
    GPtr<GMimeDataWrapper> wrapper(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(GMIME_PART(part), wrapper.get());
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
    // Both texts are plain ASCII with short lines, so they can be written as they are.
    g_mime_part_set_content_encoding(GMIME_PART(part), GMIME_CONTENT_ENCODING_7BIT);
    return GPtr<GMimeObject>(GMIME_OBJECT(part));
  };
  for (auto _ : state) {
    GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, "Mario", "mario@example.org");
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, "Anna", "anna@example.net");
    g_mime_message_set_subject(message.get(), "Relazione", "utf-8");
    g_mime_message_set_message_id(message.get(), "abcdefghijklmnopqrstuvwxyz0123456789@localhost");
    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(message.get(), now);
    g_date_time_unref(now);
    GPtr<GMimeMultipart> alternative(g_mime_multipart_new_with_subtype("alternative"));
    // The multipart takes its own reference, so the temporary returned by text_part may go at the
    // end of the statement.
    g_mime_multipart_add(alternative.get(), text_part("plain", text).get());
    g_mime_multipart_add(alternative.get(), text_part("html", html).get());
    GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(alternative.get()));
    GPtr<GMimePart> attachment(g_mime_part_new_with_type("application", "pdf"));
    // Copies the 40 MiB into the stream in each iteration, and that copy is part of the measured
    // time.
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(data.data(), data.size()));
    GPtr<GMimeDataWrapper> wrapper(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(attachment.get(), wrapper.get());
    g_mime_part_set_filename(attachment.get(), "relazione.pdf");
    // The wrapper holds the raw bytes; this setting makes GMime encode them while the message is
    // written, so the base64 work falls into g_mime_object_write_to_stream.
    g_mime_part_set_content_encoding(attachment.get(), GMIME_CONTENT_ENCODING_BASE64);
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(attachment.get()));
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    GPtr<GMimeStream> sink(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), mime::gmime::crlf_format(), sink.get());
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
    // The array belongs to the sink stream, so the bytes are copied out while the stream is alive.
    std::string bytes(reinterpret_cast<const char*>(array->data), array->len);
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_GMimeBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildAndFormat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
