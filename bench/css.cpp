// Cost of reading the style attributes of mail: 100,000 declarations from realistic "style" attributes go
// through the declaration parser and the property table (the declared style of an element), against a raw
// loop that only splits the same texts at ";" and ":" and trims the pieces. Both run in the same process;
// the ratio is printed at the end (target at most 4) with the time per declaration.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "corvenzo/html/css.hpp"

namespace {

using corvenzo::html::Css;
using corvenzo::html::DeclarationsMap;
using corvenzo::html::ElementView;

// Both the size of the generated input and the divisor of the reported times, so style_attributes
// has to hit this number exactly.
constexpr size_t kDeclarations = 100000;

// An element that has only a "style" attribute.
class StyledElement : public ElementView {
 public:
  // Keeps a view and copies nothing: the text must outlive the element. In the benchmark it
  // belongs to the static list behind styles().
  explicit StyledElement(std::string_view style) : style_(style) {}
  std::optional<std::string_view> attribute(std::string_view name) const override {
    if (name == "style") return style_;
    return std::nullopt;
  }
  // The whole attribute list in one go, as the parsed tree's view passes it.
  void visit_attributes(std::span<const std::string_view>,
                        corvenzo::html::AttributeVisitor& visit) const override {
    // The list of wanted names is ignored, as there is only this one attribute to hand over.
    visit("style", style_);
  }
  // The object's own address serves as its identity, which is unique only while the element lives.
  const void* node() const override { return this; }

