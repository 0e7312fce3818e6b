/*
 * Exercises the places where gui code meets the platform: UTF-8 and UTF-16 offset conversion, Qt
 * input method events and queries, the clipboard, asset loading and caching, font loading and URL
 * opening. A fake text field stores byte offsets but speaks UTF-16 at its interface, so the input
 * method tests run through the conversion functions too. Events edit that field and queries read
 * it back. A window holding two such fields records when the input method is told of a change or
 * asked to commit.
 */
#include <gtest/gtest.h>
#include <QInputMethodEvent>
#include <QVariant>

#include "gui/elements.hpp"
#include "gui/entity.hpp"
#include "gui/platform.hpp"
#include "gui/testing.hpp"

namespace gui {
namespace {

TEST(Utf16, OffsetsCountWholeCharactersAroundSurrogatePairs) {
  const std::string text =
      "a\xF0\x9F\x98\x80"
      "b\xC3\xA9";  // a, U+1F600, b, e-acute: bytes 1+4+1+2
  struct Case {
    size_t byte, utf16;
  };
  // The emoji takes four bytes but two UTF-16 units, so byte 5 maps to 1 + 2 = 3. Byte 99 is past
  // the end and gives the full length, 5.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{5, 3}, Case{6, 4}, Case{8, 5}, Case{99, 5}})
    EXPECT_EQ(utf8_to_utf16_offset(text, c.byte), c.utf16) << c.byte;
  // Inside the emoji (byte 2) counts the whole character.
  EXPECT_EQ(utf8_to_utf16_offset(text, 2), 3u);
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{5, 3}, Case{6, 4}, Case{8, 5}, Case{8, 99}})
    EXPECT_EQ(utf16_to_utf8_offset(text, c.utf16), c.byte) << c.utf16;
  // UTF-16 offset 2 lies inside the surrogate pair: the whole emoji is taken.
  EXPECT_EQ(utf16_to_utf8_offset(text, 2), 5u);
}

// A field that keeps UTF-8 text, a byte selection and a byte marked range, and answers in UTF-16.
class FakeField : public InputHandler {
 public:
  std::string text;
  // Byte offsets into text; equal values mean a caret with nothing selected.
  size_t sel_start = 0, sel_end = 0;
  // Empty when no composition is open.
  std::optional<std::pair<size_t, size_t>> marked;

  Utf16Range to16(size_t a, size_t b) const {
    return {utf8_to_utf16_offset(text, a), utf8_to_utf16_offset(text, b)};
  }
  std::pair<size_t, size_t> from16(Utf16Range r) const {
    return {utf16_to_utf8_offset(text, r.start), utf16_to_utf8_offset(text, r.end)};
  }
  // The conversion may move an end that falls inside a character, so the range really used is
  // converted back and reported through adjusted. The start must not exceed the end, because b - a
  // is unsigned.
  std::string text_for_range(Utf16Range range, Utf16Range& adjusted) override {
    auto [a, b] = from16(range);
    adjusted = to16(a, b);
    return text.substr(a, b - a);
  }
  Selection selected_text_range() override { return {to16(sel_start, sel_end), false}; }
  std::optional<Utf16Range> marked_text_range() override {
    if (!marked) return std::nullopt;
    return to16(marked->first, marked->second);
  }
  void unmark_text() override { marked.reset(); }
  // Picks what an edit replaces: an explicit range first, then the open composition, then the
  // selection. The middle choice makes each composition update overwrite the previous one instead
  // of adding to it.
  std::pair<size_t, size_t> target(std::optional<Utf16Range> r) const {
    if (r) return from16(*r);
    if (marked) return *marked;
    return {sel_start, sel_end};
  }
  // Committed text ends the composition, and the caret collapses to just after the inserted bytes.
  void replace_text_in_range(std::optional<Utf16Range> r, std::string_view t) override {
    auto [a, b] = target(r);
    text.replace(a, b - a, t);
    sel_start = sel_end = a + t.size();
    marked.reset();
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range> r, std::string_view t,
                                      std::optional<Utf16Range> sel) override {
    auto [a, b] = target(r);
    text.replace(a, b - a, t);
    // Empty text leaves no mark behind, which is how a cancelled composition closes.
    if (t.empty())
      marked.reset();
    else
      marked = std::make_pair(a, a + t.size());
    // The selection is relative to the new text, not to the whole field, so it is converted
    // against t and then shifted by a. With a = 2 and a caret after one three-byte character, the
    // result is byte 5.
    if (sel) {
      sel_start = a + utf16_to_utf8_offset(t, sel->start);
      sel_end = a + utf16_to_utf8_offset(t, sel->end);
    } else {
      sel_start = sel_end = a + t.size();
    }
  }
  // A fixed rectangle, whatever the range, which the cursor rectangle query is compared with.
  std::optional<Bounds> bounds_for_range(Utf16Range) override { return Bounds{{10, 20}, {1, 16}}; }
  std::optional<size_t> character_index_for_point(Point) override { return 0; }
};

