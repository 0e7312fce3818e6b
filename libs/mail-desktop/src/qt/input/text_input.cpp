/*
 * Keeps the state of an editable text field and carries out its editing, caret movement, undo,
 * clipboard, formatting, lists and input method composition. Offsets are UTF-8 bytes into the text
 * and are converted to UTF-16 only at the input method's edge. An edit builds a new string,
 * splices the formatting runs over the same range and places the selection, because text, runs and
 * selection have to agree; owners then hear of it through a Changed event. Mouse hits, vertical
 * movement and the input method's bounds rely on the layout that the last prepaint stored. The
 * handler at the end passes the framework's calls on to the field.
 */
#include "corvenzo/input/text_input.hpp"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>

#include "base/unicode.hpp"
#include "corvenzo/rich/conversions.hpp"
#include "gui/window.hpp"

namespace corvenzo::input {

namespace {

// One character and one word iterator per thread, pointed at the text of each call through a UTF-8 UText,
// so ICU reports byte offsets and no UTF-16 copy of a long body is made.
class Breaks {
 public:
  enum Kind { character, word };
  // Points the thread's shared iterator at s without copying it, so s must stay alive and
  // unchanged while this object is used. A second Breaks of the same kind on the same thread would
  // turn the iterator to its own text, so their uses must not overlap.
  Breaks(Kind kind, std::string_view s) : it_(iterator(kind)) {
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&ut_, s.data(), static_cast<int64_t>(s.size()), &status);
    if (it_ && U_SUCCESS(status)) it_->setText(&ut_, status);
    ok_ = it_ && U_SUCCESS(status);
  }
  // Valid even if opening failed, since ut_ starts out from UTEXT_INITIALIZER.
  ~Breaks() { utext_close(&ut_); }
  Breaks(const Breaks&) = delete;
  Breaks& operator=(const Breaks&) = delete;
  bool ok() const { return ok_; }
  // Call only when ok() is true, as the pointer may be null otherwise. Callers have a simpler
  // fallback for that case.
  icu::BreakIterator& it() { return *it_; }

 private:
  static icu::BreakIterator* iterator(Kind kind) {
    thread_local std::unique_ptr<icu::BreakIterator> chars, words;
    auto& slot = kind == character ? chars : words;
    if (!slot) {
      UErrorCode status = U_ZERO_ERROR;
      // The root locale makes the boundaries independent of the user's language.
      slot.reset(kind == character
                     ? icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status)
                     : icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
      // Leaves the slot empty after a failure, so the next call tries to create the iterator
      // again.
      if (U_FAILURE(status)) slot.reset();
    }
    return slot.get();
  }
  icu::BreakIterator* it_;
  UText ut_ = UTEXT_INITIALIZER;
  bool ok_ = false;
};

// Tells words from the other pieces: ICU's word iterator also reports the stretches of spaces and
// punctuation between words. An empty piece gives false.
bool has_alphanumeric(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size())
    if (base::unicode::is_alphanumeric(base::unicode::decode_next(s, pos))) return true;
  return false;
}

// Exactly one scalar value that is not white space: the keystrokes that join the current undo step.
bool is_single_word_character(std::string_view s) {
  if (s.empty()) return false;
  size_t pos = 0;
  const char32_t c = base::unicode::decode_next(s, pos);
  return pos == s.size() && !base::unicode::is_white_space(c);
}

rich::Runs one_run(size_t len, const rich::Attrs& attrs) {
  rich::Runs r;
  r.push_back(len, attrs);
  return r;
}

// The byte length of the scalar value that starts at `pos`.
size_t char_len_at(std::string_view s, size_t pos) {
  // At or past the end there is no character, so the length is 0.
  if (pos >= s.size()) return 0;
  size_t p = pos;
  base::unicode::decode_next(s, p);
  return p - pos;
}

}  // namespace

// Turns each line break into one space: LF, CR, CR LF as a pair, U+0085, U+2028 and U+2029. Other
// bytes are copied one by one. If runs are given, they are rewritten to match the new, possibly
// shorter text.
std::string flatten_line_breaks(std::string_view s, rich::Runs* runs) {
  std::string out;
  out.reserve(s.size());
  // new_at[i]: where byte i of the input lands; filled only when runs follow.
  std::vector<size_t> new_at;
  if (runs) new_at.reserve(s.size() + 1);
  size_t i = 0;
  auto take = [&](size_t n, std::string_view replacement) {
    // The first byte of a break maps to where its space begins, the others to just after it. In
    // "a\r\nb" the bytes map to 0, 1, 2, 2, so a run that ends between CR and LF keeps the space.
    // This must happen before `out` grows, since it reads its size.
    for (size_t k = 0; k < n; ++k)
      if (runs) new_at.push_back(out.size() + (k == 0 ? 0 : replacement.size()));
    out += replacement;
    i += n;
  };
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      take(1, " ");
    } else if (c == '\r') {
      take(i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1, " ");
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
      take(2, " ");
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      take(3, " ");
    } else {
      take(1, s.substr(i, 1));
    }
  }
  if (runs) {
    // One more entry for the end of the input, which the last run's end looks up.
    new_at.push_back(out.size());
    rich::Runs mapped;
    size_t start = 0;
    for (const auto& run : runs->items()) {
      // Runs longer than the text are cut at its end, which keeps the lookups in new_at within
      // range.
      const size_t end = std::min(start + run.len, s.size());
      mapped.push_back(new_at[end] - new_at[std::min(start, s.size())], run.attrs);
      start = end;
    }
    mapped.normalize();
    *runs = std::move(mapped);
  }
  return out;
}

// The text starts as an empty string and not as a null pointer, because it is dereferenced
// everywhere without a check. set_value and restore keep to the same rule.
TextInput::TextInput(std::string placeholder_text, bool is_multiline)
    : text(std::make_shared<const std::string>()),
      placeholder(std::make_shared<const std::string>(std::move(placeholder_text))),
      multiline(is_multiline),
      rows(is_multiline ? 3 : 1) {}

