// The writing-style analysis on 1,500 generated sent mails of about 150 words (greetings and closings of the
// formula tables, sign-offs, repeated footers, quoted replies, forms of address, recurring phrases, six
// languages): the whole analysis with signatures, and its split into authored text, parsing, phrases and
// contacts. Context: the analysis should stay under 500 ms on one thread.
//
// Yardstick: the register counting against a raw ICU loop over the same counted texts (the same 16 patterns,
// matchers made once and reset on each text converted to UTF-16); ratio = raw / ours, aim >= 0.9.
#include <benchmark/benchmark.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mail_core/style.hpp"
#include "mail_core/text.hpp"

namespace {

using mail_core::models::MailAddress;
using mail_core::models::MailMessage;
namespace style = mail_core::style;

// An xorshift generator with a fixed start, so each run measures the same mails. The state must
// not be zero, since zero would only ever yield zero.
struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // Gives 0 to n-1; n must not be 0, so `of` needs a non-empty list.
  size_t pick(size_t n) { return static_cast<size_t>(next() % n); }
  template <class T>
  const T& of(const std::vector<T>& v) {
    return v[pick(v.size())];
  }
};

struct Language {
  std::vector<std::string> greetings, closings, phrases, words;
};

// Position matters: sent_mail takes entry 0 in six draws of ten and shares the rest among the
// others. "{n}" marks where the recipient's name goes.
const std::vector<Language>& languages() {
  static const std::vector<Language> l = {
      {{"Ciao {n},", "Buongiorno {n},", "Gentile {n},", "Buongiorno a tutti,", "Ciao,", "Egregio {n},"},
       {"Un saluto", "Cordiali saluti", "A presto", "Grazie mille", "Buona giornata", "Un caro saluto"},
       {"fammi sapere se va bene", "ti allego il preventivo aggiornato",
        "resto a disposizione per chiarimenti", "Le invio il documento richiesto",
        "ti ringrazio per la risposta veloce", "puoi darmi conferma entro"},
       {"il",       "progetto", "che",       "per",     "con",    "riunione", "domani",  "settimana",
        "Lei",      "tuo",      "documento", "cliente", "ordine", "consegna", "grazie",  "allegato",
        "verifica", "prezzo",   "hai",       "sei",     "la",     "di",       "fattura", "materiale"}},
      {{"Hi {n},", "Hello {n},", "Dear {n},", "Good morning {n},"},
       {"Best regards", "Kind regards", "Thanks", "Cheers"},
       {"please let me know if", "i have attached the file", "thanks for the quick reply"},
       {"the", "and", "you", "this", "that", "with", "project", "meeting", "please", "file", "report", "next",
        "week", "deadline", "team", "update"}},
      {{"Hallo {n},", "Liebe {n},", "Sehr geehrte Damen und Herren,"},
       {"Viele Grüße", "Mit freundlichen Grüßen", "Beste Grüße"},
       {"ich melde mich morgen", "vielen dank für die schnelle antwort"},
       {"der", "die", "das", "und", "ich", "sie", "mit", "Projekt", "Termin", "Woche", "Bericht", "Angebot"}},
      {{"Bonjour {n},", "Chère {n},"},
       {"Cordialement", "Bien à vous"},
       {"je vous remercie pour votre retour"},
       {"le", "les", "des", "et", "vous", "je", "avec", "projet", "réunion", "semaine", "dossier"}},
      {{"Hola {n},", "Estimado {n},"},
       {"Un saludo", "Saludos"},
       {"le envío el documento adjunto"},
       {"el", "los", "las", "para", "usted", "proyecto", "reunión", "semana", "gracias"}},
      {{"Olá {n},", "Bom dia {n},"},
       {"Abraços", "Atenciosamente"},
       {"obrigado pela resposta rápida"},
       {"os", "uma", "você", "projeto", "reunião", "semana", "relatório"}},
  };
  return l;
}

const std::vector<std::string> kNames = {"Marco", "Giulia", "Luca",  "Anna",  "Paolo", "Sara",
                                         "John",  "Emma",   "Klaus", "Marie", "Pablo", "João"};

