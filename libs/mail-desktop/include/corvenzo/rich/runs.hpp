#pragma once
// Rich-text attributes of a UTF-8 text, kept beside it as runs: byte range by byte range, which marks (bold,
// italic, underline, strike) and which link apply. The JSON form written and read here is a stored format
// (composer drafts, clipboard metadata): its bytes must not change.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace corvenzo::rich {

struct Attrs {
  bool b = false;  // bold
  bool i = false;  // italic
  bool u = false;  // underline
  bool s = false;  // strikethrough
  // The link target, always in the form `safe_link` returns.
  std::optional<std::string> a{};

  // Equal marks, and both links absent or both present with byte-identical texts.
  bool operator==(const Attrs&) const = default;
  bool is_plain() const { return !b && !i && !u && !s && !a; }
};

struct Run {
  size_t len = 0;  // bytes of the text
  Attrs attrs;
  bool operator==(const Run&) const = default;
};

// The marks in the order commands address them.
enum class Mark { bold, italic, underline, strike };

// What `Runs::apply` does to every covered run: set one mark, or set or clear the link.
class Change {
 public:
  static Change mark(Mark m, bool on) { return Change(Kind::mark, m, on, std::nullopt); }
  // An absent link clears it; a present one is copied into every covered run.
  static Change link(std::optional<std::string> target) {
    return Change(Kind::link, Mark::bold, false, std::move(target));
  }
  void operator()(Attrs& attrs) const;

 private:
  enum class Kind { mark, link };
  Change(Kind kind, Mark m, bool on, std::optional<std::string> target)
      : kind_(kind), mark_(m), on_(on), link_(std::move(target)) {}
  Kind kind_;
  Mark mark_;
  bool on_;
  std::optional<std::string> link_;
};

// Runs lie end to end from byte 0 of the text they describe. Every operation is linear in the number of
// runs; positions beyond the covered length are absorbed, never an error.
class Runs {
 public:
  Runs() = default;
  explicit Runs(std::vector<Run> runs) : runs_(std::move(runs)) {}
  // One plain run of the text's length; no runs for the empty text.
  static Runs plain(std::string_view text);

  const std::vector<Run>& items() const { return runs_; }
  size_t size() const { return runs_.size(); }
  bool empty() const { return runs_.empty(); }
  const Run& operator[](size_t k) const { return runs_[k]; }
  // The sum of all lengths.
  size_t total() const;
  void push_back(size_t len, Attrs attrs) { runs_.push_back(Run{len, std::move(attrs)}); }

  // True when the runs cover exactly `text`, every inner boundary on a character boundary, and every link
  // is stored as `safe_link` returns it. Consumers of runs from outside use them only when this holds.
  bool fits(std::string_view text) const;
  // Cuts the run that spans `pos` in two; returns the index of the first run that begins at `pos` (the run
  // count at or beyond the end).
  size_t split_at(size_t pos);
  // Applies the change to every run inside [start, end), then normalises. Nothing at all for an empty or
  // inverted range.
  void apply(size_t start, size_t end, const Change& change);
  // The runs of [start, end), normalised.
  Runs slice(size_t start, size_t end) const;
  // Replaces the runs of [start, end) (clamped to the covered length) by `inserted`, then normalises.
  void splice(size_t start, size_t end, const Runs& inserted);
  // The attributes text typed at `pos` takes: the marks of the run on the left (else the right), and the
  // link only when the runs on both sides carry the same one.
  Attrs attrs_at(size_t pos) const;
  // Drops zero-length runs and merges equal neighbours.
  void normalize();

  bool operator==(const Runs&) const = default;

 private:
  std::vector<Run> runs_;
};

// The link in allowed form ("http://", "https://" or "mailto:" targets; bare hosts get "https://", bare
// addresses "mailto:"), or nothing when it is not allowed. Malformed UTF-8 is refused: a link is text.
std::optional<std::string> safe_link(std::string_view candidate);

// The JSON form: compact, `[[len,{"b":true,...,"a":"..."}],...]`, members in the order b, i, u, s, a, a
// boolean only when true, a link only when present.
std::string write_json(const Runs& runs);
void write_json(std::string& out, const Runs& runs);

// Reads the JSON form. Lengths are unsigned integers without fraction or exponent that fit size_t;
// attributes are an object (b, i, u, s booleans, "a" a string or null, other members ignored, no member
// twice) or an array of up to five values in the order b, i, u, s, a. The lengths are not checked against
// any text and nothing is normalised: callers check `fits`. The reader's nesting limit of 127 levels counts
// the values of ignored members too, so an ignored member may nest at most 124 levels below its object.
base::Result<Runs> read_json(std::string_view text);

}  // namespace corvenzo::rich
