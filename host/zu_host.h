// What host programs use on top of the module-facing interface: owning array
// handles, array builders, reading outputs back, the host's error type, live
// block counts and loading a module on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "zu.h"

namespace zuhost {

/// An error raised through zuErrMsgId: its identifier ("kavio:veltrin:TooFewInputs")
/// and its text.
class ZU_HOST_API HostError : public std::runtime_error {
 public:
  HostError(std::string identifier, const std::string& text);
  const std::string& identifier() const noexcept { return identifier_; }

 private:
  std::string identifier_;
};

/// A module file that could not be opened, or that lacks zolFunction.
class ZU_HOST_API LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ZU_HOST_API ArrayDeleter {
  void operator()(zuArray_tag* a) const noexcept;
};
using Array = std::unique_ptr<zuArray_tag, ArrayDeleter>;

/// Element size in bytes of a numeric, logical or character class; 0 otherwise.
ZU_HOST_API std::uint32_t elementSize(zuClassID classId);
/// The class's name as host programs spell it ("double", "single", "int8", ...,
/// "logical", "char"); "unknown" for anything else.
ZU_HOST_API const char* className(zuClassID classId);
/// The class of a name as className spells it; zuUNKNOWN_CLASS when none.
ZU_HOST_API zuClassID classFromName(std::string_view name);

/// rows x cols zero-filled array of a numeric or logical class.
ZU_HOST_API Array makeNumeric(zuClassID classId, zuSize rows, zuSize cols);
/// rows x cols array whose column-major elements are copied from data
/// (rows * cols * elementSize(classId) bytes).
ZU_HOST_API Array makeNumeric(zuClassID classId, zuSize rows, zuSize cols, const void* data);
template <class T>
Array makeMatrix(zuClassID classId, zuSize rows, zuSize cols, std::span<const T> colMajor) {
  if (colMajor.size() != std::size_t{rows} * cols || sizeof(T) != elementSize(classId))
    throw std::invalid_argument("makeMatrix: element count or size does not match the shape");
  return makeNumeric(classId, rows, cols, colMajor.data());
}
/// 1 x n character array holding the text.
ZU_HOST_API Array makeChar(std::string_view text);
/// 0 x 0 array of the class.
ZU_HOST_API Array makeEmpty(zuClassID classId);
/// 1 x 1 array whose stored class code is above 16 and which resolves to
/// `resolvesTo`.
ZU_HOST_API Array makeObject(zuClassID resolvesTo = zuUNKNOWN_CLASS);
/// Takes ownership of an array the module left in an output slot.
inline Array adopt(zuArray_tag* a) { return Array(a); }

/// Bytes of an array's elements (rows * cols * element size).
ZU_HOST_API std::size_t byteCount(const zuArray_tag* a);

/// Blocks from zuCalloc not yet released with zuFree.
ZU_HOST_API std::size_t liveBlockCount();
/// Arrays created and not yet destroyed.
ZU_HOST_API std::size_t liveArrayCount();
/// Message objects constructed and not yet destroyed.
ZU_HOST_API std::size_t liveMessageCount();

/// A module opened from a shared library file. Calling it runs zolFunction.
class ZU_HOST_API Module {
 public:
  explicit Module(const std::string& path);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  void call(int numOutputs, zuArray_tag* outputs[], int numInputs,
            const zuArray_tag* inputs[]) const;
  zuModuleFunction function() const noexcept { return function_; }

 private:
  void* handle_;
  zuModuleFunction function_;
};

}  // namespace zuhost