 private:
  std::string_view style_;
};

// Style attributes as newsletters, receipts and replies write them, with varying numbers and colours.
std::vector<std::string> style_attributes() {
  // The fixed seed makes each run of the same build measure the same texts.
  std::mt19937 rng(20240611);
  auto pick = [&](std::initializer_list<const char*> items) {
    return std::string(items.begin()[rng() % items.size()]);
  };
  // Both ends are included: num(11, 18) takes the remainder by 8 and gives 11 to 18. hi must not
  // be below lo, or the divisor is no longer a positive count.
  auto num = [&](int lo, int hi) { return std::to_string(lo + static_cast<int>(rng() % (hi - lo + 1))); };
  auto hex = [&] {
    char buf[8];
    // The mask keeps 24 bits, so there are exactly six digits, padded with zeros: 0x1f becomes
    // #00001f. With the terminator that is 7 of the 8 bytes.
    std::snprintf(buf, sizeof buf, "%06x", static_cast<unsigned>(rng() & 0xffffff));
    return std::string("#") + buf;
  };
  auto font = [&] {
    return pick({"Helvetica, Arial, sans-serif", "'Segoe UI', Roboto, 'Helvetica Neue', Arial, sans-serif",
                 "Georgia, 'Times New Roman', serif", "Menlo, Consolas, monospace",
                 "Verdana, Geneva, sans-serif"});
  };
  const std::vector<std::function<std::string()>> templates = {
      [&] {
        return "font-family: " + font() + "; font-size: " + num(11, 18) + "px; line-height: " + num(16, 26) +
               "px; color: " + hex() + ";";
      },
      [&] {
        // No semicolon at the end, unlike the template before it, so the last declaration is
        // closed by the end of the text.
        return "padding: " + num(0, 30) + "px " + num(0, 40) + "px; background-color: " + hex() +
               "; border: 1px solid " + hex() + "; border-radius: " + num(0, 8) + "px";
      },
      [&] { return "margin: 0 auto; max-width: " + num(480, 680) + "px; width: 100%"; },
      [&] {
        return "display: block; text-decoration: none; color: " + hex() +
               "; font-weight: " + pick({"bold", "600", "normal", "700"}) + ";";
      },
      [&] {
        return "mso-line-height-rule: exactly; -webkit-text-size-adjust: 100%; -ms-text-size-adjust: 100%";
      },
      [&] {
        return "text-align: " + pick({"center", "left", "right"}) + "; vertical-align: top;";
      },
      [&] {
        return "border-collapse: collapse; mso-table-lspace: 0pt; mso-table-rspace: 0pt; border-spacing: 0";
      },
      [&] {
        // With its single declaration this template can fill a remainder of one, which a longer
        // style would overshoot; the loop below relies on that to reach its exact total.
        return "font: " + pick({"400", "bold", "italic 300"}) + " " + num(12, 16) + "px/" + num(18, 24) +
               "px " + font();
      },
      [&] {
        // The address has a colon of its own, so a declaration must be split at its first colon
        // only: the name here is "background" and the rest belongs to the value.
        return "background: url(https://cdn.example.com/img/bg" + num(1, 40) + ".png) no-repeat center top " +
               hex() + "; background-size: cover";
      },
      [&] {
        return "color: rgba(0, 0, 0, 0." + num(30, 87) + ") !important; font-size: " + num(12, 15) +
               "px !important";
      },
      [&] {
        return "display: none; max-height: 0; overflow: hidden; opacity: 0; visibility: hidden; mso-hide: "
               "all";
      },
      [&] {
        // Property names in capitals, so the parser has to deal with letter case too.
        return "MARGIN: 0cm 0cm 0pt; FONT-SIZE: 11pt; FONT-FAMILY: Calibri, sans-serif; COLOR: #1F497D";
      },
      [&] {
        return "border-left: 2px solid " + hex() + "; padding-left: " + num(6, 12) +
               "px; margin: 0 0 0 .8ex; color: " + hex();
      },
      [&] { return "white-space: pre-wrap; font-family: monospace; line-height: 1.4; font-size: 0.9em"; },
      [&] {
        return "height: " + num(1, 60) + "px; line-height: " + num(1, 60) +
               "px; font-size: 1px; mso-line-height-rule: exactly";
      },
      [&] {
        return "text-transform: uppercase; letter-spacing: 1px; font-size: " + num(10, 13) +
               "px; color: " + hex();
      },
  };
  std::vector<std::string> out;
  size_t declarations = 0;
  while (declarations < kDeclarations) {
    std::string style = templates[rng() % templates.size()]();
    size_t here = 0;
    std::string_view rest = style;
    while (true) {
      const size_t semi = rest.find(';');
      // Counts only the pieces that the parser accepts, so the total is one of real declarations
      // and not of semicolons. For the last piece semi is npos and substr takes all that is left.
      if (corvenzo::html::parse_declaration(rest.substr(0, semi))) ++here;
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
    // A style that would pass the total is thrown away and another one drawn. At 99,998 a style
    // with four declarations is skipped, while one with two ends the loop at exactly 100,000.
    if (declarations + here > kDeclarations) continue;
    declarations += here;
    out.push_back(std::move(style));
  }
  return out;
}

// Built once, on the first call, and shared, so both benchmarks read the very same strings.
const std::vector<std::string>& styles() {
  static const std::vector<std::string> s = style_attributes();
  return s;
}

bool is_space(char c) {
  // The range from tab to carriage return covers tab, line feed, vertical tab, form feed and
  // carriage return, without a locale lookup.
  return c == ' ' || (c >= '\t' && c <= '\r');
}
// Moves the ends of the view and copies nothing. A text of spaces alone ends up empty, and the
// empty() tests keep front() and back() from being called on it then.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_space(s.back()))
    s.remove_suffix(1);
  return s;
}

void BM_DeclaredStyle(benchmark::State& state) {
  const auto& texts = styles();
  // An empty map, so no declarations from elsewhere join those of the style attribute.
  const DeclarationsMap none;
  for (auto _ : state) {
    for (const auto& t : texts) {
      const StyledElement el(t);
      Css css = corvenzo::html::element_css(none, el, "td", 14);
      benchmark::DoNotOptimize(css);
    }
  }
  // This product is the true number of items only because the generated texts add up to
  // kDeclarations exactly.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDeclarations));
}

void BM_RawSplitAndTrim(benchmark::State& state) {
  const auto& texts = styles();
  for (auto _ : state) {
    size_t bytes = 0;
    for (const auto& t : texts) {
      std::string_view rest = t;
      while (true) {
        const size_t semi = rest.find(';');
        const std::string_view piece = rest.substr(0, semi);
        const size_t colon = piece.find(':');
        // Pieces without a colon are passed over, such as the empty one after a closing semicolon.
        if (colon != std::string_view::npos) {
          const std::string_view name = trim(piece.substr(0, colon)), value = trim(piece.substr(colon + 1));
          // The sum of the lengths, together with the two pointers handed out below, gives the
          // trimming a visible result; otherwise the compiler could drop the work being measured.
          bytes += name.size() + value.size();
          benchmark::DoNotOptimize(name.data());
          benchmark::DoNotOptimize(value.data());
        }
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDeclarations));
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Aggregate rows such as mean and median are left out. The adjusted time is in the benchmark's
    // own unit, milliseconds here, hence the factor 1e6: 5 ms per iteration is 5,000,000 ns over
    // 100,000 declarations, or 50 ns each. With repetitions the last run replaces the earlier
    // ones.
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration)
        ns_[r.run_name.function_name] = r.GetAdjustedRealTime() * 1e6 / kDeclarations;
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto a = ns_.find("BM_DeclaredStyle"), b = ns_.find("BM_RawSplitAndTrim");
    // A filter on the command line can leave one of the two out, and then there is no ratio to
    // print.
    if (a == ns_.end() || b == ns_.end()) return;
    std::printf(
        "\nper declaration: declared style %.1f ns, raw split and trim %.1f ns; ratio %.2f (target at most "
        "4)\n",
        a->second, b->second, a->second / b->second);
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

// The reporter's conversion to nanoseconds relies on the millisecond unit of both registrations.
BENCHMARK(BM_DeclaredStyle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSplitAndTrim)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Generates the texts before the library starts, so that neither benchmark bears the cost.
  styles();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
