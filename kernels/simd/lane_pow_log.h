// pow and log in double lanes with the bits of the C library's functions.
//
// Each lane computes its result as an unevaluated sum hi + lo of two doubles
// (double-double arithmetic: products of halves cut at 26 significant bits,
// Knuth's exact sums, no fused operation) whose relative error against the exact
// value v is at most eta, far below an ulp. hi is then the correctly rounded v
// unless v lies near a rounding boundary, and the lane knows how near. The C
// library's result g has |g - v| < E ulp(v) (E below); when v lies farther than
// E - 1/2 ulp from every midpoint between doubles, the only double within E ulp
// of v is the correctly rounded one, so g = hi and the lane's hi stands. Lanes
// near a boundary, lanes whose argument is outside the range worked here
// (zero, subnormal, infinite, NaN, results near overflow or underflow) and
// results on a power of two (where the ulp changes) are marked: the caller
// asks the C library for those lanes itself.
//
// E: glibc (2.28 on; Debian 12 ships 2.36, with no table of errors
// installed) has pow and log whose implementations' own error analyses bound
// pow by 0.54 ulp and log by 0.52 ulp in round-to-nearest; the manual's table
// of known errors gives whole ulps, and a bound of 1 ulp would leave no lane
// to stand. The lanes take E = 0.53 for log and, for pow, the analysis's own
// sum for the lane's y = p log d plus a margin (kPowStandBase below): paid for
// in fallbacks only (bench/pow_log_proof.cpp counts them, and finds no
// disagreement; BENCHMARKS.md).
//
// Included inside the walk's namespace after block_walk.h (hwy_walk-inl.h),
// once per target; no include guard for that reason.

#include <cmath>
#include <cstdint>

#include "simd/pow_log_tables.h"

