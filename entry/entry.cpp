// The module's entry point: the tests on the call in their fixed order, the
// choice of element type, and computePairwise, which reads the selector and
// the extra parameter, sizes and creates the output and calls one kernel.
// Nothing is created before the last test that can raise.
#include <cstdint>
#include <cstring>

#include "metric_table.h"
#include "whole_matrix.h"
#include "zu.h"

namespace {

constexpr int kSelectorSize = 4;

template <class Msg>
[[noreturn]] void raise() {
  Msg msg;
  zuErrMsgId(msg);
}

bool selects(const char* buffer, const char* selector) { return std::strcmp(buffer, selector) == 0; }

/// The metric table's row whose selector the buffer holds, the selectors compared in the
/// table's order; null when none matches.
const kernels::MetricRow* selectedRow(const char* buffer) {
  for (const kernels::MetricRow& row : kernels::kMetricTable)
    if (row.selector != nullptr && selects(buffer, row.selector)) return &row;
  return nullptr;
}

/// Refuses a metric that reads its extra parameter when the parameter is absent
/// or holds fewer elements than the kernel would read.
void checkExtraParameter(kernels::Param kind, int numInputs, const zuArray_tag* const inputs[],
                         zuSize nvars) {
  const bool needsVector = kind == kernels::Param::Scales;
  const bool needsFactor = kind == kernels::Param::Covariance;
  if (!needsVector && !needsFactor && kind != kernels::Param::Exponent) return;
  if (numInputs < 3 || zuIsEmpty(inputs[2])) raise<kavio::veltrin::MissingParameter>();
  // An object array has dimensions but no elements to read.
  const zuSize* dims = inputs[2]->get_dimensions();
  const std::uint64_t have =
      inputs[2]->realData != nullptr ? std::uint64_t{dims[0]} * dims[1] : 0;
  const std::uint64_t need = needsVector   ? std::uint64_t{nvars}
                             : needsFactor ? std::uint64_t{nvars} * nvars
                                           : 1;
  if (have < need) raise<kavio::veltrin::ParameterTooShort>();
}

template <class T>
void computePairwise(zuArray_tag* outputs[], int numInputs, const zuArray_tag* inputs[]) {
  // Starts as four zero bytes, so a name that is not a character array selects
  // nothing.
  char selector[kSelectorSize] = {0, 0, 0, 0};
  zuGetString_730(inputs[1], selector, kSelectorSize);
  const kernels::MetricRow* row = selectedRow(selector);
  const kernels::Param kind = row != nullptr ? row->param : kernels::Param::None;

  const T* x = static_cast<const T*>(inputs[0]->realData);
  const zuSize nvars = inputs[0]->get_dimensions()[0];
  const zuSize nobs = zuGetN(inputs[0]);

  T exponent = 0;
  const T* parameter = nullptr;
  if (numInputs > 2 && !zuIsEmpty(inputs[2])) {
    if (kind == kernels::Param::Exponent) {
      exponent = static_cast<T>(zuGetScalar(inputs[2]));
    } else {
      if (zuGetClassID(inputs[2]) != zuGetClassID(inputs[0]))
        raise<kavio::veltrin::MixedInputTypes>();
      parameter = static_cast<const T*>(inputs[2]->realData);
    }
  }

  const double npairs = static_cast<double>(static_cast<zuSize>(nobs - 1)) *
                        static_cast<double>(nobs) * 0.5;
  if (npairs >= 2147483647.0) raise<kavio::veltrin::OutputTooLarge>();

  checkExtraParameter(kind, numInputs, inputs, nvars);

  zuArray_tag* result = zuCreateNumericMatrix_730(1, static_cast<zuSize>(npairs),
                                                  zuGetClassID(inputs[0]), 0);
  outputs[0] = result;
  T* out = static_cast<T*>(result->realData);

  // Only the scales and the factor are read; any other metric ignores a third input.
  const bool readsParameter = kind == kernels::Param::Scales || kind == kernels::Param::Covariance;
  if (row != nullptr)
    kernels::distWhole(*row, x, nobs, nvars, readsParameter ? parameter : nullptr, exponent, out);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void zolFunction(int numOutputs,
                                                                   zuArray_tag* outputs[],
                                                                   int numInputs,
                                                                   const zuArray_tag* inputs[]) {
  if (numInputs < 2) raise<kavio::veltrin::TooFewInputs>();
  if (numOutputs > 1) raise<kavio::veltrin::TooManyOutputs>();
  switch (inputs[0]->classCode) {
    case zuDOUBLE_CLASS:
      computePairwise<double>(outputs, numInputs, inputs);
      break;
    case zuSINGLE_CLASS:
      computePairwise<float>(outputs, numInputs, inputs);
      break;
    default:
      raise<kavio::veltrin::BadInputType>();
  }
}
