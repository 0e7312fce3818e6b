#pragma once
// Selecting painted text that is not an editable field (Qt target): every text painted in a frame becomes a
// segment of one virtual text, each followed by one separator position, so a selection is a pair of offsets
// that may span paragraphs. The selection lives in window state and is painted in the next frame.
//
// A frame: make a Collector with the state's selection, add and record every text in paint order, then
// `attach` the finished tree, which hands the segments to the state and adds the mouse, the keys
// (context "SelectableText": text_input::Copy and text_input::SelectAll) and the context menu.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gui/color.hpp"
#include "gui/elements.hpp"
#include "gui/entity.hpp"
#include "gui/focus.hpp"
#include "gui/geometry.hpp"
#include "gui/text.hpp"

namespace corvenzo::text_selection {

// A half-open range of offsets in the virtual text.
struct OffsetRange {
  size_t low = 0, high = 0;
  bool operator==(const OffsetRange&) const = default;
};

struct Segment {
  std::shared_ptr<const std::string> text;
  gui::TextLayoutHandle layout;
  size_t start = 0;
  bool starts_paragraph = false;

  size_t end() const { return start + text->size(); }
};

// Made for one frame with the selection of the state; the painter adds its texts in paint order.
class Collector {
 public:
  Collector(std::optional<OffsetRange> selection, gui::Hsla highlight)
      : selection_(selection), highlight_(highlight) {}

  struct Added {
    size_t start = 0;
    std::vector<gui::TextRun> runs;
  };
  // `runs` cover the text in order; the returned runs have the selected part's background replaced by the
  // highlight, split where the selection begins and ends.
  Added add(std::string_view text, std::vector<gui::TextRun> runs);
  // The same for runs the caller keeps from frame to frame: the runs to paint are only made when the
  // selection reaches into the text (none: paint the kept ones).
  struct Kept {
    size_t start = 0;
    std::optional<std::vector<gui::TextRun>> runs;
  };
  Kept add_kept(std::string_view text, std::span<const gui::TextRun> runs);
  // Room for as many segments as the frame is expected to paint.
  void reserve(size_t segments) { segments_.reserve(segments); }
  void record(size_t start, std::shared_ptr<const std::string> text, bool starts_paragraph,
              gui::TextLayoutHandle layout);

  const std::vector<Segment>& segments() const { return segments_; }
  std::vector<Segment> take_segments() && { return std::move(segments_); }

 private:
  // The selected part of a text starting at `start`, in its own bytes; none when nothing of it is selected.
  std::optional<std::pair<size_t, size_t>> selected_part(std::string_view text, size_t start) const;
  std::vector<gui::TextRun> highlighted(std::span<const gui::TextRun> runs, size_t p, size_t h) const;

  std::optional<OffsetRange> selection_;
  gui::Hsla highlight_;
  size_t next_start_ = 0;
  std::vector<Segment> segments_;
};

struct SelectionState {
  std::vector<Segment> segments;
  std::optional<gui::FocusHandle> focus_handle;
  size_t anchor = 0;
  size_t head = 0;
  std::optional<gui::Point> context_menu_at;
  bool dragging = false;

  // Empty when anchor and head meet.
  std::optional<OffsetRange> selection() const;
  // The offset nearest a window point, from the layouts of the last frame.
  size_t hit(gui::Point point) const;
  // The word (or run of other non-space characters) around an offset.
  OffsetRange word_at(size_t offset) const;
  std::string selected_text() const;
  void select_all();
};

// Wraps the frame's finished tree: the collector's segments replace the state's (without a notify, so that
// a frame does not ask for another), and the element gets the state's focus handle, the key context
// "SelectableText" with the Copy and SelectAll actions, a layer over its whole area that takes the mouse
// with the I-beam cursor, and the context menu while one is open.
gui::Div attach(gui::Div element, const gui::Entity<SelectionState>& state, Collector&& collector,
                gui::App& app);

}  // namespace corvenzo::text_selection
