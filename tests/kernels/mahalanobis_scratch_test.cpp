// The Mahalanobis scratch row is created before anything else: when the heap
// cannot supply nvars elements, std::bad_alloc leaves the kernel before any
// distance is written or any observation read. A lowered address-space limit
// makes the 16 or 32 GiB request fail for certain, on any machine.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "kernels.h"
#include "metric_catalogue.h"

// AddressSanitizer reserves terabytes of shadow memory and aborts rather than
// throw when an allocation fails, so it cannot run under an address-space limit.
#if defined(__SANITIZE_ADDRESS__)
#define PAIRDIST_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PAIRDIST_TEST_ASAN 1
#endif
#endif

namespace {

/// Bytes of address space the process maps now.
[[maybe_unused]] rlim_t mappedBytes() {
  unsigned long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

/// Lowers the soft address-space limit for its lifetime.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(rlim_t bytes) {
    active_ = getrlimit(RLIMIT_AS, &saved_) == 0;
    if (!active_) return;
    rlimit lowered = saved_;
    if (lowered.rlim_cur == RLIM_INFINITY || lowered.rlim_cur > bytes) lowered.rlim_cur = bytes;
    active_ = setrlimit(RLIMIT_AS, &lowered) == 0;
  }
  ~AddressSpaceLimit() {
    if (active_) setrlimit(RLIMIT_AS, &saved_);
  }
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
  bool active() const { return active_; }

 private:
  rlimit saved_{};
  bool active_ = false;
};

template <class T>
void expectBadAllocBeforeAnyPair(std::uint32_t nobs) {
  SCOPED_TRACE(std::string(sizeof(T) == 8 ? "double" : "float") + ", nobs " +
               std::to_string(nobs));
  kernel_tests::GuardedOutput<T> out(kernels::pairCount(nobs));
  bool thrown = false;
  {
    // Room for the test's own small allocations, far too little for the row.
    AddressSpaceLimit limit(mappedBytes() + (rlim_t{256} << 20));
    ASSERT_TRUE(limit.active());
    // Null data and factor: had the row been created, a pair would read
    // through them. With fewer than two observations the row is still due.
    try {
      kernels::distMahalanobis(static_cast<const T*>(nullptr), nobs, 0xFFFFFFFFu, nullptr,
                               out.data());
    } catch (const std::bad_alloc&) {
      thrown = true;
    }
  }
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(out.guardsIntact());
  if (nobs == 2) {
    EXPECT_TRUE(out.untouched(0));
  }
}

TEST(MahalanobisScratch, AllocationFailureLeavesBeforeAnyPair) {
#ifdef PAIRDIST_TEST_ASAN
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#else
  for (std::uint32_t nobs : {0u, 1u, 2u}) {
    expectBadAllocBeforeAnyPair<double>(nobs);
    expectBadAllocBeforeAnyPair<float>(nobs);
  }
#endif
}

}  // namespace
