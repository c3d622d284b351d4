// The built module exports zolFunction and no other symbol: nothing of the
// kernels or the standard library's instantiations leaks into its dynamic table.
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(ModuleExports, OnlyZolFunction) {
  const std::string command = std::string("nm -D --defined-only '") + PAIRDIST_MODULE_PATH + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr) << command;
  std::vector<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    // "address type name"; the name is the last field.
    std::istringstream fields(line);
    std::string field, last;
    while (fields >> field) last = field;
    if (!last.empty()) names.push_back(last);
  }
  ASSERT_EQ(pclose(pipe.release()), 0) << command << " failed";
  EXPECT_EQ(names, std::vector<std::string>{"zolFunction"});
}

}  // namespace
