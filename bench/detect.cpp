// Sign-in detection: throughput on a mixed set of sign-in and ordinary mails, its cost against one plain RE2
// scan of the same bytes, and its growth on hostile bodies up to the 131,072-byte body limit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "access_words.hpp"
#include "mail_core/access.hpp"

namespace {

// A missing body counts as zero bytes, so throughput covers just the text that a mail really
// carries.
struct Message {
  std::string subject;
  std::optional<std::string> text;
  std::optional<std::string> html;
  size_t bytes() const { return subject.size() + (text ? text->size() : 0) + (html ? html->size() : 0); }
};

// Appends whole units until the size is reached, then cuts to the exact byte, so the end may fall
// inside a number, a tag or a character. The 40-byte unit of the digits kind fills 131,072 bytes
// with 3,276 copies and 32 bytes more, which leaves two of the three bytes of the last euro sign.
// The unit must not be empty, or the loop would never end.
std::string repeat_to(std::string_view unit, size_t size) {
  std::string s;
  while (s.size() < size)
    s.append(unit);
  s.resize(size);
  return s;
}

// Each row's numbers rise with its index, so no two rows are alike: row 0 has product 1000, price
// 19,90 and article 482000. The article numbers have six digits, as do several of the real codes
// in the corpus, which gives the detector plenty of ordinary numbers to turn down.
std::string newsletter_html(int n) {
  std::string s = "<html><head><style>td{padding:8px}</style></head><body><table>";
  for (int i = 0; i < n; ++i)
    s += "<tr><td><h3>Prodotto " + std::to_string(1000 + i) + "</h3><p>Prezzo " + std::to_string(19 + i) +
         ",90&nbsp;&euro; &ndash; codice articolo " + std::to_string(482000 + i) +
         "</p><a href=\"https://shop.example.it/p/" + std::to_string(i) +
         "?utm_source=nl\">Scopri di pi&ugrave;</a></td></tr>";
  s += "<tr><td><a "
       "href=\"https://shop.example.it/unsubscribe\">Disiscriviti</a></td></tr></table></body></html>";
  return s;
}

// The first six mails are sign-in mails: codes split by a space or a hyphen, codes beside Japanese
// and Chinese text, links with a token. The five after them are ordinary.
std::vector<Message> corpus() {
  std::vector<Message> m;
  m.push_back(
      {"Il tuo codice di verifica", std::nullopt,
       "<table><tr><td><h2>Verifica il tuo indirizzo</h2></td></tr><tr><td>Usa questo codice:</td></tr>"
       "<tr><td><strong>739 204</strong></td></tr><tr><td><a href=\"https://account.example.it/privacy\">"
       "Privacy</a></td></tr></table>"});
  m.push_back(
      {"Sign in to Example",
       "Hi Anna,\n\nYour one-time code is: 508 331\n\nOr sign in with this magic link:\n"
       "https://app.example.com/auth/magic?token=Zk3vQ9sLm2Xp8Rt4Wn6Yb1Hc\n\nIf you didn't request this, "
       "ignore this email.\nExample Inc., 123 Market St, San Francisco, CA 94105",
       std::nullopt});
  m.push_back(
      {"Ihr Bestätigungscode", std::nullopt,
       "<p>Hallo Hans,</p><p>Ihr Bestätigungscode lautet:</p><p><b>4821-7730</b></p><p><a "
       "href=\"https://konto.example.de/anmelden?sid=8f3KQ2mZx7LpW4vT9rYc6NbH\">Jetzt anmelden</a></p>"});
  m.push_back({"【Example】認証コードのお知らせ", std::nullopt,
               "<div>Example "
               "をご利用いただきありがとうございます。</div><div>認証コード：<span>602918</span></div>"});
  m.push_back({"您的验证码", "【示例】您的验证码是 836205，5分钟内有效。请勿泄露给他人。", std::nullopt});
  // A link and no code at all, with an unsubscribe link beside it.
  m.push_back(
      {"Your magic link to log in", std::nullopt,
       "<p><a href=\"https://app.example.com/session/verify?token=8fK2mQ9xLp4Tz7Wc1Rb6Yn3H\">Log in</a></p>"
       "<p><a href=\"https://example.com/unsubscribe\">Unsubscribe</a></p>"});
  // Ordinary mail: replies, orders, newsletters.
  m.push_back(
      {"Re: riunione di lunedì",
       "Ciao,\nci vediamo alle 10 in sala 4012.\n\nIl giorno ven 1 mar 2024 alle 09:12 Mario ha scritto:\n"
       "> Confermi?\n> Mario",
       std::nullopt});
  m.push_back(
      {"Conferma ordine n. 48213",
       "Grazie per il tuo ordine 482913 del 12/03/2024.\nTotale: 89,90 €\nTracking: 1Z999AA10123456784",
       "<p>Grazie per il tuo ordine <b>482913</b></p><p>Totale: 89,90&nbsp;&euro;</p>"});
  // The two newsletters, 260 rows between them, hold most of the corpus's bytes and so weigh most
  // on the throughput figure.
  m.push_back({"Le offerte della settimana", std::nullopt, newsletter_html(60)});
  m.push_back({"Weekly digest", std::nullopt, newsletter_html(200)});
  m.push_back({"Fattura 2024/118",
               std::string(repeat_to("Gentile cliente, in allegato la fattura n. 118 del 2024. "
                                     "Importo 1.299,00 EUR. IBAN IT60X0542811101000000123456.\n",
                                     6000)),
               std::nullopt});
  return m;
}

size_t total_bytes(const std::vector<Message>& ms) {
  size_t n = 0;
  for (const auto& m : ms)
    n += m.bytes();
  return n;
}

// One iteration is a pass over the whole corpus, which is built before timing starts.
void BM_detect_mixed(benchmark::State& state) {
  const auto ms = corpus();
  size_t found = 0;
  for (auto _ : state) {
    for (const auto& m : ms) {
      auto r = mail_core::access::detect(m.subject, m.text, m.html);
      found += r.has_value();
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(ms)));
  // The count runs over all iterations, so dividing gives mails found per pass. A change in this
  // figure means that detection itself changed, not just its speed.
  state.counters["found_per_pass"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

// The yardstick: one RE2 pass over the same bytes, collecting every numeric-code candidate.
void BM_single_re2_scan(benchmark::State& state) {
  const auto ms = corpus();
  // Borrows the detector's own pattern, already compiled, so the loop times matching alone.
  const re2::RE2& re = mail_core::access::DIGIT_CODE.re();
  size_t hits = 0;
  for (auto _ : state) {
    for (const auto& m : ms) {
      for (const std::string* s : {&m.subject, m.text ? &*m.text : nullptr, m.html ? &*m.html : nullptr}) {
        if (!s) continue;
        re2::StringPiece input(*s);
        // Each match moves the input past itself, and the loop stops at the first failure. This
        // relies on the pattern never matching an empty string, which would leave the input where
        // it was.
        while (RE2::FindAndConsume(&input, re))
          ++hits;
      }
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(ms)));
}

// Bodies built to make each rule work as hard as it can, at sizes up to the body limit.
Message hostile(const std::string& kind, size_t size) {
  if (kind == "digits")
    return {"Il tuo codice", repeat_to("Codice 1234-5678 9999 12.3456 €482913 ", size), {}};
  if (kind == "anchors")
    return {"Codice 482913",
            {},
            repeat_to("<a href=\"https://example.com/login?t=abcdefghijklmnopqrstuvwxyz\">Accedi</a>", size)};
  // The anchors are never closed. A rule that looked for the end tag from each opening one would
  // read to the end of the body every time, and its cost would grow with the square of the size.
  if (kind == "open_anchors")
    return {"Codice 482913", {}, repeat_to("<a href=\"https://example.com/login\">Accedi ", size)};
  if (kind == "urls") return {"Sign in", repeat_to("https://a.example/login?x=1 ", size), {}};
  if (kind == "cells") return {"Codice", {}, repeat_to("<td>1</td><span>2</span><b>3</b>", size)};
  // Near misses: "spinta" contains "pin", and "codes" and "authcode" contain "code".
  if (kind == "words") return {"Codice", repeat_to("pin spinta codes authcode: tel. ", size), {}};
  // An unknown kind gives an empty message, so the names listed in main must match the ones tested
  // here.
  return {};
}

void BM_detect_hostile(benchmark::State& state, const std::string& kind) {
  const Message m = hostile(kind, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = mail_core::access::detect(m.subject, m.text, m.html);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.bytes()));
}

// Prints the usual console table and keeps the times it needs, so that the ratios can be worked
// out once every run is in.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // Skips the mean, median and deviation rows that repetitions add. With repetitions, the last
      // one's time is kept.
      if (r.run_type != Run::RT_Iteration) continue;
      const std::string& name = r.run_name.function_name;
      // The time comes in the benchmark's own unit. The ratios hold because all benchmarks here
      // are registered in microseconds.
      const double t = r.GetAdjustedRealTime();
      if (name == "BM_detect_mixed") mixed_ = t;
      if (name == "BM_single_re2_scan") scan_ = t;
      if (name.starts_with("detect_hostile/") && !r.run_name.args.empty())
        per_byte_[name][std::stol(r.run_name.args)] = t / std::stod(r.run_name.args);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Either time stays zero when a filter leaves its benchmark out, and then no ratio is printed.
    if (mixed_ > 0 && scan_ > 0)
      std::printf("\ndetect / single RE2 scan of the same bytes: %.1f\n", mixed_ / scan_);
    std::printf("time per byte, 131072 B / 16384 B (linear: about 1 or below, as the text cut takes over)\n");
    // The size grows eightfold between the two ends. If 16,384 bytes take 100 us, linear growth
    // gives 800 us and prints 1.00, while quadratic growth gives 6,400 us and prints 8.00.
    for (const auto& [name, sizes] : per_byte_)
      if (sizes.count(16384) && sizes.count(131072))
        std::printf("  %-28s %.2f\n", name.c_str(), sizes.at(131072) / sizes.at(16384));
  }

 private:
  double mixed_ = 0, scan_ = 0;
  // Benchmark name, then body size in bytes, to microseconds per byte.
  std::map<std::string, std::map<long, double>> per_byte_;
};

}  // namespace

BENCHMARK(BM_detect_mixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_single_re2_scan)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  // The lambda copies the kind because the loop variable is gone by the time the benchmarks run.
  // The reporter depends on the "detect_hostile/" prefix and on the sizes 16384 and 131072.
  for (std::string kind : {"digits", "anchors", "open_anchors", "urls", "cells", "words"})
    benchmark::RegisterBenchmark(("detect_hostile/" + kind).c_str(),
                                 [kind](benchmark::State& s) { BM_detect_hostile(s, kind); })
        ->Arg(16384)
        ->Arg(32768)
        ->Arg(65536)
        ->Arg(131072)
        ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
