// The message catalogue and error raising: each kavio::veltrin class carries
// its identifier and text; every message object is counted from construction
// to destruction, so a test can see the one a module raised was destroyed.
#include <atomic>

#include "zu.h"
#include "zu_host.h"

namespace {

std::atomic<std::size_t> liveMessages{0};

}  // namespace

BaseMsgID::BaseMsgID() { liveMessages.fetch_add(1, std::memory_order_relaxed); }
BaseMsgID::~BaseMsgID() { liveMessages.fetch_sub(1, std::memory_order_relaxed); }

void zuErrMsgId(const BaseMsgID& msg) {
  // The exception copies identifier and text: the message object lives on the
  // raiser's stack and is gone once unwinding has passed that frame.
  throw zuhost::HostError(msg.identifier(), msg.text());
}

namespace zuhost {

std::size_t liveMessageCount() { return liveMessages.load(std::memory_order_relaxed); }

}  // namespace zuhost

#define ZU_DEFINE_MESSAGE(Name, Text)                                                     \
  kavio::veltrin::Name::Name() = default;                                                 \
  kavio::veltrin::Name::~Name() = default;                                                \
  const char* kavio::veltrin::Name::identifier() const { return "kavio:veltrin:" #Name; } \
  const char* kavio::veltrin::Name::text() const { return Text; }

ZU_DEFINE_MESSAGE(TooFewInputs,
                  "At least two inputs are required: the data matrix and the metric name.")
ZU_DEFINE_MESSAGE(TooManyOutputs, "Only one output can be returned.")
ZU_DEFINE_MESSAGE(BadInputType, "The data matrix must be of class double or single.")
ZU_DEFINE_MESSAGE(MixedInputTypes,
                  "The extra parameter must be of the same class as the data matrix.")
ZU_DEFINE_MESSAGE(OutputTooLarge,
                  "Too many observations: the distance vector would have 2147483647 or more "
                  "elements.")
ZU_DEFINE_MESSAGE(MissingParameter,
                  "This metric needs a non-empty third input: the weights, the exponent or the "
                  "factor.")
ZU_DEFINE_MESSAGE(ParameterTooShort,
                  "The extra parameter holds fewer elements than the metric needs: nvars weights, "
                  "or nvars x nvars factor elements.")

#undef ZU_DEFINE_MESSAGE
