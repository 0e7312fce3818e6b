#pragma once
// Our flexbox: the subset of CSS flex layout (with block boxes as non-flexing columns) that the views use.
//
// Nodes are requested bottom-up while the element tree is built, then one call lays out a tree. A node's
// location is relative to its parent's border box. Results are memoised per node for the frame, so the many
// measuring passes of the flex algorithm cost one computation per distinct question.
//
// Results also carry over from one frame to the next: every node gets a structural key (its style, its
// measured content, its children's keys), and a node whose key matches one of the last frame answers the
// same questions with the last frame's sizes and child placements, without running flex again. A measured
// leaf takes part only when its content is named by a key; one without (0) is measured every frame, and so
// are its ancestors.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "gui/style.hpp"

namespace gui {

using LayoutId = uint32_t;

// How much room there is along one axis.
struct AvailableSpace {
  enum class Kind : unsigned char { Definite, MinContent, MaxContent };
  Kind kind = Kind::MaxContent;
  float value = 0;
  static AvailableSpace definite(float v) { return {Kind::Definite, v}; }
  static AvailableSpace min_content() { return {Kind::MinContent, 0}; }
  static AvailableSpace max_content() { return {Kind::MaxContent, 0}; }
  bool is_definite() const { return kind == Kind::Definite; }
  bool operator==(const AvailableSpace&) const = default;
};

struct KnownSize {
  std::optional<float> width, height;
  bool operator==(const KnownSize&) const = default;
};

struct AvailableSize {
  AvailableSpace width, height;
  bool operator==(const AvailableSize&) const = default;
};

// Measures a leaf's content box: known sizes are imposed, available space bounds wrapping.
using MeasureFn = std::function<Size(KnownSize known, AvailableSize available)>;

class LayoutEngine {
 public:
  LayoutEngine();
  ~LayoutEngine();
  LayoutEngine(const LayoutEngine&) = delete;
  LayoutEngine& operator=(const LayoutEngine&) = delete;

  // The engine reads the style in place: it must outlive this frame's layout (an element's own style does;
  // the node is not read again once the next frame has begun).
  LayoutId request_layout(const LayoutStyle& style, std::span<const LayoutId> children);
  LayoutId request_measured_layout(const LayoutStyle& style, MeasureFn measure);
  // content_key names everything the measure reads (0: unknown, never carried over).
  // style_key: style_key(style) where the caller keeps it (0: computed here).
  LayoutId request_measured_layout(const LayoutStyle& style, MeasureFn measure, uint64_t content_key,
                                   uint64_t style_key = 0);
  // A temporary style would be gone before the engine reads it.
  LayoutId request_layout(LayoutStyle&&, std::span<const LayoutId>) = delete;
  LayoutId request_measured_layout(LayoutStyle&&, MeasureFn) = delete;
  LayoutId request_measured_layout(LayoutStyle&&, MeasureFn, uint64_t, uint64_t = 0) = delete;
  // What a node's style adds to its key.
  static uint64_t style_key(const LayoutStyle& style);
  // Lays out the tree under root in the given space, at the imposed size where given; the root's location
  // becomes (0, 0).
  void compute_layout(LayoutId root, AvailableSize available, KnownSize known = {});
  // Bounds relative to the parent's border box (the root: to the origin).
  Bounds relative_bounds(LayoutId id) const;
  // The extent of the children (and padding) for scrolling.
  Size content_size(LayoutId id) const;
  const LayoutStyle& style(LayoutId id) const { return *nodes_[id].style; }
  std::span<const LayoutId> children(LayoutId id) const {
    const Node& n = nodes_[id];
    if (n.child_count == 0) return {};
    return {child_pool_.data() + n.first_child, n.child_count};
  }
  // Ends the frame: this frame's nodes become the ones the next frame may reuse.
  void clear();
  size_t node_count() const { return nodes_.size(); }
  uint64_t key(LayoutId id) const { return nodes_[id].key; }
  // How many times flex ran on a node with children, and how many nodes took the last frame's results,
  // since the engine was made.
  uint64_t flex_runs() const { return flex_runs_; }
  uint64_t reused_nodes() const { return reused_nodes_; }

