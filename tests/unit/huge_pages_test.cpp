// Tests of the plug-in's operator new and delete, which put blocks of 1 MiB and more on huge pages.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kMiB = size_t{1} << 20;

bool onHugePageBoundary(const void* p) { return reinterpret_cast<uintptr_t>(p) % (2 * kMiB) == 0; }

TEST(HugePages, LargeBlocksStartOnAHugePageAndHoldTheirBytes) {
  for (size_t size : {kMiB, 2 * kMiB, 2 * kMiB + 1, 5 * kMiB + 3}) {
    SCOPED_TRACE(size);
    std::string text(size, 'x');
    EXPECT_TRUE(onHugePageBoundary(text.data()));
    text.back() = 'y';
    text[size / 2] = 'z';
    std::string copy = text;  // a second live block
    EXPECT_NE(copy.data(), text.data());
    EXPECT_EQ(copy, text);
  }
  std::vector<char> small(kMiB - 1);
  EXPECT_FALSE(onHugePageBoundary(small.data()));
}

TEST(HugePages, BeyondTheTableMallocServesAndEveryBlockIsReleasedByItsOwnKind) {
  // More live large blocks than are kept apart; each round must free all of them correctly,
  // or the next round finds a full table or a corrupted heap.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 40; ++i) {
      blocks.emplace_back(new char[kMiB + static_cast<size_t>(i)]);
      blocks.back()[0] = static_cast<char>(i);
      blocks.back()[kMiB + static_cast<size_t>(i) - 1] = static_cast<char>(i);
    }
    EXPECT_TRUE(onHugePageBoundary(blocks.front().get()));
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(blocks[static_cast<size_t>(i)][0], static_cast<char>(i));
    }
  }
  auto nothrow = std::unique_ptr<char[]>(new (std::nothrow) char[3 * kMiB]);
  ASSERT_NE(nothrow, nullptr);
  EXPECT_TRUE(onHugePageBoundary(nothrow.get()));
}

TEST(HugePages, ThreadsAllocateAndReleaseLargeBlocksTogether) {
  auto work = [] {
    for (int i = 0; i < 200; ++i) {
      std::string a(kMiB + 7, 'a');
      std::string b(64, 'b');
      std::string c(2 * kMiB, 'c');
      ASSERT_EQ(a.back() + c.back(), 'a' + 'c');
    }
  };
  std::thread first(work), second(work);
  first.join();
  second.join();
  EXPECT_TRUE(onHugePageBoundary(std::make_unique<char[]>(kMiB).get()));
}

}  // namespace
