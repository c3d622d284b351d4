// The module's refusals, in their order of precedence: each case raises its
// identifier, leaves the output slot empty, and ends with no array created, no
// zuCalloc block held and no message object alive.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entry_helpers.h"
#include "zu_host.h"

namespace {

using entry_tests::arrays;
using entry_tests::zeros;
using zuhost::makeChar;
using zuhost::makeEmpty;
using zuhost::makeObject;

// The two classes that no case below refuses as data. Every other stored class tried gives
// BadInputType once the input and output counts are right.
constexpr zuClassID kDouble = zuDOUBLE_CLASS;
constexpr zuClassID kSingle = zuSINGLE_CLASS;

// One call that must fail, and the identifier it must raise. A case may have several faults at
// once, and the identifier then tells which check comes first.
struct RefusalCase {
  const char* name;
  int numOutputs;
  // A function rather than the arrays themselves: the loop calls it for the case at hand, so
  // arrays of other cases are neither built nor counted while one runs.
  std::function<std::vector<zuhost::Array>()> inputs;
  const char* identifier;  // within kavio:veltrin
};

// Data is nvars x nobs, one observation to a column, so 0 x 65537 has many observations but no
// elements to allocate. 65536 observations make 2147450880 pairs, just under the limit, and 65537
// make 2147516416, over it. Cases with two faults fix the order: 65537 observations give
// MixedInputTypes with a parameter of the other class, but OutputTooLarge with an unknown name or
// missing weights. An empty parameter counts as missing whatever its class. For 3 variables seu
// needs 3 weights and mah 9 elements, so 2 and 8 are too short.
const RefusalCase kRefusals[] = {
    // Input count first, then output count, then the data's stored class.
    {"no input", 1, [] { return arrays(); }, "TooFewInputs"},
    {"one input, two outputs", 2, [] { return arrays(zeros(kDouble, 2, 3)); }, "TooFewInputs"},
    {"one int8 input, two outputs", 2, [] { return arrays(zeros(zuINT8_CLASS, 2, 3)); },
     "TooFewInputs"},
    {"two outputs", 2, [] { return arrays(zeros(kDouble, 2, 3), makeChar("euc")); },
     "TooManyOutputs"},
    {"two outputs, single data", 2, [] { return arrays(zeros(kSingle, 2, 3), makeChar("euc")); },
     "TooManyOutputs"},
    {"two outputs, int8 data", 2,
     [] { return arrays(zeros(zuINT8_CLASS, 2, 3), makeChar("euc")); }, "TooManyOutputs"},
    {"three outputs, char data", 3, [] { return arrays(makeChar("abc"), makeChar("euc")); },
     "TooManyOutputs"},
    {"int32 data", 1, [] { return arrays(zeros(zuINT32_CLASS, 2, 3), makeChar("euc")); },
     "BadInputType"},
    {"int8 data", 1, [] { return arrays(zeros(zuINT8_CLASS, 2, 3), makeChar("euc")); },
     "BadInputType"},
    {"uint64 data", 1, [] { return arrays(zeros(zuUINT64_CLASS, 2, 3), makeChar("euc")); },
     "BadInputType"},
    {"logical data", 1, [] { return arrays(zeros(zuLOGICAL_CLASS, 2, 3), makeChar("euc")); },
     "BadInputType"},
    {"char data", 1, [] { return arrays(makeChar("abcdef"), makeChar("euc")); }, "BadInputType"},
    {"object data resolving to double", 1,
     [] { return arrays(makeObject(kDouble), makeChar("euc")); }, "BadInputType"},
    {"object data resolving to nothing", 1, [] { return arrays(makeObject(), makeChar("euc")); },
     "BadInputType"},
    {"int32 data with a mixed third input", 1,
     [] { return arrays(zeros(zuINT32_CLASS, 2, 3), makeChar("euc"), zeros(kSingle, 1, 1)); },
     "BadInputType"},
    // A non-empty third input of another class, for any name but "min".
    {"single parameter, double data, euc", 1,
     [] { return arrays(zeros(kDouble, 2, 3), makeChar("euc"), zeros(kSingle, 1, 1)); },
     "MixedInputTypes"},
    {"double parameter, single data, unknown name", 1,
     [] { return arrays(zeros(kSingle, 2, 3), makeChar("xyz"), zeros(kDouble, 1, 1)); },
     "MixedInputTypes"},
    {"double parameter, single data, empty name", 1,
     [] { return arrays(zeros(kSingle, 2, 3), makeChar(""), zeros(kDouble, 1, 1)); },
     "MixedInputTypes"},
    {"int32 parameter, cit", 1,
     [] { return arrays(zeros(kDouble, 2, 3), makeChar("cit"), zeros(zuINT32_CLASS, 1, 1)); },
     "MixedInputTypes"},
    {"single weights, double data", 1,
     [] { return arrays(zeros(kDouble, 2, 3), makeChar("seu"), zeros(kSingle, 1, 2)); },
     "MixedInputTypes"},
    {"double factor, single data", 1,
     [] { return arrays(zeros(kSingle, 2, 3), makeChar("mah"), zeros(kDouble, 2, 2)); },
     "MixedInputTypes"},
    {"object parameter resolving to single, double data", 1,
     [] { return arrays(zeros(kDouble, 2, 3), makeChar("euc"), makeObject(kSingle)); },
     "MixedInputTypes"},
    {"mixed parameter with 65537 observations", 1,
     [] { return arrays(zeros(kDouble, 0, 65537), makeChar("euc"), zeros(kSingle, 1, 1)); },
     "MixedInputTypes"},
    // npairs of 2147483647 or more; 65536 observations pass (the results tests).
    {"65537 observations", 1, [] { return arrays(zeros(kDouble, 0, 65537), makeChar("xyz")); },
     "OutputTooLarge"},
    {"65537 single observations", 1,
     [] { return arrays(zeros(kSingle, 0, 65537), makeChar("euc")); }, "OutputTooLarge"},
    {"4294967295 observations", 1,
     [] { return arrays(zeros(kDouble, 0, 4294967295u), makeChar("euc")); }, "OutputTooLarge"},
    {"65537 observations, seu without weights", 1,
     [] { return arrays(zeros(kDouble, 0, 65537), makeChar("seu")); }, "OutputTooLarge"},
    // A metric whose kernel reads a parameter that is missing or too short.
    {"seu without a third input", 1, [] { return arrays(zeros(kDouble, 2, 3), makeChar("seu")); },
     "MissingParameter"},
    {"min without a third input", 1, [] { return arrays(zeros(kSingle, 2, 3), makeChar("min")); },
     "MissingParameter"},
    {"mah without a third input", 1, [] { return arrays(zeros(kDouble, 2, 3), makeChar("mah")); },
     "MissingParameter"},
    {"seuclidean in full without a third input", 1,
     [] { return arrays(zeros(kDouble, 2, 3), makeChar("seuclidean")); }, "MissingParameter"},
    {"seu with empty weights", 1,
     [] { return arrays(zeros(kDouble, 2, 3), makeChar("seu"), makeEmpty(kDouble)); },
     "MissingParameter"},
    {"min with an empty exponent of the other class", 1,
     [] { return arrays(zeros(kDouble, 2, 3), makeChar("min"), makeEmpty(kSingle)); },
     "MissingParameter"},
    {"mah with a 2 x 0 factor", 1,
     [] { return arrays(zeros(kSingle, 2, 3), makeChar("mah"), zeros(kSingle, 2, 0)); },
     "MissingParameter"},
    {"mah without a third input, no observations", 1,
     [] { return arrays(zeros(kDouble, 2, 0), makeChar("mah")); }, "MissingParameter"},
    {"seu with nvars - 1 weights", 1,
     [] { return arrays(zeros(kDouble, 3, 4), makeChar("seu"), zeros(kDouble, 1, 2)); },
     "ParameterTooShort"},
    {"mah with nvars^2 - 1 elements", 1,
     [] { return arrays(zeros(kDouble, 3, 4), makeChar("mah"), zeros(kDouble, 1, 8)); },
     "ParameterTooShort"},
    {"mah with an nvars x (nvars - 1) factor", 1,
     [] { return arrays(zeros(kSingle, 3, 4), makeChar("mah"), zeros(kSingle, 3, 2)); },
     "ParameterTooShort"},
    {"mah with nvars weights only, one observation", 1,
     [] { return arrays(zeros(kDouble, 4, 1), makeChar("mah"), zeros(kDouble, 4, 1)); },
     "ParameterTooShort"},
};

TEST(ModuleRefusals, RaiseTheirIdentifierAndCreateNothing) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.name);
    // The inputs live to the end of the iteration, past the second count, so they weigh the same
    // in both counts and cancel out. The call gets only what pointers makes of them.
    const std::vector<zuhost::Array> owned = c.inputs();
    // Taken after the inputs are built and before the call, so a difference from the later counts
    // comes from the call itself.
    const entry_tests::HostCounts before;
    entry_tests::CallResult r = entry_tests::callModule(entry_tests::pointers(owned), c.numOutputs);
    // The whole identifier is compared, so a call that raises nothing fails here, as does one that
    // raises another refusal's identifier.
    EXPECT_EQ(r.error, std::string("kavio:veltrin:") + c.identifier);
    // The first slot must stay empty even when an output was asked for, since every case is
    // refused before there is a result to return.
    EXPECT_EQ(r.first, nullptr) << "an output was created";
    EXPECT_EQ(r.second, nullptr);
    // r is still in scope, so an array the call had left in an output slot would not yet have been
    // released by it and would show in the count.
    const entry_tests::HostCounts after;
    // Equality catches both directions: an array the call leaked and an input it destroyed, which
    // belongs to the caller.
    EXPECT_EQ(after.arrays, before.arrays);
    EXPECT_EQ(after.blocks, before.blocks);
    // Compared with zero rather than with the count before, so a message left over from an earlier
    // case fails as well.
    EXPECT_EQ(after.messages, 0u) << "the message object outlived the error";
  }
}

}  // namespace
