// Host arrays and zero-filled memory: every array owns one element block, from
// calloc when small and from anonymous mmap when large (zero pages the kernel
// hands out on first touch); live arrays and zuCalloc blocks are counted.
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "zu.h"
#include "zu_host.h"

namespace {

// From this size on an element block is mapped rather than taken from the
// heap: nothing is touched at creation, so a huge output costs no page faults
// until the kernel writes it, and huge pages make those faults fewer.
constexpr std::size_t kMappedBlockBytes = std::size_t{1} << 20;

std::atomic<std::size_t> liveArrays{0};
std::atomic<std::size_t> liveBlocks{0};

[[noreturn]] void raiseOutOfMemory(std::size_t bytes) {
  throw zuhost::HostError("zuhost:OutOfMemory",
                          "Out of memory: cannot allocate " + std::to_string(bytes) + " bytes.");
}

struct ElementBlock {
  void* data = nullptr;
  bool mapped = false;
};

/// bytes zero bytes, or null for zero bytes; raises on failure.
ElementBlock allocateElements(std::size_t bytes) {
  if (bytes == 0) return {};
  if (bytes >= kMappedBlockBytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) raiseOutOfMemory(bytes);
#ifdef MADV_HUGEPAGE
    // Advice only: a kernel without transparent huge pages refuses it, and the
    // block is just as good with small pages.
    madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return {p, true};
  }
  void* p = std::calloc(1, bytes);
  if (p == nullptr) raiseOutOfMemory(bytes);
  return {p, false};
}

void releaseElements(void* data, std::size_t bytes, bool mapped) noexcept {
  if (data == nullptr) return;
  if (mapped)
    munmap(data, bytes);
  else
    std::free(data);
}

bool isNumericOrLogical(zuClassID classId) {
  return classId == zuLOGICAL_CLASS || (classId >= zuINT8_CLASS && classId <= zuUINT64_CLASS);
}

/// The one place arrays come into being: a zero-filled rows x cols block of
/// elementSize-byte elements under the given stored class code.
zuArray_tag* createArray(std::uint32_t classCode, zuSize rows, zuSize cols,
                         std::uint32_t elementSize, zuClassID resolvedClass) {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(std::size_t{rows}, std::size_t{cols}, &bytes) ||
      __builtin_mul_overflow(bytes, std::size_t{elementSize}, &bytes))
    throw zuhost::HostError("zuhost:OutOfMemory", "Out of memory: a " + std::to_string(rows) +
                                                      " x " + std::to_string(cols) +
                                                      " array does not fit in the address space.");
  ElementBlock block = allocateElements(bytes);
  auto* a = new (std::nothrow) zuArray_tag{};
  if (a == nullptr) {
    releaseElements(block.data, bytes, block.mapped);
    raiseOutOfMemory(sizeof(zuArray_tag));
  }
  a->classCode = classCode;
  a->dims[0] = rows;
  a->dims[1] = cols;
  a->realData = block.data;
  a->resolvedClass = resolvedClass;
  a->elementSize = elementSize;
  a->mapped = block.mapped;
  liveArrays.fetch_add(1, std::memory_order_relaxed);
  return a;
}

template <class T>
double firstAs(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return static_cast<double>(v);
}

}  // namespace

zuClassID zuArray_tag::_get_class_id_non_trivial() const { return resolvedClass; }

int zuGetString_730(const zuArray_tag* a, char* buf, zuSize buflen) {
  if (a == nullptr || buflen == 0 || a->classCode != zuCHAR_CLASS) return 1;
  const std::size_t n = std::size_t{a->dims[0]} * a->dims[1];
  const std::size_t copied = n < buflen - 1 ? n : buflen - 1;
  if (copied > 0) std::memcpy(buf, a->realData, copied);
  buf[copied] = '\0';
  return 0;
}

zuSize zuGetN(const zuArray_tag* a) { return a->dims[1]; }

bool zuIsEmpty(const zuArray_tag* a) { return a->dims[0] == 0 || a->dims[1] == 0; }

double zuGetScalar(const zuArray_tag* a) {
  if (zuIsEmpty(a) || a->realData == nullptr) return 0.0;
  const void* p = a->realData;
  switch (zuGetClassID(a)) {
    case zuLOGICAL_CLASS:
      return *static_cast<const unsigned char*>(p) != 0 ? 1.0 : 0.0;
    case zuCHAR_CLASS:
      return firstAs<unsigned char>(p);
    case zuINT8_CLASS:
      return firstAs<std::int8_t>(p);
    case zuUINT8_CLASS:
      return firstAs<std::uint8_t>(p);
    case zuINT16_CLASS:
      return firstAs<std::int16_t>(p);
    case zuUINT16_CLASS:
      return firstAs<std::uint16_t>(p);
    case zuINT32_CLASS:
      return firstAs<std::int32_t>(p);
    case zuUINT32_CLASS:
      return firstAs<std::uint32_t>(p);
    case zuINT64_CLASS:
      return firstAs<std::int64_t>(p);
    case zuUINT64_CLASS:
      return firstAs<std::uint64_t>(p);
    case zuDOUBLE_CLASS:
      return firstAs<double>(p);
    case zuSINGLE_CLASS:
      return firstAs<float>(p);
    default:
      return 0.0;
  }
}

