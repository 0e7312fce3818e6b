/*
 * Computes flexbox and block layout for a tree of boxes that is requested anew each frame,
 * children before parents. compute_layout starts at the root; compute answers from caches where it
 * can and otherwise runs compute_flex, which calls compute again for the children, first to
 * measure and then to place them. Each node carries a key hashed from its style, content and
 * children, and a key of 0 means it cannot be matched with the last frame. clear ends a frame and
 * keeps its nodes as the previous ones, from which equal keys take over sizes and placements.
 */
#include "gui/layout.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>

// GCC 12 reports copies of engaged std::optional<float> values here as maybe uninitialised; they are not.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace gui {
namespace {

// Percent values are fractions: 0.5 of a base of 200 gives 100. Without a base a percentage has no
// value, just like Auto, and the caller falls back to content or a default.
std::optional<float> resolve(Length l, std::optional<float> base) {
  switch (l.kind) {
    case Length::Kind::Auto:
      return std::nullopt;
    case Length::Kind::Points:
      return l.value;
    case Length::Kind::Percent:
      if (base) return *base * l.value;
      return std::nullopt;
  }
  return std::nullopt;
}

// The parent's size matters to a node only through its own percentages; a question that differs in a size
// the node never reads is the same question.
KnownSize parent_read_by(const LayoutStyle& s, KnownSize parent) {
  // Percent padding on all four sides resolves against the parent's width, so top and bottom count
  // towards the width here. Margins, insets and flex basis are missing on purpose: the container
  // reads those, not the node itself. A style field that compute_flex newly resolves against the
  // parent has to be added here, or the cache will mix up different questions.
  auto percent = [](Length l) { return l.kind == Length::Kind::Percent; };
  const auto& p = s.padding;
  if (!(percent(s.width) || percent(s.min_width) || percent(s.max_width) || percent(p.top) ||
        percent(p.right) || percent(p.bottom) || percent(p.left)))
    parent.width.reset();
  if (!(percent(s.height) || percent(s.min_height) || percent(s.max_height))) parent.height.reset();
  return parent;
}

// For margins and padding, where Auto and an unresolvable percentage both count as 0.
float resolve_or0(Length l, std::optional<float> base) {
  return resolve(l, base).value_or(0);
}

// The lower bound wins when the bounds cross: clampf(5, 10, 3) is 10.
float clampf(float v, float lo, float hi) {
  return std::max(lo, std::min(v, hi));
}

// Min-content and max-content are questions rather than lengths, so there is nothing to subtract
// from them.
AvailableSpace shrink_space(AvailableSpace a, float by) {
  if (a.is_definite()) return AvailableSpace::definite(std::max(0.f, a.value - by));
  return a;
}

// Depends on the order of mixing, so swapping two children changes their parent's key.
uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdULL;
}

// Which bytes of a LayoutStyle mean something, word by word: the padding inside lengths and between
// members is masked off, and the optional aspect ratio is left to be added by value.
constexpr size_t kStyleWords = (sizeof(LayoutStyle) + 7) / 8;
using StyleMask = std::array<uint64_t, kStyleWords>;

// Byte i of the style becomes byte i % 8, counted from the low end, of word i / 8: offset 10 sets
// bits 16 to 23 of word 1. That matches how hash_style loads its words on a little-endian machine.
constexpr void mark(StyleMask& m, size_t offset, size_t len) {
  for (size_t i = offset; i < offset + len; ++i)
    m[i / 8] |= uint64_t{0xFF} << (8 * (i % 8));
}
// Kind and value are marked separately, because bytes lying between them may hold anything and
// would give equal styles different keys.
constexpr void mark_length(StyleMask& m, size_t offset) {
  mark(m, offset + offsetof(Length, kind), sizeof(Length::Kind));
  mark(m, offset + offsetof(Length, value), sizeof(float));
}
constexpr void mark_edges(StyleMask& m, size_t offset) {
  mark_length(m, offset + offsetof(Edges<Length>, top));
  mark_length(m, offset + offsetof(Edges<Length>, right));
  mark_length(m, offset + offsetof(Edges<Length>, bottom));
  mark_length(m, offset + offsetof(Edges<Length>, left));
}

// Evaluated at compile time. The aspect ratio is left out because an empty optional may hold
// leftover bytes; hash_style adds it by value.
constexpr StyleMask style_mask() {
  StyleMask m{};
  using S = LayoutStyle;
#define GUI_MARK(field) mark(m, offsetof(S, field), sizeof(S::field))
  GUI_MARK(display);
  GUI_MARK(flex_direction);
  GUI_MARK(flex_wrap);
  GUI_MARK(align_items);
  GUI_MARK(align_self);
  GUI_MARK(align_content);
  GUI_MARK(justify_content);
  GUI_MARK(position);
  GUI_MARK(border_widths);
  GUI_MARK(gap);
  GUI_MARK(flex_grow);
  GUI_MARK(flex_shrink);
  GUI_MARK(overflow_x);
  GUI_MARK(overflow_y);
#undef GUI_MARK
  mark_edges(m, offsetof(S, inset));
  mark_edges(m, offsetof(S, margin));
  mark_edges(m, offsetof(S, padding));
  for (size_t o : {offsetof(S, width), offsetof(S, height), offsetof(S, min_width), offsetof(S, min_height),
                   offsetof(S, max_width), offsetof(S, max_height), offsetof(S, flex_basis)})
    mark_length(m, o);
  return m;
}
constexpr StyleMask kStyleMask = style_mask();

// The bytes counted above must be all the style holds besides its aspect ratio: a member added to the
// style and not to the mask would otherwise be left out of its key.
constexpr size_t marked_bytes() {
  // Counts distinct bytes, so a member marked twice does not make up for one that was forgotten.
  size_t n = 0;
  for (uint64_t w : kStyleMask)
    for (int b = 0; b < 8; ++b)
      n += (w >> (8 * b) & 0xFF) ? 1 : 0;
  return n;
}
// The 19 lengths are three sets of four edges plus the seven single ones marked in the loop. The
// eight enums are all counted at the size of Display.
static_assert(marked_bytes() == 8 * sizeof(Display) + 19 * (sizeof(Length::Kind) + sizeof(float)) +
                                    sizeof(Edges<float>) + sizeof(Size) + 2 * sizeof(float) +
                                    2 * sizeof(Overflow),
              "every member of LayoutStyle but the aspect ratio is in its hash");
// hash_style depends on this arrangement: words 0 to 23 go through its loop, the ratio starts at
// byte 192, and the last four bytes are read on their own.
static_assert(sizeof(LayoutStyle) == 204 && offsetof(LayoutStyle, aspect_ratio) == 192,
              "LayoutStyle changed: check style_mask() covers every member");

// Takes the bit pattern, so 0 and -0 hash differently although they compare equal. That costs a
// missed reuse at worst.
uint64_t float_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Folds the high half of the 128-bit product into the low half, so that the upper bits of both
// factors also affect the result.
uint64_t mum(uint64_t a, uint64_t b) {
  const unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
}