// The history goes because every undo step holds an earlier text of the field.
TextInput& TextInput::with_masked() & {
  masked = true;
  undo_stack.clear();
  redo_stack.clear();
  last_typed.reset();
  return *this;
}
TextInput&& TextInput::with_masked() && {
  // Inside this overload *this is an lvalue, so the call goes to the & version above and does not
  // recurse.
  return std::move(with_masked());
}

void TextInput::changed(Cx& cx) {
  cx.emit(InputEvent::Changed);
  cx.notify();
}

// --- Owners ---

std::shared_ptr<const std::string> TextInput::shared_text(std::string value) const {
  if (!masked) return std::make_shared<const std::string>(std::move(value));
  // For a masked field the last owner overwrites the buffer with zeros before freeing it. The
  // volatile pointer keeps the compiler from dropping writes to memory that is about to go away.
  // The loop covers the capacity, not just the size, as bytes past the end may remain from longer
  // content. The const_cast is allowed because the string was created non-const.
  return std::shared_ptr<const std::string>(new std::string(std::move(value)), [](const std::string* s) {
    auto* bytes = const_cast<std::string*>(s);
    volatile char* p = bytes->data();
    for (size_t i = 0; i < bytes->capacity(); ++i)
      p[i] = 0;
    delete bytes;
  });
}

void TextInput::set_value(Cx& cx, std::string_view value) {
  // Goes through shared_text so that a masked field's value gets the deleter that clears it.
  set_value(cx, shared_text(std::string(value)));
}

// Replaces the whole content and forgets the history, so it cannot be undone. A null pointer
// counts as empty text.
void TextInput::set_value(Cx& cx, std::shared_ptr<const std::string> value) {
  text = value ? std::move(value) : std::make_shared<const std::string>();
  // `runs` having a value is what makes a field a formatted one. It is reset to plain runs here
  // but not created, so an unformatted field stays that way.
  if (runs) runs = rich::Runs::plain(view());
  typing_attrs.reset();
  selected_range = {text->size(), text->size()};
  marked_range.reset();
  undo_stack.clear();
  redo_stack.clear();
  // A keystroke soon after must start a step of its own: the one it would merge into is gone.
  last_typed.reset();
  changed(cx);
}

// The text goes in first, because the formatting is checked against it. Formatting that does not
// fit, or that comes to a field without runs, is dropped and the text stays plain.
void TextInput::set_formatted(Cx& cx, std::string_view value, std::optional<rich::Runs> formatting) {
  set_value(cx, value);
  if (formatting && runs && formatting->fits(view())) {
    formatting->normalize();
    runs = std::move(*formatting);
  }
  cx.notify();
}

void TextInput::select_everything(Cx& cx) {
  // Anchors the selection at 0 and then extends it, which leaves the caret at the end of the text.
  move_to(0);
  cx.notify();
  select_to(text->size());
  cx.notify();
}

void TextInput::select_all(Cx& cx) {
  select_everything(cx);
}

void TextInput::insert_formatted(Cx& cx, std::string_view inserted, const rich::Runs& formatting) {
  if (read_only) return;
  // A running composition is replaced in preference to the selection. The end is clamped to the
  // text first and the start to the end after it, so the range is valid whatever it was before.
  ByteRange range = marked_range.value_or(selected_range);
  range.end = std::min(range.end, text->size());
  range.start = std::min(range.start, range.end);
  marked_range.reset();
  // Has to come before the first change, since it records the text, selection and runs as they are
  // now.
  push_undo();
  std::optional<rich::Runs> pasted;
  // Runs that do not add up to the inserted text are ignored, and the text is inserted as plain.
  if (formatting.fits(inserted)) pasted = formatting;
  std::string body(inserted);
  if (!multiline) body = flatten_line_breaks(inserted, pasted ? &*pasted : nullptr);
  if (runs) {
    rich::Runs r = pasted ? *pasted : rich::Runs::plain(body);
    runs->splice(range.start, range.end, r);
  }
  std::string next;
  next.reserve(text->size() - range.len() + body.size());
  // view() still shows the old text up to set_text, so the range's offsets hold for both cuts.
  next.append(view().substr(0, range.start)).append(body).append(view().substr(range.end));
  set_text(std::move(next));
  selected_range = {range.start + body.size(), range.start + body.size()};
  selection_reversed = false;
  typing_attrs.reset();
  changed(cx);
}

// --- Boundaries and words ---

size_t TextInput::valid_offset(size_t p) const {
  // Finds the character boundaries on either side of p and takes the nearer one, the left one on a
  // tie. For "e" with a two-byte combining accent the boundaries are 0 and 3: offset 1 goes to 0
  // and offset 2 to 3. An offset already on a boundary comes back unchanged.
  const std::string_view s = view();
  if (s.empty()) return 0;
  if (p >= s.size()) return s.size();
  Breaks br(Breaks::character, s);
  // Without ICU the offset is only kept from splitting a scalar value; a letter and its combining
  // marks may then be parted.
  if (!br.ok()) return base::unicode::floor_boundary(s, p);
  const int32_t after = br.it().following(static_cast<int32_t>(p));
  const size_t b = after == icu::BreakIterator::DONE ? s.size() : static_cast<size_t>(after);
  const int32_t before = br.it().preceding(static_cast<int32_t>(b));
  const size_t a = before == icu::BreakIterator::DONE ? 0 : static_cast<size_t>(before);
  return p - a <= b - p ? a : b;
}

size_t TextInput::previous_boundary(size_t p) const {
  const std::string_view s = view();
  // The result equals p only at the start of the text, which is how backspace notices that there
  // is nothing to delete.
  if (p == 0 || s.empty()) return 0;
  p = std::min(p, s.size());
  Breaks br(Breaks::character, s);
  if (!br.ok()) return base::unicode::previous_boundary(s, p);
  const int32_t r = br.it().preceding(static_cast<int32_t>(p));
  return r == icu::BreakIterator::DONE ? 0 : static_cast<size_t>(r);
}

