// The family's vector policies on the emulated 512-bit kit, against the plain
// loops: so the 512-bit lanes are proved on a CPU without AVX-512 too.
#include <gtest/gtest.h>

#include "emu512_kernels.h"
#include "family_checks.h"

namespace kernels::emu512 {
namespace {
KERNELS_PATH_KERNELS
}  // namespace
}  // namespace kernels::emu512

namespace {

TEST(Emu512Family, VectorPoliciesMatchTheReferenceInBothPrecisions) {
  family_checks::checkPolicies(kernels::emu512::pathKernels<double>(),
                               kernels::emu512::pathKernels<float>());
}

}  // namespace
