// The worst HTML bodies a sender can put inside the limits, against a long real-shaped newsletter of the
// same 2 MiB in the same run: `Document::parse_with` on each (the pre-scan, the parse, the style sheets, the
// build). The yardstick is the newsletter: table layout with inline styles on every cell, a paragraph of
// text, a link and an image per story, as marketing mail is made, with as many stories as the node limit
// allows. Printed at the end: each body's time and parse memory (gumbo's arena) as a ratio to the
// newsletter's (target at most 5 for both).
//
// The MIME rows: the worst message of many parts inside the 50 MiB limit (450,000 tiny parts, 48.9 MB)
// through `parse_body`, `inline_images` and `attachment_bytes` (its last part before the cut), each against
// the same newsletter's parse time. Their memory is what one call adds to the resident set at its peak (in
// a child process), against the newsletter parse's arena.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "corvenzo/html/document.hpp"
#include "mail_sync/mime/mime.hpp"

namespace {

using namespace corvenzo::html;

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i)
    out.append(s);
  return out;
}

// Whole copies of `unit` up to the byte limit, between `head` and `tail`.
std::string up_to_limit(std::string_view head, std::string_view unit, std::string_view tail) {
  const size_t room = kMaxHtmlBytes - head.size() - tail.size();
  return std::string(head) + repeat(unit, room / unit.size()) + std::string(tail);
}

std::string newsletter() {
  const std::string head =
      "<!DOCTYPE html><html><head><style>.story td{font-family:Arial,sans-serif}.cta{color:#0066cc}"
      "@media (max-width:600px){.story{width:100%!important}}</style></head><body style=\"margin:0;"
      "background:#f3f3f3\"><table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\">"
      "<tr><td align=\"center\">";
  std::string story;
  for (int i = 0; i < 6; ++i)
    story += "Le novita della settimana, con tutti i dettagli che ci avete chiesto e qualche sorpresa. ";
  const std::string unit =
      "<table class=\"story\" role=\"presentation\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" "
      "style=\"width:600px;background:#ffffff;border-collapse:collapse;margin:0 auto\"><tr><td "
      "style=\"padding:24px 32px 8px 32px;font-size:16px;line-height:24px;color:#333333;text-align:left\">"
      "<img src=\"cid:story\" width=\"536\" height=\"240\" alt=\"Storia\" style=\"display:block;border:0;"
      "width:536px;height:240px\"><p style=\"margin:16px 0 0 0;font-size:16px;line-height:24px\">" +
      story +
      "</p></td></tr><tr><td style=\"padding:8px 32px 24px 32px;font-size:14px;line-height:20px\"><a "
      "class=\"cta\" href=\"https://shop.example/storia?utm_source=newsletter&amp;utm_medium=email\" "
      "style=\"color:#0066cc;text-decoration:underline;font-weight:bold\">Leggi tutto</a></td></tr></table>";
  return up_to_limit(head, unit, "</td></tr></table></body></html>");
}

std::string one_element_of_attributes() {
  std::string html = "<div class=\"x\"";
  for (size_t i = 0;; ++i) {
    const std::string a = " a" + std::to_string(i) + "=v";
    if (html.size() + a.size() + 16 > kMaxHtmlBytes) break;
    html += a;
  }
  return html + ">testo</div>";
}

std::string attributes_at_the_cap_everywhere() {
  std::string unit = "<p";
  for (size_t i = 0; i < kMaxAttributesPerElement; ++i)
    unit += " a" + std::to_string(i) + "=v";
  unit += ">x</p>";
  return up_to_limit("", unit, "");
}

std::string nested(size_t levels) {
  return repeat("<div>", levels) + "fondo" + repeat("</div>", levels);
}

struct Body {
  std::string name;
  std::string html;
};

