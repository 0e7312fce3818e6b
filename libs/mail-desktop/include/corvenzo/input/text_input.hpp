#pragma once
// The editable text field of every form, search field and of the composer: its text, selection, undo
// history, rich marks and lists, and its answers to the input method. Every operation is a member function
// that runs inside an update of the field's entity, so it can be driven without a window; the element
// paints the field, writes `last_layout` and `last_bounds`, and calls the action handlers.
//
// Positions are UTF-8 byte offsets on character boundaries; UTF-16 offsets appear only in the input-method
// operations.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvenzo/rich/runs.hpp"
#include "gui/entity.hpp"
#include "gui/focus.hpp"
#include "gui/geometry.hpp"
#include "gui/platform.hpp"

namespace gui {
class Window;
class Div;
}  // namespace gui

namespace corvenzo::input {

// What the field tells its subscribers; delivered after the update that emits it.
enum class InputEvent : uint8_t {
  Changed = 0,
  Submit = 1,
  Escape = 2,
  Up = 3,
  Down = 4,
  BackspaceAtStart = 5
};

struct ByteRange {
  size_t start = 0, end = 0;
  bool empty() const { return start == end; }
  size_t len() const { return end - start; }
  bool operator==(const ByteRange&) const = default;
};

// One logical line (between line feeds) as the element laid it out at its last paint. Coordinates are
// relative to the line's top-left corner.
class LineLayout {
 public:
  virtual ~LineLayout() = default;
  // Bytes of the line, without its line feed.
  virtual size_t len() const = 0;
  // Where the line wraps; its visual rows are this plus one.
  virtual size_t wrap_count() const = 0;
  // The caret position before the byte at `index` (x, and the y of its visual row); none when the line
  // cannot place it.
  virtual std::optional<gui::Point> position_for_index(size_t index) const = 0;
  // The byte offset within the line closest to the point.
  virtual size_t closest_index_for_position(gui::Point p) const = 0;
};

// A snapshot for the history; the text is shared, so a step costs a reference and a copy of the runs.
struct UndoStep {
  std::shared_ptr<const std::string> text;
  ByteRange selected_range;
  std::optional<rich::Runs> runs;
};

class TextInput;
using Cx = gui::Context<TextInput>;
// The element's shaped lines of the last paint, kept so that an edit reshapes only the lines it touched.
struct ShapedLinesCache;

class TextInput {
 public:
  // A plain field; a rich one is made by giving it runs (`runs = rich::Runs{}`) right after creation.
  TextInput(std::string placeholder, bool multiline);
  // The builder of a password field: no history, never on the clipboard.
  TextInput&& with_masked() &&;
  TextInput& with_masked() &;

  static constexpr size_t kMaxUndo = 200;
  static constexpr auto kMergeInterval = std::chrono::milliseconds(800);

  // --- Fields ---
  gui::FocusHandle focus_handle = gui::FocusHandle::create();
  std::shared_ptr<const std::string> text;
  std::shared_ptr<const std::string> placeholder;
  ByteRange selected_range;
  bool selection_reversed = false;
  std::optional<ByteRange> marked_range;
  bool multiline = false;
  unsigned rows = 1;
  bool masked = false;
  bool read_only = false;
  std::optional<rich::Runs> runs;
  std::optional<rich::Attrs> typing_attrs;
  std::vector<UndoStep> undo_stack;  // oldest first
  std::vector<UndoStep> redo_stack;  // oldest first
  std::optional<gui::Instant> last_typed;
  std::optional<std::pair<gui::Instant, size_t>> last_click;
  bool is_selecting = false;
  std::vector<std::shared_ptr<const LineLayout>> last_layout;
  std::optional<gui::Bounds> last_bounds;
  std::optional<gui::Point> context_menu_at;
  float height = 20;
  float line_height = 20;
  float text_size = 14;
  float scroll_x = 0;
  std::shared_ptr<const ShapedLinesCache> shaped_cache;

  // --- Owners ---
  std::string value() const { return *text; }
  void set_value(Cx& cx, std::string_view value);
  void set_value(Cx& cx, std::shared_ptr<const std::string> value);
  void set_formatted(Cx& cx, std::string_view value, std::optional<rich::Runs> formatting);
  void select_everything(Cx& cx);
  void insert_formatted(Cx& cx, std::string_view inserted, const rich::Runs& formatting);
  bool is_rich() const { return runs.has_value(); }
  size_t cursor() const { return selection_reversed ? selected_range.start : selected_range.end; }

  // --- Boundaries and words ---
  size_t valid_offset(size_t p) const;
  size_t previous_boundary(size_t p) const;
  size_t next_boundary(size_t p) const;
  size_t previous_word(size_t p) const;
  size_t next_word(size_t p) const;
  size_t line_start(size_t p) const;
  size_t line_end(size_t p) const;

  // --- Selection ---
  void move_to(size_t o);
  void select_to(size_t o);

