// Which instruction set the kernels run on: detected once, at first use, from
// what the CPU (and the operating system's register saving) supports. The
// shipped code is built for the x86-64 baseline; faster paths are chosen here.
#pragma once

#include <cstddef>
#include <vector>

namespace kernels {

// The vector paths: x86-64's 128 bits with SSE4, 256 with AVX2, 512 with
// AVX-512 (F, VL, DQ, BW); 64-bit ARM's 128 bits with NEON (Advanced SIMD).
// A CPU runs the paths of one architecture only.
enum class Isa { Scalar, Sse4, Avx2, Avx512, Neon };

/// The path every kernel takes now: the best supported one unless a test
/// forced another.
Isa activeIsa();
/// Every path this CPU can run, Scalar first, in increasing speed.
std::vector<Isa> supportedIsas();
/// Test hook: run every kernel on `isa` from now on. Returns false and changes
/// nothing when the CPU cannot run it.
bool forceIsa(Isa isa);
/// Rows the vector walk of the active path takes at a time for elements of
/// `elementSize` bytes (its lanes times its blocks in flight; 1 on the scalar
/// path). A range of rows that starts and ends on a multiple keeps every lane
/// block full; any other range gives the same bits, only more slowly.
std::size_t rowGroupRows(std::size_t elementSize);
/// "scalar", "sse4", "avx2", "avx512", "neon".
const char* isaName(Isa isa);

}  // namespace kernels
