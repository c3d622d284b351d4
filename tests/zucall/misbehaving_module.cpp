// A module that misbehaves on request, for the zucall paths the real module
// never takes: input 1 names the fault, or the output class to return.
#include <cstring>
#include <stdexcept>

#include "zu.h"

extern "C" __attribute__((visibility("default"))) void zolFunction(int, zuArray_tag* outputs[],
                                                                   int numInputs,
                                                                   const zuArray_tag* inputs[]) {
  char fault[8] = {};
  if (numInputs > 0) zuGetString_730(inputs[0], fault, sizeof fault);
  if (std::strcmp(fault, "throw") == 0) throw std::length_error("vector::reserve");
  if (std::strcmp(fault, "leak") == 0) zuCreateNumericMatrix_730(1, 1, zuDOUBLE_CLASS, 0);
  // Not a fault, but a class the real module never returns.
  if (std::strcmp(fault, "int8") == 0) {
    outputs[0] = zuCreateNumericMatrix_730(2, 3, zuINT8_CLASS, 0);
    static_cast<signed char*>(outputs[0]->realData)[5] = -7;
  }
  // "none": no output at all.
}
