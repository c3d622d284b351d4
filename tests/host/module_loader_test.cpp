// Loading a module on demand: the real module loads and raises through the
// host; a missing file or a library without zolFunction is a LoadError that
// names the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "zu_host.h"

namespace {

std::string loadErrorOf(const std::string& path) {
  try {
    zuhost::Module m(path);
  } catch (const zuhost::LoadError& e) {
    return e.what();
  }
  return "";
}

TEST(ModuleLoader, MissingFileIsALoadErrorNamingIt) {
  const std::string path = "/nonexistent/dir/pairdist_module.so";
  const std::string what = loadErrorOf(path);
  EXPECT_NE(what.find(path), std::string::npos) << what;
}

TEST(ModuleLoader, LibraryWithoutTheEntryPointIsALoadErrorNamingIt) {
  const std::string what = loadErrorOf(NO_ENTRY_MODULE_PATH);
  EXPECT_NE(what.find(NO_ENTRY_MODULE_PATH), std::string::npos) << what;
  EXPECT_NE(what.find("zolFunction"), std::string::npos) << what;
}

TEST(ModuleLoader, AFileThatIsNoLibraryIsALoadError) {
  // This very source file is no shared object.
  EXPECT_NE(loadErrorOf(__FILE__), "");
}

TEST(ModuleLoader, TheModuleRaisesThroughTheHostAndReleasesItsMessage) {
  const zuhost::Module m(PAIRDIST_MODULE_PATH);
  ASSERT_NE(m.function(), nullptr);
  const std::size_t arrays = zuhost::liveArrayCount();
  const std::size_t messages = zuhost::liveMessageCount();

  zuhost::Array data = zuhost::makeNumeric(zuDOUBLE_CLASS, 2, 3);
  const zuArray_tag* in[] = {data.get()};
  zuArray_tag* out[1] = {nullptr};
  try {
    m.call(1, out, 1, in);
    ADD_FAILURE() << "the call returned";
  } catch (const zuhost::HostError& e) {
    EXPECT_EQ(e.identifier(), "kavio:veltrin:TooFewInputs");
    // The message object lived on the module's stack; unwinding destroyed it.
    EXPECT_EQ(zuhost::liveMessageCount(), messages);
  }
  EXPECT_EQ(out[0], nullptr);
  data.reset();
  EXPECT_EQ(zuhost::liveArrayCount(), arrays);
}

TEST(ModuleLoader, ABareFileNameIsLookedUpInTheWorkingDirectory) {
  const std::filesystem::path module(PAIRDIST_MODULE_PATH);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(module.parent_path());
  std::string what = loadErrorOf(module.filename().string());
  std::filesystem::current_path(before);
  EXPECT_EQ(what, "");
}

}  // namespace
