#pragma once
// The element that lays out, shapes, scrolls and paints a text field: its lines, placeholder, bullets, rich
// marks, composition, selection and caret. The field's render puts it inside the field's container.

#include <optional>
#include <vector>

#include "corvenzo/input/text_input.hpp"
#include "corvenzo/rich/runs.hpp"
#include "gui/element.hpp"
#include "gui/text.hpp"
#include "gui/window.hpp"

namespace corvenzo::input {

// One logical line as shaped by the window's text system.
class ShapedLine : public LineLayout {
 public:
  explicit ShapedLine(std::shared_ptr<const gui::ShapedText> shaped) : shaped_(std::move(shaped)) {}
  size_t len() const override { return shaped_->text().size(); }
  size_t wrap_count() const override { return shaped_->rows().empty() ? 0 : shaped_->rows().size() - 1; }
  std::optional<gui::Point> position_for_index(size_t index) const override;
  size_t closest_index_for_position(gui::Point p) const override {
    return shaped_->closest_index_for_position(p);
  }
  const gui::ShapedText& shaped() const { return *shaped_; }
  const std::shared_ptr<const gui::ShapedText>& shared() const { return shaped_; }

 private:
  std::shared_ptr<const gui::ShapedText> shaped_;
};

struct ShapedLinesCache {
  std::shared_ptr<const std::string> text;  // what was shaped: the field's text, line by line
  std::optional<rich::Runs> runs;
  gui::TextRun base;
  gui::ShapeOptions options;
  gui::Hsla accent;
  std::vector<size_t> starts;  // byte offset of each line
  std::vector<std::shared_ptr<const ShapedLine>> lines;
};

// Where a field's lines, selection and caret go inside the given bounds, as prepaint works it out.
struct FieldGeometry {
  std::vector<std::shared_ptr<const ShapedLine>> lines;  // one per logical line
  std::vector<gui::Bounds> selection;                    // window coordinates
  std::optional<gui::Bounds> caret;
  // The composition, in bytes of the displayed text (the bullets of a masked field).
  std::optional<ByteRange> composition;
  float scroll_x = 0;
  float content_height = 0;  // the lines' total height
  gui::Hsla accent;
  // What the next measure may reuse; none when the lines were not the field's own text.
  std::shared_ptr<const ShapedLinesCache> cache;
};
// Reuses the lines of `field.shaped_cache` that the text and runs leave as they were.
FieldGeometry measure_field(const TextInput& field, const gui::Bounds& bounds, gui::Window& window,
                            gui::App& app);

class TextElement : public gui::Element {
 public:
  explicit TextElement(gui::Entity<TextInput> field) : field_(std::move(field)) {}
  gui::LayoutId request_layout(gui::Window& window, gui::App& app) override;
  void prepaint(const gui::Bounds& bounds, gui::Window& window, gui::App& app) override;
  void paint(const gui::Bounds& bounds, gui::Window& window, gui::App& app) override;

 private:
  gui::Entity<TextInput> field_;
  gui::LayoutStyle layout_style_;
  // What prepaint leaves for paint.
  FieldGeometry geometry_;
  float line_height_ = 20;
};

}  // namespace corvenzo::input
