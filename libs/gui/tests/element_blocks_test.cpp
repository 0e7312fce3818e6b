#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gui/elements.hpp"

namespace gui {
namespace {

// An element whose body is filled with its own tag and checked when it is dropped: two elements given the
// same memory, or memory handed out again while its element lives, show as a wrong word.
template <size_t Words>
class Probe : public Element {
 public:
  Probe(uint64_t tag, std::atomic<int>& dropped, std::atomic<int>& damaged)
      : dropped_(&dropped), damaged_(&damaged) {
    body_.fill(tag);
  }
  Probe(Probe&& o) noexcept : body_(o.body_), dropped_(o.dropped_), damaged_(o.damaged_) {
    o.dropped_ = nullptr;
  }
  ~Probe() override {
    if (!dropped_) return;  // moved from
    for (uint64_t w : body_)
      if (w != body_[0]) {
        ++*damaged_;
        break;
      }
    ++*dropped_;
  }
  LayoutId request_layout(Window&, App&) override { return 0; }
  void prepaint(const Bounds&, Window&, App&) override {}
  void paint(const Bounds&, Window&, App&) override {}

 private:
  std::array<uint64_t, Words> body_;
  std::atomic<int>* dropped_;
  std::atomic<int>* damaged_;
};

struct Counts {
  std::atomic<int> dropped{0}, damaged{0};
};

// One frame's worth of elements of a size, with their tags.
std::vector<AnyElement> build(size_t count, size_t words, uint64_t first_tag, Counts& c) {
  std::vector<AnyElement> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint64_t tag = first_tag + i;
    if (words == 4)
      out.push_back(Probe<4>(tag, c.dropped, c.damaged));
    else if (words == 80)
      out.push_back(Probe<80>(tag, c.dropped, c.damaged));
    else
      out.push_back(Probe<1200>(tag, c.dropped, c.damaged));  // larger than a block takes
  }
  return out;
}

TEST(ElementBlocks, ElementsKeepTheirMemoryWhereverAndWheneverTheyAreDropped) {
  enum class Drop { Here, OtherThread, AfterBuilderEnded };
  struct Case {
    const char* name;
    size_t words;
    Drop drop;
  };
  const Case cases[] = {
      {"small, dropped where built", 4, Drop::Here},
      {"div-sized, dropped where built", 80, Drop::Here},
      {"too large for a block, dropped where built", 1200, Drop::Here},
      {"div-sized, dropped on another thread", 80, Drop::OtherThread},
      {"div-sized, built on a thread that ended before the drop", 80, Drop::AfterBuilderEnded},
      {"too large, built on a thread that ended before the drop", 1200, Drop::AfterBuilderEnded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Counts counts;
    constexpr size_t kCount = 3000;  // several blocks' worth
    std::vector<AnyElement> elements;
    if (c.drop == Drop::AfterBuilderEnded) {
      std::thread([&] { elements = build(kCount, c.words, 1, counts); }).join();
    } else {
      elements = build(kCount, c.words, 1, counts);
    }
    if (c.drop == Drop::OtherThread)
      std::thread([&] { elements.clear(); }).join();
    else
      elements.clear();
    EXPECT_EQ(counts.dropped.load(), static_cast<int>(kCount));
    EXPECT_EQ(counts.damaged.load(), 0);
    // The thread goes on building where the dropped elements were.
    elements = build(kCount, c.words, 100000, counts);
    elements.clear();
    EXPECT_EQ(counts.dropped.load(), static_cast<int>(2 * kCount));
    EXPECT_EQ(counts.damaged.load(), 0);
  }
}

TEST(ElementBlocks, ElementsKeptAcrossFramesAreNotBuiltOver) {
  // Frame after frame, a few elements of each frame outlive it (kept in state, a deferred draw); the
  // blocks they sit in must not be filled again from their start while they live.
  Counts counts;
  std::vector<AnyElement> kept;
  uint64_t tag = 1;
  size_t built = 0;
  for (int frame = 0; frame < 6; ++frame) {
    std::vector<AnyElement> elements = build(4000, frame % 2 ? 80 : 4, tag, counts);
    tag += elements.size();
    built += elements.size();
    for (size_t i = 0; i < elements.size(); i += 397)
      kept.push_back(std::move(elements[i]));
    elements.clear();
  }
  kept.clear();
  EXPECT_EQ(counts.dropped.load(), static_cast<int>(built));
  EXPECT_EQ(counts.damaged.load(), 0);
}

TEST(ElementBlocks, ChildListsOfManyElementsSurviveGrowthAndTeardown) {
  // A column of divs each holding texts: child lists grow past their first room and are dropped together.
  struct Case {
    const char* name;
    size_t rows, texts_per_row;
  };
  const Case cases[] = {{"a few rows", 3, 2}, {"a list longer than a block", 2000, 1}, {"wide rows", 50, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AnyElement> rows;
    for (size_t r = 0; r < c.rows; ++r) {
      Div d = div();
      for (size_t t = 0; t < c.texts_per_row; ++t)
        d.child("row " + std::to_string(r) + " text " + std::to_string(t));
      EXPECT_EQ(d.child_count(), c.texts_per_row);
      rows.push_back(std::move(d));
    }
    Div column = div();
    column.children(std::move(rows));
    EXPECT_EQ(column.child_count(), c.rows);
    AnyElement root = into_any(std::move(column));
    EXPECT_TRUE(root);
  }
}

}  // namespace
}  // namespace gui