 private:
  // A question asked of a node and its answer, packed (every node keeps one, and a frame has thousands):
  // absent sizes are held as 0 and told apart by the tags.
  struct CacheEntry {
    float known_w = 0, known_h = 0, avail_w = 0, avail_h = 0, parent_w = 0, parent_h = 0;
    Size result;
    // Which known and parent sizes are given, the kinds of available space, content_only.
    uint16_t tags = 0;
    static CacheEntry of(const KnownSize& known, const AvailableSize& available, const KnownSize& parent,
                         int content_only = 0, Size result = {});
    bool same_question(const CacheEntry& q) const {
      return tags == q.tags && known_w == q.known_w && known_h == q.known_h && avail_w == q.avail_w &&
             avail_h == q.avail_h && parent_w == q.parent_w && parent_h == q.parent_h;
    }
  };
  // Ordered widest first so that nothing is padded, and packed to a cache line: a frame keeps two lists of
  // thousands, and a steady frame reads every node of one and writes every node of the other.
  struct Node {
    const LayoutStyle* style = nullptr;  // the requester's, alive until the frame ends
    uint64_t key = 0;                    // 0: not reusable
    // Into child_pool_. A leaf has no children to point at, so its first_child is its measure instead
    // (into measures_; UINT32_MAX: nothing to measure): read it through measure_of().
    uint32_t first_child = UINT32_MAX, child_count = 0;
    uint32_t cache = UINT32_MAX;  // into caches_, once something was measured (so never empty)
    // Into performed_: the question the children were last placed for and its answer. Only nodes with
    // children are ever placed, and most nodes are leaves, so the record lives apart.
    uint32_t performed = UINT32_MAX;
    LayoutId previous = UINT32_MAX;  // the last frame's node of the same key
    Point location;
    Size size;
    Size content;
    // The children were placed in this frame for `performed` (not merely inherited with the results).
    bool performed_here = false;
    bool looked_up = false;
    // Placed by a layout of its tree: only then do its bounds mean anything (checked in debug builds).
    bool laid_out = false;
    // `performed` was written for this node in this frame; otherwise it is shared with the last frame's
    // node it came from (and maybe others of the same key), and is never written in place.
    bool owns_performed = false;
    bool has_performed() const { return performed != UINT32_MAX; }
    uint32_t measure_of() const { return child_count ? UINT32_MAX : first_child; }
  };
  static_assert(sizeof(Node) <= 64, "a node fits a cache line");
  // Gives the node a performed record of its own (filled by the caller).
  CacheEntry& performed_of(Node& n);
  // Points the node at a record of the last frame instead of copying it.
  void share_performed(Node& n, uint32_t record);
  void adopt_previous(LayoutId id);
  bool copy_placements(LayoutId id, LayoutId previous);
  LayoutId find_previous(uint64_t key, LayoutId hint);
  void build_index();
  enum class Mode { Size, Perform };
  // content_only: the node's own width (1) or height (2) is ignored (the content-based minimum size).
  Size compute(LayoutId id, KnownSize known, AvailableSize available, KnownSize parent, Mode mode,
               int content_only = 0);
  Size compute_flex(LayoutId id, KnownSize known, AvailableSize available, KnownSize parent, Mode mode,
                    int content_only);
  void layout_absolute(LayoutId container, LayoutId child, Size container_size);

  std::vector<Node> nodes_;
  std::vector<LayoutId> child_pool_;
  // Apart from the nodes, so that nodes stay plain values (a frame's end drops them without visiting each).
  std::vector<MeasureFn> measures_;
  // The measuring answers of a node, kept apart so that nodes stay small.
  struct CacheSlot {
    std::array<CacheEntry, 8> entries;
    uint8_t len = 0, next = 0;
  };
  std::vector<CacheSlot> caches_, previous_caches_;
  // Placement records live across frames: a reused node points at its predecessor's record, so a steady
  // frame copies none. A record neither written nor pointed at in a frame is free at its end.
  std::vector<CacheEntry> performed_;
  std::vector<uint32_t> performed_frame_;  // the last frame that used each record; 0: free
  std::vector<uint32_t> performed_free_;
  uint32_t frame_ = 1;
  std::vector<Node> previous_nodes_;
  std::vector<LayoutId> previous_pool_;
  // Open addressing over the last frame's keyed nodes: (key, id), key 0 empty.
  // Built when first needed in a frame.
  std::vector<std::pair<uint64_t, LayoutId>> previous_index_;
  bool index_built_ = false;
  uint64_t flex_runs_ = 0, reused_nodes_ = 0;
  // Working lists of the flex algorithm, one set per depth of recursion, reused from call to call.
  struct FlexScratch;
  std::vector<std::unique_ptr<FlexScratch>> scratch_;
  size_t depth_ = 0;
};

}  // namespace gui
