#pragma once
// A parsed HTML mail body: the block tree the painter draws, with its links, remote images, hash and page
// background. `Document::parse_with` is the only way from HTML to a document; every step is bounded, and a
// body over any bound becomes the fixed notice document instead, never an error and never half a body.
// Documents are immutable and cheap to copy (the contents are shared).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvenzo/html/blocks.hpp"
#include "corvenzo/html/css.hpp"
#include "corvenzo/html/selector.hpp"

namespace gui {
class App;
class AnyElement;
class Task;
class Window;
}  // namespace gui

namespace corvenzo::html {

// Content identifier to the encoded bytes of an inline image part of the message.
using InlineImages = std::unordered_map<std::string, std::string>;

inline constexpr size_t kMaxHtmlBytes = 2'097'152;
inline constexpr size_t kMaxNodes = 20'000;
inline constexpr size_t kMaxStyleBytes = 262'144;
inline constexpr size_t kMaxRules = 400;
inline constexpr size_t kMaxDeclarationBlock = 16'384;
inline constexpr size_t kMaxSelector = 256;
inline constexpr uint64_t kMaxCascadeCost = 4'194'304;
inline constexpr uint64_t kMaxAppliedDeclarations = 30'000;
inline constexpr uint64_t kMaxCompoundTests = 16'777'216;
inline constexpr int kMaxNestingLevel = 20;
inline constexpr uint64_t kMaxLayoutWeight = 1'000'000;
// Gumbo's memory for a body within the byte and node limits stays well below this (measured: about 7 MiB
// for 2 MiB of text, 9 MiB for 12,500 elements with long attributes, 52 MiB for one element with 2 MiB of
// distinct short attributes, the worst found). Formatting elements cloned into every paragraph grow the
// tree quadratically; this is where such a parse is abandoned, long before its node count could be taken.
inline constexpr size_t kMaxParseArenaBytes = 128u * 1024 * 1024;
// Gumbo's open-element scope checks make a deep tree quadratic in time while its memory is still small, so
// the parse also stops at this many allocations of a node's size. Every node takes one; within the byte
// and node limits the others of that size (127-byte strings, child and attribute lists of 9 to 16
// entries) come to fewer than 45,000 more.
inline constexpr size_t kMaxNodeAllocations = 65'536;
// Before the parse, every tag keeps its first this many attributes (as written, repeats included). The
// parser compares each attribute with all earlier ones of its element: 2 MB of short attributes on one
// element took 7 min 26 s. Mail's richest elements carry about a dozen (a layout table's width, border,
// cellpadding, cellspacing, align, bgcolor, role, class, id and style; an image's tracking data-
// attributes; Outlook's VML buttons); 64 is five times that.
inline constexpr size_t kMaxAttributesPerElement = 64;
// And the whole body keeps its first this many attributes: each costs the parser about 210 bytes, so 2 MiB
// of elements at the per-element cap took 72 MiB, 5.4 times a 2 MiB newsletter (13 MiB with its 26,000
// attributes). 100,000 is four times that newsletter's.
inline constexpr size_t kMaxAttributesPerBody = 100'000;
// Before the parse, elements nested deeper than this in the source lose their tags (their text stays, at
// the deepest kept level). The parser's open-element checks walk the whole stack for every tag, so 100k
// nested divs took 9.7 s. Newsletters nest tables 30 to 45 levels deep, and each quoted reply adds 3 to 6;
// the cap lies well above the build's own depth of 160, so it never changes what a body shows: anything it
// cuts is below what the build renders, and the build's depth rule then gives the notice.
inline constexpr size_t kMaxSourceNesting = 256;

inline constexpr std::string_view kNoticeText = "Questo messaggio supera i limiti di visualizzazione sicura.";

// What the painter keeps of a document from one frame to the next (on the UI thread only).
struct PaintCache;

struct Inner {
  std::vector<Spaced> blocks;
  std::vector<std::string> links;  // a run's `link` indexes this list
  std::vector<RemoteSource> remote;
  uint64_t hash = 0;
  std::optional<Rgba> page_background;
  bool has_remote = false;
  // Made by the first render; the tree itself never changes.
  mutable std::shared_ptr<PaintCache> paint_cache;
};

// What a parse spent and which bound, if any, turned it into the notice document.
struct ParseStats {
  enum class Outcome : uint8_t {
    Parsed,
    HtmlBytes,
    ParseAbandoned,  // the parse passed its memory or node-allocation cap
    Nodes,
    StyleBytes,
    Cost,
    AppliedDeclarations,
    CompoundTests,
    Depth,  // an element deeper than the build's depth limit (whose content the build would drop)
  };
  Outcome outcome = Outcome::Parsed;
  size_t arena_bytes = 0;
  size_t node_allocations = 0;
  size_t nodes = 0;
  size_t style_bytes = 0;
  size_t rules = 0;
  uint64_t cost = 0;
  uint64_t applied = 0;
  uint64_t compound_tests = 0;
  uint64_t layout_weight = 0;
  bool flattened = false;
  size_t attributes_cut = 0;  // attributes past kMaxAttributesPerElement, left out before the parse
  size_t tags_cut = 0;        // tags deeper than kMaxSourceNesting, left out before the parse
};

class Document {
 public:
  // Never fails: a body over a limit gives `plain()`. Callable from any thread.
  static Document parse_with(std::string_view html, const InlineImages& images);
  static Document parse_with(std::string_view html, const InlineImages& images, ParseStats& stats);
  // The notice document.
  static Document plain();
  // Parses on the application's background executor and hands the document to `done` on the main thread;
  // dropping the task drops a result that has not been delivered yet. Defined in the UI half of the module.
  [[nodiscard]] static gui::Task parse_in_background(gui::App& app, std::string html, InlineImages images,
                                                     std::function<void(gui::App&, Document)> done);

