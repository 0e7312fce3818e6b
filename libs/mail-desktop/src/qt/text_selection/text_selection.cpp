#include "corvenzo/text_selection/text_selection.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace corvenzo::text_selection {
namespace {

size_t clamp_local(size_t offset, size_t start, size_t n) {
  return offset <= start ? 0 : std::min(n, offset - start);
}

bool is_word(char32_t c) {
  return c == U'_' || base::unicode::is_alphanumeric(c);
}

// The last segment starting at or before the offset.
const Segment* segment_at(const std::vector<Segment>& segments, size_t offset) {
  const Segment* found = nullptr;
  for (const Segment& s : segments)
    if (s.start <= offset) found = &s;
  return found;
}

}  // namespace

Collector::Added Collector::add(std::string_view text, std::vector<gui::TextRun> runs) {
  const size_t start = next_start_, n = text.size();
  next_start_ += n + 1;
  if (!selection_) return {start, std::move(runs)};
  const size_t p = base::unicode::floor_boundary(text, clamp_local(selection_->low, start, n));
  const size_t h = base::unicode::floor_boundary(text, clamp_local(selection_->high, start, n));
  if (p >= h) return {start, std::move(runs)};

  std::vector<gui::TextRun> out;
  out.reserve(runs.size() + 2);
  size_t at = 0;
  for (const gui::TextRun& run : runs) {
    const size_t a = at, b = at + run.len;
    at = b;
    auto piece = [&](size_t from, size_t to, bool selected) {
      if (from >= to) return;
      gui::TextRun r = run;
      r.len = to - from;
      if (selected) r.background = highlight_;
      out.push_back(std::move(r));
    };
    if (b <= p || a >= h) {
      out.push_back(run);
      continue;
    }
    piece(a, std::max(a, p), false);
    piece(std::max(a, p), std::min(b, h), true);
    piece(std::min(b, h), b, false);
  }
  return {start, std::move(out)};
}

void Collector::record(size_t start, std::shared_ptr<const std::string> text, bool starts_paragraph,
                       gui::TextLayoutHandle layout) {
  segments_.push_back(Segment{std::move(text), std::move(layout), start, starts_paragraph});
}

std::optional<OffsetRange> SelectionState::selection() const {
  if (anchor == head) return std::nullopt;
  return OffsetRange{std::min(anchor, head), std::max(anchor, head)};
}

size_t SelectionState::hit(gui::Point point) const {
  std::optional<std::pair<size_t, float>> best;  // offset, horizontal distance
  std::optional<size_t> above;
  for (const Segment& s : segments) {
    const auto b = s.layout.bounds();
    if (!b) continue;
    const float left = b->origin.x, top = b->origin.y, width = b->size.width, height = b->size.height;
    if (top <= point.y && point.y < top + height) {
      const float d = std::max({point.x - (left + width), left - point.x, 0.f});
      if (!best || d < best->second) {
        const float x = std::clamp(point.x, left, std::max(left, left + width - 0.5f));
        const size_t index =
            std::min(s.layout.closest_index_for_point({x, point.y}).value_or(0), s.text->size());
        best = {s.start + index, d};
      }
    } else if (point.y >= top + height) {
      above = std::max(above.value_or(0), s.end());
    }
  }
  if (best) return best->first;
  return above.value_or(0);
}

OffsetRange SelectionState::word_at(size_t offset) const {
  const Segment* s = segment_at(segments, offset);
  if (!s || offset > s->end()) return {offset, offset};
  const std::string_view text = *s->text;
  const size_t l = base::unicode::floor_boundary(text, offset - s->start);
  if (text.empty()) return {offset, offset};

  // The class of the character at l, or of the one before it at the end.
  size_t probe = l < text.size() ? l : base::unicode::previous_boundary(text, l);
  size_t next = probe;
  const char32_t c = base::unicode::decode_next(text, next);
  const bool word = is_word(c);
  auto same = [&](char32_t x) { return !base::unicode::is_white_space(x) && is_word(x) == word; };

  size_t from = l;
  while (from > 0) {
    const size_t prev = base::unicode::previous_boundary(text, from);
    size_t q = prev;
    if (!same(base::unicode::decode_next(text, q))) break;
    from = prev;
  }
  size_t to = l;
  while (to < text.size()) {
    size_t q = to;
    if (!same(base::unicode::decode_next(text, q))) break;
    to = q;
  }
  return {s->start + from, s->start + to};
}

std::string SelectionState::selected_text() const {
  const auto range = selection();
  if (!range) return {};
  std::string out;
  for (const Segment& s : segments) {
    if (s.start >= range->high || s.end() < range->low) continue;
    const std::string_view text = *s.text;
    const size_t n = text.size();
    const size_t from = base::unicode::floor_boundary(text, clamp_local(range->low, s.start, n));
    const size_t to =
        base::unicode::floor_boundary(text, std::min(n, std::min(range->high, s.end()) - s.start));
    if (from >= to) continue;
    if (!out.empty()) out += s.starts_paragraph ? '\n' : ' ';
    out.append(text.substr(from, to - from));
  }
  // No-break spaces would paste as something other than the spaces the reader saw.
  std::string clean;
  clean.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 2, "\xC2\xA0") == 0) {
      clean += ' ';
      ++i;
    } else {
      clean += out[i];
    }
  }
  return clean;
}

void SelectionState::select_all() {
  anchor = 0;
  head = segments.empty() ? 0 : segments.back().end();
}

}  // namespace corvenzo::text_selection
