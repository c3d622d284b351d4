// The host library on its own: array builders and accessors, zero-filled
// creation with its refusals, large mapped blocks, zuCalloc counting and the
// message catalogue. Every test ends with the live counts where they began.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zu_host.h"

// Under AddressSanitizer a refused allocation aborts by default; the host must
// see calloc's null, as it does in an ordinary build.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

namespace {

// Takes the live counts as a baseline instead of expecting zero, so objects already alive when a
// test starts do not count as leaks. GoogleTest builds a new fixture for each test and calls
// TearDown once the body's locals are destroyed, so arrays held by local owners have been released
// by the time the counts are compared.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    arrays_ = zuhost::liveArrayCount();
    blocks_ = zuhost::liveBlockCount();
    messages_ = zuhost::liveMessageCount();
  }
  void TearDown() override {
    EXPECT_EQ(zuhost::liveArrayCount(), arrays_) << "arrays leaked";
    EXPECT_EQ(zuhost::liveBlockCount(), blocks_) << "zuCalloc blocks leaked";
    EXPECT_EQ(zuhost::liveMessageCount(), messages_) << "message objects leaked";
  }
  std::size_t arrays_ = 0, blocks_ = 0, messages_ = 0;
};

// Compares raw bytes, so one loop serves every class; a double of -0.0 would fail because its sign
// bit is set. An array of zero bytes passes without its pointer being read.
bool allZero(const zuArray_tag* a) {
  const auto* p = static_cast<const unsigned char*>(a->realData);
  for (std::size_t i = 0; i < zuhost::byteCount(a); ++i)
    if (p[i] != 0) return false;
  return true;
}

// One row of the class table: size is bytes per element, checked against both elementSize() and
// the field stored in a built array.
struct ClassRow {
  zuClassID id;
  const char* name;
  std::uint32_t size;
};

constexpr ClassRow kClasses[] = {
    {zuDOUBLE_CLASS, "double", 8}, {zuSINGLE_CLASS, "single", 4},   {zuINT8_CLASS, "int8", 1},
    {zuUINT8_CLASS, "uint8", 1},   {zuINT16_CLASS, "int16", 2},     {zuUINT16_CLASS, "uint16", 2},
    {zuINT32_CLASS, "int32", 4},   {zuUINT32_CLASS, "uint32", 4},   {zuINT64_CLASS, "int64", 8},
    {zuUINT64_CLASS, "uint64", 8}, {zuLOGICAL_CLASS, "logical", 1},
};

TEST_F(HostTest, NumericArraysOfEveryClassAreZeroFilledWithTheirShape) {
  // The 3 x 5 shape has unequal sides, so swapped rows and columns would show. byteCount must be
  // 15 times the element size: 120 bytes for double, 15 for int8.
  for (const ClassRow& c : kClasses) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zuhost::elementSize(c.id), c.size);
    EXPECT_STREQ(zuhost::className(c.id), c.name);
    EXPECT_EQ(zuhost::classFromName(c.name), c.id);

    zuhost::Array a = zuhost::makeNumeric(c.id, 3, 5);
    EXPECT_EQ(a->classCode, static_cast<std::uint32_t>(c.id));
    EXPECT_EQ(zuGetClassID(a.get()), c.id);
    EXPECT_EQ(a->get_dimensions()[0], 3u);
    EXPECT_EQ(zuGetN(a.get()), 5u);
    EXPECT_EQ(a->elementSize, c.size);
    EXPECT_EQ(zuhost::byteCount(a.get()), 15u * c.size);
    EXPECT_FALSE(zuIsEmpty(a.get()));
    EXPECT_FALSE(a->mapped);
    ASSERT_NE(a->realData, nullptr);
    EXPECT_TRUE(allZero(a.get()));
  }
  // Each array dies at the end of its loop pass, so the count must already be back here, ahead of
  // the check in TearDown.
  EXPECT_EQ(zuhost::liveArrayCount(), arrays_);
}