// Every frame hashes every box's style: its meaningful bytes are read a word at a time and mixed two words
// to one wide multiplication. The result is mixed once more before use.
uint64_t hash_style(const LayoutStyle& s) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&s);
  constexpr size_t kFull = sizeof(LayoutStyle) / 8;  // the words wholly inside the style
  static_assert((kFull - 1) % 4 == 0 && kFull + 1 == kStyleWords, "the words below go four to a round");
  auto word = [&](size_t i) {
    uint64_t w;
    std::memcpy(&w, bytes + 8 * i, 8);
    return w & kStyleMask[i];
  };
  // Only four bytes remain after the 25 full words; loading eight would read past the end of the
  // style.
  uint32_t tail;
  std::memcpy(&tail, bytes + 8 * kFull, sizeof tail);
  // The last word's meaningful bytes are its first two; the aspect ratio goes above them.
  static_assert((kStyleMask[kFull] >> 16) == 0, "the aspect ratio has the last word's upper bytes");
  // Bits 0 to 15 hold the marked tail bytes, bits 16 to 47 the ratio and bit 48 whether there is
  // one, so that no ratio and a ratio of 0 stay apart.
  const uint64_t last =
      (tail & kStyleMask[kFull]) |
      (static_cast<uint64_t>(s.aspect_ratio.has_value()) << 32 | float_bits(s.aspect_ratio.value_or(0)))
          << 16;
  // Two chains, so that each multiplication waits on the one two before it rather than the one before.
  uint64_t a = mum(word(kFull - 1) ^ 0x84222325cbf29ce4ULL, last ^ 0xe7037ed1a0b428dbULL);
  uint64_t b = 0x8ebc6af09c88c6e3ULL;
#pragma GCC unroll 16
  // With 25 full words this makes six rounds over words 0 to 23; word 24 already went into the
  // start value of a.
  for (size_t i = 0; i + 3 < kFull; i += 4) {
    a = mum(word(i) ^ a ^ 0xa0761d6478bd642fULL, word(i + 1) ^ 0xe7037ed1a0b428dbULL);
    b = mum(word(i + 2) ^ b ^ 0xa0761d6478bd642fULL, word(i + 3) ^ 0xe7037ed1a0b428dbULL);
  }
  // The halves of b are swapped first, so that two chains ending on the same value do not cancel
  // to 0.
  const uint64_t h = a ^ (b << 32 | b >> 32);
  return h;
}

}  // namespace

namespace {
// Working state of one in-flow child during a compute_flex run. It is filled while collecting
// children, adjusted by the flexing and cross-size steps, and read back when children are placed.
struct FlexItem {
  LayoutId id;
  // basis is the size before flexing, hypo the basis held within min and max, and target the main
  // size after flexing. cross is the final size on the other axis.
  float basis = 0, hypo = 0, target = 0, cross = 0;
  // Empty means that the minimum has not been worked out yet; min_main_of fills it when first
  // needed, as that may take a measurement.
  std::optional<float> min_main;
  float max_main = kInfinity, min_cross = 0, max_cross = kInfinity;
  // Margins by axis: ms and me lie before and after the item along the main axis, cs and ce along
  // the cross axis. In a row these are left, right, top and bottom.
  float ms = 0, me = 0, cs = 0, ce = 0;
  // def_cross comes from the item's own style or ratio. measure_cross may also be the stretched
  // size, and is what the content is measured with.
  std::optional<float> def_cross, measure_cross, main_size;
  AvailableSpace child_avail_cross;
  Align align = Align::Stretch;
  bool frozen = false, basis_covers_auto_min = false, auto_min = false;
  float violation = 0;
  // Relative to the container's outer corner, with its border and padding included, and before any
  // relative inset is applied.
  Point pos;
};
}  // namespace

// Buffers for one nesting level of compute_flex, kept between runs so that their memory is reused.
struct LayoutEngine::FlexScratch {
  std::vector<FlexItem> items;
  std::vector<LayoutId> absolutes;
  std::vector<std::pair<size_t, size_t>> lines;
  std::vector<float> line_cross, line_offset;
};

// Packs a layout question, and its answer if given, into plain numbers for same_question. Missing
// sizes are stored as 0, and the tags tell them from a real 0.
LayoutEngine::CacheEntry LayoutEngine::CacheEntry::of(const KnownSize& known, const AvailableSize& available,
                                                      const KnownSize& parent, int content_only,
                                                      Size result) {
  CacheEntry e;
  e.known_w = known.width.value_or(0);
  e.known_h = known.height.value_or(0);
  e.avail_w = available.width.value;
  e.avail_h = available.height.value;
  e.parent_w = parent.width.value_or(0);
  e.parent_h = parent.height.value_or(0);
  e.result = result;
  // Bits 0 and 1 say whether the known width and height are set, bits 2 and 3 the same for the
  // parent. Bits 4 to 7 hold the two kinds of available space at two bits each, and bits 8 and 9
  // hold content_only. A fifth kind of available space would spill into its neighbour's bits.
  e.tags = static_cast<uint16_t>(
      static_cast<unsigned>(known.width.has_value()) | static_cast<unsigned>(known.height.has_value()) << 1 |
      static_cast<unsigned>(parent.width.has_value()) << 2 |
      static_cast<unsigned>(parent.height.has_value()) << 3 |
      static_cast<unsigned>(available.width.kind) << 4 | static_cast<unsigned>(available.height.kind) << 6 |
      static_cast<unsigned>(content_only & 3) << 8);
  return e;
}

LayoutEngine::LayoutEngine() = default;
LayoutEngine::~LayoutEngine() = default;

// Children must have been requested earlier in the same frame, since their keys are read here. The
// style is kept by address and read again during layout, so it has to stay alive and unchanged
// until then.
LayoutId LayoutEngine::request_layout(const LayoutStyle& style, std::span<const LayoutId> children) {
  Node& n = nodes_.emplace_back();
  n.style = &style;
  // Left untouched for a node without children, because request_measured_layout uses the same
  // field for the index of a measure function.
  if (!children.empty()) n.first_child = static_cast<uint32_t>(child_pool_.size());
  n.child_count = static_cast<uint32_t>(children.size());
  child_pool_.insert(child_pool_.end(), children.begin(), children.end());
  uint64_t key = mix(hash_style(style), children.size());
  for (LayoutId c : children) {
    // A child that cannot be recognised next frame makes its parent unrecognisable too, and so on
    // up to the root.
    const uint64_t k = nodes_[c].key;
    if (k == 0) {
      key = 0;
      break;
    }
    key = mix(key, k);
  }
  n.key = key;
  return static_cast<LayoutId>(nodes_.size() - 1);
}

// A content key of 0 keeps the leaf, and thus its ancestors, from being matched with the previous
// frame: nothing here tells whether the measured content changed.
LayoutId LayoutEngine::request_measured_layout(const LayoutStyle& style, MeasureFn measure) {
  return request_measured_layout(style, std::move(measure), 0);
}

// Lets a caller hash a style once and hand the result to request_measured_layout for several
// leaves.
uint64_t LayoutEngine::style_key(const LayoutStyle& style) {
  return hash_style(style);
}

// content_key has to change whenever the measure function would answer differently, as sizes are
// carried over between frames on the strength of the key alone. A style_key of 0 means that the
// style is hashed here.
LayoutId LayoutEngine::request_measured_layout(const LayoutStyle& style, MeasureFn measure,
                                               uint64_t content_key, uint64_t style_key) {
  Node& n = nodes_.emplace_back();
  n.style = &style;
  if (measure) {
    n.first_child = static_cast<uint32_t>(measures_.size());
    measures_.push_back(std::move(measure));
  }
  // The extra constant sets a measured leaf apart from an empty box of the same style, whose key
  // mixes in a child count of 0.
  n.key =
      content_key == 0 ? 0 : mix(mix(style_key ? style_key : hash_style(style), 0x6d656173ULL), content_key);
  return static_cast<LayoutId>(nodes_.size() - 1);
}

