/*
 * Connects the toolkit to Qt's clipboard, URL opening, input methods and fonts, and serves assets
 * by path. Input method events and queries go through an InputHandler, whose ranges count UTF-16
 * units; the two offset functions convert between such units and bytes of UTF-8. AssetCache asks
 * its source for a borrowed view first and a loaded copy second, and keeps the outcome under a
 * mutex until the path is removed.
 */
#include "gui/platform.hpp"

#include <QClipboard>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QRectF>
#include <QUrl>
#include <QVariant>

namespace gui {

// --- Clipboard ---

namespace {

constexpr const char* kMetadataMime = "application/x-gui-clipboard-metadata";
constexpr const char* kMetadataTextMime = "application/x-gui-clipboard-text";

class SystemClipboard : public Clipboard {
 public:
  void write(const ClipboardItem& item) override {
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(item.text));
    if (item.metadata) {
      data->setData(kMetadataMime, QByteArray::fromStdString(*item.metadata));
      // The text is stored a second time beside the metadata, so that read can tell whether the
      // metadata belongs to the text it finds.
      data->setData(kMetadataTextMime, QByteArray::fromStdString(item.text));
    }
    // The clipboard takes ownership of data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
  }
  std::optional<ClipboardItem> read() const override {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) return std::nullopt;
    ClipboardItem item{data->text().toStdString(), std::nullopt};
    // If the two texts differ, the item comes back without metadata.
    if (data->hasFormat(kMetadataMime) && data->data(kMetadataTextMime).toStdString() == item.text)
      item.metadata = data->data(kMetadataMime).toStdString();
    return item;
  }
};

}  // namespace

std::shared_ptr<Clipboard> make_system_clipboard() {
  return std::make_shared<SystemClipboard>();
}

bool open_url_with_system(const std::string& url) {
  const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
  // A bare path such as "docs/a.txt" is a valid relative URL, so it is the missing scheme that
  // rejects it.
  if (!u.isValid() || u.scheme().isEmpty()) return false;
  return QDesktopServices::openUrl(u);
}

// --- UTF-16 offsets ---