zuArray_tag* zuCreateNumericMatrix_730(zuSize rows, zuSize cols, zuClassID classId,
                                       int complexity) {
  if (complexity != 0)
    throw zuhost::HostError("zuhost:ComplexUnsupported",
                            "This host creates real arrays only; complexity " +
                                std::to_string(complexity) + " was requested.");
  if (!isNumericOrLogical(classId))
    throw zuhost::HostError("zuhost:BadClass",
                            std::string("A numeric matrix cannot have class ") +
                                zuhost::className(classId) + " (" +
                                std::to_string(static_cast<std::uint32_t>(classId)) + ").");
  return createArray(classId, rows, cols, zuhost::elementSize(classId), classId);
}

void* zuCalloc(zuSize count, zuSize size) {
  // A zero-byte request still gets a block of its own, so that every call
  // returns a distinct pointer that zuFree accepts.
  std::size_t bytes = std::size_t{count} * size;
  void* p = std::calloc(1, bytes == 0 ? 1 : bytes);
  if (p == nullptr) raiseOutOfMemory(bytes);
  liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void zuFree(void* p) {
  if (p == nullptr) return;
  std::free(p);
  liveBlocks.fetch_sub(1, std::memory_order_relaxed);
}

namespace zuhost {

HostError::HostError(std::string identifier, const std::string& text)
    : std::runtime_error(text), identifier_(std::move(identifier)) {}

void ArrayDeleter::operator()(zuArray_tag* a) const noexcept {
  if (a == nullptr) return;
  releaseElements(a->realData, byteCount(a), a->mapped);
  delete a;
  liveArrays.fetch_sub(1, std::memory_order_relaxed);
}

std::uint32_t elementSize(zuClassID classId) {
  switch (classId) {
    case zuLOGICAL_CLASS:
    case zuCHAR_CLASS:
    case zuINT8_CLASS:
    case zuUINT8_CLASS:
      return 1;
    case zuINT16_CLASS:
    case zuUINT16_CLASS:
      return 2;
    case zuINT32_CLASS:
    case zuUINT32_CLASS:
    case zuSINGLE_CLASS:
      return 4;
    case zuINT64_CLASS:
    case zuUINT64_CLASS:
    case zuDOUBLE_CLASS:
      return 8;
    default:
      return 0;
  }
}

namespace {

struct ClassName {
  zuClassID id;
  const char* name;
};

constexpr ClassName kClassNames[] = {
    {zuDOUBLE_CLASS, "double"}, {zuSINGLE_CLASS, "single"},   {zuINT8_CLASS, "int8"},
    {zuUINT8_CLASS, "uint8"},   {zuINT16_CLASS, "int16"},     {zuUINT16_CLASS, "uint16"},
    {zuINT32_CLASS, "int32"},   {zuUINT32_CLASS, "uint32"},   {zuINT64_CLASS, "int64"},
    {zuUINT64_CLASS, "uint64"}, {zuLOGICAL_CLASS, "logical"}, {zuCHAR_CLASS, "char"},
};

}  // namespace

const char* className(zuClassID classId) {
  for (const ClassName& c : kClassNames)
    if (c.id == classId) return c.name;
  return "unknown";
}

zuClassID classFromName(std::string_view name) {
  for (const ClassName& c : kClassNames)
    if (name == c.name) return c.id;
  return zuUNKNOWN_CLASS;
}

Array makeNumeric(zuClassID classId, zuSize rows, zuSize cols) {
  return Array(zuCreateNumericMatrix_730(rows, cols, classId, 0));
}

Array makeNumeric(zuClassID classId, zuSize rows, zuSize cols, const void* data) {
  Array a = makeNumeric(classId, rows, cols);
  const std::size_t bytes = byteCount(a.get());
  if (bytes > 0) std::memcpy(a->realData, data, bytes);
  return a;
}

Array makeChar(std::string_view text) {
  if (text.size() > UINT32_MAX)
    throw std::invalid_argument("makeChar: text longer than the host's size type");
  Array a(createArray(zuCHAR_CLASS, 1, static_cast<zuSize>(text.size()), 1, zuCHAR_CLASS));
  if (!text.empty()) std::memcpy(a->realData, text.data(), text.size());
  return a;
}

Array makeEmpty(zuClassID classId) {
  const std::uint32_t size = elementSize(classId);
  if (size == 0)
    throw std::invalid_argument(std::string("makeEmpty: no empty array of class ") +
                                className(classId));
  return Array(createArray(classId, 0, 0, size, classId));
}

Array makeObject(zuClassID resolvesTo) {
  // One zero element of the resolved class (8 bytes when it has no size), so a
  // caller that reads the first element of a 1 x 1 array finds memory there.
  const std::uint32_t size = elementSize(resolvesTo) != 0 ? elementSize(resolvesTo) : 8;
  return Array(createArray(zuOBJECT_CLASS, 1, 1, size, resolvesTo));
}

std::size_t byteCount(const zuArray_tag* a) {
  return std::size_t{a->dims[0]} * a->dims[1] * a->elementSize;
}

std::size_t liveBlockCount() { return liveBlocks.load(std::memory_order_relaxed); }
std::size_t liveArrayCount() { return liveArrays.load(std::memory_order_relaxed); }

}  // namespace zuhost