size_t TextInput::next_boundary(size_t p) const {
  const std::string_view s = view();
  if (p >= s.size()) return s.size();
  Breaks br(Breaks::character, s);
  // Without ICU this steps by one scalar value, and by at least one byte so that the caret moves
  // on.
  if (!br.ok()) return p + std::max<size_t>(1, char_len_at(s, p));
  const int32_t r = br.it().following(static_cast<int32_t>(p));
  return r == icu::BreakIterator::DONE ? s.size() : static_cast<size_t>(r);
}

// Goes left piece by piece until one contains a letter or digit, and returns its start. In "foo,
// bar" from 5 it passes the space at 4 and the comma at 3 and stops at 0.
size_t TextInput::previous_word(size_t p) const {
  const std::string_view s = view();
  p = std::min(p, s.size());
  if (p == 0) return 0;
  Breaks br(Breaks::word, s);
  if (!br.ok()) return 0;
  auto& it = br.it();
  int32_t cur = static_cast<int32_t>(p);
  while (true) {
    const int32_t start = it.preceding(cur);
    if (start == icu::BreakIterator::DONE) return 0;
    // The end of the piece that begins at `start`. It can lie to the right of p when p is inside a
    // word, and the whole word is then tested.
    const int32_t end = it.next();
    const size_t e = end == icu::BreakIterator::DONE ? s.size() : static_cast<size_t>(end);
    if (has_alphanumeric(s.substr(static_cast<size_t>(start), e - static_cast<size_t>(start))))
      return static_cast<size_t>(start);
    if (start == 0) return 0;
    cur = start;
  }
}

// Returns the end of the piece around p if that is a word, or else of the next word. In "foo, bar"
// from 3 the comma and the space are passed over and the result is 8.
size_t TextInput::next_word(size_t p) const {
  const std::string_view s = view();
  if (p >= s.size()) return s.size();
  Breaks br(Breaks::word, s);
  if (!br.ok()) return s.size();
  auto& it = br.it();
  int32_t end = it.following(static_cast<int32_t>(p));
  if (end == icu::BreakIterator::DONE) return s.size();
  // Steps back to find where the piece begins, so that it is judged as a whole and not only from p
  // onwards.
  int32_t start = it.preceding(end);
  if (start == icu::BreakIterator::DONE) start = 0;
  it.following(start);  // back onto `end`, so next() walks on from it
  while (true) {
    if (has_alphanumeric(s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start))))
      return static_cast<size_t>(end);
    start = end;
    end = it.next();
    if (end == icu::BreakIterator::DONE) return s.size();
  }
}