TEST_F(HostTest, ClassNamesOutsideTheTableAreUnknown) {
  EXPECT_EQ(zuhost::classFromName("char"), zuCHAR_CLASS);
  EXPECT_EQ(zuhost::elementSize(zuCHAR_CLASS), 1u);
  // Lookup is exact and case-sensitive: "float" is not an alias for single, and "Double" does not
  // match "double". A failed lookup yields zuUNKNOWN_CLASS instead of throwing.
  EXPECT_EQ(zuhost::classFromName("float"), zuUNKNOWN_CLASS);
  EXPECT_EQ(zuhost::classFromName("Double"), zuUNKNOWN_CLASS);
  EXPECT_EQ(zuhost::classFromName(""), zuUNKNOWN_CLASS);
  EXPECT_STREQ(zuhost::className(zuOBJECT_CLASS), "unknown");
  EXPECT_EQ(zuhost::elementSize(zuOBJECT_CLASS), 0u);
  EXPECT_EQ(zuhost::elementSize(zuUNKNOWN_CLASS), 0u);
}

TEST_F(HostTest, MakeMatrixCopiesColumnMajorElements) {
  // In column-major order a 2 x 3 matrix has columns {1, 2}, {3, 4} and {5, 6}, so the stored
  // bytes must equal the input in its given order, with no transposition.
  const std::vector<double> x{1, 2, 3, 4, 5, 6};
  zuhost::Array a = zuhost::makeMatrix<double>(zuDOUBLE_CLASS, 2, 3, std::span<const double>(x));
  EXPECT_EQ(std::memcmp(a->realData, x.data(), sizeof(double) * x.size()), 0);

  const std::vector<float> f{1.5f, -2.5f};
  zuhost::Array b = zuhost::makeMatrix<float>(zuSINGLE_CLASS, 1, 2, std::span<const float>(f));
  EXPECT_EQ(static_cast<const float*>(b->realData)[1], -2.5f);

  // Wrong element count, and an element type of the wrong size for the class.
  EXPECT_THROW(zuhost::makeMatrix<double>(zuDOUBLE_CLASS, 2, 2, std::span<const double>(x)),
               std::invalid_argument);
  // Six elements do fit 2 x 3, so here it is the 8-byte element type against the 4-byte class that
  // has to cause the refusal.
  EXPECT_THROW(zuhost::makeMatrix<double>(zuSINGLE_CLASS, 2, 3, std::span<const double>(x)),
               std::invalid_argument);
}

TEST_F(HostTest, CharacterEmptyAndObjectArrays) {
  zuhost::Array s = zuhost::makeChar("cityblock");
  EXPECT_EQ(s->classCode, static_cast<std::uint32_t>(zuCHAR_CLASS));
  EXPECT_EQ(s->dims[0], 1u);
  EXPECT_EQ(zuGetN(s.get()), 9u);
  EXPECT_EQ(std::memcmp(s->realData, "cityblock", 9), 0);

  // An empty name is 1 x 0, still one row, while makeEmpty below gives 0 x 0. zuIsEmpty has to
  // accept both shapes.
  zuhost::Array none = zuhost::makeChar("");
  EXPECT_TRUE(zuIsEmpty(none.get()));
  EXPECT_EQ(none->dims[0], 1u);

  for (zuClassID c :
       {zuDOUBLE_CLASS, zuSINGLE_CLASS, zuINT32_CLASS, zuLOGICAL_CLASS, zuCHAR_CLASS}) {
    zuhost::Array e = zuhost::makeEmpty(c);
    EXPECT_EQ(e->classCode, static_cast<std::uint32_t>(c));
    EXPECT_EQ(e->dims[0], 0u);
    EXPECT_EQ(e->dims[1], 0u);
    EXPECT_TRUE(zuIsEmpty(e.get()));
    // Reading a scalar from an empty array gives 0.0 and raises nothing.
    EXPECT_EQ(zuGetScalar(e.get()), 0.0);
  }
  EXPECT_THROW(zuhost::makeEmpty(zuUNKNOWN_CLASS), std::invalid_argument);

  // The stored code stays above 16; only the resolution names a class.
  for (zuClassID c : {zuUNKNOWN_CLASS, zuDOUBLE_CLASS, zuSINGLE_CLASS}) {
    zuhost::Array o = zuhost::makeObject(c);
    // An object's class has to be asked for, not read from classCode: zuGetClassID and the member
    // function must both report the class given to makeObject, while the stored code names none of
    // them.
    EXPECT_GT(o->classCode, kLastTrivialClassCode);
    EXPECT_EQ(zuGetClassID(o.get()), c);
    EXPECT_EQ(o->_get_class_id_non_trivial(), c);
    EXPECT_FALSE(zuIsEmpty(o.get()));
    EXPECT_EQ(zuGetScalar(o.get()), 0.0);
  }
}