  const std::vector<Spaced>& blocks() const { return inner_->blocks; }
  const std::vector<std::string>& links() const { return inner_->links; }
  const std::vector<RemoteSource>& remote() const { return inner_->remote; }
  uint64_t hash() const { return inner_->hash; }
  const std::optional<Rgba>& page_background() const { return inner_->page_background; }
  bool has_remote() const { return inner_->has_remote; }
  const Inner& inner() const { return *inner_; }

  // Drops the document's remote images: their queued fetches do nothing, running ones stop, and the cache
  // lets them go. For the reader, when it lets the document go. Defined in the UI half of the module.
  void release_remote_assets(gui::App& cx) const;
  // At the start of every render: releases the remote images of documents nobody holds any more, then
  // records this one's (whether or not remote images are shown in this render).
  void track_remote_assets(gui::App& cx) const;
  // The element tree of the body for this frame, at the reader's text scale; remote images are fetched only
  // when allowed. Defined in the UI half of the module.
  gui::AnyElement render(bool remote_images, gui::Window& window, gui::App& cx, float text_scale) const;

 private:
  explicit Document(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<const Inner> inner_;
};

// SipHash-1-3 with zero keys over the text's bytes and one 0xFF byte.
uint64_t hash_of(std::string_view text);

// A plain text as one paragraph of 14 px on 22.4 px lines: lines starting with ">" muted, web addresses
// as link runs whose targets are appended to `links`. The notice document is this of the notice text.
Spaced plain_text_block(std::string_view text, std::vector<std::string>& links);

// The byte position of the first "https://" or "http://" in the line, or npos.
size_t split_urls(std::string_view line);

// ---- Style sheets -------------------------------------------------------------------------------------

// A style-sheet rule (the block tree's `Rule` is the horizontal rule).
struct StyleRule {
  Selector selector;
  uint32_t specificity = 0;
  std::vector<Declaration> declarations;
};

// The specificity of a selector text, counted over its characters.
uint32_t specificity(std::string_view selector);

// The text of a `style` element without comments, "<!--" and "-->".
std::string clean_style_text(std::string_view text);

// Appends the rules of one cleaned style text while fewer than `kMaxRules` are held.
void parse_rules(std::string_view text, std::vector<StyleRule>& rules);

}  // namespace corvenzo::html