// In Qt's Cursor attribute the start is the caret position within the preedit text, and a length
// of 0 would hide the caret.
void preedit(InputHandler& h, const QString& s, int cursor) {
  QList<QInputMethodEvent::Attribute> attrs{{QInputMethodEvent::Cursor, cursor, 1, QVariant()}};
  apply_input_method_event(h, QInputMethodEvent(s, attrs));
}
// The event has no preedit text, only a commit string, which takes the place of any open
// composition.
void commit(InputHandler& h, const QString& s) {
  QInputMethodEvent e;
  e.setCommitString(s);
  apply_input_method_event(h, e);
}

TEST(InputMethodBridge, CompositionCommitAndCancel) {
  FakeField f;
  f.text = "ab";
  f.sel_start = f.sel_end = 2;
  preedit(f, QString::fromUtf8("に"), 1);
  preedit(f, QString::fromUtf8("にほ"), 2);
  EXPECT_EQ(f.text, "abにほ") << "each update replaces the previous composition";
  // Each character is three bytes but one UTF-16 unit, so the marked bytes 2 to 8 are reported as
  // 2 to 4.
  EXPECT_EQ(f.marked_text_range(), (Utf16Range{2, 4}));
  EXPECT_EQ(f.selected_text_range().range, (Utf16Range{4, 4}));
  // The same text is sent again with only the caret moved, so the selection must change while the
  // text stays.
  preedit(f, QString::fromUtf8("にほ"), 1);
  EXPECT_EQ(f.selected_text_range().range, (Utf16Range{3, 3})) << "the caret follows the input method";
  commit(f, QString::fromUtf8("日本"));
  EXPECT_EQ(f.text, "ab日本");
  EXPECT_FALSE(f.marked_text_range());
  EXPECT_EQ(f.selected_text_range().range, (Utf16Range{4, 4}));

  preedit(f, QString::fromUtf8("か"), 1);
  EXPECT_EQ(f.text, "ab日本か");
  // The default event has neither preedit nor commit text, so the marked character is replaced by
  // nothing.
  apply_input_method_event(f, QInputMethodEvent());
  EXPECT_EQ(f.text, "ab日本") << "an empty composition cancels it";
  EXPECT_FALSE(f.marked_text_range());
}

TEST(InputMethodBridge, QueriesAnswerInUtf16) {
  FakeField f;
  f.text = "a\xF0\x9F\x98\x80";
  f.sel_start = f.sel_end = 5;
  EXPECT_EQ(query_input_method(f, Qt::ImCursorPosition).toInt(), 3) << "after the emoji";
  EXPECT_TRUE(query_input_method(f, Qt::ImEnabled).toBool());
  EXPECT_EQ(query_input_method(f, Qt::ImSurroundingText).toString().toStdString(), f.text);
  EXPECT_EQ(query_input_method(f, Qt::ImCursorRectangle).toRectF(), QRectF(10, 20, 1, 16));
  Utf16Range used;
  EXPECT_EQ(f.text_for_range({2, 3}, used), "");
  EXPECT_EQ(used, (Utf16Range{3, 3})) << "a start inside a surrogate pair moves past the character";
}

TEST(Clipboard, SystemClipboardKeepsMetadataOnlyWithItsText) {
  auto cb = make_system_clipboard();
  cb->write({"bold text", R"({"runs":[1]})"});
  auto item = cb->read();
  ASSERT_TRUE(item);
  EXPECT_EQ(*item, (ClipboardItem{"bold text", R"({"runs":[1]})"}));
  // Writing without metadata must not bring back the metadata of the previous item.
  cb->write({"plain", std::nullopt});
  EXPECT_EQ(cb->read(), (ClipboardItem{"plain", std::nullopt}));
}

class CountingSource : public AssetSource {
 public:
  // Mutable because load() is const; failed lookups are counted as well.
  mutable int loads = 0;
  std::optional<std::string> load(const std::string& path) const override {
    ++loads;
    if (path == "missing") return std::nullopt;
    return "bytes of " + path;
  }
  std::vector<std::string> list(const std::string&) const override { return {}; }
};

