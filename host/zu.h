// The host interface as the module sees it: the array object, the array and
// memory operations, and the message catalogue. Sizes are the host's unsigned
// 32-bit size type; a raised error never returns to the module.
#pragma once

#include <cstdint>

#define ZU_HOST_API __attribute__((visibility("default")))

using zuSize = std::uint32_t;

/// Class identifiers. 6 and 7 are the two floating-point classes the module
/// computes in; stored codes above 16 belong to object arrays, whose class is
/// resolved by the object itself (see zuArray_tag::_get_class_id_non_trivial).
enum zuClassID : std::uint32_t {
  zuUNKNOWN_CLASS = 0,
  zuLOGICAL_CLASS = 1,
  zuCHAR_CLASS = 2,
  zuINT8_CLASS = 3,
  zuUINT8_CLASS = 4,
  zuINT16_CLASS = 5,
  zuDOUBLE_CLASS = 6,
  zuSINGLE_CLASS = 7,
  zuUINT16_CLASS = 8,
  zuINT32_CLASS = 9,
  zuUINT32_CLASS = 10,
  zuINT64_CLASS = 11,
  zuUINT64_CLASS = 12,
  zuOBJECT_CLASS = 17,
};

inline constexpr std::uint32_t kLastTrivialClassCode = 16;

/// The host's array object. The module reads the stored class code and the
/// real-data pointer straight from it; everything else goes through the
/// operations below.
struct ZU_HOST_API zuArray_tag {
  std::uint32_t classCode;      // stored class code
  zuSize dims[2];               // rows, columns
  void* realData;               // column-major elements, or null when empty
  zuClassID resolvedClass;      // what an object array (code > 16) resolves to
  std::uint32_t elementSize;    // bytes per element
  bool mapped;                  // realData came from the large-block allocator

  const zuSize* get_dimensions() const { return dims; }
  zuClassID _get_class_id_non_trivial() const;
};

/// The class identifier: the stored code when it is 16 or less, otherwise the
/// object's own resolution.
inline zuClassID zuGetClassID(const zuArray_tag* a) {
  return a->classCode <= kLastTrivialClassCode ? static_cast<zuClassID>(a->classCode)
                                               : a->_get_class_id_non_trivial();
}

/// Copies at most buflen - 1 characters of a character array into buf and a
/// terminating NUL. Returns 0 on success, 1 when a is not a character array
/// (buf is then left untouched) or buflen is 0.
ZU_HOST_API int zuGetString_730(const zuArray_tag* a, char* buf, zuSize buflen);
ZU_HOST_API zuSize zuGetN(const zuArray_tag* a);
ZU_HOST_API bool zuIsEmpty(const zuArray_tag* a);
/// The first element as a double, whatever the class; 0 for an empty array.
ZU_HOST_API double zuGetScalar(const zuArray_tag* a);
/// A new real or complex (complexity 1; not supported by this host, which
/// refuses it) rows x cols array of the class, every element zero. Never null:
/// failure to allocate raises an error.
ZU_HOST_API zuArray_tag* zuCreateNumericMatrix_730(zuSize rows, zuSize cols, zuClassID classId,
                                                   int complexity);
/// count * size zero bytes; never null. Released with zuFree.
ZU_HOST_API void* zuCalloc(zuSize count, zuSize size);
ZU_HOST_API void zuFree(void* p);

/// A message of the host's catalogue: an identifier "component:sub:Name" and
/// the text shown to the user.
class ZU_HOST_API BaseMsgID {
 public:
  BaseMsgID();
  BaseMsgID(const BaseMsgID&) = delete;
  BaseMsgID& operator=(const BaseMsgID&) = delete;
  virtual ~BaseMsgID();
  virtual const char* identifier() const = 0;
  virtual const char* text() const = 0;
};

/// Raises the error as a host exception; never returns.
[[noreturn]] ZU_HOST_API void zuErrMsgId(const BaseMsgID& msg);

namespace kavio::veltrin {

#define ZU_DECLARE_MESSAGE(Name)                     \
  class ZU_HOST_API Name : public BaseMsgID {        \
   public:                                           \
    Name();                                          \
    ~Name() override;                                \
    const char* identifier() const override;         \
    const char* text() const override;               \
  };

ZU_DECLARE_MESSAGE(TooFewInputs)
ZU_DECLARE_MESSAGE(TooManyOutputs)
ZU_DECLARE_MESSAGE(BadInputType)
ZU_DECLARE_MESSAGE(MixedInputTypes)
ZU_DECLARE_MESSAGE(OutputTooLarge)
// A metric that needs an extra parameter was called without one.
ZU_DECLARE_MESSAGE(MissingParameter)
// The extra parameter holds fewer elements than the metric reads.
ZU_DECLARE_MESSAGE(ParameterTooShort)

#undef ZU_DECLARE_MESSAGE

}  // namespace kavio::veltrin

/// The one entry point a module exports.
using zuModuleFunction = void (*)(int numOutputs, zuArray_tag* outputs[], int numInputs,
                                  const zuArray_tag* inputs[]);