size_t TextInput::line_start(size_t p) const {
  // Lines here are those between line feeds, not wrapped rows. The check for 0 also guards the p -
  // 1 below.
  if (!multiline || p == 0) return 0;
  p = std::min(p, text->size());
  // Searches from p - 1 because a feed at p itself comes after the caret. In "ab\ncd" offset 2
  // gives 0 and offset 3 gives 3.
  const size_t nl = view().rfind('\n', p - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

size_t TextInput::line_end(size_t p) const {
  if (!multiline) return text->size();
  p = std::min(p, text->size());
  // The search includes p, so a caret standing before a feed is already at its line's end.
  const size_t nl = view().find('\n', p);
  return nl == std::string_view::npos ? text->size() : nl;
}

// --- Selection ---

void TextInput::move_to(size_t o) {
  selected_range = {o, o};
  selection_reversed = false;
  typing_attrs.reset();
}

// Moves the caret's end and keeps the other one fixed. The range is always stored with start
// before end, and selection_reversed tells that the caret is at the start. Moving to 2 with [4, 8)
// selected forwards gives [4, 2), which is swapped to [2, 4) and marked as reversed.
void TextInput::select_to(size_t o) {
  if (selection_reversed)
    selected_range.start = o;
  else
    selected_range.end = o;
  if (selected_range.end < selected_range.start) {
    std::swap(selected_range.start, selected_range.end);
    selection_reversed = !selection_reversed;
  }
  typing_attrs.reset();
}

void TextInput::move_caret(Cx& cx, size_t target) {
  move_to(valid_offset(target));
  cx.notify();
}

void TextInput::select_caret(Cx& cx, size_t target) {
  select_to(valid_offset(target));
  cx.notify();
}

// --- Editing ---

UndoStep TextInput::undo_step() const {
  // The text is shared through its pointer, so a step does not copy a long body; the runs are
  // copied.
  return UndoStep{text, selected_range, runs};
}

// For edits that always form a step of their own. Past kMaxUndo the oldest step is dropped. The
// redo steps go because they belong to a text that is being left, and clearing last_typed keeps
// the next keystroke from merging into this step.
void TextInput::push_undo() {
  undo_stack.push_back(undo_step());
  if (undo_stack.size() > kMaxUndo) undo_stack.erase(undo_stack.begin());
  redo_stack.clear();
  last_typed.reset();
}

// Marks switched on without a selection come first. Otherwise the runs are asked at the caret or,
// for a range being replaced, just past its first character. The offsets refer to the current
// text, so this has to be called before the edit.
rich::Attrs TextInput::typed_attrs(ByteRange range) const {
  if (!runs) return {};
  if (typing_attrs) return *typing_attrs;
  const size_t pos = range.empty() ? range.start : range.start + char_len_at(view(), range.start);
  return runs->attrs_at(pos);
}

// The common path for typing, deletion and committed input. Without a range it replaces the
// composition, or the selection if there is none. It records the undo step and leaves the change
// itself to replace_bytes.
void TextInput::replace_text_in_range(Cx& cx, std::optional<ByteRange> range, std::string_view new_text) {
  if (read_only) return;
  std::string inserted = multiline ? std::string(new_text) : flatten_line_breaks(new_text);
  ByteRange r = range ? *range : marked_range.value_or(selected_range);
  r.end = std::min(r.end, text->size());
  r.start = std::min(r.start, r.end);
  // A masked field keeps no history, so no step is ever recorded for it here.
  if (masked) {
    undo_stack.clear();
    redo_stack.clear();
    last_typed.reset();
  } else {
    const gui::Instant now = cx.app.now();
    // Characters typed in quick succession share one step. For "cat dog" the c starts a step and
    // "at" joins it; the space starts another, which "dog" joins, so the first undo takes away "
    // dog". The interval counts from the last edit, not from the start of the step.
    const bool merge = is_single_word_character(inserted) && last_typed && now - *last_typed < kMergeInterval;
    if (!merge) {
      undo_stack.push_back(undo_step());
      if (undo_stack.size() > kMaxUndo) undo_stack.erase(undo_stack.begin());
    }
    redo_stack.clear();
    last_typed = now;
  }
  replace_bytes(cx, r, std::move(inserted));
}

void TextInput::replace_bytes(Cx& cx, ByteRange r, std::string inserted) {
  // Read before typing_attrs is cleared and before the text changes, as it depends on both.
  const rich::Attrs attrs = typed_attrs(r);
  typing_attrs.reset();
  std::string next;
  next.reserve(text->size() - r.len() + inserted.size());
  next.append(view().substr(0, r.start)).append(inserted).append(view().substr(r.end));
  set_text(std::move(next));
  // Replaces the same byte range in the runs, so that their lengths keep adding up to the length
  // of the text.
  if (runs) runs->splice(r.start, r.end, one_run(inserted.size(), attrs));
  const size_t caret = r.start + inserted.size();
  selected_range = {caret, caret};
  selection_reversed = false;
  marked_range.reset();
  changed(cx);
}

// Changes text and runs only. Undo steps, the selection and the Changed event are left to the
// caller, so that several edits can form one step, as in toggle_list.
void TextInput::edit(size_t start, size_t end, std::string_view inserted, const rich::Attrs& attrs) {
  typing_attrs.reset();
  end = std::min(end, text->size());
  start = std::min(start, end);
  std::string next;
  next.reserve(text->size() - (end - start) + inserted.size());
  next.append(view().substr(0, start)).append(inserted).append(view().substr(end));
  set_text(std::move(next));
  if (runs) runs->splice(start, end, one_run(inserted.size(), attrs));
}

void TextInput::restore(Cx& cx, const UndoStep& step) {
  text = step.text ? step.text : std::make_shared<const std::string>();
  // Runs that are absent or do not fit the restored text are replaced by plain ones, so the runs
  // match the text in any case.
  if (runs) runs = step.runs && step.runs->fits(view()) ? *step.runs : rich::Runs::plain(view());
  typing_attrs.reset();
  marked_range.reset();
  last_typed.reset();
  const size_t end = std::min(step.selected_range.end, text->size());
  selected_range = {std::min(step.selected_range.start, end), end};
  changed(cx);
}

void TextInput::undo(Cx& cx) {
  if (undo_stack.empty()) return;
  UndoStep step = std::move(undo_stack.back());
  undo_stack.pop_back();
  // Saves the present state for redo before restore overwrites it. redo does the same the other
  // way round, so the states pass back and forth between the two stacks.
  redo_stack.push_back(undo_step());
  restore(cx, step);
}

void TextInput::redo(Cx& cx) {
  if (redo_stack.empty()) return;
  UndoStep step = std::move(redo_stack.back());
  redo_stack.pop_back();
  undo_stack.push_back(undo_step());
  restore(cx, step);
}

void TextInput::newline(Cx& cx) {
  // In a single-line field the key means submit, and that holds for a read-only one too, since the
  // check for it comes later.
  if (!multiline) {
    cx.emit(InputEvent::Submit);
    return;
  }
  if (read_only) return;
  if (runs && selected_range.empty()) {
    const size_t caret = cursor();
    const size_t start = line_start(caret);
    const std::string_view line = view().substr(start, line_end(caret) - start);
    if (auto marker = rich::list_prefix(line)) {
      // An item with content carries the list on: the line feed records the undo step, and the
      // marker is then added through edit, which records none, so one undo takes back both.
      if (!base::unicode::trim(line.substr(marker->len)).empty()) {
        replace_text_in_range(cx, std::nullopt, "\n");
        const size_t at = selected_range.end;
        edit(at, at, marker->next, {});
        selected_range = {at + marker->next.size(), at + marker->next.size()};
      } else {
        // An item that is nothing but its marker ends the list: the marker is removed and no new
        // line is added. edit records no step, hence the push here.
        push_undo();
        edit(start, start + marker->len, "", {});
        selected_range = {start, start};
        selection_reversed = false;
      }
      marked_range.reset();
      changed(cx);
      return;
    }
  }
  replace_text_in_range(cx, std::nullopt, "\n");
}

// --- Movement and deletion ---

void TextInput::home(Cx& cx) {
  move_caret(cx, line_start(cursor()));
}
void TextInput::select_home(Cx& cx) {
  select_caret(cx, line_start(cursor()));
}

// Walks down the stored lines, taking off each one's height until the point falls inside one. A
// point above the text gives 0 and one below it the text's length. An empty text must not get that
// far, because the stored line is then the placeholder's.
size_t TextInput::index_for_mouse_position(gui::Point p) const {
  if (text->empty() || !last_bounds) return 0;
  float y = p.y - last_bounds->top();
  if (y < 0) return 0;
  size_t offset = 0;
  for (const auto& line : last_layout) {
    const float h = line_height * static_cast<float>(line->wrap_count() + 1);
    if (y < h) {
      size_t index = line->closest_index_for_position({p.x - last_bounds->left() + scroll_x, y});
      if (masked) {
        // The bullets are three bytes each; the count of bullets is the count of characters.
        const size_t chars = (offset + index) / 3;
        size_t pos = 0;
        for (size_t k = 0; k < chars && pos < text->size(); ++k)
          base::unicode::decode_next(view(), pos);
        return pos;
      }
      return std::min(offset + index, text->size());
    }
    y -= h;
    // The one extra byte is the line feed, which belongs to none of the lines.
    offset += line->len() + 1;
  }
  return text->size();
}

void TextInput::vertical(Cx& cx, int direction) {
  if (!last_bounds || last_layout.empty()) return;
  const size_t caret = cursor();
  size_t start = 0;
  float top = last_bounds->top();
  for (const auto& line : last_layout) {
    if (caret <= start + line->len()) {
      const auto pos = line->position_for_index(caret - start);
      if (!pos) return;
      // Aims at the middle of the row above or below. With rows 20 high and the caret on a line's
      // second row, going up gives 20 - 20 + 10, the middle of the first row. Wrapped rows
      // therefore count as rows of their own.
      const float y = top + pos->y + static_cast<float>(direction) * line_height + line_height / 2;
      size_t target = 0;
      // Going up from the first row lands at the start of the text. Going down from the last one
      // ends up at its end, through index_for_mouse_position.
      if (y >= last_bounds->top()) target = index_for_mouse_position({last_bounds->left() + pos->x, y});
      move_caret(cx, target);
      return;
    }
    start += line->len() + 1;
    top += line_height * static_cast<float>(line->wrap_count() + 1);
  }
}

// With nothing selected it first selects the character before the caret, so that both cases go
// through the same replacement. At the very start there is nothing to delete and the owner gets an
// event instead.
void TextInput::backspace(Cx& cx) {
  if (selected_range.empty()) {
    const size_t caret = cursor();
    const size_t prev = previous_boundary(caret);
    if (prev == caret) {
      cx.emit(InputEvent::BackspaceAtStart);
      return;
    }
    select_caret(cx, prev);
  }
  replace_text_in_range(cx, std::nullopt, "");
}

void TextInput::delete_next(Cx& cx) {
  if (selected_range.empty()) {
    const size_t caret = cursor();
    const size_t next = next_boundary(caret);
    // At the end of the text nothing happens, and no event is sent.
    if (next == caret) return;
    select_caret(cx, next);
  }
  replace_text_in_range(cx, std::nullopt, "");
}

void TextInput::delete_word_left(Cx& cx) {
  if (selected_range.empty()) {
    const size_t caret = cursor();
    if (caret == 0) {
      cx.emit(InputEvent::BackspaceAtStart);
      return;
    }
    select_caret(cx, previous_word(caret));
  }
  replace_text_in_range(cx, std::nullopt, "");
}

void TextInput::delete_to_line_start(Cx& cx) {
  if (selected_range.empty()) select_caret(cx, line_start(cursor()));
  replace_text_in_range(cx, std::nullopt, "");
}

// --- Clipboard ---

gui::ClipboardItem TextInput::clipboard_item() const {
  const ByteRange r = selected_range;
  gui::ClipboardItem item{std::string(view().substr(r.start, r.len())), std::nullopt};
  if (runs) {
    const rich::Runs slice = runs->slice(r.start, r.end);
    const auto& items = slice.items();
    // Formatting goes along only if some of the selection has any; other programs can use the
    // plain text in either case.
    if (std::any_of(items.begin(), items.end(), [](const rich::Run& run) { return !run.attrs.is_plain(); }))
      item.metadata = rich::write_json(slice);
  }
  return item;
}

void TextInput::paste(Cx& cx) {
  const auto item = cx.app.clipboard().read();
  if (!item) return;
  if (item->metadata) {
    auto pasted = rich::read_json(*item->metadata);
    // Metadata that cannot be read, or whose runs do not match the text, is ignored and the text
    // is pasted as plain. The same happens in a field that is single-line or has no runs.
    if (pasted && pasted->fits(item->text)) {
      if (runs && multiline) {
        last_typed.reset();
        insert_formatted(cx, item->text, *pasted);
        return;
      }
    }
  }
  if (item->text.empty()) return;
  std::string plain;
  plain.reserve(item->text.size());
  for (size_t i = 0; i < item->text.size(); ++i) {
    // Drops the CR of a CR LF pair, so that "a\r\nb" is inserted as "a\nb". In a single-line field
    // replace_text_in_range then turns the line feed into a space.
    if (item->text[i] == '\r' && i + 1 < item->text.size() && item->text[i + 1] == '\n') continue;
    plain += item->text[i];
  }
  // Without this a pasted single character could merge into the step of the typing just before it.
  last_typed.reset();
  replace_text_in_range(cx, std::nullopt, plain);
}

void TextInput::copy(Cx& cx) {
  // An empty selection leaves the clipboard as it was.
  if (!masked && !selected_range.empty()) cx.app.clipboard().write(clipboard_item());
}

void TextInput::cut(Cx& cx) {
  if (selected_range.empty()) return;
  // In a masked field the selected text is deleted without being put on the clipboard.
  if (!masked) cx.app.clipboard().write(clipboard_item());
  last_typed.reset();
  replace_text_in_range(cx, std::nullopt, "");
}

// --- Formatting ---

rich::Attrs TextInput::active_attrs() const {
  if (!runs) return {};
  const ByteRange r = selected_range;
  // At a bare caret the answer is what the next typed character would get, including marks
  // switched on but not used yet.
  if (r.empty()) return typing_attrs ? *typing_attrs : runs->attrs_at(cursor());
  rich::Attrs shown;
  bool any = false;
  bool b = true, i = true, u = true, s = true;
  // Points into the runs' own list, which must not change before the link check below is done.
  std::vector<const rich::Attrs*> overlapping;
  size_t start = 0;
  for (const auto& run : runs->items()) {
    const size_t end = start + run.len;
    // Both ranges exclude their end, so a run that merely touches the selection does not count.
    if (start < r.end && end > r.start) {
      any = true;
      b = b && run.attrs.b;
      i = i && run.attrs.i;
      u = u && run.attrs.u;
      s = s && run.attrs.s;
      overlapping.push_back(&run.attrs);
    }
    start = end;
  }
  if (!any) return shown;
  // A mark counts as active only if every run in the selection has it. With half the selection
  // bold, b is false, so toggle_mark makes all of it bold and only the next toggle takes it off.
  shown.b = b;
  shown.i = i;
  shown.u = u;
  shown.s = s;
  // A link is reported only if all the selected runs carry the same one.
  const rich::Attrs first = runs->attrs_at(r.start + 1);
  if (first.a && std::all_of(overlapping.begin(), overlapping.end(),
                             [&](const rich::Attrs* a) { return a->a == first.a; }))
    shown.a = first.a;
  return shown;
}

void TextInput::toggle_mark(Cx& cx, rich::Mark mark) {
  if (!runs || read_only) return;
  const rich::Attrs active = active_attrs();
  const bool current = mark == rich::Mark::bold        ? active.b
                       : mark == rich::Mark::italic    ? active.i
                       : mark == rich::Mark::underline ? active.u
                                                       : active.s;
  // With a selection the runs change at once, as a step of their own, and owners are told although
  // the text is the same. Without one the new set of marks waits in typing_attrs until something
  // is typed; moving the caret drops it.
  if (!selected_range.empty()) {
    push_undo();
    runs->apply(selected_range.start, selected_range.end, rich::Change::mark(mark, !current));
    marked_range.reset();
    cx.emit(InputEvent::Changed);
  } else {
    rich::Attrs next = active;
    rich::Change::mark(mark, !current)(next);
    typing_attrs = std::move(next);
  }
  cx.notify();
}

void TextInput::clear_formatting(Cx& cx) {
  if (!runs || selected_range.empty()) {
    typing_attrs.reset();
    return;
  }
  push_undo();
  // Turns off the four marks only, so links stay in place.
  for (auto m : {rich::Mark::bold, rich::Mark::italic, rich::Mark::underline, rich::Mark::strike})
    runs->apply(selected_range.start, selected_range.end, rich::Change::mark(m, false));
  runs->normalize();
  marked_range.reset();
  changed(cx);
}

// Without a link it removes the one that is there. It returns false and changes nothing if the
// link is refused or there is nothing to act on.
bool TextInput::set_link(Cx& cx, std::optional<std::string_view> link) {
  if (!runs || read_only) return false;
  std::optional<std::string> accepted;
  if (link) {
    accepted = rich::safe_link(*link);
    if (!accepted) return false;
  }
  ByteRange range = selected_range;
  if (range.empty()) {
    const size_t caret = range.start;
    size_t start = 0;
    for (const auto& run : runs->items()) {
      const size_t end = start + run.len;
      // A caret inside a link, or right at its end, stands for the whole run; right at its start
      // it does not. For a link over [4, 9) the carets 5 to 9 count.
      if (run.attrs.a && start < caret && caret <= end) {
        range = {start, end};
        break;
      }
      start = end;
    }
  }
  if (range.empty() && !accepted) return false;
  push_undo();
  if (!range.empty()) {
    runs->apply(range.start, range.end, rich::Change::link(accepted));
  } else {
    // With nothing to attach the link to, its address is inserted as the text, without the
    // "mailto:" in front.
    std::string_view shown = *accepted;
    if (shown.starts_with("mailto:")) shown.remove_prefix(7);
    // Must be read before edit, which clears typing_attrs.
    rich::Attrs attrs = typed_attrs(range);
    attrs.a = accepted;
    const std::string inserted(shown);
    edit(range.start, range.start, inserted, attrs);
    selected_range = {range.start + inserted.size(), range.start + inserted.size()};
    selection_reversed = false;
  }
  typing_attrs.reset();
  marked_range.reset();
  changed(cx);
  return true;
}

void TextInput::toggle_list(Cx& cx, bool numbered) {
  if (!runs || !multiline || read_only) return;
  // Widens the selection to whole lines, so a line that is touched only in part is changed as
  // well.
  const size_t block_start = line_start(selected_range.start);
  const size_t block_end = line_end(selected_range.end);
  std::vector<ByteRange> lines;
  for (size_t at = block_start;;) {
    const size_t nl = view().find('\n', at);
    const size_t end = nl == std::string_view::npos || nl > block_end ? block_end : nl;
    lines.push_back({at, end});
    if (end >= block_end) break;
    at = end + 1;
  }
  // Decides the direction: if every line already has a marker of the wanted kind, the markers are
  // removed. If even one lacks it, all the lines get it, and markers of the other kind are
  // replaced.
  bool same_kind = true;
  for (const auto& l : lines) {
    const std::string_view line = view().substr(l.start, l.len());
    const auto marker = rich::list_prefix(line);
    const bool bullet = line.size() > 2 && line.starts_with("\xE2\x80\xA2");
    // The two flags are equal when the kinds differ: a bullet where numbers are wanted, or a
    // number where bullets are.
    if (!marker || bullet == numbered) {
      same_kind = false;
      break;
    }
  }
  push_undo();
  // From the last line up, so the offsets of the lines above stay valid.
  std::ptrdiff_t moved = 0;
  for (size_t k = lines.size(); k-- > 0;) {
    // Looked up again by offset, because each edit puts a new string in place and views into the
    // former one no longer hold.
    const std::string_view line = view().substr(lines[k].start, lines[k].len());
    const auto marker = rich::list_prefix(line);
    const size_t old_len = marker ? marker->len : 0;
    std::string replacement;
    // Numbers count from 1 at the top of the block, even though the loop runs upwards from the
    // bottom.
    if (!same_kind) replacement = numbered ? std::to_string(k + 1) + ". " : std::string(rich::kBullet);
    edit(lines[k].start, lines[k].start + old_len, replacement, {});
    moved += static_cast<std::ptrdiff_t>(replacement.size()) - static_cast<std::ptrdiff_t>(old_len);
  }
  // The old end plus all the bytes gained or lost. Numbering "ab\ncd" adds 3 bytes to each line,
  // so the end moves from 5 to 11.
  const size_t new_end = static_cast<size_t>(static_cast<std::ptrdiff_t>(lines.back().end) + moved);
  // A single line gets the caret at its end. A block of several stays selected, so toggling again
  // acts on the same lines.
  if (lines.size() == 1)
    selected_range = {new_end, new_end};
  else
    selected_range = {block_start, new_end};
  selection_reversed = false;
  marked_range.reset();
  changed(cx);
}

std::optional<std::string> TextInput::html() const {
  if (!runs) return std::nullopt;
  bool formatted = std::any_of(runs->items().begin(), runs->items().end(),
                               [](const rich::Run& r) { return !r.attrs.is_plain(); });
  // List markers are ordinary text and leave no trace in the runs, so the lines are searched for
  // them. This is skipped once a formatted run has been found.
  for (size_t at = 0; !formatted && at <= text->size();) {
    const size_t nl = view().find('\n', at);
    const size_t end = nl == std::string_view::npos ? text->size() : nl;
    if (rich::list_prefix(view().substr(at, end - at))) formatted = true;
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  if (!formatted) return std::nullopt;
  return rich::to_html(view(), *runs);
}

// --- Input method ---

gui::Utf16Range TextInput::range_to_utf16(ByteRange r) const {
  // For "é1" the byte range [2, 3) becomes [1, 2), since é is two bytes but one UTF-16 unit.
  return {gui::utf8_to_utf16_offset(view(), r.start), gui::utf8_to_utf16_offset(view(), r.end)};
}

ByteRange TextInput::range_from_utf16(gui::Utf16Range r) const {
  const size_t a = gui::utf16_to_utf8_offset(view(), r.start), b = gui::utf16_to_utf8_offset(view(), r.end);
  // Puts the ends in order, so a range given backwards is accepted.
  return {std::min(a, b), std::max(a, b)};
}

std::string TextInput::text_for_range(gui::Utf16Range range, gui::Utf16Range& adjusted) const {
  const ByteRange r = range_from_utf16(range);
  // Tells the caller which range the returned text covers, converted back from the bytes that were
  // used.
  adjusted = range_to_utf16(r);
  return std::string(view().substr(r.start, r.len()));
}

gui::InputHandler::Selection TextInput::selected_text_range() const {
  return {range_to_utf16(selected_range), selection_reversed};
}

std::optional<gui::Utf16Range> TextInput::marked_text_range() const {
  if (!marked_range) return std::nullopt;
  return range_to_utf16(*marked_range);
}

void TextInput::unmark_text(Cx& cx) {
  // The composed text stays in the field as ordinary text; only its marking goes.
  marked_range.reset();
  cx.notify();
}

void TextInput::replace_text_in_utf16_range(Cx& cx, std::optional<gui::Utf16Range> range,
                                            std::string_view new_text) {
  std::optional<ByteRange> r;
  if (range) r = range_from_utf16(*range);
  replace_text_in_range(cx, r, new_text);
}

// Puts the input method's unfinished text in place and marks it. Each update replaces the one
// before, which is why the marked range is the default target. A position given within the
// composition counts UTF-16 units of new_text and not of the whole field.
void TextInput::replace_and_mark_text_in_range(Cx& cx, std::optional<gui::Utf16Range> range,
                                               std::string_view new_text,
                                               std::optional<gui::Utf16Range> selected_in_text) {
  if (read_only) return;
  ByteRange r = range ? range_from_utf16(*range) : marked_range.value_or(selected_range);
  r.end = std::min(r.end, text->size());
  r.start = std::min(r.start, r.end);
  // Read while the offsets still refer to the old text. Unlike replace_bytes, this method does not
  // clear typing_attrs itself.
  const rich::Attrs attrs = typed_attrs(r);
  // Offsets the input method gives inside the composition count in its own text; map them first.
  size_t sel_a = 0, sel_b = 0;
  if (selected_in_text) {
    sel_a = gui::utf16_to_utf8_offset(new_text, selected_in_text->start);
    sel_b = gui::utf16_to_utf8_offset(new_text, selected_in_text->end);
  }
  std::string inserted(new_text);
  if (!multiline) {
    inserted = flatten_line_breaks(new_text, nullptr);
    if (selected_in_text) {
      // Recount the offsets in the flattened text.
      const std::string before = flatten_line_breaks(new_text.substr(0, sel_a));
      const std::string upto = flatten_line_breaks(new_text.substr(0, std::max(sel_a, sel_b)));
      // Flattening can shorten the text, so an offset becomes the length of its flattened
      // beginning: offset 3 in "a\r\nb" turns into 2.
      sel_a = before.size();
      sel_b = upto.size();
    }
  }
  std::string next;
  next.reserve(text->size() - r.len() + inserted.size());
  next.append(view().substr(0, r.start)).append(inserted).append(view().substr(r.end));
  set_text(std::move(next));
  if (runs) runs->splice(r.start, r.end, one_run(inserted.size(), attrs));
  // An empty text ends the composition, so no empty range is left marked.
  if (inserted.empty())
    marked_range.reset();
  else
    marked_range = ByteRange{r.start, r.start + inserted.size()};
  // Without a position from the input method the caret goes behind the composed text.
  if (selected_in_text) {
    selected_range = {r.start + std::min(sel_a, sel_b), r.start + std::max(sel_a, sel_b)};
  } else {
    selected_range = {r.start + inserted.size(), r.start + inserted.size()};
  }
  changed(cx);
}

// Gives a box one unit wide and one row high at the start of the range; the range's end is not
// used. There is no answer before the first prepaint has stored the bounds.
std::optional<gui::Bounds> TextInput::bounds_for_range(gui::Utf16Range range) const {
  if (!last_bounds) return std::nullopt;
  size_t offset = gui::utf16_to_utf8_offset(view(), range.start);
  if (masked) {
    // The laid-out lines hold bullets of three bytes, one per character.
    size_t chars = 0;
    for (size_t pos = 0; pos < offset; ++chars)
      base::unicode::decode_next(view(), pos);
    offset = chars * 3;
  }
  size_t start = 0;
  float top = last_bounds->top();
  for (const auto& line : last_layout) {
    // The first line that reaches the offset is taken, so an offset on a line feed belongs to the
    // line before it.
    if (start + line->len() >= offset) {
      const auto pos = line->position_for_index(offset - start);
      if (!pos) return std::nullopt;
      // The scroll is subtracted here and added in index_for_mouse_position, which goes the
      // opposite way.
      return gui::Bounds{{last_bounds->left() + pos->x - scroll_x, top + pos->y}, {1, line_height}};
    }
    start += line->len() + 1;
    top += line_height * static_cast<float>(line->wrap_count() + 1);
  }
  return std::nullopt;
}

size_t TextInput::character_index_for_point(gui::Point p) const {
  return gui::utf8_to_utf16_offset(view(), index_for_mouse_position(p));
}

// --- Action handlers ---

void TextInput::on_up(Cx& cx) {
  if (multiline)
    vertical(cx, -1);
  else
    cx.emit(InputEvent::Up);
}
void TextInput::on_down(Cx& cx) {
  if (multiline)
    vertical(cx, 1);
  else
    cx.emit(InputEvent::Down);
}
void TextInput::on_left(Cx& cx) {
  if (selected_range.empty())
    move_caret(cx, previous_boundary(cursor()));
  else
    move_caret(cx, selected_range.start);
}
void TextInput::on_right(Cx& cx) {
  if (selected_range.empty())
    move_caret(cx, next_boundary(cursor()));
  else
    move_caret(cx, selected_range.end);
}
void TextInput::on_end(Cx& cx) {
  move_caret(cx, line_end(cursor()));
}
void TextInput::on_doc_start(Cx& cx) {
  move_caret(cx, 0);
}
void TextInput::on_doc_end(Cx& cx) {
  move_caret(cx, text->size());
}
void TextInput::on_word_left(Cx& cx) {
  move_caret(cx, previous_word(cursor()));
}
void TextInput::on_word_right(Cx& cx) {
  move_caret(cx, next_word(cursor()));
}
void TextInput::on_select_left(Cx& cx) {
  select_caret(cx, previous_boundary(cursor()));
}
void TextInput::on_select_right(Cx& cx) {
  select_caret(cx, next_boundary(cursor()));
}
void TextInput::on_select_end(Cx& cx) {
  select_caret(cx, line_end(cursor()));
}
void TextInput::on_select_word_left(Cx& cx) {
  select_caret(cx, previous_word(cursor()));
}
void TextInput::on_select_word_right(Cx& cx) {
  select_caret(cx, next_word(cursor()));
}
void TextInput::on_submit(Cx& cx) {
  cx.emit(InputEvent::Submit);
}
void TextInput::on_escape(Cx& cx, gui::Window& window) {
  cx.emit(InputEvent::Escape);
  // Lets the key go on to the elements around the field after the owner has been told.
  window.propagate();
}
void TextInput::on_show_character_palette(Cx&, gui::Window& window) {
  window.show_character_palette();
}

// --- The framework's handler ---

namespace {

// Passes each framework call to the field through its weak handle. A query starts from a default
// value, which is also what is returned if the closure does not run.
class Handler : public gui::InputHandler {
 public:
  Handler(gui::App& app, gui::WeakEntity<TextInput> field) : app_(app), field_(std::move(field)) {}

  std::string text_for_range(gui::Utf16Range range, gui::Utf16Range& adjusted) override {
    std::string out;
    field_.update(app_, [&](TextInput& t, Cx&) { out = t.text_for_range(range, adjusted); });
    return out;
  }
  Selection selected_text_range() override {
    Selection s;
    field_.update(app_, [&](TextInput& t, Cx&) { s = t.selected_text_range(); });
    return s;
  }
  std::optional<gui::Utf16Range> marked_text_range() override {
    std::optional<gui::Utf16Range> r;
    field_.update(app_, [&](TextInput& t, Cx&) { r = t.marked_text_range(); });
    return r;
  }
  void unmark_text() override {
    field_.update(app_, [&](TextInput& t, Cx& cx) { t.unmark_text(cx); });
  }
  void replace_text_in_range(std::optional<gui::Utf16Range> range, std::string_view text) override {
    field_.update(app_, [&](TextInput& t, Cx& cx) { t.replace_text_in_utf16_range(cx, range, text); });
  }
  void replace_and_mark_text_in_range(std::optional<gui::Utf16Range> range, std::string_view text,
                                      std::optional<gui::Utf16Range> selected) override {
    field_.update(app_,
                  [&](TextInput& t, Cx& cx) { t.replace_and_mark_text_in_range(cx, range, text, selected); });
  }
  std::optional<gui::Bounds> bounds_for_range(gui::Utf16Range range) override {
    std::optional<gui::Bounds> b;
    field_.update(app_, [&](TextInput& t, Cx&) { b = t.bounds_for_range(range); });
    return b;
  }
  std::optional<size_t> character_index_for_point(gui::Point p) override {
    std::optional<size_t> i;
    field_.update(app_, [&](TextInput& t, Cx&) { i = t.character_index_for_point(p); });
    return i;
  }
  unsigned input_hints() override {
    unsigned hints = NoHints;
    field_.update(app_, [&](TextInput& t, Cx&) {
      // Tells the input method that the content is hidden and sensitive and that it should make no
      // predictions. Other fields give no hints.
      if (t.masked) hints = Hidden | Sensitive | NoPrediction;
    });
    return hints;
  }

 private:
  // A plain reference, so the app has to outlive the handler.
  gui::App& app_;
  gui::WeakEntity<TextInput> field_;
};

}  // namespace

// TextElement::paint calls this each time it draws, so a handler should hold no state that has to
// last from one frame to the next.
std::shared_ptr<gui::InputHandler> make_input_handler(gui::App& app, gui::WeakEntity<TextInput> field) {
  return std::make_shared<Handler>(app, std::move(field));
}

}  // namespace corvenzo::input