// Swapping instead of copying keeps both sets of buffers allocated, so later frames can reuse the
// memory. Ids and layout results of the finished frame can no longer be read through the engine's
// accessors.
void LayoutEngine::clear() {
  previous_nodes_.swap(nodes_);
  previous_pool_.swap(child_pool_);
  previous_caches_.swap(caches_);
  nodes_.clear();
  child_pool_.clear();
  caches_.clear();
  for (uint32_t i = 0; i < performed_frame_.size(); ++i) {
    // frame_ still names the frame that just ended. A record it used may be taken over by the next
    // frame and stays; one stamped earlier is freed. So a record last used in frame 7 survives the
    // clear after 7 and is released by the clear after 8.
    if (performed_frame_[i] != frame_ && performed_frame_[i] != 0) {
      performed_frame_[i] = 0;
      performed_free_.push_back(i);
    }
  }
  // 0 marks a free record in performed_frame_, so the counter skips it when it wraps around.
  if (++frame_ == 0) frame_ = 1;
  // Only this frame's nodes are measured: the last frame's answers come from their caches.
  measures_.clear();
  previous_index_.clear();
  index_built_ = false;
}

// Builds a hash table with linear probing from keys to the previous frame's nodes. It runs at most
// once a frame, on the first lookup that the hint cannot answer.
void LayoutEngine::build_index() {
  index_built_ = true;
  const size_t n = previous_nodes_.size();
  size_t cap = 16;
  // The capacity is a power of two, so that masking can replace a division, and at least twice the
  // node count: 20 nodes get 64 slots. At least half the slots stay empty, which ends each probe.
  while (cap < 2 * n)
    cap *= 2;
  previous_index_.assign(n ? cap : 0, {0, 0});
  if (!n) return;
  const size_t mask = cap - 1;
  for (LayoutId i = 0; i < previous_nodes_.size(); ++i) {
    // Key 0 also marks an empty slot, so nodes with that key must stay out of the table.
    const Node& p = previous_nodes_[i];
    // Only nodes that answered something are worth finding again.
    if (!p.key || !(p.cache != UINT32_MAX || p.performed_here)) continue;
    size_t slot = p.key & mask;
    while (previous_index_[slot].first != 0 && previous_index_[slot].first != p.key)
      slot = (slot + 1) & mask;
    // Nodes of equal keys answer alike; the one placed in its frame serves best.
    if (previous_index_[slot].first == 0 || p.performed_here) previous_index_[slot] = {p.key, i};
  }
}

// Returns the previous frame's node with this key, or UINT32_MAX. The hint is the node's own
// number in the current frame.
LayoutId LayoutEngine::find_previous(uint64_t key, LayoutId hint) {
  if (key == 0) return UINT32_MAX;
  // A frame that requests the tree it requested before numbers its nodes alike: the node of the same
  // number answers without the index being built at all.
  if (hint < previous_nodes_.size()) {
    const Node& p = previous_nodes_[hint];
    // A box with children that was only measured is passed over here, since the index may know one
    // of the same key that was also placed.
    if (p.key == key && (p.performed_here || (p.cache != UINT32_MAX && p.child_count == 0))) return hint;
  }
  if (!index_built_) build_index();
  // The table is empty when the previous frame had no nodes, and the mask below would then be
  // meaningless.
  if (previous_index_.empty()) return UINT32_MAX;
  const size_t mask = previous_index_.size() - 1;
  for (size_t slot = key & mask;; slot = (slot + 1) & mask) {
    if (previous_index_[slot].first == key) return previous_index_[slot].second;
    if (previous_index_[slot].first == 0) return UINT32_MAX;
  }
}

// Gives a node the answers of its match in the previous frame. Children's positions are not copied
// yet; copy_placements does that once compute finds that the placement question is the same as
// well.
void LayoutEngine::adopt_previous(LayoutId id) {
  Node& n = nodes_[id];
  // Set before the search so that a node without a match is not looked up again on each compute
  // call.
  n.looked_up = true;
  const LayoutId p = find_previous(n.key, id);
  if (p == UINT32_MAX) return;
  const Node& old = previous_nodes_[p];
  if (old.child_count != n.child_count) return;
  if (old.cache != UINT32_MAX) {
    // The slot is copied, not shared, because compute adds this frame's answers to it.
    n.cache = static_cast<uint32_t>(caches_.size());
    caches_.push_back(previous_caches_[old.cache]);
  }
  // Placements come along only from a node whose children were placed in its frame.
  if (old.performed_here) {
    share_performed(n, old.performed);
    n.content = old.content;
    // performed_here stays unset: the record is valid, but this frame's children have no positions
    // yet. previous tells copy_placements where to fetch them.
    n.previous = p;
  }
  ++reused_nodes_;
}

// Returns a record the node may write to. A shared one still belongs to the previous frame's node
// as well, so the first write moves this node to a fresh or recycled record. The reference holds
// only until performed_ grows again.
LayoutEngine::CacheEntry& LayoutEngine::performed_of(Node& n) {
  if (!n.owns_performed) {
    if (performed_free_.empty()) {
      n.performed = static_cast<uint32_t>(performed_.size());
      performed_.emplace_back();
      performed_frame_.push_back(frame_);
    } else {
      n.performed = performed_free_.back();
      performed_free_.pop_back();
      performed_frame_[n.performed] = frame_;
    }
    n.owns_performed = true;
  }
  return performed_[n.performed];
}

// The stamp keeps clear from recycling a record that this frame has come to rely on.
void LayoutEngine::share_performed(Node& n, uint32_t record) {
  n.performed = record;
  n.owns_performed = false;
  performed_frame_[record] = frame_;
}

// Copies positions and sizes for a whole subtree from the previous frame, which spares running
// flex layout on it. It returns false at the first child whose key or child count differs, and
// compute then lays the box out with compute_flex.
bool LayoutEngine::copy_placements(LayoutId id, LayoutId previous) {
  const Node& old = previous_nodes_[previous];
  Node& n = nodes_[id];
  if (old.child_count != n.child_count) return false;
  for (uint32_t i = 0; i < n.child_count; ++i) {
    const LayoutId c = child_pool_[n.first_child + i];
    const LayoutId pc = previous_pool_[old.first_child + i];
    // A frame's nodes outgrow the cache: the next sibling's two nodes are asked for while this child's
    // subtree is copied.
    if (i + 1 < n.child_count) {
      const char* next = reinterpret_cast<const char*>(&nodes_[child_pool_[n.first_child + i + 1]]);
      const char* next_old =
          reinterpret_cast<const char*>(&previous_nodes_[previous_pool_[old.first_child + i + 1]]);
      __builtin_prefetch(next, 1);
      __builtin_prefetch(next + sizeof(Node) - 1, 1);
      __builtin_prefetch(next_old);
      __builtin_prefetch(next_old + sizeof(Node) - 1);
    }
    Node& cn = nodes_[c];
    const Node& po = previous_nodes_[pc];
    if (cn.key != po.key || cn.child_count != po.child_count) return false;
    cn.location = po.location;
    cn.size = po.size;
    cn.content = po.content;
    // laid_out is copied because the bounds accessors assert it, and compute may never visit this
    // child in this frame.
    cn.laid_out = po.laid_out;
    // The measuring answers are left to adopt_previous, should anything ask them this frame. A leaf is
    // never performed (laying it out is measuring it).
    if (po.has_performed()) {
      share_performed(cn, po.performed);
    } else {
      cn.performed = UINT32_MAX;
      cn.owns_performed = false;
    }
    cn.performed_here = po.performed_here;
    // Remembered so that a later compute on this child can find its old children in turn.
    cn.previous = pc;
    // Goes down only where the old child had placed its own children; otherwise there are no
    // positions below to copy.
    if (cn.child_count && po.performed_here && !copy_placements(c, pc)) return false;
  }
  reused_nodes_ += n.child_count;
  return true;
}