TEST(Assets, EmbeddedFilesAndACacheThatLoadsEachOnce) {
  EmbeddedAssets embedded({{"sf/bell.svg", "<svg/>"}, {"sf/house.svg", "<svg></svg>"}, {"fonts/a.ttf", "x"}});
  EXPECT_EQ(embedded.load("sf/bell.svg"), "<svg/>");
  EXPECT_FALSE(embedded.load("sf/none.svg"));
  // The prefix selects the two "sf/" entries and leaves out the font.
  EXPECT_EQ(embedded.list("sf/"), (std::vector<std::string>{"sf/bell.svg", "sf/house.svg"}));

  auto source = std::make_shared<CountingSource>();
  AssetCache cache(source);
  EXPECT_EQ(*cache.get("a"), "bytes of a");
  cache.get("a");
  // A failed lookup is remembered too: two requests for "a" and two for "missing" make two loads
  // in total.
  EXPECT_FALSE(cache.get("missing"));
  cache.get("missing");
  EXPECT_EQ(source->loads, 2);
  // Removing an entry forces the next request back to the source, which raises the count to 3.
  cache.remove("a");
  cache.get("a");
  EXPECT_EQ(source->loads, 3);
}

// Bytes that live for the whole run, lent without a copy.
constexpr std::string_view kStaticIcon = "<svg viewBox='0 0 1 1'/>";

// Lends one path and leaves the rest to the inherited load(), so the two counters tell which route
// was taken.
class LendingSource : public CountingSource {
 public:
  mutable int borrows = 0;
  std::optional<std::string_view> borrow(const std::string& path) const override {
    ++borrows;
    if (path == "icon.svg") return kStaticIcon;
    return std::nullopt;  // not lent: the cache falls back to a copy
  }
};

TEST(Assets, ALendingSourceIsViewedNotCopied) {
  auto lending = std::make_shared<LendingSource>();
  AssetCache cache(lending);
  auto icon = cache.view("icon.svg");
  ASSERT_TRUE(icon);
  // Comparing pointers shows that no copy was made; equal contents alone would not.
  EXPECT_EQ(icon->data(), kStaticIcon.data());
  EXPECT_EQ(cache.view("icon.svg")->data(), kStaticIcon.data());
  EXPECT_EQ(*cache.get("icon.svg"), kStaticIcon);  // the string form is a copy
  EXPECT_EQ(lending->loads, 0);
  EXPECT_EQ(*cache.view("other"), "bytes of other");  // a path it does not lend is loaded
  EXPECT_EQ(lending->loads, 1);
  // The cache counts both paths it fetched, lent "icon.svg" and loaded "other", while the source's
  // own load counter stands at 1.
  EXPECT_EQ(cache.loads(), 2u);

  auto plain = std::make_shared<CountingSource>();
  AssetCache copies(plain);
  auto bytes = copies.view("a");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "bytes of a");
  EXPECT_EQ(copies.get("a")->data(), bytes->data());  // the same cached copy in both forms
  // Removal drops the cache's entry, but the handle returned earlier must keep its bytes readable.
  copies.remove("a");
  EXPECT_EQ(*bytes, "bytes of a");  // still held by the caller
  EXPECT_FALSE(copies.view("missing"));

  App app;
  app.set_asset_source(lending);
  ASSERT_TRUE(app.asset("icon.svg"));
  EXPECT_EQ(app.asset("icon.svg")->data(), kStaticIcon.data());
  EXPECT_EQ(app.load_asset("icon.svg"), std::string(kStaticIcon));
  EXPECT_FALSE(app.asset("missing"));
  // The loader takes over from the source set above, which would have answered "bytes of x".
  app.set_asset_loader(
      [](const std::string& path) -> std::optional<std::string> { return "loaded " + path; });
  EXPECT_EQ(*app.asset("x"), "loaded x");
  EXPECT_EQ(app.load_asset("x"), "loaded x");
}

TEST(Fonts, BadBytesAreAnErrorNotACrash) {
  auto r = load_font_from_bytes("not a font");
  EXPECT_FALSE(r);
}

TEST(OpenUrl, GoesThroughTheInstalledOpener) {
  App app;
  std::string opened;
  // The installed function receives the address unchanged, so the test does not depend on a
  // browser.
  app.set_url_opener([&](const std::string& u) {
    opened = u;
    return true;
  });
  EXPECT_TRUE(app.open_url("https://example.com/x"));
  EXPECT_EQ(opened, "https://example.com/x");
}