namespace {
// Length of the UTF-8 sequence that starts with this byte; malformed bytes count as one byte each.
size_t sequence_length(std::string_view t, size_t i) {
  const auto c = static_cast<unsigned char>(t[i]);
  // 0xE2 >> 4 is 14, so three bytes are expected; a stray continuation byte such as 0x82 matches
  // no pattern and counts as one.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + n > t.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(t[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}
}  // namespace

// Only a four-byte sequence takes two units, a surrogate pair. For an ASCII letter followed by a
// four-byte character, byte offset 5 gives 1 + 2 = 3; offset 3, inside the character, also gives
// 3, since a sequence once entered is counted whole.
size_t utf8_to_utf16_offset(std::string_view text, size_t byte_offset) {
  size_t units = 0;
  for (size_t i = 0; i < text.size() && i < byte_offset;) {
    const size_t n = sequence_length(text, i);
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

// Rounds up to a whole character: in the same example, unit offsets 2 and 3 both give byte 5. An
// offset past the end gives the size of the text.
size_t utf16_to_utf8_offset(std::string_view text, size_t utf16_offset) {
  size_t units = 0, i = 0;
  while (i < text.size() && units < utf16_offset) {
    const size_t n = sequence_length(text, i);
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return i;
}

// --- Input method bridge ---

void apply_input_method_event(InputHandler& handler, const QInputMethodEvent& event) {
  const std::string commit = event.commitString().toStdString();
  const std::string preedit = event.preeditString().toStdString();
  std::optional<Utf16Range> replace;
  if (event.replacementLength() != 0 || event.replacementStart() != 0) {
    // Relative to the caret, or to the start of the marked text while a composition is open.
    const auto sel = handler.marked_text_range().value_or(handler.selected_text_range().range);
    // Signed, because the replacement may start before the base: base 5 with start -2 and length 2
    // replaces units 3 to 5. A start before the text is held at 0.
    const long base = static_cast<long>(sel.start);
    const long start = std::max(0L, base + event.replacementStart());
    replace = Utf16Range{static_cast<size_t>(start),
                         static_cast<size_t>(start + std::max(0, event.replacementLength()))};
  }
  // An empty commit still goes through when an open composition ends with a range to replace: that
  // range is then deleted. The range is reset afterwards so that a pre-edit in the same event does
  // not replace it again.
  if (!commit.empty() || (preedit.empty() && handler.marked_text_range() && replace)) {
    handler.replace_text_in_range(replace, commit);
    replace.reset();
  }
  if (!preedit.empty()) {
    std::optional<Utf16Range> caret;
    for (const auto& a : event.attributes())
      if (a.type == QInputMethodEvent::Cursor && a.start >= 0)
        caret = Utf16Range{static_cast<size_t>(a.start), static_cast<size_t>(a.start)};
    handler.replace_and_mark_text_in_range(replace, preedit, caret);
  } else if (commit.empty() && handler.marked_text_range()) {
    // An empty pre-edit without a commit cancels the composition: its text goes away.
    handler.replace_and_mark_text_in_range(std::nullopt, "", std::nullopt);
  }
}

unsigned input_method_handler_queries() {
  return Qt::ImEnabled | Qt::ImHints;
}

unsigned input_method_state_queries() {
  return Qt::ImCursorRectangle | Qt::ImCursorPosition | Qt::ImAnchorPosition | Qt::ImCurrentSelection |
         Qt::ImSurroundingText;
}

QVariant query_input_method(InputHandler& handler, int query) {
  switch (static_cast<Qt::InputMethodQuery>(query)) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle: {
      const auto sel = handler.selected_text_range();
      // The caret is the moving end of the selection, which is its start when the selection is
      // reversed; the empty range there gives the caret's box.
      const size_t at = sel.reversed ? sel.range.start : sel.range.end;
      if (auto b = handler.bounds_for_range({at, at}))
        return QRectF(b->origin.x, b->origin.y, b->size.width, b->size.height);
      return QRectF();
    }
    case Qt::ImCursorPosition: {
      const auto sel = handler.selected_text_range();
      return static_cast<int>(sel.reversed ? sel.range.start : sel.range.end);
    }
    // The anchor is the end opposite the cursor, so the two cases must mirror each other.
    case Qt::ImAnchorPosition: {
      const auto sel = handler.selected_text_range();
      return static_cast<int>(sel.reversed ? sel.range.end : sel.range.start);
    }
    case Qt::ImCurrentSelection: {
      // A hidden field's text never leaves it, not even to the input method.
      if (handler.input_hints() & InputHandler::Hidden) return QString();
      Utf16Range used;
      return QString::fromStdString(handler.text_for_range(handler.selected_text_range().range, used));
    }
    case Qt::ImSurroundingText: {
      if (handler.input_hints() & InputHandler::Hidden) return QString();
      // The range starts at 0, so the cursor and anchor positions reported above also index this
      // string.
      Utf16Range used;
      return QString::fromStdString(handler.text_for_range({0, SIZE_MAX / 2}, used));
    }
    case Qt::ImHints: {
      const unsigned h = handler.input_hints();
      int qt = Qt::ImhNone;
      if (h & InputHandler::Hidden) qt |= Qt::ImhHiddenText;
      if (h & InputHandler::Sensitive) qt |= Qt::ImhSensitiveData;
      if (h & InputHandler::NoPrediction) qt |= Qt::ImhNoPredictiveText;
      return qt;
    }
    default:
      return QVariant();
  }
}

// --- Assets ---

std::optional<std::string> EmbeddedAssets::load(const std::string& path) const {
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return std::string(it->second);
}

std::vector<std::string> EmbeddedAssets::list(const std::string& prefix) const {
  std::vector<std::string> out;
  // Paths are kept sorted, so those sharing a prefix stand together and the walk stops at the
  // first that lacks it. An empty prefix lists every path.
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix); ++it)
    out.push_back(it->first);
  return out;
}

namespace {

// A loaded copy and the view of it that the cache hands out, in one allocation.
struct OwnedAsset {
  std::string bytes;
  std::string_view view;
};

}  // namespace

AssetCache::Entry AssetCache::entry(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(path); it != cache_.end()) return it->second;
  }
  // The source is asked with the mutex released, so a slow load does not hold up other lookups.
  // Two threads may therefore load the same path at once.
  Entry value;
  if (auto borrowed = source_->borrow(path)) {
    value.view = std::make_shared<const std::string_view>(*borrowed);
  } else if (auto bytes = source_->load(path)) {
    auto owned = std::make_shared<OwnedAsset>();
    owned->bytes = std::move(*bytes);
    // Set only once bytes is in its final place: moving a short string afterwards would leave the
    // view pointing at the old buffer.
    owned->view = owned->bytes;
    // Both pointers share ownership of the whole OwnedAsset, so holding either one keeps the bytes
    // alive.
    value.view = std::shared_ptr<const std::string_view>(owned, &owned->view);
    value.copy = std::shared_ptr<const std::string>(owned, &owned->bytes);
  }
  std::lock_guard lock(mutex_);
  // If another thread stored the path meanwhile, its entry wins and this result is dropped
  // uncounted, so callers share one copy.
  if (auto it = cache_.find(path); it != cache_.end()) return it->second;
  ++loads_;
  // A missing asset is remembered too, so it is not looked for again at every frame.
  cache_.emplace(path, value);
  return value;
}

std::shared_ptr<const std::string_view> AssetCache::view(const std::string& path) {
  return entry(path).view;
}

std::shared_ptr<const std::string> AssetCache::get(const std::string& path) {
  Entry e = entry(path);
  // Null for a missing asset. A borrowed one has no copy in the cache, so each call builds a new
  // string.
  if (e.copy || !e.view) return e.copy;
  return std::make_shared<const std::string>(*e.view);
}

void AssetCache::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Pointers to a loaded asset that were handed out earlier stay valid, since they own it too.
  cache_.erase(path);
}

base::Result<std::vector<std::string>> load_font_from_bytes(std::string_view bytes) {
  const int id = QFontDatabase::addApplicationFontFromData(
      QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  // Qt answers -1 when it cannot read the data. On success the font stays registered with the
  // application, and the names returned are the families it brought.
  if (id < 0) return base::fail("The font data could not be loaded");
  std::vector<std::string> out;
  for (const auto& f : QFontDatabase::applicationFontFamilies(id))
    out.push_back(f.toStdString());
  return out;
}

}  // namespace gui
