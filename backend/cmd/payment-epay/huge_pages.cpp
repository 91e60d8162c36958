// The plug-in's global operator new and delete: blocks of 1 MiB and more on transparent huge pages.
//
// A large envelope passes through a few buffers of its own size: the text read, the decoded
// body, the text that is signed. In 4 KiB pages the first touch of each page is a fault, so a
// 2 MiB envelope costs over a thousand faults, many times the start of the process; a 2 MiB page
// takes one, a few times dearer than a small one (bench/page_fault_bench measures both, and
// bench/run the whole envelope with and without this). Smaller blocks come from malloc as
// before; where huge pages are not granted the mapping works in small pages all the same.
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kLargeBlock = size_t{1} << 20;
// Live large blocks kept apart for delete. A run holds a handful; beyond this, malloc serves.
constexpr int kMaxLargeBlocks = 32;

struct LargeBlock {
  void* start;
  size_t length;
};

LargeBlock largeBlocks[kMaxLargeBlocks];
int largeCount = 0;               // guarded by `guard`
std::atomic<int> liveLarge{0};    // largeCount, readable without the guard
std::atomic_flag guard = ATOMIC_FLAG_INIT;

class Guard {
 public:
  Guard() {
    while (guard.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~Guard() { guard.clear(std::memory_order_release); }
};

// `length` bytes (whole huge pages) mapped from a huge-page boundary, or nullptr.
void* mapHugePages(size_t length) {
  // One huge page more than needed, so that an aligned start lies inside; the unaligned head
  // and tail are given back.
  const size_t span = length + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = aligned + length;
  if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void* allocateLarge(size_t size) {
  const size_t length = (size + kHugePage - 1) & ~(kHugePage - 1);
  Guard lock;
  if (largeCount == kMaxLargeBlocks) return nullptr;
  void* block = mapHugePages(length);
  if (block == nullptr) return nullptr;
  largeBlocks[largeCount++] = LargeBlock{block, length};
  liveLarge.store(largeCount, std::memory_order_relaxed);
  return block;
}

// Unmaps `p` when it is a live large block.
bool releaseLarge(void* p) {
  // Whoever deletes a large block received it after its allocation, so it sees the count.
  if (liveLarge.load(std::memory_order_relaxed) == 0) return false;
  Guard lock;
  for (int i = 0; i < largeCount; ++i) {
    if (largeBlocks[i].start == p) {
      munmap(p, largeBlocks[i].length);
      largeBlocks[i] = largeBlocks[--largeCount];
      liveLarge.store(largeCount, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

}  // namespace

// libstdc++'s array and nothrow forms call these.
void* operator new(size_t size) {
  if (size >= kLargeBlock) {
    if (void* block = allocateLarge(size)) return block;
  }
  for (;;) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void operator delete(void* p) noexcept {
  if (p != nullptr && !releaseLarge(p)) std::free(p);
}

void operator delete(void* p, size_t) noexcept { operator delete(p); }