// Builds a 1 x 1 array from v. The caller must pair the class with a T of the same width, since
// only a pointer to v is handed over.
template <class T>
zuhost::Array scalar(zuClassID c, T v) {
  return zuhost::makeNumeric(c, 1, 1, &v);
}

TEST_F(HostTest, GetScalarReadsTheFirstElementOfEveryClass) {
  struct Row {
    const char* label;
    // A factory, not an array, so each array is built inside the loop and released before the next
    // row runs.
    std::function<zuhost::Array()> make;
    double expected;
  };
  // The values sit where a wrong read would show: int8 -128 read as unsigned would be 128, uint8
  // 255 read as signed would be -1, and 2^63 read as int64 would be negative. Both 64-bit values
  // are powers of two in magnitude, so double holds them exactly and equality can be strict. The
  // single row expects 0.1f widened, which differs from the double 0.1.
  const Row rows[] = {
      {"double", [] { return scalar(zuDOUBLE_CLASS, -0.1); }, -0.1},
      {"single", [] { return scalar(zuSINGLE_CLASS, 0.1f); }, static_cast<double>(0.1f)},
      {"int8", [] { return scalar(zuINT8_CLASS, std::int8_t{-128}); }, -128.0},
      {"uint8", [] { return scalar(zuUINT8_CLASS, std::uint8_t{255}); }, 255.0},
      {"int16", [] { return scalar(zuINT16_CLASS, std::int16_t{-32768}); }, -32768.0},
      {"uint16", [] { return scalar(zuUINT16_CLASS, std::uint16_t{65535}); }, 65535.0},
      {"int32", [] { return scalar(zuINT32_CLASS, std::int32_t{-7}); }, -7.0},
      {"uint32", [] { return scalar(zuUINT32_CLASS, std::uint32_t{4294967295u}); }, 4294967295.0},
      {"int64", [] { return scalar(zuINT64_CLASS, std::int64_t{-(std::int64_t{1} << 53)}); },
       -9007199254740992.0},
      {"uint64", [] { return scalar(zuUINT64_CLASS, std::uint64_t{1} << 63); },
       9223372036854775808.0},
      {"logical", [] { return scalar(zuLOGICAL_CLASS, std::uint8_t{1}); }, 1.0},
      {"char", [] { return zuhost::makeChar("A"); }, 65.0},
      {"first of several",
       [] {
         // This vector is gone when the lambda returns, so the later read works only because
         // makeMatrix copies the elements.
         const std::vector<double> x{3, 9, 27};
         return zuhost::makeMatrix<double>(zuDOUBLE_CLASS, 1, 3, std::span<const double>(x));
       },
       3.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    zuhost::Array a = r.make();
    EXPECT_EQ(zuGetScalar(a.get()), r.expected);
  }
}

TEST_F(HostTest, GetStringCopiesAtMostBufferMinusOneCharacters) {
  struct Row {
    const char* text;
    zuSize buflen;
    const char* expected;
  };
  // A buffer of 4 holds three characters and the terminator, so "euclidean" becomes "euc".
  // Truncation still returns 0. With a length of 1 there is room for the terminator alone, and
  // "minkowski" fits 10 exactly.
  const Row rows[] = {
      {"euclidean", 4, "euc"}, {"euc", 4, "euc"},
      {"eu", 4, "eu"},         {"", 4, ""},
      {"abc", 1, ""},          {"minkowski", 10, "minkowski"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    zuhost::Array s = zuhost::makeChar(r.text);
    char buf[16];
    // Filling with 'x' first makes a missing terminator visible: the string comparison would run
    // on into the filler.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(zuGetString_730(s.get(), buf, r.buflen), 0);
    EXPECT_STREQ(buf, r.expected);
  }

  // Refusals leave the buffer as it was.
  zuhost::Array s = zuhost::makeChar("euc");
  zuhost::Array d = zuhost::makeNumeric(zuDOUBLE_CLASS, 1, 3);
  // An object is refused even though it is made to resolve to the character class; being resolved
  // to char is not enough to have its text read.
  zuhost::Array o = zuhost::makeObject(zuCHAR_CLASS);
  char buf[4] = {'q', 'q', 'q', 'q'};
  EXPECT_EQ(zuGetString_730(s.get(), buf, 0), 1);
  EXPECT_EQ(zuGetString_730(d.get(), buf, 4), 1);
  EXPECT_EQ(zuGetString_730(o.get(), buf, 4), 1);
  // The buffer has no terminator after the refusals, so the length is given explicitly.
  EXPECT_EQ(std::string(buf, 4), "qqqq");
}

TEST_F(HostTest, CreateRefusesWhatItCannotMakeAndLeavesNothing) {
  struct Row {
    const char* label;
    zuSize rows, cols;
    zuClassID classId;
    int complexity;
    const char* identifier;
  };
  constexpr zuSize kMax = std::numeric_limits<zuSize>::max();
  // Any row that is refused must name its reason through the identifier. Character arrays are
  // refused here although makeChar can build them, and complexity is tested on both sides of zero.
  const Row rows[] = {
      {"complex", 2, 2, zuDOUBLE_CLASS, 1, "zuhost:ComplexUnsupported"},
      {"negative complexity", 2, 2, zuSINGLE_CLASS, -1, "zuhost:ComplexUnsupported"},
      {"char", 2, 2, zuCHAR_CLASS, 0, "zuhost:BadClass"},
      {"object", 1, 1, zuOBJECT_CLASS, 0, "zuhost:BadClass"},
      {"unknown", 1, 1, zuUNKNOWN_CLASS, 0, "zuhost:BadClass"},
      // 2^67 bytes: the size itself overflows.
      {"size overflow", kMax, kMax, zuDOUBLE_CLASS, 0, "zuhost:OutOfMemory"},
      // Almost 2^64 bytes: the mapping fails.
      {"mapping fails", kMax, kMax, zuINT8_CLASS, 0, "zuhost:OutOfMemory"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    try {
      // The owner takes the pointer at once, so an array created by mistake is released and does
      // not also disturb the live count.
      zuhost::Array a(zuCreateNumericMatrix_730(r.rows, r.cols, r.classId, r.complexity));
      ADD_FAILURE() << "created an array";
    } catch (const zuhost::HostError& e) {
      EXPECT_EQ(e.identifier(), r.identifier);
      EXPECT_STRNE(e.what(), "");
    }
    EXPECT_EQ(zuhost::liveArrayCount(), arrays_);
  }
}

TEST_F(HostTest, EmptyShapesHaveNoElementBlock) {
  // A zero in either dimension is enough: 0 x 7 keeps a valid header but has no elements, so
  // realData must be null.
  for (auto [rows, cols] : {std::pair<zuSize, zuSize>{0, 0}, {1, 0}, {0, 7}}) {
    zuhost::Array a(zuCreateNumericMatrix_730(rows, cols, zuDOUBLE_CLASS, 0));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(zuIsEmpty(a.get()));
    EXPECT_EQ(a->realData, nullptr);
    EXPECT_FALSE(a->mapped);
  }
}

/// The smaps entry of the mapping that starts at p: its Rss in kB and VmFlags.
struct MappingInfo {
  bool found = false;
  std::size_t rssKb = 0;
  std::string flags;
};

// Scans smaps for the entry whose start address equals p exactly; a pointer into the middle of a
// mapping is not found, and found then stays false.
MappingInfo mappingAt(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  MappingInfo info;
  std::string line;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::istringstream head(line);
    // Header lines look like "lo-hi ...", in hex. A field such as "AnonHugePages:" also begins
    // with a hex digit, but the character after it is not '-', so it is not mistaken for a header.
    if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
      // The next header ends the wanted entry, so later mappings cannot overwrite its values.
      if (inside) break;
      inside = lo == start;
      info.found = info.found || inside;
      continue;
    }
    if (!inside) continue;
    if (line.rfind("Rss:", 0) == 0) info.rssKb = std::stoul(line.substr(4));
    // The text after the colon keeps its leading space, so a search for " hg" also matches when
    // that flag comes first.
    if (line.rfind("VmFlags:", 0) == 0) info.flags = line.substr(8);
  }
  return info;
}

// The kernel puts brackets around the active mode, as in "always [madvise] never". A missing or
// unreadable file leaves mode empty and counts as not offered.
bool hugePagesOffered() {
  std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  std::getline(f, mode);
  return !mode.empty() && mode.find("[never]") == std::string::npos;
}

TEST_F(HostTest, LargeBlocksAreMappedAndSmallOnesAreNot) {
  // The threshold is 1 MiB, or 131072 doubles. One double fewer is 1048568 bytes and must stay
  // unmapped; exactly 1048576 bytes must be mapped.
  constexpr zuSize kThresholdDoubles = (1u << 20) / 8;
  zuhost::Array small(zuCreateNumericMatrix_730(1, kThresholdDoubles - 1, zuDOUBLE_CLASS, 0));
  EXPECT_FALSE(small->mapped);

  zuhost::Array large(zuCreateNumericMatrix_730(1, kThresholdDoubles, zuDOUBLE_CLASS, 0));
  EXPECT_TRUE(large->mapped);
  EXPECT_TRUE(allZero(large.get()));
  // Writable to its last byte.
  static_cast<double*>(large->realData)[kThresholdDoubles - 1] = 1.0;

  const MappingInfo info = mappingAt(large->realData);
  ASSERT_TRUE(info.found) << "no mapping starts at the element block";
  if (hugePagesOffered()) {
#ifdef PAIRDIST_TEST_EMULATOR
    // The skip returns from the test here, after the size and write checks above have run, so only
    // the flag check is left out.
    GTEST_SKIP() << "under " PAIRDIST_TEST_EMULATOR ", whose /proc/self/smaps has no VmFlags "
                    "bit for huge-page advice";
#endif
    EXPECT_NE(info.flags.find(" hg"), std::string::npos) << "no huge-page advice: " << info.flags;
  }
}

TEST_F(HostTest, TheLargestAcceptedOutputIsCreatedWithoutTouchingItsPages) {
  // The output for nobs = 65536: 2147450880 doubles, 17 GB of address space.
  constexpr zuSize kNpairs = 2147450880u;
  zuhost::Array out(zuCreateNumericMatrix_730(1, kNpairs, zuDOUBLE_CLASS, 0));
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->mapped);
  EXPECT_EQ(zuGetN(out.get()), kNpairs);
  EXPECT_EQ(zuhost::byteCount(out.get()), std::size_t{kNpairs} * 8);

  // Resident memory is read before the two element reads below, since those touch pages
  // themselves. The limit of 65536 kB is 64 MiB, against about 16 GiB of mapped space.
  const MappingInfo info = mappingAt(out->realData);
  ASSERT_TRUE(info.found);
  EXPECT_LT(info.rssKb, 64u * 1024) << "creation touched the pages";

  const auto* d = static_cast<const double*>(out->realData);
  EXPECT_EQ(d[0], 0.0);
  EXPECT_EQ(d[kNpairs - 1], 0.0);
}

