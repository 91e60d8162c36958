// What one page fault costs on this machine, the unit in which the plug-in's start-up tricks are
// weighed: a first touch of a 4 KiB anonymous page (the heap, a large buffer), of a 2 MiB one
// (where the kernel grants transparent huge pages on request), and of a page of a cached file
// (the executable's own code: the kernel maps the cached pages around the touched one as well).
// Each reports "per_fault", the time of one fault, in processor time of the thread (the kernel's
// work for the fault is charged to it), so that other processes on a loaded machine do not count.
// Measured on the virtual machines a host may run on: about 14 µs for a 4 KiB fault and 85 µs for
// a 2 MiB one, so a 2 MiB envelope in small pages (some 1,300 faults) spends about 18 ms on
// faults, over ten times the start of the process.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kHugePage = size_t{2} << 20;

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs `touch` on each iteration's fresh mapping, timing the touches only; `faults` per iteration.
template <typename Map, typename Touch, typename Unmap>
void timeFaults(benchmark::State& state, size_t faults, Map map, Touch touch, Unmap unmap) {
  for (auto _ : state) {
    void* region = map();
    if (region == nullptr) {
      state.SkipWithError("mmap failed");
      return;
    }
    const double start = threadSeconds();
    touch(static_cast<volatile char*>(region));
    state.SetIterationTime(threadSeconds() - start);
    unmap(region);
  }
  state.counters["per_fault"] = benchmark::Counter(
      static_cast<double>(faults), benchmark::Counter::kIsIterationInvariantRate |
                                       benchmark::Counter::kInvert);
}

void* anonymous(size_t length) {
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// 64 anonymous 4 KiB pages, each written once: one fault and one zeroed page each.
void BM_AnonymousPageFault(benchmark::State& state) {
  constexpr size_t kPages = 64;
  timeFaults(
      state, kPages, [] { return anonymous(kPages * kPage); },
      [](volatile char* p) {
        for (size_t i = 0; i < kPages; ++i) p[i * kPage] = 1;
      },
      [](void* p) { munmap(p, kPages * kPage); });
}
BENCHMARK(BM_AnonymousPageFault)->UseManualTime();

// One 2 MiB page, aligned and asked for with MADV_HUGEPAGE, written once: one fault that zeroes
// 2 MiB where the kernel grants the huge page, 512 faults where it does not.
void BM_HugePageFault(benchmark::State& state) {
  timeFaults(
      state, 1,
      []() -> void* {
        void* raw = anonymous(2 * kHugePage);
        if (raw == nullptr) return nullptr;
        auto start = reinterpret_cast<uintptr_t>(raw);
        uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
        if (aligned > start) munmap(raw, aligned - start);
        munmap(reinterpret_cast<void*>(aligned + kHugePage), start + kHugePage - aligned);
        madvise(reinterpret_cast<void*>(aligned), kHugePage, MADV_HUGEPAGE);
        return reinterpret_cast<void*>(aligned);
      },
      [](volatile char* p) {
        for (size_t i = 0; i < kHugePage; i += kPage) p[i] = 1;
      },
      [](void* p) { munmap(p, kHugePage); });
}
BENCHMARK(BM_HugePageFault)->UseManualTime();

// A 4 MiB file, in the page cache once written, mapped afresh and read at one byte in every
// 64 KiB: each read is a fault that also maps the cached pages around it, as starting a program
// does for its code.
void BM_CachedFilePageFault(benchmark::State& state) {
  constexpr size_t kStride = 64 * 1024;
  constexpr size_t kLength = 64 * kStride;
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/page-fault-XXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0) {
    state.SkipWithError("cannot create a file");
    return;
  }
  unlink(path.c_str());
  const std::string block(kStride, 'x');
  for (size_t written = 0; written < kLength; written += kStride) {
    if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
      close(fd);
      state.SkipWithError("cannot write the file");
      return;
    }
  }
  timeFaults(
      state, kLength / kStride,
      [&]() -> void* {
        void* p = mmap(nullptr, kLength, PROT_READ, MAP_PRIVATE, fd, 0);
        return p == MAP_FAILED ? nullptr : p;
      },
      [&](volatile char* p) {
        for (size_t i = 0; i < kLength; i += kStride) {
          char byte = p[i];
          benchmark::DoNotOptimize(byte);
        }
      },
      [&](void* p) { munmap(p, kLength); });
  close(fd);
}
BENCHMARK(BM_CachedFilePageFault)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
