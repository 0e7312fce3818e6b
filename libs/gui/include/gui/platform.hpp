#pragma once
// Platform services behind small interfaces: the clipboard, the input-method bridge, assets and fonts.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "gui/geometry.hpp"

class QInputMethodEvent;
class QVariant;

namespace gui {

class App;
class Window;

// --- Clipboard ---

// Text, with optional JSON metadata that only this application reads back (rich text, for instance).
struct ClipboardItem {
  std::string text;
  std::optional<std::string> metadata;  // a JSON text
  bool operator==(const ClipboardItem&) const = default;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual void write(const ClipboardItem& item) = 0;
  virtual std::optional<ClipboardItem> read() const = 0;
};

// The system clipboard through Qt. Metadata is returned only while the clipboard still holds the text it
// was written with, so text copied later by another program never carries stale metadata.
std::shared_ptr<Clipboard> make_system_clipboard();

// A clipboard in memory, for tests.
class MemoryClipboard : public Clipboard {
 public:
  void write(const ClipboardItem& item) override { item_ = item; }
  std::optional<ClipboardItem> read() const override { return item_; }

 private:
  std::optional<ClipboardItem> item_;
};

// --- Input method ---

// Offsets in UTF-16 code units, as input methods count them.
struct Utf16Range {
  size_t start = 0, end = 0;
  bool operator==(const Utf16Range&) const = default;
};

// The UTF-16 length of the characters that begin before the byte offset (an offset inside a character
// counts the whole character; one at or past the end gives the whole length).
size_t utf8_to_utf16_offset(std::string_view text, size_t byte_offset);
// The byte length of the characters that begin before the UTF-16 offset (an offset inside a surrogate pair
// takes the whole character; one at or past the end gives the byte length).
size_t utf16_to_utf8_offset(std::string_view text, size_t utf16_offset);

// What an editable element answers to the input method. Registered by the element for its focus handle
// at each paint; called on the main thread while that element has the focus.
class InputHandler {
 public:
  virtual ~InputHandler() = default;
  virtual std::string text_for_range(Utf16Range range, Utf16Range& adjusted) = 0;
  struct Selection {
    Utf16Range range;
    bool reversed = false;
  };
  virtual Selection selected_text_range() = 0;
  virtual std::optional<Utf16Range> marked_text_range() = 0;
  virtual void unmark_text() = 0;
  virtual void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) = 0;
  virtual void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                              std::optional<Utf16Range> selected_in_text) = 0;
  virtual std::optional<Bounds> bounds_for_range(Utf16Range range) = 0;
  virtual std::optional<size_t> character_index_for_point(Point point) = 0;
  // What the input method should know of the field: a masked field is hidden, sensitive, not predicted.
  enum Hint : unsigned { NoHints = 0, Hidden = 1, Sensitive = 2, NoPrediction = 4 };
  virtual unsigned input_hints() { return NoHints; }
};

// The input-method queries (Qt::InputMethodQuery bits) that change with the focused handler, and those that
// change with its selection, marked text and caret.
unsigned input_method_handler_queries();
unsigned input_method_state_queries();

// Feeds a Qt input-method event to the handler: a pre-edit string becomes marked text (an empty one cancels
// the composition), a commit string replaces the marked text (or the replacement range Qt gives).
void apply_input_method_event(InputHandler& handler, const QInputMethodEvent& event);
// Answers a Qt input-method query (Qt::InputMethodQuery as int) from the handler.
QVariant query_input_method(InputHandler& handler, int query);

// --- Assets ---

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  virtual std::optional<std::string> load(const std::string& path) const = 0;
  // The bytes without a copy, for sources whose bytes live for the whole run; none means: use load.
  virtual std::optional<std::string_view> borrow(const std::string& path) const { return std::nullopt; }
  virtual std::vector<std::string> list(const std::string& prefix) const = 0;
};

// Files compiled into the program, by path.
class EmbeddedAssets : public AssetSource {
 public:
  EmbeddedAssets() = default;
  explicit EmbeddedAssets(std::map<std::string, std::string_view> files) : files_(std::move(files)) {}
  void add(std::string path, std::string_view bytes) { files_[std::move(path)] = bytes; }
  std::optional<std::string> load(const std::string& path) const override;
  std::vector<std::string> list(const std::string& prefix) const override;

 private:
  std::map<std::string, std::string_view> files_;
};

// Loads each path from its source once and keeps the bytes until dropped: a view of the source's own bytes
// when it lends them (`AssetSource::borrow`), otherwise a copy. Safe across threads.
class AssetCache {
 public:
  explicit AssetCache(std::shared_ptr<const AssetSource> source) : source_(std::move(source)) {}
  // The bytes, or null when the asset is missing; the pointer keeps a copy alive after `remove`.
  std::shared_ptr<const std::string_view> view(const std::string& path);
  // The bytes as a string: the cached copy, or a new copy of borrowed bytes (`view` makes none).
  std::shared_ptr<const std::string> get(const std::string& path);
  void remove(const std::string& path);
  size_t loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
  }

 private:
  std::shared_ptr<const AssetSource> source_;
  mutable std::mutex mutex_;
  struct Entry {
    std::shared_ptr<const std::string_view> view;  // null: the asset is missing
    std::shared_ptr<const std::string> copy;       // the loaded bytes; null when borrowed
  };
  Entry entry(const std::string& path);
  std::unordered_map<std::string, Entry> cache_;
  size_t loads_ = 0;
};

// Hands the URL to the desktop (QDesktopServices); false when nothing took it.
bool open_url_with_system(const std::string& url);

// Makes the font families in the bytes (TrueType or OpenType) available to text; returns their names.
base::Result<std::vector<std::string>> load_font_from_bytes(std::string_view bytes);

}  // namespace gui
