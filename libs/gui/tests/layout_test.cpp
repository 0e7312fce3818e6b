/*
 * Checks flex, block and absolute layout against boxes worked out by hand, then checks that the
 * engine keeps and reuses its answers. A table of cases builds small trees through a helper that
 * names each node, runs the engine and turns parent-relative bounds into root-relative ones. The
 * table is run twice: on a fresh engine, and as a second frame that must give the same boxes
 * without running flex again. The remaining tests count calls of the measuring function and flex
 * runs, and check that the key of a style depends on its members alone. Children are requested
 * before their parent, since a parent is requested with their ids.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "gui/elements.hpp"
#include "gui/layout.hpp"

namespace gui {
namespace {

// The fluent builder, used here only for its Style.
struct S : Styled<S> {};

// Text-like content: 100 points wide unwrapped, 10 points per row, and each 25-point word on a row of its
// own at its min-content size.
Size text_like(KnownSize known, AvailableSize avail) {
  // A known width wins over the available one. Min-content asks with 0 here and is raised to one
  // word below.
  float width = known.width.value_or(avail.width.is_definite() ? std::min(avail.width.value, 100.f)
                                     : avail.width.kind == AvailableSpace::Kind::MinContent ? 0.f
                                                                                            : 100.f);
  // One word is the narrowest row. This also keeps the divisor in the next line at 25 or more, so
  // a width of 0 cannot divide by zero.
  width = std::max(width, 25.f);
  // Only whole words fit a row: at 60 points two words make 50, so 100 / 50 gives 2 rows; at 40
  // points one word fits, giving 4 rows.
  const float rows = std::ceil(100.f / (std::floor(width / 25.f) * 25.f));
  // A known size is returned unchanged, even one narrower than a word: for 20 the answer is 20
  // wide, but 40 high, as counted at 25.
  return {known.width.value_or(std::min(width, 100.f)), known.height.value_or(rows * 10.f)};
}

// Builds one tree by name and answers with bounds by name. The names are looked up in the latest
// build, so the same tree can be built again on the same engine after clear().
class Tree {
 public:
  // keyed: text-like leaves name their content, so that their layout can carry over to the next frame.
  explicit Tree(bool keyed = false) : keyed_(keyed) {}
  LayoutId leaf(const std::string& name, S s) { return named(name, e_.request_layout(keep(s), {})); }
  LayoutId text(const std::string& name, S s = {}) {
    // Every text leaf can share one content key because each is measured by the same function; 0
    // leaves the content unnamed.
    return named(name, e_.request_measured_layout(keep(s), text_like, keyed_ ? 7 : 0));
  }
  LayoutId node(const std::string& name, S s, std::vector<LayoutId> kids) {
    LayoutId id = e_.request_layout(keep(s), kids);
    // The engine is asked for bounds relative to the parent, so the links are recorded here for
    // at() to climb.
    for (auto k : kids)
      parent_[k] = id;
    return named(name, id);
  }
  void run(LayoutId root, float w, float h) {
    root_ = root;
    e_.compute_layout(root, {AvailableSpace::definite(w), AvailableSpace::definite(h)});
  }
  // Bounds relative to the root.
  Bounds at(const std::string& name) const {
    // An unknown name throws std::out_of_range, so a misspelt name in a case fails instead of
    // comparing an empty box.
    LayoutId id = ids_.at(name);
    Bounds b = e_.relative_bounds(id);
    // Adds the origin of each ancestor until a node without a parent, the root. For "pop" in the
    // anchor case: 23 in its anchor, plus 20 for the anchor in the root, gives y = 43.
    for (auto it = parent_.find(id); it != parent_.end(); it = parent_.find(it->second))
      b.origin = b.origin + e_.relative_bounds(it->second).origin;
    return b;
  }
  LayoutEngine& engine() { return e_; }

 private:
  // The reference stays valid while the Tree lives, because emplace_back on a deque does not move
  // the elements already there.
  const Style& keep(const S& s) { return styles_.emplace_back(s.style()); }
  LayoutId named(const std::string& n, LayoutId id) {
    // A name used twice in one build would silently point to the later node, so names must be
    // unique within a case.
    ids_[n] = id;
    return id;
  }
  // Declared before the engine and so destroyed after it: the styles outlive the engine they were
  // passed to.
  std::deque<Style> styles_;
  LayoutEngine e_;
  LayoutId root_ = 0;
  std::map<std::string, LayoutId> ids_;
  std::map<LayoutId, LayoutId> parent_;
  bool keyed_ = false;
};

S box(float w, float h) {
  return std::move(S().w(w).h(h));
}

// One box to check, in the root's coordinates as Tree::at gives them. A case lists just the boxes
// it cares about.
struct Expect {
  std::string name;
  Bounds bounds;
};

// One tree with the room it is laid out in. The warm test calls build twice on one Tree, so it
// must request the same nodes under the same names each time.
struct Case {
  std::string title;
  std::function<LayoutId(Tree&)> build;
  Size available;
  std::vector<Expect> expected;
};

Bounds R(float x, float y, float w, float h) {
  return {{x, y}, {w, h}};
}

std::vector<Case> cases() {
  return {
      {"row with padding and gap",
       [](Tree& t) {
         // The first child starts after the padding at 10, the second at 10 + 30 + 5 = 45.
         return t.node("root", std::move(S().flex_row().w(200).h(50).p(10).gap(5)),
                       {t.leaf("a", box(30, 20)), t.leaf("b", box(40, 20))});
       },
       {500, 500},
       {{"root", R(0, 0, 200, 50)}, {"a", R(10, 10, 30, 20)}, {"b", R(45, 10, 40, 20)}}},
      {"column stretches widths",
       [](Tree& t) {
         // Without a height of its own the root wraps its content: 5 + 20 + 20 + 5 = 50. The
         // children get 100 - 2 * 5 = 90 in width.
         return t.node("root", std::move(S().flex_col().w(100).p(5)),
                       {t.leaf("a", std::move(S().h(20))), t.leaf("b", std::move(S().h(20)))});
       },
       {500, 500},
       {{"root", R(0, 0, 100, 50)}, {"a", R(5, 5, 90, 20)}, {"b", R(5, 25, 90, 20)}}},
      {"block stacks and fills the width",
       [](Tree& t) {
         // The margin of b counts on each side: y = 10 + 5, width = 80 - 10, and the root's height
         // is 10 + 5 + 15 + 5 = 35, the bottom margin included.
         return t.node("root", std::move(S().w(80)),
                       {t.leaf("a", std::move(S().h(10))), t.leaf("b", std::move(S().h(15).m(5)))});
       },
       {500, 500},
       {{"root", R(0, 0, 80, 35)}, {"a", R(0, 0, 80, 10)}, {"b", R(5, 15, 70, 15)}}},
      {"grow in proportion",
       [](Tree& t) {
         // The free 300 - 100 = 200 points are split 1 to 2 and added to each basis of 50.
         return t.node("root", std::move(S().flex_row().w(300).h(10)),
                       {t.leaf("a", std::move(box(50, 10).flex_grow(1))),
                        t.leaf("b", std::move(box(50, 10).flex_grow(2)))});
       },
       {500, 500},
       {{"a", R(0, 0, 50 + 200.f / 3, 10)}, {"b", R(50 + 200.f / 3, 0, 50 + 400.f / 3, 10)}}},
      {"flex_1 shares the room equally",
       [](Tree& t) {
         // The gap comes off before sharing: (90 - 10) / 2 = 40 each. The heights stretch to the
         // row's 10.
         return t.node("root", std::move(S().flex_row().w(90).h(10).gap(10)),
                       {t.leaf("a", std::move(S().flex_1())), t.leaf("b", std::move(S().flex_1()))});
       },
       {500, 500},
       {{"a", R(0, 0, 40, 10)}, {"b", R(50, 0, 40, 10)}}},
      {"shrink weighted by basis",
       [](Tree& t) {
         // The 50 points too many are taken in the ratio 100 to 50, so a loses 33.3 and b 16.7.
         return t.node("root", std::move(S().flex_row().w(100).h(10)),
                       {t.leaf("a", box(100, 10)), t.leaf("b", box(50, 10))});
       },
       {500, 500},
       {{"a", R(0, 0, 100 - 50 * 100.f / 150, 10)},
        {"b", R(100 - 50 * 100.f / 150, 0, 50 - 50 * 50.f / 150, 10)}}},
      {"shrink stops at the automatic minimum",
       [](Tree& t) {
         // The text cannot go below its longest word (25); the box takes the rest.
         return t.node("root", std::move(S().flex_row().w(40).items_start()),
                       {t.text("text"), t.leaf("b", box(100, 10))});
       },
       {500, 500},
       {{"text", R(0, 0, 25, 40)}, {"b", R(25, 0, 15, 10)}}},
      {"min_w(0) lifts the automatic minimum",
       [](Tree& t) {
         // Both start at 100, so each gives up half of the missing 160 and ends at 20. The text's
         // rows are still counted at one word each, hence the height of 40.
         return t.node("root", std::move(S().flex_row().w(40).items_start()),
                       {t.text("text", std::move(S().min_w(0))), t.leaf("b", box(100, 10))});
       },
       {500, 500},
       {{"text", R(0, 0, 40 * 100.f / 200, 40)}, {"b", R(20, 0, 20, 10)}}},
      {"flex_1 text keeps its min-content width",
       [](Tree& t) {
         // An equal share would be 15 each, below the 25-point word, so both stop at 25 and
         // together overflow the 30-point row.
         return t.node("root", std::move(S().flex_row().w(30).items_start()),
                       {t.text("t1", std::move(S().flex_1())), t.text("t2", std::move(S().flex_1()))});
       },
       {500, 500},
       {{"t1", R(0, 0, 25, 40)}, {"t2", R(25, 0, 25, 40)}}},
      {"wrap into lines with both gaps",
       [](Tree& t) {
         // Two items and a gap take 70; a third would need 110 of 100, so lines hold two. Three
         // lines and two gaps make 3 * 20 + 2 * 5 = 70.
         std::vector<LayoutId> kids;
         for (int i = 0; i < 5; ++i)
           kids.push_back(t.leaf("i" + std::to_string(i), box(30, 20)));
         return t.node("root", std::move(S().flex_row().flex_wrap().w(100).gap_x(10).gap_y(5)), kids);
       },
       {500, 500},
       {{"root", R(0, 0, 100, 70)},
        {"i1", R(40, 0, 30, 20)},
        {"i2", R(0, 25, 30, 20)},
        {"i4", R(0, 50, 30, 20)}}},
      {"wrapped lines centred by align-content",
       [](Tree& t) {
         // One item fits per line. The lines take 3 * 20 + 2 * 5 = 70 of 100, and half of the 30
         // left over goes above them.
         std::vector<LayoutId> kids;
         for (int i = 0; i < 3; ++i)
           kids.push_back(t.leaf("i" + std::to_string(i), box(60, 20)));
         return t.node(
             "root",
             std::move(S().flex_row().flex_wrap().w(100).h(100).gap_y(5).align_content(AlignContent::Center)),
             kids);
       },
       {500, 500},
       {{"i0", R(0, 15, 60, 20)}, {"i1", R(0, 40, 60, 20)}, {"i2", R(0, 65, 60, 20)}}},
      {"wrapped lines stretched",
       [](Tree& t) {
         // Two lines share the height of 100 as 50 each. The leaves have no height, so they fill
         // their line.
         return t.node("root", std::move(S().flex_row().flex_wrap().w(100).h(100)),
                       {t.leaf("a", std::move(S().w(60))), t.leaf("b", std::move(S().w(60)))});
       },
       {500, 500},
       {{"a", R(0, 0, 60, 50)}, {"b", R(0, 50, 60, 50)}}},
      {"justify center",
       [](Tree& t) {
         // Of the 100 points 60 are free, and half of them go before the first child.
         return t.node("root", std::move(S().flex_row().w(100).h(10).justify_center()),
                       {t.leaf("a", box(20, 10)), t.leaf("b", box(20, 10))});
       },
       {500, 500},
       {{"a", R(30, 0, 20, 10)}, {"b", R(50, 0, 20, 10)}}},
      {"justify between",
       [](Tree& t) {
         // The whole free space of 60 goes between the two: 20 + 60 = 80.
         return t.node("root", std::move(S().flex_row().w(100).h(10).justify_between()),
                       {t.leaf("a", box(20, 10)), t.leaf("b", box(20, 10))});
       },
       {500, 500},
       {{"a", R(0, 0, 20, 10)}, {"b", R(80, 0, 20, 10)}}},
      {"justify around",
       [](Tree& t) {
         // Each child gets 60 / 2 = 30 of free space, half on either side: 15 before a, and b at
         // 15 + 20 + 30 = 65.
         return t.node("root", std::move(S().flex_row().w(100).h(10).justify_around()),
                       {t.leaf("a", box(20, 10)), t.leaf("b", box(20, 10))});
       },
       {500, 500},
       {{"a", R(15, 0, 20, 10)}, {"b", R(65, 0, 20, 10)}}},
      {"justify evenly and end",
       [](Tree& t) {
         // Two children leave three equal spaces of 60 / 3 = 20, so b is at 20 + 20 + 20 = 60.
         auto even = t.node("even", std::move(S().flex_row().w(100).h(10).justify_evenly()),
                            {t.leaf("a", box(20, 10)), t.leaf("b", box(20, 10))});
         // The child ends at the right edge, 100 - 20 = 80; its y of 10 is the height of the row
         // above.
         auto end =
             t.node("end", std::move(S().flex_row().w(100).h(10).justify_end()), {t.leaf("c", box(20, 10))});
         return t.node("root", std::move(S().flex_col().items_start()), {even, end});
       },
       {500, 500},
       {{"a", R(20, 0, 20, 10)}, {"b", R(60, 0, 20, 10)}, {"c", R(80, 10, 20, 10)}}},
      {"align items and align self",
       [](Tree& t) {
         // Centring puts a at (50 - 10) / 2 = 20. Only c can stretch to 50, as it has no height;
         // the others show align_self overriding the row's alignment.
         return t.node("root", std::move(S().flex_row().w(100).h(50).items_center()),
                       {t.leaf("a", box(10, 10)), t.leaf("b", std::move(box(10, 10).align_self(Align::End))),
                        t.leaf("c", std::move(S().w(10).align_self(Align::Stretch))),
                        t.leaf("d", std::move(box(10, 10).align_self(Align::Start)))});
       },
       {500, 500},
       {{"a", R(0, 20, 10, 10)}, {"b", R(10, 40, 10, 10)}, {"c", R(20, 0, 10, 50)}, {"d", R(30, 0, 10, 10)}}},
      {"percent sizes and margins",
       [](Tree& t) {
         // Percent margins refer to the parent's width on the vertical sides too: 5% of 200 is 10
         // at the top, where the height would have given 5.
         return t.node("root", std::move(S().flex_row().w(200).h(100).items_start()),
                       {t.leaf("a", std::move(S().w(pct(50)).h(pct(25)).m(pct(5))))});
       },
       {500, 500},
       {{"a", R(10, 10, 100, 25)}}},
      {"percent of an indefinite height is automatic",
       [](Tree& t) {
         // The root's height depends on its content, so half of it has no meaning yet and the
         // empty leaf is 0 high. Its width still stretches to 50.
         return t.node("root", std::move(S().flex_col().w(50)), {t.leaf("a", std::move(S().h(pct(50))))});
       },
       {500, 500},
       {{"root", R(0, 0, 50, 0)}, {"a", R(0, 0, 50, 0)}}},
      {"absolute insets",
       [](Tree& t) {
         // Insets count from the root's edge and ignore its padding of 7, so "fill" is 200 - 20
         // wide. Without insets "static" sits at the content corner, and "flow" starts there too,
         // because absolute boxes take up no room.
         return t.node(
             "root", std::move(S().w(200).h(100).p(7)),
             {t.leaf("fill", std::move(S().absolute().inset(10))),
              t.leaf("pct", std::move(box(20, 20).absolute().left(pct(50)).top(-10))),
              t.leaf("br", std::move(box(30, 30).absolute().right(0).bottom(0))),
              t.leaf("static", std::move(box(5, 5).absolute())), t.leaf("flow", std::move(S().h(10)))});
       },
       {500, 500},
       {{"fill", R(10, 10, 180, 80)},
        {"pct", R(100, -10, 20, 20)},
        {"br", R(170, 70, 30, 30)},
        {"static", R(7, 7, 5, 5)},
        {"flow", R(7, 7, 186, 10)}}},
      {"absolute below its box with a negative inset",
       [](Tree& t) {
         // The percentage refers to the anchor: 100% of 20 plus the margin of 3 is 23, and the
         // anchor itself is at 20. The right edge of "up" meets the anchor's, at 20 + 40 - 10 =
         // 50.
         return t.node("root", std::move(S().flex_row().p(20)),
                       {t.node("anchor", std::move(box(40, 20).relative()),
                               {t.leaf("pop", std::move(box(0, 0).absolute().top(pct(100)).left(0).m_t(3))),
                                t.leaf("up", std::move(box(10, 10).absolute().top(-3).right(0)))})});
       },
       {500, 500},
       {{"pop", R(20, 43, 0, 0)}, {"up", R(50, 17, 10, 10)}}},
      {"relative offsets leave neighbours in place",
       [](Tree& t) {
         // The offset moves a after the row has been placed, so b stays at 10, right after the
         // place a was given.
         return t.node("root", std::move(S().flex_row().w(100).h(20).items_start()),
                       {t.leaf("a", std::move(box(10, 10).top(5).left(-5))), t.leaf("b", box(10, 10))});
       },
       {500, 500},
       {{"a", R(-5, 5, 10, 10)}, {"b", R(10, 0, 10, 10)}}},
      {"aspect ratio",
       [](Tree& t) {
         // The ratio is width over height: 100 / 2 = 50 high, and 30 * 0.5 = 15 wide.
         return t.node("root", std::move(S().flex_row().items_start()),
                       {t.leaf("a", std::move(S().w(100).aspect_ratio(2))),
                        t.leaf("b", std::move(S().h(30).aspect_ratio(0.5f)))});
       },
       {500, 500},
       {{"a", R(0, 0, 100, 50)}, {"b", R(100, 0, 15, 30)}}},
      {"aspect ratio follows a width capped by max_w or by the column",
       [](Tree& t) {
         // The ratio applies to the width after its limits: 300 / 2, 500 / 2 and 200 / 4. Taken
         // from the requested 2000, the height would be 1000.
         return t.node("root", std::move(S().flex_col().w(500)),
                       {t.leaf("a", std::move(S().w(2000).max_w(300).aspect_ratio(2))),
                        t.leaf("b", std::move(S().w(2000).max_w(pct(100)).aspect_ratio(2))),
                        t.leaf("c", std::move(S().w(100).min_w(200).aspect_ratio(4)))});
       },
       {800, 2000},
       {{"a", R(0, 0, 300, 150)}, {"b", R(0, 150, 500, 250)}, {"c", R(0, 400, 200, 50)}}},
      {"aspect ratio follows a height capped by max_h in a row",
       [](Tree& t) {
         // The height is cut to 100 first, and the width follows as 100 * 2.
         return t.node("root", std::move(S().flex_row().items_start()),
                       {t.leaf("a", std::move(S().h(400).max_h(100).aspect_ratio(2)))});
       },
       {800, 800},
       {{"a", R(0, 0, 200, 100)}}},
      {"min and max sizes",
       [](Tree& t) {
         // An equal share would be 100 each. As a stops at 50, the rest goes to b, which gets 150.
         // Its height is cut to 50% of 40.
         return t.node("root", std::move(S().flex_row().w(200).h(40).items_start()),
                       {t.leaf("a", std::move(S().flex_grow(1).max_w(50).min_h(15))),
                        t.leaf("b", std::move(S().flex_grow(1).h(100).max_h(pct(50))))});
       },
       {500, 500},
       {{"a", R(0, 0, 50, 15)}, {"b", R(50, 0, 150, 20)}}},
      {"borders and padding offset the content",
       [](Tree& t) {
         // Border and padding add up to 5 on each side: the content is 50 - 10 = 40 wide and the
         // root 5 + 10 + 5 = 20 high.
         return t.node("root", std::move(S().flex_col().border(2).p(3).w(50)),
                       {t.leaf("a", std::move(S().h(10)))});
       },
       {500, 500},
       {{"root", R(0, 0, 50, 20)}, {"a", R(5, 5, 40, 10)}}},
      {"per-side borders",
       [](Tree& t) {
         // Only the sides with a border move the content, and the stretched height loses the top
         // border: 20 - 1 = 19.
         return t.node("root", std::move(S().flex_row().border_l(4).border_t(1).w(50).h(20)),
                       {t.leaf("a", std::move(S().w(10)))});
       },
       {500, 500},
       {{"a", R(4, 1, 10, 19)}}},
      {"scroll container has no automatic minimum",
       [](Tree& t) {
         // The 300-point content does not hold the scroller open, so it gets what the footer
         // leaves, 100 - 20 = 80, while its content keeps the full height.
         return t.node("root", std::move(S().flex_col().h(100).w(50)),
                       {t.node("scroller", std::move(S().flex_1().overflow_y_scroll()),
                               {t.leaf("tall", std::move(S().h(300)))}),
                        t.leaf("footer", std::move(S().h(20)))});
       },
       {500, 500},
       {{"scroller", R(0, 0, 50, 80)}, {"tall", R(0, 0, 50, 300)}, {"footer", R(0, 80, 50, 20)}}},
      {"visible overflow keeps the content height",
       [](Tree& t) {
         // Without scrolling the 300-point content is the grower's minimum, so the footer lands at
         // 300, outside the 100-point root. It must not shrink, or the lack of room would cost it
         // its 20 points.
         return t.node("root", std::move(S().flex_col().h(100).w(50)),
                       {t.node("grower", std::move(S().flex_1()), {t.leaf("tall", std::move(S().h(300)))}),
                        t.leaf("footer", std::move(S().h(20).flex_shrink_0()))});
       },
       {500, 500},
       {{"grower", R(0, 0, 50, 300)}, {"footer", R(0, 300, 50, 20)}}},
      {"text wraps to the column width",
       [](Tree& t) { return t.node("root", std::move(S().flex_col().w(50)), {t.text("text")}); },
       {500, 500},
       {{"root", R(0, 0, 50, 20)}, {"text", R(0, 0, 50, 20)}}},
      {"auto-width row fits its content into the room",
       [](Tree& t) {
         // Unwrapped the text wants 100, but the column offers 60, so the row takes 60 and the
         // text breaks into two rows of two words.
         return t.node("root", std::move(S().flex_col().w(60).items_start()),
                       {t.node("row", std::move(S().flex_row()), {t.text("text")})});
       },
       {500, 500},
       {{"row", R(0, 0, 60, 20)}, {"text", R(0, 0, 60, 20)}}},
  };
}

TEST(Layout, HandComputedBoxes) {
  for (const auto& c : cases()) {
    // A new engine for each case, so that no case can be answered from an earlier one's results.
    Tree t;
    LayoutId root = c.build(t);
    t.run(root, c.available.width, c.available.height);
    for (const auto& e : c.expected) {
      const Bounds b = t.at(e.name);
      // The tolerance is for the shares that are not exact in float, such as 200 / 3.
      EXPECT_NEAR(b.origin.x, e.bounds.origin.x, 0.01) << c.title << ": " << e.name << " x";
      EXPECT_NEAR(b.origin.y, e.bounds.origin.y, 0.01) << c.title << ": " << e.name << " y";
      EXPECT_NEAR(b.size.width, e.bounds.size.width, 0.01) << c.title << ": " << e.name << " width";
      EXPECT_NEAR(b.size.height, e.bounds.size.height, 0.01) << c.title << ": " << e.name << " height";
    }
  }
}

// The same tree requested again in the next frame answers from the last frame's results, box for box.
TEST(Layout, HandComputedBoxesWarm) {
  for (const auto& c : cases()) {
    // Keyed, since a text leaf without a content key could not carry its layout over to the second
    // frame.
    Tree t(true);
    t.run(c.build(t), c.available.width, c.available.height);
    // Read after the cold frame: the same number after the warm one means that no flex container
    // was run again.
    const uint64_t cold_runs = t.engine().flex_runs();
    t.engine().clear();
    // Ids from before clear() are not used again; this build requests every node anew and replaces
    // the ids kept by name.
    LayoutId root = c.build(t);
    t.run(root, c.available.width, c.available.height);
    EXPECT_EQ(t.engine().flex_runs(), cold_runs) << c.title << ": flex ran again";
    // A case without flex containers could pass the check above with nothing reused, so reuse is
    // also checked directly.
    EXPECT_GT(t.engine().reused_nodes(), 0u) << c.title;
    for (const auto& e : c.expected) {
      const Bounds b = t.at(e.name);
      EXPECT_NEAR(b.origin.x, e.bounds.origin.x, 0.01) << c.title << ": " << e.name << " x";
      EXPECT_NEAR(b.origin.y, e.bounds.origin.y, 0.01) << c.title << ": " << e.name << " y";
      EXPECT_NEAR(b.size.width, e.bounds.size.width, 0.01) << c.title << ": " << e.name << " width";
      EXPECT_NEAR(b.size.height, e.bounds.size.height, 0.01) << c.title << ": " << e.name << " height";
    }
  }
}

// The padding leaves 30 points for 60 of content. The leaves must not shrink, or they would fit
// and there would be nothing to scroll.
TEST(Layout, ContentSizeCoversOverflowForScrolling) {
  Tree t;
  auto root = t.node(
      "root", std::move(S().flex_col().w(50).h(40).p(5).overflow_y_scroll()),
      {t.leaf("a", std::move(S().h(30).flex_shrink_0())), t.leaf("b", std::move(S().h(30).flex_shrink_0()))});
  t.run(root, 100, 100);
  EXPECT_FLOAT_EQ(t.engine().content_size(root).height, 70);  // 5 + 30 + 30 + 5
}

TEST(Layout, MeasuresEachQuestionOnce) {
  LayoutEngine e;
  int calls = 0;
  const Style plain;
  auto leaf = e.request_measured_layout(plain, [&](KnownSize k, AvailableSize a) {
    ++calls;
    return text_like(k, a);
  });
  S row;
  row.flex_row().w(300);
  std::vector<LayoutId> kids{leaf};
  auto root = e.request_layout(row.style(), kids);
  e.compute_layout(root, {AvailableSpace::definite(300), AvailableSpace::definite(300)});
  const int first = calls;
  // There is no clear() in between, so the same questions come back about the same nodes and must
  // not reach the measuring function.
  e.compute_layout(root, {AvailableSpace::definite(300), AvailableSpace::definite(300)});
  EXPECT_EQ(calls, first);
  // An upper bound rather than an exact count, so the engine may ask fewer questions without
  // failing here.
  EXPECT_LE(first, 4);
}

// Rows of growing cells nested a few deep, as a list row's sender, subject and preview are: every level
// asks its children their min-content, max-content and final sizes, and each answer is kept, so a text is
// measured a few times per level rather than a few times to the power of the depth. The cells' parents
// differ in size at every question, which their sizes (no percentages) never read.
TEST(Layout, NestedGrowingRowsMeasureEachTextAFewTimes) {
  Tree t;
  std::map<std::string, int> calls;
  LayoutEngine& e = t.engine();
  // Has to be a deque: building a row calls level() for the inner one, which adds styles while
  // references to earlier elements may still be in use. A vector could move them.
  std::deque<Style> styles;
  auto measured = [&](const std::string& name) {
    // The name is captured by value because the caller passes a temporary string that is gone
    // before layout calls this function.
    return e.request_measured_layout(styles.emplace_back(), [&calls, name](KnownSize k, AvailableSize a) {
      ++calls[name];
      return text_like(k, a);
    });
  };
  // A std::function, so that the lambda can call itself. Depth 0 is a row with a text alone, so
  // level(6) makes seven texts, text0 to text6.
  std::function<LayoutId(int)> level = [&](int depth) -> LayoutId {
    std::vector<LayoutId> kids{measured("text" + std::to_string(depth))};
    if (depth > 0)
      kids.push_back(e.request_layout(styles.emplace_back(S().flex_col().flex_1().style()),
                                      std::vector<LayoutId>{level(depth - 1)}));
    return e.request_layout(styles.emplace_back(S().flex_row().gap_x(4).style()), kids);
  };
  const LayoutId root =
      e.request_layout(styles.emplace_back(S().flex_col().w(400).style()), std::vector<LayoutId>{level(6)});
  e.compute_layout(root, {AvailableSpace::definite(400), AvailableSpace::definite(300)});
  // With nothing kept, three questions per level would grow to 3^6 = 729 for a text six levels
  // down; 24 leaves room for a few per level.
  for (const auto& [name, n] : calls)
    EXPECT_LE(n, 24) << name;
  // The tree has 14 flex containers: seven rows, the six columns between them and the root. The
  // limit is thus about ten runs for each.
  EXPECT_LE(e.flex_runs(), 150u);
}

// A node's key stands for its style: a change to any one member must change it (or the last frame's layout
// would be taken for a different style), and bytes no member owns must not (or nothing would be reused).
TEST(Layout, StyleKeysFollowEveryMemberAndNothingElse) {
  using Change = std::function<void(LayoutStyle&)>;
  // Each entry must set a value that differs from the default, or its key would equal the
  // default's and the test would fail. A member added to LayoutStyle needs an entry here, as
  // nothing else would notice that its key leaves it out.
  const std::vector<std::pair<const char*, Change>> changes = {
      {"display", [](LayoutStyle& s) { s.display = Display::Flex; }},
      {"flex_direction", [](LayoutStyle& s) { s.flex_direction = FlexDirection::Column; }},
      {"flex_wrap", [](LayoutStyle& s) { s.flex_wrap = FlexWrap::Wrap; }},
      {"align_items", [](LayoutStyle& s) { s.align_items = Align::Center; }},
      {"align_self", [](LayoutStyle& s) { s.align_self = Align::End; }},
      {"align_content", [](LayoutStyle& s) { s.align_content = AlignContent::Center; }},
      {"justify_content", [](LayoutStyle& s) { s.justify_content = Justify::Center; }},
      {"position", [](LayoutStyle& s) { s.position = Position::Absolute; }},
      {"inset.top", [](LayoutStyle& s) { s.inset.top = pts(1); }},
      {"inset.right", [](LayoutStyle& s) { s.inset.right = pts(1); }},
      {"inset.bottom", [](LayoutStyle& s) { s.inset.bottom = pts(1); }},
      {"inset.left", [](LayoutStyle& s) { s.inset.left = pts(1); }},
      {"width", [](LayoutStyle& s) { s.width = pts(1); }},
      {"width in percent", [](LayoutStyle& s) { s.width = pct(0.01f); }},
      {"width of 0 points (its kind alone)", [](LayoutStyle& s) { s.width = pts(0); }},
      {"height", [](LayoutStyle& s) { s.height = pts(1); }},
      {"min_width", [](LayoutStyle& s) { s.min_width = pts(1); }},
      {"min_height", [](LayoutStyle& s) { s.min_height = pts(1); }},
      {"max_width", [](LayoutStyle& s) { s.max_width = pts(1); }},
      {"max_height", [](LayoutStyle& s) { s.max_height = pts(1); }},
      {"margin.top", [](LayoutStyle& s) { s.margin.top = pts(1); }},
      {"margin.right", [](LayoutStyle& s) { s.margin.right = pts(1); }},
      {"margin.bottom", [](LayoutStyle& s) { s.margin.bottom = pts(1); }},
      {"margin.left", [](LayoutStyle& s) { s.margin.left = pts(1); }},
      {"padding.top", [](LayoutStyle& s) { s.padding.top = pts(1); }},
      {"padding.right", [](LayoutStyle& s) { s.padding.right = pts(1); }},
      {"padding.bottom", [](LayoutStyle& s) { s.padding.bottom = pts(1); }},
      {"padding.left", [](LayoutStyle& s) { s.padding.left = pts(1); }},
      {"border_widths.top", [](LayoutStyle& s) { s.border_widths.top = 1; }},
      {"border_widths.right", [](LayoutStyle& s) { s.border_widths.right = 1; }},
      {"border_widths.bottom", [](LayoutStyle& s) { s.border_widths.bottom = 1; }},
      {"border_widths.left", [](LayoutStyle& s) { s.border_widths.left = 1; }},
      {"gap.width", [](LayoutStyle& s) { s.gap.width = 1; }},
      {"gap.height", [](LayoutStyle& s) { s.gap.height = 1; }},
      {"flex_grow", [](LayoutStyle& s) { s.flex_grow = 1; }},
      {"flex_shrink", [](LayoutStyle& s) { s.flex_shrink = 0; }},
      {"flex_basis", [](LayoutStyle& s) { s.flex_basis = pts(1); }},
      {"aspect_ratio", [](LayoutStyle& s) { s.aspect_ratio = 1.5f; }},
      {"aspect_ratio of 0", [](LayoutStyle& s) { s.aspect_ratio = 0.f; }},
      {"overflow_x", [](LayoutStyle& s) { s.overflow_x = Overflow::Hidden; }},
      {"overflow_y", [](LayoutStyle& s) { s.overflow_y = Overflow::Hidden; }},
  };
  // Starts with the default style, so a change that the key misses collides at once.
  std::map<uint64_t, std::string> seen{{LayoutEngine::style_key(LayoutStyle{}), "the default style"}};
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    LayoutStyle clean;
    change(clean);
    const uint64_t key = LayoutEngine::style_key(clean);
    // On a collision emplace keeps the earlier entry and returns it, so the message can name the
    // change that has the same key.
    const auto [at, added] = seen.emplace(key, name);
    EXPECT_TRUE(added) << "same key as " << at->second;

    // The same style made over memory full of other bytes, which its padding keeps.
    alignas(LayoutStyle) unsigned char memory[sizeof(LayoutStyle)];
    std::memset(memory, 0xA5, sizeof memory);
    // Without parentheses the constructor sets only the members. Writing LayoutStyle() could zero
    // the whole storage first, padding included, and the bytes set above would be lost.
    auto* dirty = new (memory) LayoutStyle;
    change(*dirty);
    // Both styles have equal members and differ at most in padding, so a key taken over the raw
    // bytes would fail here.
    EXPECT_EQ(LayoutEngine::style_key(*dirty), key);
    // An object made by placement new is not destroyed with the array that holds it.
    dirty->~LayoutStyle();
  }
}

}  // namespace
}  // namespace gui