  // --- Editing ---
  // The central edit: an absent range means the marked range, else the selection.
  void replace_text_in_range(Cx& cx, std::optional<ByteRange> range, std::string_view new_text);
  void edit(size_t start, size_t end, std::string_view inserted, const rich::Attrs& attrs);
  void push_undo();
  UndoStep undo_step() const;
  void restore(Cx& cx, const UndoStep& step);
  void undo(Cx& cx);
  void redo(Cx& cx);
  void newline(Cx& cx);
  rich::Attrs typed_attrs(ByteRange range) const;

  // --- Movement and deletion ---
  void home(Cx& cx);
  void select_home(Cx& cx);
  void select_all(Cx& cx);
  void vertical(Cx& cx, int direction);
  // The byte offset under a window point (0 before the first paint, the text length below the last line).
  size_t index_for_mouse_position(gui::Point p) const;
  void delete_next(Cx& cx);
  void backspace(Cx& cx);
  void delete_word_left(Cx& cx);
  void delete_to_line_start(Cx& cx);

  // --- Clipboard ---
  gui::ClipboardItem clipboard_item() const;
  void paste(Cx& cx);
  void copy(Cx& cx);
  void cut(Cx& cx);

  // --- Formatting ---
  rich::Attrs active_attrs() const;
  void toggle_mark(Cx& cx, rich::Mark mark);
  void clear_formatting(Cx& cx);
  bool set_link(Cx& cx, std::optional<std::string_view> link);
  void toggle_list(Cx& cx, bool numbered);
  std::optional<std::string> html() const;

  // --- Input method (UTF-16 ranges) ---
  gui::Utf16Range range_to_utf16(ByteRange r) const;
  ByteRange range_from_utf16(gui::Utf16Range r) const;
  std::string text_for_range(gui::Utf16Range range, gui::Utf16Range& adjusted) const;
  gui::InputHandler::Selection selected_text_range() const;
  std::optional<gui::Utf16Range> marked_text_range() const;
  void unmark_text(Cx& cx);
  void replace_text_in_utf16_range(Cx& cx, std::optional<gui::Utf16Range> range, std::string_view new_text);
  void replace_and_mark_text_in_range(Cx& cx, std::optional<gui::Utf16Range> range, std::string_view new_text,
                                      std::optional<gui::Utf16Range> selected_in_text);
  std::optional<gui::Bounds> bounds_for_range(gui::Utf16Range range) const;
  size_t character_index_for_point(gui::Point p) const;

  // --- On screen (the element, painting and the mouse) ---
  // The field's element tree: key context, action and mouse listeners, the text and the context menu.
  gui::Div render(gui::Window& window, Cx& cx);
  // The left button went down at a window point; `click_count` is the platform's.
  void on_mouse_down(Cx& cx, gui::Point p, unsigned click_count, bool shift);
  void on_mouse_move(Cx& cx, gui::Point p);
  void on_mouse_up() { is_selecting = false; }
  void on_right_mouse_down(Cx& cx, gui::Point p);
  // Presses this close in time at the same offset select a word even when the platform counts one click.
  static constexpr auto kDoubleClickInterval = std::chrono::milliseconds(350);

  // --- Action handlers (one per action; the element's listeners call them) ---
  void on_up(Cx& cx);
  void on_down(Cx& cx);
  void on_left(Cx& cx);
  void on_right(Cx& cx);
  void on_end(Cx& cx);
  void on_doc_start(Cx& cx);
  void on_doc_end(Cx& cx);
  void on_word_left(Cx& cx);
  void on_word_right(Cx& cx);
  void on_select_left(Cx& cx);
  void on_select_right(Cx& cx);
  void on_select_end(Cx& cx);
  void on_select_word_left(Cx& cx);
  void on_select_word_right(Cx& cx);
  void on_submit(Cx& cx);
  // Emits, then lets the keystroke go on to an enclosing binding (an overlay's own escape).
  void on_escape(Cx& cx, gui::Window& window);
  void on_show_character_palette(Cx& cx, gui::Window& window);

 private:
  std::string_view view() const { return *text; }
  void set_text(std::string value) { text = shared_text(std::move(value)); }
  // A masked field's texts zero their bytes when the last holder lets go, so no replaced copy of a password
  // stays readable in freed memory.
  std::shared_ptr<const std::string> shared_text(std::string value) const;
  void replace_bytes(Cx& cx, ByteRange range, std::string new_text);
  void move_caret(Cx& cx, size_t target);
  void select_caret(Cx& cx, size_t target);
  void changed(Cx& cx);
};

// Makes every line break (LF, CR, CR LF as one, NEL, U+2028, U+2029) one space, for single-line fields. When
// `runs` is given they are rewritten to cover the shorter text.
std::string flatten_line_breaks(std::string_view text, rich::Runs* runs = nullptr);

// The field as the framework's input-method handler; each request runs in an update of the entity.
std::shared_ptr<gui::InputHandler> make_input_handler(gui::App& app, gui::WeakEntity<TextInput> field);

}  // namespace corvenzo::input
