// The memory room from fixture /proc and cgroup files: each source read, the
// tightest chosen, every level of a cgroup path counted, "max" no limit.
#include "memory_room.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "process.h"

namespace {

namespace fs = std::filesystem;

class Limits : public ::testing::Test {
 protected:
  void put(const std::string& rel, const std::string& text) const {
    const fs::path p = dir_.dir() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  std::optional<cli::MemoryRoom> room() const {
    return cli::memoryRoom(dir_.path("proc"), dir_.path("cgroup"));
  }
  testing_process::TempDir dir_{"pairdist_limits_test_"};
};

bool unlimitedAddressSpace() {
  rlimit as{}, data{};
  return getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur == RLIM_INFINITY &&
         getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur == RLIM_INFINITY;
}

TEST_F(Limits, TheTightestSourceIsNamed) {
  if (!unlimitedAddressSpace()) GTEST_SKIP() << "the test runs under an address-space limit";
  EXPECT_FALSE(room().has_value());  // nothing readable: no limit known
  put("proc/meminfo", "MemTotal: 99999 kB\nMemAvailable:    1000 kB\nSwapFree: 24 kB\n");
  ASSERT_TRUE(room().has_value());
  EXPECT_EQ(room()->bytes, 1024u * 1024);
  EXPECT_EQ(room()->source, "MemAvailable and SwapFree");

  // cgroup v2: the job's own group has no limit, its parent 600000 bytes of
  // which 100000 are used; the root's files are absent.
  put("proc/self/cgroup", "0::/jobs/one\n");
  put("cgroup/jobs/one/memory.max", "max\n");
  put("cgroup/jobs/one/memory.current", "50000\n");
  put("cgroup/jobs/memory.max", "600000\n");
  put("cgroup/jobs/memory.current", "100000\n");
  EXPECT_EQ(room()->bytes, 500000u);
  EXPECT_EQ(room()->source, "the cgroup's memory.max less what it holds beside its page cache");
  // Page cache is no use: 80000 of the parent's 100000 bytes are file pages,
  // which the kernel reclaims before it refuses anything.
  put("cgroup/jobs/memory.stat", "anon 20000\nactive_file 30000\ninactive_file 50000\n");
  EXPECT_EQ(room()->bytes, 580000u);
  put("cgroup/jobs/memory.stat", "anon 0\n");
  // Over its limit already: no room at all.
  put("cgroup/jobs/memory.current", "700000\n");
  EXPECT_EQ(room()->bytes, 0u);
}

TEST_F(Limits, CgroupVersionOneAndAnAddressSpaceLimit) {
  if (!unlimitedAddressSpace()) GTEST_SKIP() << "the test runs under an address-space limit";
  put("proc/self/cgroup", "5:cpu,cpuacct:/x\n4:memory:/x\n");
  put("cgroup/memory/x/memory.limit_in_bytes", "300000\n");
  put("cgroup/memory/x/memory.usage_in_bytes", "100000\n");
  put("cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n");  // v1's "no limit"
  put("cgroup/memory/memory.usage_in_bytes", "100000\n");
  EXPECT_EQ(room()->bytes, 200000u);
  EXPECT_EQ(room()->source,
            "the cgroup's memory.limit_in_bytes less what it holds beside its page cache");
  // v1 counts the subtree's file pages in its total_ lines.
  put("cgroup/memory/x/memory.stat",
      "cache 90000\ninactive_file 10\ntotal_inactive_file 60000\ntotal_active_file 30000\n");
  EXPECT_EQ(room()->bytes, 290000u);
}

TEST(HumanBytes, ScalesByThousands) {
  EXPECT_EQ(cli::humanBytes(0), "0 bytes");
  EXPECT_EQ(cli::humanBytes(999), "999 bytes");
  EXPECT_EQ(cli::humanBytes(14399760000), "14.4 GB");
  EXPECT_EQ(cli::humanBytes(3000000000), "3.0 GB");
}

}  // namespace
