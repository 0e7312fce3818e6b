// The text field's per-keystroke work on a long rich body: a typed character, Backspace, WordLeft and the
// boundary snap, at the end and in the middle of 2,000 lines (about 100 KB). The yardstick in the same run
// is what any editor of an immutable string must do per keystroke: the same std::string splice, plus one
// ICU grapheme scan of the whole text.

#include <benchmark/benchmark.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>
#include <string>

#include "corvenzo/input/text_input.hpp"
#include "gui/testing.hpp"

namespace {

using corvenzo::input::Cx;
using corvenzo::input::TextInput;

std::string body() {
  std::string s;
  for (int k = 0; k < 2000; ++k)
    s += "Line " + std::to_string(k) + " of the message, caf\xC3\xA9 and some words here.\n";
  return s;
}

corvenzo::rich::Runs body_runs(const std::string& s) {
  corvenzo::rich::Runs runs;
  size_t at = 0;
  bool bold = false;
  while (at < s.size()) {
    const size_t len = std::min<size_t>(37, s.size() - at);
    runs.push_back(len, {.b = bold});
    bold = !bold;
    at += len;
  }
  runs.normalize();
  return runs;
}

struct Field {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> clock = gui::testing::install_virtual_dispatcher(app);
  gui::Entity<TextInput> field;
  std::string text = body();
  Field() {
    TextInput t("", true);
    t.runs = corvenzo::rich::Runs{};
    field = app.new_entity<TextInput>(std::move(t));
    reset();
  }
  void reset() {
    field.update(app, [&](TextInput& t, Cx& cx) { t.set_formatted(cx, text, body_runs(text)); });
  }
  void caret(bool middle) {
    field.update(
        app, [&](TextInput& t, Cx&) { t.move_to(t.valid_offset(middle ? text.size() / 2 : text.size())); });
  }
  template <class F>
  void run(F&& f) {
    field.update(app, [&](TextInput& t, Cx& cx) { f(t, cx); });
  }
};

void BM_Type(benchmark::State& state) {
  Field f;
  f.caret(state.range(0) != 0);
  int n = 0;
  for (auto _ : state) {
    f.run([](TextInput& t, Cx& cx) { t.replace_text_in_range(cx, std::nullopt, "x"); });
    if (++n % 1000 == 0) {
      state.PauseTiming();
      f.reset();
      f.caret(state.range(0) != 0);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_Type)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Backspace(benchmark::State& state) {
  Field f;
  f.caret(state.range(0) != 0);
  int n = 0;
  for (auto _ : state) {
    f.run([](TextInput& t, Cx& cx) { t.backspace(cx); });
    if (++n % 1000 == 0) {
      state.PauseTiming();
      f.reset();
      f.caret(state.range(0) != 0);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_Backspace)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_WordLeft(benchmark::State& state) {
  Field f;
  for (auto _ : state) {
    state.PauseTiming();
    f.caret(state.range(0) != 0);
    state.ResumeTiming();
    f.run([](TextInput& t, Cx& cx) { t.on_word_left(cx); });
  }
}
BENCHMARK(BM_WordLeft)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ValidOffset(benchmark::State& state) {
  Field f;
  const size_t at = state.range(0) != 0 ? f.text.size() / 2 + 1 : f.text.size() - 1;
  for (auto _ : state)
    benchmark::DoNotOptimize(f.field.read(f.app).valid_offset(at));
}
BENCHMARK(BM_ValidOffset)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The yardstick: the splice of one character into a fresh string, and one grapheme scan of that text.
void BM_RawSpliceAndScan(benchmark::State& state) {
  const std::string text = body();
  const size_t at = state.range(0) != 0 ? text.size() / 2 : text.size();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  for (auto _ : state) {
    auto next = std::make_shared<std::string>();
    next->reserve(text.size() + 1);
    next->append(text, 0, at).append("x").append(text, at, std::string::npos);
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, next->data(), static_cast<int64_t>(next->size()), &status);
    it->setText(&ut, status);
    size_t count = 0;
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next())
      ++count;
    utext_close(&ut);
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_RawSpliceAndScan)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The splice alone, to show what of the yardstick is the copy.
void BM_RawSplice(benchmark::State& state) {
  const std::string text = body();
  const size_t at = state.range(0) != 0 ? text.size() / 2 : text.size();
  for (auto _ : state) {
    auto next = std::make_shared<std::string>();
    next->reserve(text.size() + 1);
    next->append(text, 0, at).append("x").append(text, at, std::string::npos);
    benchmark::DoNotOptimize(next->data());
  }
}
BENCHMARK(BM_RawSplice)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