TEST_F(HostTest, CallocCountsEveryBlockIncludingZeroByteOnes) {
  struct Row {
    zuSize count, size;
  };
  // Zero bytes arise from a zero count, a zero size or both, and each must still yield a non-null,
  // counted block. The last row asks for 1200000 bytes.
  const Row rows[] = {{0, 8}, {8, 0}, {0, 0}, {1, 1}, {1000, 8}, {300000, 4}};
  std::vector<void*> blocks;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.count) + " x " + std::to_string(r.size));
    void* p = zuCalloc(r.count, r.size);
    ASSERT_NE(p, nullptr);
    const auto* b = static_cast<const unsigned char*>(p);
    // The count is widened to std::size_t before multiplying, so the byte total is not computed in
    // the narrower type. For zero-byte rows the loop reads nothing.
    for (std::size_t i = 0; i < std::size_t{r.count} * r.size; ++i) ASSERT_EQ(b[i], 0u);
    blocks.push_back(p);
    EXPECT_EQ(zuhost::liveBlockCount(), blocks_ + blocks.size());
  }
  // Each zero-byte request got a block of its own.
  EXPECT_NE(blocks[0], blocks[1]);
  EXPECT_NE(blocks[1], blocks[2]);
  EXPECT_NE(blocks[0], blocks[2]);

  for (void* p : blocks) zuFree(p);
  EXPECT_EQ(zuhost::liveBlockCount(), blocks_);
  // Freeing null must leave the count alone; decrementing it would hide a later leak.
  zuFree(nullptr);
  EXPECT_EQ(zuhost::liveBlockCount(), blocks_);
}

