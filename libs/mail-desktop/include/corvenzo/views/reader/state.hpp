#pragma once
// The reader pane's state, held by MailApp for the life of the main window: which message is open, its
// parsed body and plain-text layout as the card last built them, the downloads asked for since the last
// completed synchronisation, the inline images per message and the summary panel. Main thread only.
// The flows that change it are in corvenzo/views/reader/reader.hpp.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvenzo/ai/ai_state.hpp"
#include "corvenzo/html/document.hpp"
#include "corvenzo/ui/intelligence.hpp"
#include "corvenzo/views/reader/text.hpp"

namespace gui {
class App;
}

namespace corvenzo::views::reader {

// Every inline image part of one message, shared between the reader's cache and the HTML parse.
struct InlineImages {
  // Keyed by the Content-ID as the part gives it (case kept, no angle brackets).
  html::InlineImages images;
  // MIME sections of the images whose "cid:" reference occurs in the HTML body: not listed as attachments.
  std::set<std::string> referenced;
};

// The local model's summary of one message. Its flows are the summary's; here only what the reader's
// transitions touch: a panel taken out has its `cancel` raised, so that late output is dropped.
struct SummaryPanel {
  std::string message_id;
  std::string text;
  ui::intelligence::Reveal reveal;
  std::optional<std::string> error;
  ai::CancelFlag cancel;
  bool working = false;
};

// The parsed HTML body of the open message, with what it was parsed from.
struct DocumentCache {
  std::string message_id;
  uint64_t length = 0;  // bytes of the HTML
  html::Document document;
};

// The plain-text layout of the open message. The fetched flag is part of the key: the placeholder and a
// fetched text of the same length must not share an entry.
struct PlainCache {
  std::string message_id;
  bool fetched = false;
  uint64_t length = 0;  // bytes of the source text
  std::shared_ptr<const PlainBody> body;
};

// The image cache is pruned to the open message before it would grow past this many entries.
inline constexpr size_t kInlineImageEntries = 16;

struct ReaderState {
  std::optional<std::string> open_id;
  std::optional<DocumentCache> document;
  std::optional<PlainCache> plain;
  std::optional<std::string> loading_id;
  std::optional<std::string> downloading;  // MIME section of the attachment being fetched
  std::set<std::string> body_loads;
  std::optional<SummaryPanel> summary;
  std::optional<std::string> todo_id;
  std::unordered_map<std::string, std::shared_ptr<const InlineImages>> inline_images;
  std::set<std::string> image_loads;
  uint64_t generation = 0;
  bool show_images = false;

  // Drops the cached document after telling it to let its remote images go from the window's cache.
  void release_document(gui::App& cx);
  // The ids leave the mailbox (moved or deleted): when the open message is among them, the reader lets it
  // go. Downloads asked for and cached images stay.
  void on_messages_removed(const std::vector<std::string>& ids, gui::App& cx);
  // Takes the summary panel out, raising its cancel flag; none when there was none.
  std::optional<SummaryPanel> take_summary();
};

}  // namespace corvenzo::views::reader