// Positions are relative to the parent's outer corner, so a caller adds up the ancestors'
// locations for an absolute one. The check that layout has run is an assert and vanishes in builds
// with NDEBUG.
Bounds LayoutEngine::relative_bounds(LayoutId id) const {
  assert(id < nodes_.size() && nodes_[id].laid_out && "layout read before it was computed");
  return {nodes_[id].location, nodes_[id].size};
}
Size LayoutEngine::content_size(LayoutId id) const {
  assert(id < nodes_.size() && nodes_[id].laid_out && "layout read before it was computed");
  return nodes_[id].content;
}

// Percentages on the root resolve against the available space, where it is definite. A size given
// in known overrides the root's own style. The root ends up at the origin, as no container assigns
// it a location.
void LayoutEngine::compute_layout(LayoutId root, AvailableSize available, KnownSize known) {
  assert(root < nodes_.size() && "layout computed for a node not requested in this frame");
  KnownSize parent;
  if (available.width.is_definite()) parent.width = available.width.value;
  if (available.height.is_definite()) parent.height = available.height.value;
  compute(root, known, available, parent, Mode::Perform);
  nodes_[root].location = {};
}

// Answers one layout question for a node. Mode::Size only returns a size and may be asked
// repeatedly under different constraints; Mode::Perform also stores the size and positions the
// children. content_only makes the node ignore its own width (1) or height (2), for the automatic
// minimum in compute_flex.
Size LayoutEngine::compute(LayoutId id, KnownSize known, AvailableSize available, KnownSize parent, Mode mode,
                           int content_only) {
  if (!nodes_[id].looked_up) adopt_previous(id);
  Node& n = nodes_[id];
  // Drops what the node does not read, so that questions differing only there share one cache
  // entry.
  parent = parent_read_by(*n.style, parent);
  if (mode == Mode::Perform) n.laid_out = true;
  // A leaf has nothing to place: laying it out is measuring it.
  if (mode == Mode::Size || n.child_count == 0) {
    // Leaves look here in both modes, so placing a leaf that was measured under the same
    // constraints costs no second call of its measure function.
    const CacheEntry q = CacheEntry::of(known, available, parent, content_only);
    const CacheSlot* slot = n.cache == UINT32_MAX ? nullptr : &caches_[n.cache];
    for (uint8_t i = 0; slot && i < slot->len; ++i) {
      const auto& e = slot->entries[i];
      if (e.same_question(q)) {
        if (mode == Mode::Perform) n.size = n.content = e.result;
        return e.result;
      }
    }
  } else if (n.has_performed() &&
             performed_[n.performed].same_question(CacheEntry::of(known, available, parent))) {
    // If the node was already placed this frame, its subtree is in position. Otherwise the record
    // came from the previous frame and the children's positions have to be copied first.
    if (n.performed_here || copy_placements(id, n.previous)) {
      n.performed_here = true;
      n.size = performed_[n.performed].result;
      return n.size;
    }
  }
  if (n.child_count) ++flex_runs_;
  Size r = compute_flex(id, known, available, parent, mode, content_only);
  // Looked up again by id because the call above went through the node's children and may have
  // changed its fields.
  Node& after = nodes_[id];
  if (mode == Mode::Size || after.child_count == 0) {
    if (mode == Mode::Perform) after.size = r;
    if (after.cache == UINT32_MAX) {
      after.cache = static_cast<uint32_t>(caches_.size());
      caches_.emplace_back();
    }
    CacheSlot& slot = caches_[after.cache];
    // The entries form a ring: once the slot is full, the oldest answer is overwritten.
    slot.entries[slot.next] = CacheEntry::of(known, available, parent, content_only, r);
    slot.next = static_cast<uint8_t>((slot.next + 1) % slot.entries.size());
    slot.len = static_cast<uint8_t>(std::min<size_t>(slot.len + 1, slot.entries.size()));
  } else {
    after.size = r;
    // The record holds just the last placement question. performed_of makes sure that one shared
    // with the previous frame is not overwritten.
    performed_of(after) = CacheEntry::of(known, available, parent, 0, r);
    after.performed_here = true;
  }
  return r;
}