// One generator feeds all the choices in sequence, so adding, removing or moving a draw changes
// every later mail, and times from before and after are no longer comparable.
std::vector<MailMessage> sent_mail(size_t count) {
  Rng rng;
  std::vector<MailMessage> out;
  for (size_t i = 0; i < count; ++i) {
    // Mostly Italian, as the user writes.
    const size_t lang = rng.pick(10) < 6 ? 0 : 1 + rng.pick(languages().size() - 1);
    const Language& l = languages()[lang];
    const std::string& name = rng.of(kNames);
    std::string greeting = rng.of(l.greetings);
    // Greetings without the mark, such as "Ciao,", stay as they are.
    if (auto at = greeting.find("{n}"); at != std::string::npos) greeting.replace(at, 3, name);
    std::string body = greeting + "\n\n";
    size_t words = 0;
    // Between 120 and 179. Sentences are added whole, 6 to 19 words each, so a body can pass its
    // target by up to 18; words from phrases are not counted.
    const size_t target = 120 + rng.pick(60);
    while (words < target) {
      std::string sentence;
      const size_t len = 6 + rng.pick(14);
      for (size_t w = 0; w < len; ++w)
        sentence += (w ? " " : "") + rng.of(l.words);
      if (rng.pick(3) == 0) sentence += " " + rng.of(l.phrases);
      // One sentence in eight ends in "!", and one in six of the others in "?", which leaves about
      // 73% with a full stop.
      sentence += rng.pick(8) == 0 ? "!" : rng.pick(6) == 0 ? "?" : ".";
      sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
      body += sentence + (rng.pick(4) == 0 ? "\n\n" : " ");
      words += len;
    }
    // The three lines after the sign-off repeat the signature stored for "a1" in signatures(); the
    // two texts have to stay equal for it to be found in the mail.
    body +=
        "\n" + rng.of(l.closings) + "\nAndrea\n\nAndrea Bianchi\nStudio Bianchi srl\nVia Roma 12, Milano\n";
    if (rng.pick(3) == 0)
      body += "\nIl giorno lun 3 mar 2025, " + name + " <" + name +
              "@cliente.it> ha scritto:\n> Ciao Andrea,\n"
              "> hai ricevuto il file?\n> Grazie\n";
    MailMessage m;
    m.id = "m" + std::to_string(i);
    // Indexes 0, 3, 6 and so on go to "a2": 500 of the 1,500 mails.
    m.accountId = i % 3 ? "a1" : "a2";
    m.textBody = std::move(body);
    m.bodyFetched = true;
    // Twelve names with 40 numbers give at most 480 addresses, so recipients recur and the contact
    // analysis has something to group.
    m.toList.push_back(MailAddress{name, name + std::to_string(rng.pick(40)) + "@cliente.it"});
    // Each mail is dated an hour before the previous one, so the corpus runs newest first and no
    // two dates are equal.
    m.date = base::UtcInstant{1'740'000'000 - static_cast<int64_t>(i) * 3600, 0};
    out.push_back(std::move(m));
  }
  return out;
}

const std::vector<MailMessage>& corpus() {
  static const auto c = sent_mail(1500);
  return c;
}

// Needs an entry for each account id sent_mail hands out, because authored() uses the lookup
// result without testing it.
const std::map<std::string, std::string>& signatures() {
  static const std::map<std::string, std::string> s = {
      {"a1", "Andrea Bianchi\nStudio Bianchi srl\nVia Roma 12, Milano"}, {"a2", ""}};
  return s;
}

std::vector<std::string> authored() {
  std::vector<std::string> out;
  for (const auto& m : corpus()) {
    auto it = signatures().find(m.accountId);
    std::optional<std::string_view> sig;
    // An empty signature is passed on as none at all. The view points into the static map and so
    // stays valid.
    if (!it->second.empty()) sig = it->second;
    out.push_back(mail_core::text::authored_text(m.plain_body(), sig));
  }
  return out;
}

// Text i belongs to message i, which holds because authored() returns one entry per message in
// corpus order.
std::vector<style::Parsed> parsed() {
  auto texts = authored();
  std::vector<style::Parsed> out;
  for (size_t i = 0; i < texts.size(); ++i)
    out.push_back(style::parse(style::lines(texts[i]), corpus()[i]));
  return out;
}

// The texts the register patterns run over: greeting, body and closing of each parsed message.
const std::vector<std::string>& counted_texts() {
  // A newline goes only between parts that are present: with no greeting the text starts at the
  // body, with no closing it ends there. Both register benchmarks read this one list, so they
  // search identical input.
  static const auto texts = [] {
    std::vector<std::string> out;
    for (const auto& p : parsed()) {
      std::string t = p.greeting_line.value_or("");
      if (!p.body_text.empty()) t += (t.empty() ? "" : "\n") + p.body_text;
      if (p.closing_line) t += (t.empty() ? "" : "\n") + *p.closing_line;
      out.push_back(std::move(t));
    }
    return out;
  }();
  return texts;
}

void BM_AnalyzeWithSignatures(benchmark::State& state) {
  const auto& messages = corpus();
  size_t count = 0;
  for (auto _ : state) {
    auto p = style::WritingStyleAnalyzer::analyze_with_signatures(messages, signatures());
    // Taken from the last iteration; 0 in the output means the analysis returned no profile.
    count = p ? p->analyzedCount : 0;
    benchmark::DoNotOptimize(p);
  }
  state.counters["messages"] = static_cast<double>(count);
}
BENCHMARK(BM_AnalyzeWithSignatures)->Unit(benchmark::kMillisecond);

void BM_Split_AuthoredText(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(authored());
}
BENCHMARK(BM_Split_AuthoredText)->Unit(benchmark::kMillisecond);

// The authored texts are prepared before the loop, so the time covers splitting into lines and
// parsing, not the stripping of quotes and signatures.
void BM_Split_Parse(benchmark::State& state) {
  const auto texts = authored();
  for (auto _ : state) {
    std::vector<style::Parsed> out;
    out.reserve(texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
      out.push_back(style::parse(style::lines(texts[i]), corpus()[i]));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Split_Parse)->Unit(benchmark::kMillisecond);

void BM_Split_Phrases(benchmark::State& state) {
  const auto records = parsed();
  for (auto _ : state)
    benchmark::DoNotOptimize(style::common_phrases(records, records.size()));
}
BENCHMARK(BM_Split_Phrases)->Unit(benchmark::kMillisecond);

void BM_Split_Contacts(benchmark::State& state) {
  const auto records = parsed();
  for (auto _ : state)
    benchmark::DoNotOptimize(style::contacts(records));
}
BENCHMARK(BM_Split_Contacts)->Unit(benchmark::kMillisecond);

void BM_RegisterCounting(benchmark::State& state) {
  // Fetched before the loop, since the first call builds the whole list.
  const auto& texts = counted_texts();
  uint64_t hits = 0;
  for (auto _ : state) {
    for (const auto& t : texts) {
      auto [f, i] = style::count_register_matches(t);
      hits += f + i;
    }
  }
  benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_RegisterCounting)->Unit(benchmark::kMillisecond);

// Yardstick: the same patterns straight on ICU.
void BM_RawIcuRegisterLoop(benchmark::State& state) {
  const auto& texts = counted_texts();
  // A matcher refers to its pattern, so the patterns must live longer: declared first, they are
  // destroyed last. Held by pointer, they also keep their address when the vector grows.
  std::vector<std::unique_ptr<icu::RegexPattern>> patterns;
  std::vector<std::unique_ptr<icu::RegexMatcher>> matchers;
  auto add = [&](std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe{};
    patterns.emplace_back(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))), 0, pe,
        status));
    matchers.emplace_back(patterns.back()->matcher(status));
  };
  for (auto s : style::register_matches::FORMAL)
    add(s);
  for (auto s : style::register_matches::INFORMAL)
    add(s);
  uint64_t hits = 0;
  for (auto _ : state) {
    for (const auto& t : texts) {
      // Converted once per text, on the clock, and shared by all matchers. reset() keeps a
      // reference rather than a copy, so `u` has to live until the last find().
      const icu::UnicodeString u =
          icu::UnicodeString::fromUTF8(icu::StringPiece(t.data(), static_cast<int32_t>(t.size())));
      for (auto& m : matchers) {
        m->reset(u);
        // Each find() resumes after the previous match, so this counts all the separate matches,
        // not just whether there is one.
        while (m->find())
          ++hits;
      }
    }
  }
  benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_RawIcuRegisterLoop)->Unit(benchmark::kMillisecond);

}  // namespace

// No code here computes the ratio; it comes from dividing two reported times.
// BM_RawIcuRegisterLoop at 45 ms and BM_RegisterCounting at 50 ms make 0.9.
BENCHMARK_MAIN();