TEST_F(HostTest, CallocRaisesWhenMemoryRunsOut) {
  constexpr zuSize kMax = std::numeric_limits<zuSize>::max();
  try {
    void* p = zuCalloc(kMax, kMax);
    zuFree(p);
    ADD_FAILURE() << "got almost 2^64 bytes";
  } catch (const zuhost::HostError& e) {
    EXPECT_EQ(e.identifier(), "zuhost:OutOfMemory");
  }
}

// Holds a factory, not a message, so the static catalogue keeps no message object alive and the
// live count is unaffected between tests.
struct MessageRow {
  const char* name;
  std::function<std::unique_ptr<BaseMsgID>()> make;
};

template <class M>
MessageRow row(const char* name) {
  return {name, [] { return std::unique_ptr<BaseMsgID>(new M); }};
}

const std::vector<MessageRow>& catalogue() {
  using namespace kavio::veltrin;
  static const std::vector<MessageRow> rows{
      row<TooFewInputs>("TooFewInputs"),           row<TooManyOutputs>("TooManyOutputs"),
      row<BadInputType>("BadInputType"),           row<MixedInputTypes>("MixedInputTypes"),
      row<OutputTooLarge>("OutputTooLarge"),       row<MissingParameter>("MissingParameter"),
      row<ParameterTooShort>("ParameterTooShort"),
  };
  return rows;
}