std::vector<Body>& bodies() {
  static std::vector<Body> b = [] {
    std::vector<Body> out;
    out.push_back({"newsletter_2mib", newsletter()});
    out.push_back({"one_element_2mb_of_attributes", one_element_of_attributes()});
    out.push_back({"every_element_at_the_attribute_cap", attributes_at_the_cap_everywhere()});
    out.push_back({"nested_divs_100k", nested(100'000)});
    out.push_back({"nested_divs_2mib", up_to_limit("", "<div>", "fondo")});
    out.push_back({"nesting_at_the_cap_repeated", up_to_limit("", nested(kMaxSourceNesting - 1), "")});
    std::string formatting = "<p>";
    for (int i = 0; i < 2000; ++i)
      formatting += "<b id=" + std::to_string(i) + ">";
    out.push_back({"unclosed_formatting", up_to_limit(formatting, "<p>x", "")});
    return out;
  }();
  return b;
}

const char* outcome_name(ParseStats::Outcome o) {
  using O = ParseStats::Outcome;
  switch (o) {
    case O::Parsed:
      return "parsed";
    case O::HtmlBytes:
      return "html-bytes";
    case O::ParseAbandoned:
      return "parse-abandoned";
    case O::Nodes:
      return "nodes";
    case O::StyleBytes:
      return "style-bytes";
    case O::Cost:
      return "cost";
    case O::AppliedDeclarations:
      return "applied-declarations";
    case O::CompoundTests:
      return "compound-tests";
    case O::Depth:
      return "depth";
  }
  return "?";
}

std::map<std::string, ParseStats>& stats() {
  static std::map<std::string, ParseStats> s;
  return s;
}

void BM_Parse(benchmark::State& state, const Body* body) {
  const InlineImages none;
  ParseStats st;
  Document::parse_with(body->html, none, st);
  stats()[body->name] = st;
  if (body->name == "newsletter_2mib" && st.outcome != ParseStats::Outcome::Parsed)
    state.SkipWithError("the yardstick hit a bound");
  for (auto _ : state) {
    Document d = Document::parse_with(body->html, none);
    benchmark::DoNotOptimize(d.blocks().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body->html.size()));
  state.counters["arena_MiB"] = static_cast<double>(st.arena_bytes) / (1 << 20);
  state.counters["nodes"] = static_cast<double>(st.nodes);
}

// 450,000 one-byte attachments in one multipart/mixed, as big as the limit lets them be.
const std::string& many_parts() {
  static const std::string raw = [] {
    std::string out =
        "From: a@example.org\r\nSubject: parti\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"p\"\r\n\r\n";
    const std::string part =
        "--p\r\nContent-Type: application/octet-stream; name=parte.bin\r\n"
        "Content-Disposition: attachment\r\n\r\nx\r\n";
    out.reserve(450'000 * part.size() + 64);
    for (size_t i = 0; i < 450'000; ++i)
      out += part;
    return out + "--p--\r\n";
  }();
  return raw;
}

struct MimeRow {
  std::string name;
  std::string notice;  // what the call yields about the cut
  size_t peak_bytes = 0;
};

std::map<std::string, MimeRow>& mime_rows() {
  static std::map<std::string, MimeRow> rows;
  return rows;
}

// A /proc/self/status figure in bytes.
size_t status_bytes(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  size_t kb = 0;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0) kb = std::strtoull(line + n, nullptr, 10);
  std::fclose(f);
  return kb * 1024;
}

// The memory one call adds at its peak: run in a child whose peak mark is reset first, its high-water mark
// less what it held before.
template <class F>
size_t peak_bytes_of(F&& call) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    const size_t before = status_bytes("VmRSS:");
    call();
    const size_t peak = status_bytes("VmHWM:");
    const size_t extra = peak > before ? peak - before : 0;
    (void)!write(fds[1], &extra, sizeof extra);
    _exit(0);
  }
  close(fds[1]);
  size_t extra = 0;
  if (read(fds[0], &extra, sizeof extra) != static_cast<ssize_t>(sizeof extra)) extra = 0;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return extra;
}

void BM_Mime(benchmark::State& state, int which) {
  const std::string& raw = many_parts();
  const std::string last = std::to_string(mail_sync::mime::kMaxParts);
  auto once = [&](MimeRow* row) {
    if (which == 0) {
      auto body = mail_sync::mime::parse_body(raw);
      if (row && body) row->notice = body->notice.value_or("no notice");
      benchmark::DoNotOptimize(body);
    } else if (which == 1) {
      auto images = mail_sync::mime::inline_images(raw);
      if (row && images) row->notice = std::to_string(images->size()) + " images";
      benchmark::DoNotOptimize(images);
    } else {
      auto bytes = mail_sync::mime::attachment_bytes(raw, last);
      if (row) row->notice = bytes ? "part " + last + " read" : bytes.error().message();
      benchmark::DoNotOptimize(bytes);
    }
  };
  static const char* const names[] = {"parse_body", "inline_images", "attachment_bytes"};
  MimeRow row{std::string("mime/") + names[which], "", 0};
  once(&row);
  row.peak_bytes = peak_bytes_of([&] { once(nullptr); });
  mime_rows()[row.name] = row;
  for (auto _ : state)
    once(nullptr);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        ms_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto base = ms_.find("parse/newsletter_2mib");
    if (base == ms_.end()) return;
    const ParseStats& yard = stats()["newsletter_2mib"];
    std::printf("\n%-36s %9s %9s %9s %9s  %s\n", "body (2 MiB at most)", "ms", "x time", "arena MiB",
                "x memory", "outcome, cuts");
    bool within = true;
    for (const Body& b : bodies()) {
      const auto t = ms_.find("parse/" + b.name);
      if (t == ms_.end()) continue;
      const ParseStats& st = stats()[b.name];
      const double time_ratio = t->second / base->second;
      const double memory_ratio = static_cast<double>(st.arena_bytes) / static_cast<double>(yard.arena_bytes);
      within = within && time_ratio <= 5 && memory_ratio <= 5;
      std::printf("%-36s %9.2f %9.2f %9.2f %9.2f  %s, %zu attributes, %zu tags\n", b.name.c_str(), t->second,
                  time_ratio, static_cast<double>(st.arena_bytes) / (1 << 20), memory_ratio,
                  outcome_name(st.outcome), st.attributes_cut, st.tags_cut);
    }
    std::printf("\n%-36s %9s %9s %9s %9s  %s\n", "450,000 MIME parts (48.9 MB)", "ms", "x time", "peak MiB",
                "x memory", "what the call says");
    for (const auto& [name, row] : mime_rows()) {
      const auto t = ms_.find(name);
      if (t == ms_.end()) continue;
      const double time_ratio = t->second / base->second;
      const double memory_ratio = static_cast<double>(row.peak_bytes) / static_cast<double>(yard.arena_bytes);
      within = within && time_ratio <= 5 && memory_ratio <= 5;
      std::printf("%-36s %9.2f %9.2f %9.2f %9.2f  %s\n", name.c_str(), t->second, time_ratio,
                  static_cast<double>(row.peak_bytes) / (1 << 20), memory_ratio, row.notice.c_str());
    }
    std::printf("every body within 5x the newsletter's time and memory: %s\n", within ? "yes" : "NO");
  }

 private:
  std::map<std::string, double> ms_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Body& b : bodies())
    benchmark::RegisterBenchmark(("parse/" + b.name).c_str(), BM_Parse, &b)->Unit(benchmark::kMillisecond);
  for (int which = 0; which < 3; ++which) {
    static const char* const names[] = {"mime/parse_body", "mime/inline_images", "mime/attachment_bytes"};
    benchmark::RegisterBenchmark(names[which], BM_Mime, which)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