// Works out a box's size and, in Mode::Perform, its children's positions. The order is: own size
// from style, child items and their bases, lines, flexed main sizes, cross sizes, alignment, then
// placing. Steps on the cross axis need the final main sizes, because content such as text changes
// height with its width. In Mode::Size only descendants' caches and measured content are touched,
// not positions.
Size LayoutEngine::compute_flex(LayoutId id, KnownSize known, AvailableSize available, KnownSize parent,
                                Mode mode, int content_only) {
  const LayoutStyle& s = *nodes_[id].style;
  // Takes no space, padding and border included.
  if (s.display == Display::None) return {};

  // Vertical padding percentages use the parent's width too, which parent_read_by depends on.
  const float pad_t = resolve_or0(s.padding.top, parent.width),
              pad_r = resolve_or0(s.padding.right, parent.width);
  const float pad_b = resolve_or0(s.padding.bottom, parent.width),
              pad_l = resolve_or0(s.padding.left, parent.width);
  const auto& bw = s.border_widths;
  const float pb_h = pad_l + pad_r + bw.left + bw.right;
  const float pb_v = pad_t + pad_b + bw.top + bw.bottom;

  // A box is never smaller than its padding and border, and the minimum beats the maximum. With 20
  // of padding and border, a min width of 10 becomes 20, and a max width of 15 becomes 20 as well.
  const float min_w = std::max(resolve(s.min_width, parent.width).value_or(0), pb_h);
  const float max_w = std::max(resolve(s.max_width, parent.width).value_or(kInfinity), min_w);
  const float min_h = std::max(resolve(s.min_height, parent.height).value_or(0), pb_v);
  const float max_h = std::max(resolve(s.max_height, parent.height).value_or(kInfinity), min_h);

  // A size handed down by the caller beats the style. content_only hides the style's size on one
  // axis so that the content's own size shows.
  std::optional<float> w = known.width          ? known.width
                           : (content_only & 1) ? std::nullopt
                                                : resolve(s.width, parent.width);
  std::optional<float> h = known.height         ? known.height
                           : (content_only & 2) ? std::nullopt
                                                : resolve(s.height, parent.height);
  // Known sizes are left as they are: the caller has already decided on them.
  if (!known.width && w) w = clampf(*w, min_w, max_w);
  if (!known.height && h) h = clampf(*h, min_h, max_h);
  // The ratio is width over height: a width of 160 at 1.6 gives a height of 100. It is skipped
  // under content_only, where it could bring back the size that was to be ignored.
  if (s.aspect_ratio && *s.aspect_ratio > 0 && !content_only) {
    if (w && !h)
      h = clampf(*w / *s.aspect_ratio, min_h, max_h);
    else if (h && !w)
      w = clampf(*h * *s.aspect_ratio, min_w, max_w);
  }
  // A size question that the style alone settles needs no look at the children. Placing has to go
  // on, since they still need positions.
  if (mode == Mode::Size && w && h) return {*w, *h};

  // A leaf with content of its own (text, an image of intrinsic size).
  if (nodes_[id].measure_of() != UINT32_MAX) {
    // The measure function sees the content box only, so padding and border come off here and are
    // added back to its answer.
    KnownSize ik{w ? std::optional(*w - pb_h) : std::nullopt, h ? std::optional(*h - pb_v) : std::nullopt};
    AvailableSize ia{shrink_space(available.width, pb_h), shrink_space(available.height, pb_v)};
    // Content must wrap at the box's max width even when more room is on offer: a max of 300 with
    // 20 of padding and border leaves 280.
    if (ia.width.is_definite()) ia.width.value = std::min(ia.width.value, max_w - pb_h);
    if (ik.width) ia.width = AvailableSpace::definite(*ik.width);
    if (ik.height) ia.height = AvailableSpace::definite(*ik.height);
    Size m = measures_[nodes_[id].measure_of()](ik, ia);
    float rw = w ? *w : clampf(m.width + pb_h, min_w, max_w);
    float rh = h ? *h : clampf(m.height + pb_v, min_h, max_h);
    // Reached with a width but no height only under content_only, as otherwise the ratio above has
    // already supplied the height.
    if (s.aspect_ratio && *s.aspect_ratio > 0 && !h && w) rh = clampf(rw / *s.aspect_ratio, min_h, max_h);
    nodes_[id].content = {rw, rh};
    return {rw, rh};
  }

  // A block box runs through the same code as a single-line column whose items are stretched,
  // start at the top and do not flex.
  const bool block = s.display == Display::Block;
  const bool row = !block && s.flex_direction == FlexDirection::Row;
  const bool wrap = !block && s.flex_wrap == FlexWrap::Wrap;

  // From here on sizes are handled as main and cross. These helpers translate to and from width
  // and height, so the steps below serve rows and columns alike.
  auto main_of = [row](Size z) { return row ? z.width : z.height; };
  auto cross_of = [row](Size z) { return row ? z.height : z.width; };
  auto known_for = [row](std::optional<float> main, std::optional<float> cross) {
    return row ? KnownSize{main, cross} : KnownSize{cross, main};
  };
  auto avail_for = [row](AvailableSpace main, AvailableSpace cross) {
    return row ? AvailableSize{main, cross} : AvailableSize{cross, main};
  };

  const std::optional<float> inner_w_def = w ? std::optional(std::max(0.f, *w - pb_h)) : std::nullopt;
  const std::optional<float> inner_h_def = h ? std::optional(std::max(0.f, *h - pb_v)) : std::nullopt;
  const std::optional<float> inner_main_def = row ? inner_w_def : inner_h_def;
  const std::optional<float> inner_cross_def = row ? inner_h_def : inner_w_def;

  // A definite inner size replaces the offered space. Otherwise the offer is capped by the maximum
  // before padding and border are taken off, and the min-content and max-content questions pass
  // through.
  auto inner_avail = [](AvailableSpace a, std::optional<float> def, float pb, float maxv) {
    if (def) return AvailableSpace::definite(*def);
    if (a.is_definite()) return AvailableSpace::definite(std::max(0.f, std::min(a.value, maxv) - pb));
    return a;
  };
  const AvailableSpace avail_w = inner_avail(available.width, inner_w_def, pb_h, max_w);
  const AvailableSpace avail_h = inner_avail(available.height, inner_h_def, pb_v, max_h);
  const AvailableSpace avail_main = row ? avail_w : avail_h;
  const AvailableSpace avail_cross = row ? avail_h : avail_w;
  // Only definite sizes reach the children, so a child's percentage height in a box sized by its
  // content stays unresolved.
  const KnownSize child_parent{inner_w_def, inner_h_def};

  const float gap_main = row ? s.gap.width : s.gap.height;
  const float gap_cross = row ? s.gap.height : s.gap.width;
  // Distance from the box's outer corner to its content box, added to each item's position.
  const float main_start = row ? pad_l + bw.left : pad_t + bw.top;
  const float cross_start = row ? pad_t + bw.top : pad_l + bw.left;
  // The box's limits carried over to its content box; they cannot be negative, because min_w and
  // min_h already include padding and border.
  const float c_min_main = row ? min_w - pb_h : min_h - pb_v, c_max_main = row ? max_w - pb_h : max_h - pb_v;
  const float c_min_cross = row ? min_h - pb_v : min_w - pb_h,
              c_max_cross = row ? max_h - pb_v : max_w - pb_h;

  // Children's compute_flex runs happen while this one still uses its items, so each nesting level
  // needs its own buffers. They are held by pointer, so growing scratch_ leaves the references
  // below valid.
  if (depth_ >= scratch_.size()) scratch_.push_back(std::make_unique<FlexScratch>());
  FlexScratch& scratch = *scratch_[depth_];
  // Restores the depth on the way out, exceptions from a measure function included.
  struct DepthGuard {
    size_t& depth;
    ~DepthGuard() { --depth; }
  } guard{++depth_};
  using Item = FlexItem;
  auto& items = scratch.items;
  auto& absolutes = scratch.absolutes;
  items.clear();
  absolutes.clear();
  const std::span<const LayoutId> kids = children(id);  // the pool does not grow while laying out
  items.reserve(kids.size());

  for (LayoutId c : kids) {
    const LayoutStyle& cs = *nodes_[c].style;
    // A hidden child is marked as laid out so that its bounds may still be read; its size is
    // empty.
    if (cs.display == Display::None) {
      nodes_[c].size = {};
      nodes_[c].laid_out = true;
      continue;
    }
    // Takes no part in lines, gaps or the container's size; it is placed at the end, once that
    // size is known.
    if (cs.position == Position::Absolute) {
      absolutes.push_back(c);
      continue;
    }
    Item it;
    it.id = c;
    // Margin percentages use the container's inner width on all four sides, as padding does.
    const float mt = resolve_or0(cs.margin.top, inner_w_def), mr = resolve_or0(cs.margin.right, inner_w_def);
    const float mb = resolve_or0(cs.margin.bottom, inner_w_def),
                ml = resolve_or0(cs.margin.left, inner_w_def);
    it.ms = row ? ml : mt;
    it.me = row ? mr : mb;
    it.cs = row ? mt : ml;
    it.ce = row ? mb : mr;
    it.align = block ? Align::Stretch : (cs.align_self == Align::Auto ? s.align_items : cs.align_self);
    it.main_size = resolve(row ? cs.width : cs.height, inner_main_def);
    it.def_cross = resolve(row ? cs.height : cs.width, inner_cross_def);
    // Left empty if the style sets no minimum, which is how the code below recognises an automatic
    // one.
    auto mm = resolve(row ? cs.min_width : cs.min_height, inner_main_def);
    if (mm) it.min_main = *mm;
    it.max_main = resolve(row ? cs.max_width : cs.max_height, inner_main_def).value_or(kInfinity);
    it.min_cross = resolve(row ? cs.min_height : cs.min_width, inner_cross_def).value_or(0);
    it.max_cross = std::max(it.min_cross,
                            resolve(row ? cs.max_height : cs.max_width, inner_cross_def).value_or(kInfinity));
    if (cs.aspect_ratio && *cs.aspect_ratio > 0) {
      // The ratio carries the size the box ends up with, after its min and max, to the other axis: a wide
      // image in a narrow column is as tall as its capped width asks.
      const float ar = row ? *cs.aspect_ratio : 1 / *cs.aspect_ratio;  // main / cross
      // ar converts cross to main. With a ratio of 1.5, a row item 100 high gets a width of 150,
      // and a column item 300 wide gets a height of 200.
      if (!it.main_size && it.def_cross)
        it.main_size = clampf(*it.def_cross, it.min_cross, it.max_cross) * ar;
      else if (it.main_size && !it.def_cross) {
        const float lo = mm.value_or(0);
        // A width of 600 capped at 300 gives a height of 200 at a ratio of 1.5, not 400.
        it.def_cross = clampf(*it.main_size, lo, std::max(lo, it.max_main)) / ar;
      }
    }
    it.measure_cross = it.def_cross;
    // A stretched item can be measured at its final cross size right away if there is one line of
    // known size. With wrapping, the size of its line is not known yet.
    if (!it.measure_cross && it.align == Align::Stretch && !wrap && inner_cross_def)
      it.measure_cross = clampf(*inner_cross_def - it.cs - it.ce, it.min_cross, it.max_cross);
    it.child_avail_cross = shrink_space(avail_cross, it.cs + it.ce);
    if (it.measure_cross) it.child_avail_cross = AvailableSpace::definite(*it.measure_cross);

    // The basis comes from flex_basis first, then the item's own size, then its content. Min and
    // max are applied later, because flexing starts from the unclamped value.
    const auto fb = resolve(cs.flex_basis, inner_main_def);
    if (fb)
      it.basis = *fb;
    else if (it.main_size) {
      it.basis = *it.main_size;
      // The automatic minimum never exceeds the specified size, so it only matters when shrinking.
      it.basis_covers_auto_min = true;
    } else {
      // Content is measured unwrapped, unless the container itself is being asked for its
      // min-content size.
      const AvailableSpace am = avail_main.kind == AvailableSpace::Kind::MinContent
                                    ? AvailableSpace::min_content()
                                    : AvailableSpace::max_content();
      Size z = compute(c, known_for(std::nullopt, it.measure_cross), avail_for(am, it.child_avail_cross),
                       child_parent, Mode::Size);
      it.basis = main_of(z);
      it.basis_covers_auto_min = true;
    }
    const Overflow main_overflow = row ? cs.overflow_x : cs.overflow_y;
    // An item that clips or scrolls along the main axis may shrink to nothing, so its minimum is
    // 0. So may items of a block box, where nothing shrinks.
    it.auto_min = !it.min_main && main_overflow == Overflow::Visible && !block;
    if (!it.min_main && !it.auto_min) it.min_main = 0;
    items.push_back(it);
  }

  // The automatic minimum size: the content's min-content size, capped by a specified size.
  auto min_main_of = [&](Item& it) -> float {
    if (!it.min_main && nodes_[it.id].child_count == 0 && nodes_[it.id].measure_of() == UINT32_MAX)
      it.min_main = 0;  // nothing inside
    if (!it.min_main) {
      // An item with a size of its own is asked for its content's size instead, with that size
      // ignored on the main axis; otherwise it would just report the specified size.
      Size z = compute(it.id, known_for(std::nullopt, it.measure_cross),
                       avail_for(AvailableSpace::min_content(), it.child_avail_cross), child_parent,
                       Mode::Size, it.main_size ? (row ? 1 : 2) : 0);
      float m = main_of(z);
      if (it.main_size) m = std::min(m, *it.main_size);
      // Stored in the item, so the measurement is made at most once in this run.
      it.min_main = std::min(m, it.max_main);
    }
    return *it.min_main;
  };

  for (auto& it : items) {
    // The minimum is applied last and so beats the maximum. It is skipped where it cannot matter,
    // which saves a min-content measurement.
    float v = std::min(it.basis, it.max_main);
    // A content basis or a specified size is never below the automatic minimum; a flex basis may be.
    if (!it.basis_covers_auto_min || !it.auto_min) v = std::max(v, min_main_of(it));
    it.hypo = v;
    it.target = v;
  }

  // Lines.
  auto& lines = scratch.lines;  // [begin, end) into items
  lines.clear();
  {
    // Without wrapping the limit stays infinite and there is one line. A min-content question sets
    // it to 0, so that each item of any size takes its own line and the widest decides.
    float limit = kInfinity;
    if (wrap) {
      if (inner_main_def)
        limit = *inner_main_def;
      else if (avail_main.is_definite())
        limit = std::min(avail_main.value, c_max_main);
      else if (avail_main.kind == AvailableSpace::Kind::MinContent)
        limit = 0;
    }
    size_t begin = 0;
    float used = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      const float outer = items[i].hypo + items[i].ms + items[i].me;
      // A line's first item stays however large it is, so no line is left empty. The small
      // allowance absorbs rounding. At a limit of 100 and a gap of 10, items of 50 and 40 fill a
      // line exactly and a following 30 starts the next.
      if (i > begin && used + gap_main + outer > limit + 0.01f) {
        lines.emplace_back(begin, i);
        begin = i;
        used = outer;
      } else {
        used += (i > begin ? gap_main : 0) + outer;
      }
    }
    // There is one line even without items; later steps use line_cross[0] and subtract 1 from the
    // number of lines.
    if (begin < items.size() || lines.empty()) lines.emplace_back(begin, items.size());
  }

  auto line_sum = [&](size_t b, size_t e, bool targets) {
    float sum = 0;
    for (size_t i = b; i < e; ++i)
      sum += (targets ? items[i].target : items[i].hypo) + items[i].ms + items[i].me;
    if (e > b) sum += gap_main * static_cast<float>(e - b - 1);
    return sum;
  };

  float inner_main;
  if (inner_main_def) {
    inner_main = *inner_main_def;
  } else {
    // Without a definite main size the longest line sets it.
    float content = 0;
    for (auto [b, e] : lines)
      content = std::max(content, line_sum(b, e, false));
    // A row box without a width fits its content into the room there is (fit-content); a column's height
    // is its content's.
    if (row && avail_main.is_definite()) content = std::min(content, avail_main.value);
    inner_main = clampf(content, c_min_main, c_max_main);
  }

  // Resolving the flexible lengths, line by line.
  if (!block) {
    for (auto [b, e] : lines) {
      const float used = line_sum(b, e, false);
      // Whether the line grows or shrinks is settled once, from the hypothetical sizes, and holds
      // for all rounds.
      const bool grow = used < inner_main;
      for (size_t i = b; i < e; ++i) {
        auto& it = items[i];
        it.frozen = false;
        it.target = it.hypo;
        const auto& cs = *nodes_[it.id].style;
        const float factor = grow ? cs.flex_grow : cs.flex_shrink;
        // Items that cannot take part keep their hypothetical size: those with a factor of 0, and
        // those whose min or max already moved them against the line's direction.
        if (factor == 0 || (grow && it.basis > it.hypo) || (!grow && it.basis < it.hypo)) it.frozen = true;
        if (!grow && !it.frozen) min_main_of(it);
      }
      float initial_free = inner_main - gap_main * static_cast<float>(e > b ? e - b - 1 : 0);
      for (size_t i = b; i < e; ++i)
        initial_free -= items[i].ms + items[i].me + (items[i].frozen ? items[i].target : items[i].basis);
      // Each round hands out the free space, clamps the results and freezes the items that hit a
      // limit. For example, two items of basis 100 and grow 1 share 300, the first with a max of
      // 120. Both aim at 150 and the first is frozen at 120, which leaves 80 for the second and
      // brings it to 180.
      for (int round = 0; round < 64; ++round) {
        bool any = false;
        float free = inner_main - gap_main * static_cast<float>(e > b ? e - b - 1 : 0);
        float factors = 0, scaled = 0;
        for (size_t i = b; i < e; ++i) {
          auto& it = items[i];
          free -= it.ms + it.me + (it.frozen ? it.target : it.basis);
          if (!it.frozen) {
            any = true;
            const auto& cs = *nodes_[it.id].style;
            factors += grow ? cs.flex_grow : cs.flex_shrink;
            scaled += cs.flex_shrink * it.basis;
          }
        }
        if (!any) break;
        // Factors adding up to less than 1 hand out only that part of the space: a lone item with
        // grow 0.5 and 100 free takes 50.
        if (factors < 1) {
          const float limited = initial_free * factors;
          if (std::abs(limited) < std::abs(free)) free = limited;
        }
        float total_violation = 0;
        for (size_t i = b; i < e; ++i) {
          auto& it = items[i];
          if (it.frozen) continue;
          const auto& cs = *nodes_[it.id].style;
          float t = it.basis;
          // Growth is shared by factor alone, shrinking by factor times basis, so larger items
          // give up more. With 60 too much, bases of 200 and 100 with equal factors shrink to 160
          // and 80.
          if (grow && factors > 0)
            t += free * cs.flex_grow / factors;
          else if (!grow && scaled > 0)
            t += free * cs.flex_shrink * it.basis / scaled;
          const float lo = it.min_main ? *it.min_main : min_main_of(it);
          const float clamped = clampf(t, lo, std::max(lo, it.max_main));
          it.violation = clamped - t;
          total_violation += it.violation;
          it.target = clamped;
        }
        for (size_t i = b; i < e; ++i) {
          auto& it = items[i];
          if (it.frozen) continue;
          // If the clamping cancels out, the sizes are final and all remaining items freeze. If it
          // added space, only items raised to their minimum freeze; if it removed space, only
          // those cut to their maximum. At least one item freezes in each case.
          if (std::abs(total_violation) < 1e-4f || (total_violation > 0 && it.violation > 0) ||
              (total_violation < 0 && it.violation < 0))
            it.frozen = true;
        }
      }
    }
  }
  if (!inner_main_def) {
    // Items that could not shrink below their minimum widen the box.
    float used = 0;
    for (auto [b, e] : lines)
      used = std::max(used, line_sum(b, e, true));
    // With 100 available, two items with a minimum of 80 stop shrinking at 160 in all, and the box
    // becomes 160 wide within its own limits.
    if (block || used > inner_main) inner_main = clampf(std::max(inner_main, used), c_min_main, c_max_main);
  }

  // Cross sizes.
  auto& line_cross = scratch.line_cross;
  line_cross.assign(lines.size(), 0);
  for (size_t li = 0; li < lines.size(); ++li) {
    for (size_t i = lines[li].first; i < lines[li].second; ++i) {
      auto& it = items[i];
      if (it.def_cross) {
        it.cross = clampf(*it.def_cross, it.min_cross, it.max_cross);
      } else if (!wrap && inner_cross_def && it.align == Align::Stretch) {
        // Stretched to the one line, which is the container's definite cross size: no need to measure.
        it.cross = clampf(*inner_cross_def - it.cs - it.ce, it.min_cross, it.max_cross);
      } else {
        // Measured at the flexed main size, since an item made narrower may wrap its content and
        // grow taller.
        Size z = compute(it.id, known_for(it.target, it.measure_cross),
                         avail_for(AvailableSpace::definite(it.target), it.child_avail_cross), child_parent,
                         Mode::Size);
        it.cross = clampf(cross_of(z), it.min_cross, it.max_cross);
      }
      line_cross[li] = std::max(line_cross[li], it.cross + it.cs + it.ce);
    }
  }
  // A single line fills a definite container, however small or large its items are.
  if (!wrap && inner_cross_def) line_cross[0] = *inner_cross_def;
  float inner_cross;
  if (inner_cross_def) {
    inner_cross = *inner_cross_def;
  } else {
    float sum = gap_cross * static_cast<float>(lines.size() - 1);
    for (float lc : line_cross)
      sum += lc;
    inner_cross = clampf(sum, c_min_cross, c_max_cross);
  }
  // Repeated after the container's min and max have been applied: items 40 high in a box with a
  // minimum of 60 are aligned and stretched within 60.
  if (!wrap) line_cross[0] = inner_cross;

  auto& line_offset = scratch.line_offset;
  line_offset.assign(lines.size(), 0);
  {
    float sum = gap_cross * static_cast<float>(lines.size() - 1);
    for (float lc : line_cross)
      sum += lc;
    // Negative when the lines overflow. End and Center then start before the content box, while
    // the stretch and spacing cases hand out only positive space.
    float free = inner_cross - sum;
    float start = 0, between = gap_cross;
    const float n = static_cast<float>(lines.size());
    if (wrap) {
      switch (s.align_content) {
        case AlignContent::Start:
          break;
        case AlignContent::End:
          start = free;
          break;
        case AlignContent::Center:
          start = free / 2;
          break;
        // Widens the lines themselves by equal shares; items set to stretch pick up the new size
        // in the positioning step.
        case AlignContent::Stretch:
          if (free > 0)
            for (float& lc : line_cross)
              lc += free / n;
          break;
        case AlignContent::SpaceBetween:
          if (free > 0 && n > 1) between += free / (n - 1);
          break;
        // Half a share at each end and a full one between lines: 60 free over three lines starts
        // at 10 and adds 20 to each gap.
        case AlignContent::SpaceAround:
          if (free > 0) {
            start = free / (2 * n);
            between += free / n;
          } else
            start = free / 2;
          break;
        // Equal shares at the ends and between: 60 free over three lines gives 15 each.
        case AlignContent::SpaceEvenly:
          if (free > 0) {
            start = free / (n + 1);
            between += free / (n + 1);
          } else
            start = free / 2;
          break;
      }
    }
    float cursor = start;
    for (size_t li = 0; li < lines.size(); ++li) {
      line_offset[li] = cursor;
      cursor += line_cross[li] + between;
    }
  }

  // Positions.
  for (size_t li = 0; li < lines.size(); ++li) {
    auto [b, e] = lines[li];
    const float count = static_cast<float>(e - b);
    // Taken from the flexed sizes, so it is about 0 when items filled the line, and negative when
    // they could not shrink enough.
    const float free = inner_main - line_sum(b, e, true);
    float cursor = 0, between = gap_main;
    switch (block ? Justify::Start : s.justify_content) {
      case Justify::Start:
        break;
      case Justify::End:
        cursor = free;
        break;
      case Justify::Center:
        cursor = free / 2;
        break;
      case Justify::SpaceBetween:
        // A single item has no gap to widen and stays at the start. Three items with 60 free get
        // 30 more between them.
        if (free > 0 && count > 1) between += free / (count - 1);
        break;
      case Justify::SpaceAround:
        if (free > 0) {
          cursor = free / (2 * count);
          between += free / count;
        } else
          cursor = free / 2;
        break;
      case Justify::SpaceEvenly:
        if (free > 0) {
          cursor = free / (count + 1);
          between += free / (count + 1);
        } else
          cursor = free / 2;
        break;
    }
    for (size_t i = b; i < e; ++i) {
      auto& it = items[i];
      // Done again here because the line may have grown since the item was measured. An item with
      // a cross size of its own is not stretched.
      if (it.align == Align::Stretch && !it.def_cross)
        it.cross = clampf(line_cross[li] - it.cs - it.ce, it.min_cross, it.max_cross);
      const float outer_cross = it.cross + it.cs + it.ce;
      float ca = 0;
      if (it.align == Align::End)
        ca = line_cross[li] - outer_cross;
      else if (it.align == Align::Center)
        ca = (line_cross[li] - outer_cross) / 2;
      // Margins are inside the positions: the item starts after its own leading margin, and the
      // cursor moves past both margins and the gap.
      const float pm = main_start + cursor + it.ms;
      const float pc = cross_start + line_offset[li] + ca + it.cs;
      it.pos = row ? Point{pm, pc} : Point{pc, pm};
      cursor += it.ms + it.target + it.me + between;
    }
  }

  const float rw = w ? *w : clampf((row ? inner_main : inner_cross) + pb_h, min_w, max_w);
  const float rh = h ? *h : clampf((row ? inner_cross : inner_main) + pb_v, min_h, max_h);

  if (mode == Mode::Perform) {
    float content_r = 0, content_b = 0;
    for (auto& it : items) {
      const LayoutStyle& cs = *nodes_[it.id].style;
      KnownSize k = known_for(it.target, it.cross);
      // Both sizes are fixed by now, so the child only arranges its own contents. Its run uses the
      // next scratch level, which keeps the items here intact.
      compute(it.id, k, {AvailableSpace::definite(*k.width), AvailableSpace::definite(*k.height)},
              child_parent, Mode::Perform);
      Point p = it.pos;
      // A relative box is moved after layout without disturbing its neighbours.
      if (auto l = resolve(cs.inset.left, inner_w_def))
        p.x += *l;
      else if (auto r = resolve(cs.inset.right, inner_w_def))
        p.x -= *r;
      // Top wins over bottom when both are set, as left does over right. A percentage needs a
      // definite inner height, and otherwise the item is not moved.
      if (auto t = resolve(cs.inset.top, inner_h_def))
        p.y += *t;
      else if (auto bt = resolve(cs.inset.bottom, inner_h_def))
        p.y -= *bt;
      nodes_[it.id].location = p;
      const Size z = nodes_[it.id].size;
      // Uses the position before the relative shift, so moving an item does not change the
      // content's extent. The trailing margin on the right is me in a row and ce in a column.
      content_r = std::max(content_r, it.pos.x + z.width + (row ? it.me : it.ce));
      content_b = std::max(content_b, it.pos.y + z.height + (row ? it.ce : it.me));
    }
    // Comes last because insets are measured from the container's final size. These children do
    // not add to the content size stored below.
    for (LayoutId a : absolutes)
      layout_absolute(id, a, {rw, rh});
    nodes_[id].content = {std::max(rw, content_r + pad_r + bw.right),
                          std::max(rh, content_b + pad_b + bw.bottom)};
  }
  return {rw, rh};
}