TEST_F(HostTest, EveryMessageHasItsIdentifierAndATextOfItsOwn) {
  std::vector<std::string> texts;
  for (const MessageRow& r : catalogue()) {
    SCOPED_TRACE(r.name);
    auto msg = r.make();
    EXPECT_EQ(zuhost::liveMessageCount(), messages_ + 1);
    EXPECT_EQ(std::string(msg->identifier()), std::string("kavio:veltrin:") + r.name);
    EXPECT_GT(std::strlen(msg->text()), 10u);
    // Compares contents, not pointers, with each earlier message. The text is copied into the
    // vector because msg dies at the end of the pass.
    for (const std::string& t : texts) EXPECT_NE(t, msg->text());
    texts.emplace_back(msg->text());
  }
  EXPECT_EQ(zuhost::liveMessageCount(), messages_);
}

// Owns the message in its own frame, so the throw from zuErrMsgId has to unwind through here and
// destroy it before the caller's handler runs.
[[noreturn]] void raiseFromThisFrame(const MessageRow& r) {
  auto msg = r.make();
  zuErrMsgId(*msg);
}

TEST_F(HostTest, RaisingThrowsHostErrorAndTheMessageDiesWhileUnwinding) {
  for (const MessageRow& r : catalogue()) {
    SCOPED_TRACE(r.name);
    // Copies the text while the temporary message is alive; it is destroyed at the end of this
    // statement, before the live count is checked below.
    const std::string text = r.make()->text();
    try {
      raiseFromThisFrame(r);
    } catch (const zuhost::HostError& e) {
      // The message is already gone here, so the identifier and text checked next must be held by
      // the exception itself.
      EXPECT_EQ(zuhost::liveMessageCount(), messages_);
      EXPECT_EQ(e.identifier(), std::string("kavio:veltrin:") + r.name);
      EXPECT_EQ(e.what(), text);
      // Skips the failure below, which is reached only when the call returns without throwing.
      continue;
    }
    ADD_FAILURE() << "zuErrMsgId returned";
  }
}

}  // namespace