namespace kernels::KERNELS_SIMD_NS {
namespace {
namespace lanes {

using VD = Kit::VD;
using MD = Kit::MD;
using DD = Kit::DD;
using DU = Kit::DU;
using DI = Kit::DI;

// The error bounds above, as 1 - E, with 2^-20 off for the rounding of the
// check's own arithmetic. pow's bound is the sum its analysis gives: the
// exponential's 0.511 ulp (without fused products; 0.509 with them) and the
// logarithm's relative error of 1.5 2^-68 carried through y = p log d, |y|
// 1.5 2^-68 2^53 ulp, whose largest |y| (1024 ln2) gives the 0.54 ulp stated
// for the whole range. A lane takes E = 0.52 + |y| 2^-14: 0.009 ulp and a
// third of the log's share beyond that sum, and below the 0.55 of the whole
// range wherever |y| < 491; the lanes near d = 1 (small |y|) then leave about
// 4 % of lanes to the library, not 10 %.
inline constexpr double kPowStandBase = 1.0 - 0.52 - 0x1p-20;
inline constexpr double kPowStandPerY = 0x1p-14;
inline constexpr double kLogStand = 1.0 - 0.53 - 0x1p-20;
// Relative error of hi + lo against v: the log below is within 2^-70 of
// log x absolutely (2^-66 relatively), exp(y) within 2^-68 relatively; a pow's
// y = p log d adds p times the log's error. These are those sums with 2^6 to
// spare.
inline constexpr double kLogEta = 0x1p-60;
inline double powEta(double p) { return (1.0 + std::fabs(p)) * 0x1p-62; }

struct Two {
  VD hi, lo;
};

inline VD c(double v) { return hn::Set(DD(), v); }

// s + e = a + b exactly (any magnitudes).
inline Two twoSum(VD a, VD b) {
  const VD s = hn::Add(a, b);
  const VD bb = hn::Sub(s, a);
  return {s, hn::Add(hn::Sub(a, hn::Sub(s, bb)), hn::Sub(b, bb))};
}
// s + e = a + b exactly where |a| >= |b| (or a = 0).
inline Two fastTwoSum(VD a, VD b) {
  const VD s = hn::Add(a, b);
  return {s, hn::Sub(b, hn::Sub(s, a))};
}
// v as hi + lo with hi the top 26 significant bits of v (exact): a product
// of two such highs is exact.
inline Two split26(VD v) {
  const DU du;
  const VD hi = hn::BitCast(DD(), hn::And(hn::BitCast(du, v), hn::Set(du, 0xFFFFFFFFF8000000ull)));
  return {hi, hn::Sub(v, hi)};
}
// a * b as an unevaluated pair for a = ah + al split26 and b likewise: the
// high product exact, the rest rounded (within 2^-77 |ab|).
inline Two productOf(Two a, Two b) {
  const VD lo = hn::Add(hn::Add(hn::Mul(a.hi, b.lo), hn::Mul(a.lo, b.hi)), hn::Mul(a.lo, b.lo));
  return {hn::Mul(a.hi, b.hi), lo};
}
// r^2 as such a pair: h^2 + l (r + h) for r = h + l.
inline Two squareOf(VD r) {
  const Two h = split26(r);
  return {hn::Mul(h.hi, h.hi), hn::Mul(h.lo, hn::Add(r, h.hi))};
}

inline VD gather(const double* table, hn::Vec<DI> index) {
  return hn::GatherIndex(DD(), table, index);
}

// log x as hi + lo for positive normal finite x (other lanes: garbage).
// x = 2^k z with z in [0.6875, 1.375); z in interval i of 128 has a table
// point c with invc = 1/c of 21 bits: log x = k ln2 - log(invc) + log1p(r),
// r = z * invc - 1, formed exactly as (z_hi * invc - 1) + z_lo * invc with z_hi
// the top 21 bits of z (the product has 42 bits; the subtraction is exact by
// Sterbenz's lemma) and z_lo * invc rounded (within 2^-73). |r| <= 2^-7.
// log1p(r) = r - r^2/2 + r^3 P(r), the square in double-double, P the Taylor
// series to r^12 (truncation below 2^-91 relatively).
inline Two logTwo(VD x) {
  const DU du;
  const DI di;
  const auto ix = hn::BitCast(du, x);
  const auto tmp = hn::Sub(ix, hn::Set(du, 0x3fe6000000000000ull));
  const auto i = hn::BitCast(di, hn::And(hn::ShiftRight<45>(tmp), hn::Set(du, 127)));
  const auto k = hn::ShiftRight<52>(hn::BitCast(di, tmp));
  const auto iz = hn::Sub(ix, hn::And(tmp, hn::Set(du, 0xfffull << 52)));
  const VD z = hn::BitCast(DD(), iz);
  const VD zhi = hn::BitCast(DD(), hn::And(iz, hn::Set(du, ~0xffffffffull)));
  const VD zlo = hn::Sub(z, zhi);
  const VD invc = gather(powlog::kLogInvC, i);
  const VD kd = hn::ConvertTo(DD(), k);

  const Two r = twoSum(hn::Sub(hn::Mul(zhi, invc), c(1.0)), hn::Mul(zlo, invc));
  const Two sq = squareOf(r.hi);
  const VD h = hn::Mul(sq.hi, c(-0.5));
  const VD he = hn::Mul(hn::Add(sq.lo, hn::Mul(c(2.0), hn::Mul(r.hi, r.lo))), c(-0.5));
  // P by Estrin's scheme (the dependency chain is what limits the lanes).
  const VD rx = r.hi;
  const VD x2 = hn::Mul(rx, rx);
  const VD x4 = hn::Mul(x2, x2);
  const VD p01 = hn::Add(c(1.0 / 3), hn::Mul(rx, c(-1.0 / 4)));
  const VD p23 = hn::Add(c(1.0 / 5), hn::Mul(rx, c(-1.0 / 6)));
  const VD p45 = hn::Add(c(1.0 / 7), hn::Mul(rx, c(-1.0 / 8)));
  const VD p67 = hn::Add(c(1.0 / 9), hn::Mul(rx, c(-1.0 / 10)));
  const VD p89 = hn::Add(c(1.0 / 11), hn::Mul(rx, c(-1.0 / 12)));
  const VD q0 = hn::Add(p01, hn::Mul(x2, p23));
  const VD q1 = hn::Add(p45, hn::Mul(x2, p67));
  const VD poly = hn::Add(hn::Add(q0, hn::Mul(x4, q1)), hn::Mul(hn::Mul(x4, x4), p89));
  const VD tail = hn::Mul(hn::Mul(rx, x2), poly);
  const Two s = fastTwoSum(r.hi, h);  // |r^2/2| <= |r| / 256
  const VD lo = hn::Add(s.lo, hn::Add(r.lo, hn::Add(he, tail)));

  // k ln2 with ln2 = kLn2Hi + kLn2Lo, kLn2Hi of 42 bits (k ln2_hi exact for
  // |k| < 2^11), plus -log(invc) from the table.
  constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;
  constexpr double kLn2Lo = 0x1.ef35793c76730p-45;
  const Two t = twoSum(hn::Mul(kd, c(kLn2Hi)), gather(powlog::kLogCHi, i));
  const Two u = twoSum(t.hi, s.hi);
  const VD rest = hn::Add(hn::Add(t.lo, u.lo),
                          hn::Add(lo, hn::Add(hn::Mul(kd, c(kLn2Lo)), gather(powlog::kLogCLo, i))));
  return fastTwoSum(u.hi, rest);
}

// exp(y.hi + y.lo) for |y.hi| <= 708 (other lanes: garbage). y = (64 e + j)
// ln2/128 + r with |r| <= ln2/256 (a hair more where y 128/ln2 rounds off its
// nearest integer): exp y = 2^e 2^(j/128) exp(r), 2^(j/128) from the table to
// 106 bits, exp(r) - 1 = r + r^2/2 + r^3 Q(r) with Q the Taylor series to r^8.
// The reduction y - kd ln2/128 is exact in its high part (kd of 18 bits times
// a 32-bit ln2/128_hi; the subtraction by Sterbenz's lemma).
inline Two expTwo(Two y) {
  const DI di;
  constexpr double kShift = 0x1.8p52;
  constexpr double kInvL = 0x1.71547652b82fep+7;  // 128 / ln2
  constexpr double kLHi = 0x1.62e42fee00000p-8;   // ln2 / 128, 32 bits
  constexpr double kLLo = 0x1.a39ef35793c76p-40;
  const VD t = hn::Add(hn::Mul(y.hi, c(kInvL)), c(kShift));
  const VD kd = hn::Sub(t, c(kShift));
  const auto k = hn::Sub(hn::BitCast(di, t), hn::Set(di, 0x4338000000000000ll));
  const auto j = hn::And(k, hn::Set(di, 127));
  const auto e = hn::ShiftRight<7>(k);

  const Two r = twoSum(hn::Sub(y.hi, hn::Mul(kd, c(kLHi))), hn::Sub(y.lo, hn::Mul(kd, c(kLLo))));
  const Two sq = squareOf(r.hi);
  const VD h = hn::Mul(sq.hi, c(0.5));
  const VD he = hn::Mul(sq.lo, c(0.5));
  const VD x = r.hi;
  const VD x2 = hn::Mul(x, x);
  const VD p01 = hn::Add(c(1.0 / 6), hn::Mul(x, c(1.0 / 24)));
  const VD p23 = hn::Add(c(1.0 / 120), hn::Mul(x, c(1.0 / 720)));
  const VD p45 = hn::Add(c(1.0 / 5040), hn::Mul(x, c(1.0 / 40320)));
  const VD poly = hn::Add(p01, hn::Mul(x2, hn::Add(p23, hn::Mul(x2, p45))));
  const VD tail = hn::Mul(hn::Mul(x, x2), poly);
  const Two s = fastTwoSum(r.hi, h);
  const VD lo = hn::Add(s.lo, hn::Add(r.lo, hn::Add(he, hn::Add(tail, hn::Mul(r.hi, r.lo)))));

  // 2^(j/128) (1 + s.hi + lo), 2^(j/128) = th + tl.
  const VD th = gather(powlog::kExpHi, j);
  const VD tl = gather(powlog::kExpLo, j);
  const Two m = productOf(split26(th), split26(s.hi));
  const Two u = fastTwoSum(th, m.hi);  // th >= 1 > |m.hi|
  const VD rest = hn::Add(hn::Add(u.lo, m.lo),
                          hn::Add(hn::Mul(th, lo), hn::Add(tl, hn::Mul(tl, s.hi))));
  const Two v = fastTwoSum(u.hi, rest);
  const VD scale = hn::BitCast(DD(), hn::ShiftLeft<52>(hn::Add(e, hn::Set(di, 1023))));
  return {hn::Mul(v.hi, scale), hn::Mul(v.lo, scale)};
}

// The power of two of |v|'s binade (v normal and finite).
inline VD binade(VD v) {
  const DU du;
  return hn::BitCast(DD(), hn::And(hn::BitCast(du, v), hn::Set(du, 0x7ff0000000000000ull)));
}

// Whether hi stands as the C library's double result for v = hi + lo
// (relative error eta): |lo| + eta |hi| < (1 - E) ulp(hi), hi normal (at least
// 2^-960, so that lo's rounding is negligible), finite and off a power of two.
inline MD standsDouble(Two v, VD eta, VD stand) {
  const VD a = hn::Abs(v.hi);
  const VD b = binade(a);
  const VD slack = hn::Sub(hn::Mul(hn::Mul(b, c(0x1p-52)), stand), hn::Mul(eta, a));
  const MD inRange = hn::And(hn::Ge(a, c(0x1p-960)), hn::Lt(a, c(0x1p1023)));
  return hn::And(hn::And(inRange, hn::Gt(a, b)), hn::Lt(hn::Abs(v.lo), slack));
}

// The single rounding of the C library's double result for v = hi + lo, as a
// double holding a single (f), and whether it stands: v lies farther from the
// midpoints around f than E double ulps plus eta |v| (f normal, finite, off a
// power of two). hi - f is exact (f is hi rounded to 24 bits).
inline MD standsSingle(Two v, VD eta, VD stand, VD& f) {
  f = Kit::roundD(v.hi);
  const VD a = hn::Abs(f);
  const VD b = binade(a);
  const VD ulp = hn::Mul(b, c(0x1p-23));
  const VD gap = hn::Abs(hn::Add(hn::Sub(v.hi, f), v.lo));
  // fulp/2 - E dulp with dulp = fulp 2^-29, E < 1 - stand + 2^-20.
  const VD room = hn::Sub(
      hn::Sub(hn::Mul(ulp, c(0.5 - 0x1p-20)), hn::Mul(hn::Mul(ulp, c(0x1p-29)), hn::Sub(c(1.0), stand))),
      hn::Mul(eta, a));
  const MD inRange = hn::And(hn::Ge(a, c(0x1p-126)), hn::Le(a, c(0x1.fffffep127)));
  return hn::And(hn::And(inRange, hn::Gt(a, b)), hn::Lt(gap, room));
}

// The lanes' pow(d, p) for a broadcast p in [2^-20, 2^10]: d = 0 gives 0 and
// d = 1 gives 1 (as the C library has them for such p); other lanes are
// worked for positive normal finite d, and the mask says which stand.
// Single: the result is the single rounding (as a double).
template <bool kSingle>
inline VD powLanes(VD d, Two p, VD eta, MD& stands) {
  const MD normal = hn::And(hn::Ge(d, c(0x1p-1022)), hn::Lt(d, c(__builtin_inf())));
  const Two l = logTwo(hn::IfThenElse(normal, d, c(2.0)));
  const Two y0 = productOf(p, split26(l.hi));
  const Two y = fastTwoSum(y0.hi, hn::Add(y0.lo, hn::Mul(hn::Add(p.hi, p.lo), l.lo)));
  const MD inRange = hn::Le(hn::Abs(y.hi), c(708.0));
  const Two v = expTwo({hn::IfThenElse(inRange, y.hi, c(0.0)), y.lo});
  // |y| at most |y.hi| (1 + 2^-50) + 2^-60: within what 2^-20 of slack covers.
  const VD stand = hn::Sub(c(kPowStandBase), hn::Mul(hn::Abs(y.hi), c(kPowStandPerY)));
  VD result;
  MD ok;
  if constexpr (kSingle)
    ok = standsSingle(v, eta, stand, result);
  else
    ok = standsDouble(v, eta, stand), result = v.hi;
  ok = hn::And(ok, hn::And(normal, inRange));
  const MD zero = hn::Eq(d, c(0.0));
  const MD one = hn::Eq(d, c(1.0));
  result = hn::IfThenElse(zero, c(0.0), hn::IfThenElse(one, c(1.0), result));
  stands = hn::Or(ok, hn::Or(zero, one));
  return result;
}

// The lanes' log(x), worked for positive normal finite x (log 1 = +0); the
// mask says which stand.
inline VD logLanes(VD x, MD& stands) {
  const MD normal = hn::And(hn::Ge(x, c(0x1p-1022)), hn::Lt(x, c(__builtin_inf())));
  const Two l = logTwo(hn::IfThenElse(normal, x, c(2.0)));
  const MD one = hn::Eq(x, c(1.0));
  stands = hn::Or(one, hn::And(normal, standsDouble(l, c(kLogEta), c(kLogStand))));
  return hn::IfThenElse(one, c(0.0), l.hi);
}

// ---- Exact products: p = 3 and p = 3/2 ------------------------------------------
//
// At these exponents d^p is a product of d and sqrt(d), which double-double
// arithmetic forms to about 2^-104 relatively in tens of operations, against
// the logarithm and exponential above; the same test of the C library's error
// bound then decides which lanes stand.

// The shape of an exponent: which of the lanes' forms of d^p serves it.
enum class PowShape { General, Cube, ThreeHalves };
inline PowShape powShapeOf(double p) {
  return p == 3.0 ? PowShape::Cube : p == 1.5 ? PowShape::ThreeHalves : PowShape::General;
}
// The relative error the exact-product forms leave (about 2^-104, below), with
// 2^4 to spare.
inline constexpr double kProductEta = 0x1p-100;

// v = hi + lo with hi and lo of at most 26 significant bits each (Veltkamp's
// split, lo carrying its own sign), exactly, for |v| < 2^995.
inline Two veltkamp(VD v) {
  const VD t = hn::Mul(v, c(134217729.0));  // 2^27 + 1
  const VD hi = hn::Sub(t, hn::Sub(t, v));
  return {hi, hn::Sub(v, hi)};
}
// a b = hi + lo exactly (Dekker's product, a and b split by veltkamp), where
// no partial product underflows: |a b| >= 2^-970.
inline Two twoProduct(VD a, Two as, VD b, Two bs) {
  const VD p = hn::Mul(a, b);
  const VD e1 = hn::Sub(hn::Mul(as.hi, bs.hi), p);
  const VD e2 = hn::Add(e1, hn::Mul(as.hi, bs.lo));
  const VD e3 = hn::Add(e2, hn::Mul(as.lo, bs.hi));
  return {p, hn::Add(e3, hn::Mul(as.lo, bs.lo))};
}

// d^3 as hi + lo for d with d^3 in [2^-960, 2^1023) (other lanes: garbage):
// d^2 = s.hi + s.lo exactly, s.hi d = t.hi + t.lo exactly; s.lo d is rounded
// (2^-106 of d^3) and so is its sum with t.lo (2^-105): within 2^-104.
inline Two cubeTwo(VD d) {
  const Two ds = veltkamp(d);
  const Two s = twoProduct(d, ds, d, ds);
  const Two t = twoProduct(s.hi, veltkamp(s.hi), d, ds);
  return fastTwoSum(t.hi, hn::Add(t.lo, hn::Mul(s.lo, d)));
}

// d^(3/2) as hi + lo for d with d^(3/2) in [2^-960, 2^1023): r = sqrt(d)
// correctly rounded, so sqrt(d) = r + delta with |delta| <= 2^-53 r; d r =
// u.hi + u.lo exactly, and d delta = d e / (sqrt(d) + r) with e = d - r^2,
// taken as e r / 2 (relatively within 1.5 2^-53 of it, and |d delta| <= 2^-53
// d^(3/2)). e is d - (r^2)_hi (exact, Sterbenz's lemma) less (r^2)_lo, rounded
// once. The roundings of e, e r and the last sum add 2^-106, 2^-106 and 2^-105;
// with the approximation's 1.5 2^-106, within 2^-104.
inline Two threeHalvesTwo(VD d) {
  const VD r = hn::Sqrt(d);
  const Two rs = veltkamp(r);
  const Two rr = twoProduct(r, rs, r, rs);
  const VD e = hn::Sub(hn::Sub(d, rr.hi), rr.lo);
  const Two u = twoProduct(d, veltkamp(d), r, rs);
  return fastTwoSum(u.hi, hn::Add(u.lo, hn::Mul(hn::Mul(e, r), c(0.5))));
}

// An upper bound of |ln d| for positive normal d from its binade 2^e:
// |log2 d| < |e| + 1, times ln 2 rounded up.
inline VD lnBound(VD d) {
  const DU du;
  const DI di;
  const auto e = hn::Sub(hn::BitCast(di, hn::ShiftRight<52>(hn::BitCast(du, d))), hn::Set(di, 1023));
  return hn::Mul(hn::Add(hn::Abs(hn::ConvertTo(DD(), e)), c(1.0)), c(0x1.62e42fefa39fp-1));
}

// The lanes' pow(d, p) at p = 3 or 3/2 (kShape), as powLanes: d = 0 gives 0
// and d = 1 gives 1, other lanes are worked for positive normal finite d (the
// range of the result is the stand test's), and the mask says which stand.
template <bool kSingle, PowShape kShape>
inline VD productLanes(VD d, MD& stands) {
  const MD normal = hn::And(hn::Ge(d, c(0x1p-1022)), hn::Lt(d, c(__builtin_inf())));
  const VD dn = hn::IfThenElse(normal, d, c(2.0));
  const Two v = kShape == PowShape::Cube ? cubeTwo(dn) : threeHalvesTwo(dn);
  const VD eta = c(kProductEta);
  // |y| = p |ln d| < p ln2 (|e| + 1) for d in binade 2^e.
  constexpr double kP = kShape == PowShape::Cube ? 3.0 : 1.5;
  const VD stand = hn::Sub(c(kPowStandBase), hn::Mul(lnBound(dn), c(kP * kPowStandPerY)));
  VD result;
  MD ok;
  if constexpr (kSingle)
    ok = standsSingle(v, eta, stand, result);
  else
    ok = standsDouble(v, eta, stand), result = v.hi;
  ok = hn::And(ok, normal);
  const MD zero = hn::Eq(d, c(0.0));
  const MD one = hn::Eq(d, c(1.0));
  result = hn::IfThenElse(zero, c(0.0), hn::IfThenElse(one, c(1.0), result));
  stands = hn::Or(ok, hn::Or(zero, one));
  return result;
}

// pow(d[l], p) (as the kSingle rounding) where the lane's result does not
// stand, from the C library.
// The library's answers go into their lanes by blends in registers, not
// through a store of single lanes and a vector load, which the store buffer
// cannot forward and which would stall the sum on every such vector.
template <bool kSingle>
inline VD powFallback(VD d, double p, VD result, MD stands) {
  if (hn::AllTrue(DD(), stands)) return result;
  alignas(64) double dl[Kit::kD];
  hn::Store(d, DD(), dl);
  std::uint8_t maskBits[8] = {};
  hn::StoreMaskBits(DD(), stands, maskBits);  // at most 8 lanes: one byte
  const unsigned bits = maskBits[0];
  const VD index = hn::Iota(DD(), 0.0);
  for (unsigned left = ~bits & ((1u << Kit::kD) - 1); left != 0; left &= left - 1) {
    const unsigned l = static_cast<unsigned>(__builtin_ctz(left));
    const double g = std::pow(dl[l], p);
    const double r = kSingle ? static_cast<double>(static_cast<float>(g)) : g;
    result = hn::IfThenElse(hn::Eq(index, c(static_cast<double>(l))), c(r), result);
  }
  return result;
}

// The lanes' pow(d, p) by the exponent's shape (pv and eta serve the general
// form), and which lanes stand.
template <bool kSingle, PowShape kShape>
inline VD shapedLanes(VD d, Two pv, VD eta, MD& stands) {
  if constexpr (kShape == PowShape::General)
    return powLanes<kSingle>(d, pv, eta, stands);
  else
    return productLanes<kSingle, kShape>(d, stands);
}

// d[l]^p (the C library's bits, or its single rounding) in every lane.
template <bool kSingle, PowShape kShape>
inline VD powTerms(VD d, double p, Two pv, VD eta) {
  MD stands;
  const VD r = shapedLanes<kSingle, kShape>(d, pv, eta, stands);
  return powFallback<kSingle>(d, p, r, stands);
}

}  // namespace lanes
}  // namespace
}  // namespace kernels::KERNELS_SIMD_NS