// Two fields in a window; the input method's update and commit calls are recorded.
struct ImeWindow {
  App app;
  testing::TestWindow w{app, {200, 100}};
  FocusHandle a = FocusHandle::create(), b = FocusHandle::create();
  std::shared_ptr<FakeField> fa = std::make_shared<FakeField>(), fb = std::make_shared<FakeField>();
  std::vector<unsigned> updates;
  int commits = 0;
  ImeWindow() {
    // These callbacks capture this, so the object must stay where it was built. They are installed
    // before the first render so that anything it reports is recorded.
    w.window().on_input_method_update = [this](unsigned q) { updates.push_back(q); };
    w.window().on_input_method_commit = [this] { ++commits; };
    w.window().set_root([this](Window&, App&) {
      auto field = [](FocusHandle h, std::shared_ptr<FakeField> f) {
        // The field is handed to the window while the canvas draws, so a field becomes known
        // through a render, not through focus alone.
        return div().track_focus(h).h(20).child(
            canvas(nullptr, [h, f](const Bounds&, Window& win, App&) { win.handle_input(h, f); }));
      };
      return into_any(div().child(field(a, fa)).child(field(b, fb)));
    });
    w.render();
  }
  // Merges the query flags of all updates since the last call and clears them, so each check sees
  // only what happened after the previous one.
  unsigned take() {
    unsigned all = 0;
    for (unsigned q : updates)
      all |= q;
    updates.clear();
    return all;
  }
};

TEST(InputMethodBridge, QueriesAreToldAfterCaretMovesAndFocusChanges) {
  ImeWindow f;
  // Discards whatever the first render recorded.
  f.take();
  // No render follows before the check, so the focus change itself has to send the update.
  f.w.window().focus(f.a);
  EXPECT_TRUE(f.take() & Qt::ImEnabled) << "a focus change updates ImEnabled";
  // Drawing registers the handler again in every frame, which must not count as a change.
  f.w.render();
  f.w.render();
  EXPECT_EQ(f.take(), 0u) << "nothing changed";
  // The field is edited directly, without telling the window, so the next render has to notice the
  // moved caret.
  f.fa->text = "hello";
  f.fa->sel_start = f.fa->sel_end = 3;
  f.w.render();
  const unsigned moved = f.take();
  EXPECT_TRUE(moved & Qt::ImCursorPosition);
  // This flag is expected along with the caret move even though the fake's rectangle is constant.
  EXPECT_TRUE(moved & Qt::ImCursorRectangle);
  EXPECT_FALSE(moved & Qt::ImEnabled) << "the handler is the same";
  f.w.window().blur();
  EXPECT_TRUE(f.take() & Qt::ImEnabled);
}

TEST(InputMethodBridge, BlurCommitsAnOpenComposition) {
  ImeWindow f;
  f.w.window().focus(f.a);
  // Lets the focused field register as the handler before a composition is opened on it.
  f.w.render();
  f.fa->text = "ab";
  f.fa->sel_start = f.fa->sel_end = 2;
  preedit(*f.fa, QString::fromUtf8("にほ"), 2);
  // The commit hook in this fixture only counts, so the mark has to be cleared by the focus
  // change, with the text left as it is.
  f.w.window().focus(f.b);
  EXPECT_EQ(f.commits, 1);
  EXPECT_FALSE(f.fa->marked) << "the composition ended as typed";
  EXPECT_EQ(f.fa->text, "abにほ");
  f.w.render();
  f.w.window().focus(f.a);
  EXPECT_EQ(f.commits, 1) << "nothing open: nothing to commit";
}

TEST(InputMethodBridge, AMaskedFieldAsksForHiddenSensitiveUnpredictedInput) {
  struct Masked : FakeField {
    unsigned input_hints() override { return Hidden | Sensitive | NoPrediction; }
  } masked;
  FakeField plain;
  // The plain field does not override the hints, so this checks the default of the base class.
  EXPECT_EQ(query_input_method(plain, Qt::ImHints).toInt(), static_cast<int>(Qt::ImhNone));
  EXPECT_EQ(query_input_method(masked, Qt::ImHints).toInt(),
            static_cast<int>(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText));
  // The secret itself is not handed to the input method.
  masked.text = plain.text = "secret";
  // All six bytes are selected so that the selection query has text to return. With a bare caret
  // both fields would answer with an empty string and the comparison would show nothing.
  masked.sel_start = plain.sel_start = 0;
  masked.sel_end = plain.sel_end = 6;
  for (int query : {Qt::ImSurroundingText, Qt::ImCurrentSelection}) {
    EXPECT_EQ(query_input_method(plain, query).toString().toStdString(), "secret") << query;
    EXPECT_EQ(query_input_method(masked, query).toString().toStdString(), "") << query;
  }
}

}  // namespace
}  // namespace gui
