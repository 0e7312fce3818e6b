// Blocks that a frame's elements are placed in, one after another.
//
// A frame builds thousands of elements and drops them all at its end; the general-purpose heap spends more
// on that than on anything the elements do. Here an element costs a bump of an offset, and dropping it a
// decrement of its block's count. A block whose elements are all gone is filled again from its start, so
// that one frame after another reuses the same warm memory.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gui/element.hpp"

namespace gui::detail {
namespace {

constexpr size_t kBlockSize = 64 * 1024;  // blocks are aligned to their size: an element finds its block
constexpr size_t kLargest = 4 * 1024;
// Empty blocks a thread keeps for its next frames (a column of a thousand rows fills about a hundred).
constexpr size_t kSpareBlocks = 128;

struct Pool;

struct alignas(64) Block {
  // The elements alive in the block, plus one while it is its pool's current block: whoever brings the
  // count to zero gives the block back.
  std::atomic<uint32_t> live{1};
  Pool* owner = nullptr;
};
constexpr size_t kFirst = sizeof(Block);

// Whether this thread's pool was destroyed (trivially destructible, so readable until the thread's end).
thread_local bool pool_gone = false;
// This thread's pool once made (plain, so that reading it costs no initialisation check).
thread_local Pool* this_pool = nullptr;

struct Pool {
  Block* current = nullptr;
  size_t used = kFirst;
  std::vector<Block*> spare;

  ~Pool() {
    pool_gone = true;
    this_pool = nullptr;
    for (Block* b : spare)
      std::free(b);
    spare.clear();
    if (current) give_up(current);
  }
  Block* fresh() {
    Block* b;
    if (!spare.empty()) {
      b = spare.back();
      spare.pop_back();
    } else {
      void* mem = std::aligned_alloc(kBlockSize, kBlockSize);
      if (!mem) return nullptr;
      b = static_cast<Block*>(mem);
    }
    new (b) Block();
    b->owner = this;
    return b;
  }
  static void give_up(Block* b);
};

Pool& pool() {
  thread_local Pool p;
  this_pool = &p;
  return p;
}

void finished(Block* b) {
  if (!pool_gone) {
    Pool& p = pool();
    if (b->owner == &p && p.spare.size() < kSpareBlocks) {
      b->~Block();
      p.spare.push_back(b);
      return;
    }
  }
  b->~Block();
  std::free(b);
}

void Pool::give_up(Block* b) {
  if (b->live.fetch_sub(1, std::memory_order_acq_rel) == 1) finished(b);
}

}  // namespace

void* allocate_element(size_t size, size_t align) {
  if (size > kLargest || align > alignof(Block)) return nullptr;
  Pool* p = this_pool;
  if (!p) {
    if (pool_gone) return nullptr;
    p = &pool();
  }
  size_t at = (p->used + align - 1) & ~(align - 1);
  if (!p->current || at + size > kBlockSize) {
    if (p->current && p->current->live.load(std::memory_order_acquire) == 1) {
      // Everything placed in the full block is gone: it is filled again from its start.
      at = kFirst;
    } else {
      Block* b = p->fresh();
      if (!b) return nullptr;
      if (p->current) Pool::give_up(p->current);
      p->current = b;
      at = kFirst;
    }
  }
  p->current->live.fetch_add(1, std::memory_order_relaxed);
  p->used = at + size;
  return reinterpret_cast<char*>(p->current) + at;
}

void release_element(void* element) {
  auto* b = reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(element) & ~(uintptr_t{kBlockSize} - 1));
  if (b->live.fetch_sub(1, std::memory_order_acq_rel) == 1) finished(b);
}

}  // namespace gui::detail