// Sizes and places a child outside the flow, against the container's box inside its borders;
// padding counts as part of that box. Each axis takes its size from the style, then from two
// opposite insets, then the ratio, and last from the content.
void LayoutEngine::layout_absolute(LayoutId container, LayoutId child, Size container_size) {
  const auto& bw = nodes_[container].style->border_widths;
  const LayoutStyle& pcs = *nodes_[container].style;
  const float cbw = std::max(0.f, container_size.width - bw.left - bw.right);
  const float cbh = std::max(0.f, container_size.height - bw.top - bw.bottom);
  const LayoutStyle& cs = *nodes_[child].style;
  const auto left = resolve(cs.inset.left, cbw), right = resolve(cs.inset.right, cbw);
  const auto top = resolve(cs.inset.top, cbh), bottom = resolve(cs.inset.bottom, cbh);
  const float ml = resolve_or0(cs.margin.left, cbw), mr = resolve_or0(cs.margin.right, cbw);
  const float mt = resolve_or0(cs.margin.top, cbw), mb = resolve_or0(cs.margin.bottom, cbw);
  std::optional<float> w = resolve(cs.width, cbw), h = resolve(cs.height, cbh);
  // Opposite insets stretch the child between them: with 400 available, a left of 10 and a right
  // of 30 give a width of 360, less margins.
  if (!w && left && right) w = std::max(0.f, cbw - *left - *right - ml - mr);
  if (!h && top && bottom) h = std::max(0.f, cbh - *top - *bottom - mt - mb);
  if (cs.aspect_ratio && *cs.aspect_ratio > 0) {
    if (w && !h)
      h = *w / *cs.aspect_ratio;
    else if (h && !w)
      w = *h * *cs.aspect_ratio;
  }
  const KnownSize cb{cbw, cbh};
  if (w)
    w = clampf(*w, resolve(cs.min_width, cbw).value_or(0), resolve(cs.max_width, cbw).value_or(kInfinity));
  if (h)
    h = clampf(*h, resolve(cs.min_height, cbh).value_or(0), resolve(cs.max_height, cbh).value_or(kInfinity));
  // Only an axis that is still open is measured, within the room that insets and margins leave. A
  // size already known is passed along, so a height can follow from a given width.
  if (!w || !h) {
    AvailableSize av{
        AvailableSpace::definite(std::max(0.f, cbw - left.value_or(0) - right.value_or(0) - ml - mr)),
        AvailableSpace::definite(std::max(0.f, cbh - top.value_or(0) - bottom.value_or(0) - mt - mb))};
    Size z = compute(child, {w, h}, av, cb, Mode::Size);
    if (!w) w = z.width;
    if (!h) h = z.height;
  }
  compute(child, {w, h}, {AvailableSpace::definite(*w), AvailableSpace::definite(*h)}, cb, Mode::Perform);
  float x, y;
  const float pad_l = resolve_or0(pcs.padding.left, cbw), pad_t = resolve_or0(pcs.padding.top, cbw);
  // Left wins over right, and with neither the child sits where the container's padding ends. With
  // a left border of 1, 400 inside, a right of 10 and a width of 50, x is 341.
  if (left)
    x = bw.left + *left + ml;
  else if (right)
    x = bw.left + cbw - *right - *w - mr;
  else
    x = bw.left + pad_l + ml;
  if (top)
    y = bw.top + *top + mt;
  else if (bottom)
    y = bw.top + cbh - *bottom - *h - mb;
  else
    y = bw.top + pad_t + mt;
  nodes_[child].location = {x, y};
}

}  // namespace gui
