// Which instruction set the kernels run on: detected once, at first use, from
// what the CPU (and the operating system's register saving) supports. The
// shipped code is built for the x86-64 baseline; faster paths are chosen here.
#pragma once

#include <vector>

namespace kernels {

enum class Isa { Scalar, Avx2, Avx512 };

/// The path every kernel takes now: the best supported one unless a test
/// forced another.
Isa activeIsa();
/// Every path this CPU can run, Scalar first, in increasing speed.
std::vector<Isa> supportedIsas();
/// Test hook: run every kernel on `isa` from now on. Returns false and changes
/// nothing when the CPU cannot run it.
bool forceIsa(Isa isa);
/// "scalar", "avx2", "avx512".
const char* isaName(Isa isa);

}  // namespace kernels
