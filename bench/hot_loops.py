#!/usr/bin/env python3
"""Instructions per update in the hot loops of the vector walk, from objdump.

Where a path cannot be timed (NEON and SVE under qemu), the instruction count of its
inner loop against another path's is the figure of merit. For each metric and
precision this finds, in the triangle walk of the metric's policy
(walkSet<Policy, PairSet<T, false>>), the innermost loops (a backward branch
with no other inside its range) that hold no register transpose (those are the
column walk's, for a group's leftover rows), takes the one with the most
updates, and follows its steady state: a forward branch to a point inside the
loop is taken (it skips the occasional work, such as finishing a waiting
block). Updates are counted by one instruction per update of the policy's step
times its lanes: the accumulator's addition for sums, the absolute difference
for Chebychev. SVE's lane count is the CPU's: its loops are counted in
vector updates and given per update at 128 and at 512 bits (2 and 8 double
lanes, 4 and 16 single); SVE has no column walk, so its loops are not told
apart by transposes (its conversions zip and unzip).

Usage: bench/hot_loops.py BUILD_AARCH64 BUILD_X86
(the objects of kernels/simd/hwy_neon.cpp, hwy_sve.cpp and hwy_avx2.cpp in
those builds, disassembled with aarch64-linux-gnu-objdump and objdump).
"""
import re
import subprocess
import sys

# metric, precision, NEON policy, AVX2 policy (clean data where the walk checks
# for it), update instruction on NEON and on x86.
CASES = [
    ("euclidean", "double", "EuclideanDouble", "EuclideanDouble", "fadd", "vadd"),
    ("euclidean", "single", "SquaresFloatBits<false, true", "SquaresFloatBits<false, true",
     "fadd", "vadd"),
    ("cityblock", "double", "Cityblock<double>", "Cityblock<double>", "fadd", "vadd"),
    ("cityblock", "single", "Cityblock<float>", "Cityblock<float>", "fadd", "vadd"),
    ("cosine", "double", "OneMinusDotDouble", "OneMinusDotDouble", "fadd", "vadd"),
    ("cosine", "single", "OneMinusDotFloat", "OneMinusDotFloatBits<", "fadd", "vadd"),
    ("chebychev", "double", "Chebychev<double>", "Chebychev<double>", "fabd", "vsub"),
    ("chebychev", "single", "Chebychev<float>", "Chebychev<float>", "fabd", "vsub"),
]
TRANSPOSE = re.compile(r"(zip[12]|trn[12]|vunpck|vperm2f128|vinsertf128)")
BRANCH = re.compile(r"(j(?!mp)|b\.|b$|cb|tb)")
TARGET = re.compile(r"\b([0-9a-f]+) <")


def functions(objdump, obj):
    out = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", obj], check=True,
                         capture_output=True, text=True).stdout
    funcs, cur = {}, None
    for line in out.splitlines():
        m = re.match(r"^([0-9a-f]+) <(.*)>:$", line)
        if m:
            cur = funcs.setdefault(m.group(2), [])
            continue
        m = re.match(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if m and cur is not None:
            cur.append((int(m.group(1), 16), m.group(2), m.group(3)))
    return funcs


def lanes(arm, update, mnemonic, operands):
    if arm == "sve":
        # One per vector update (z registers, double or single lanes).
        return 1 if mnemonic == update and re.search(r"\bz[0-9]+\.[ds]", operands) else 0
    if arm:
        if mnemonic != update:
            return 0
        m = re.search(r"\.(2d|4s)", operands)
        return {"2d": 2, "4s": 4}[m.group(1)] if m else 0
    m = re.fullmatch(update + r"p([sd])", mnemonic)
    if not m:
        return 0
    width = 64 if "zmm" in operands else 32 if "ymm" in operands else 16
    return width // (8 if m.group(1) == "d" else 4)


def hot_loop(funcs, arm, policy, element, update):
    pattern = re.compile(r"walkSet<[^<]*::" + re.escape(policy) + r".*PairSet<" + element +
                         r", false>")
    best = None
    for name, ins in funcs.items():
        if not pattern.search(name):
            continue
        index = {a: k for k, (a, _, _) in enumerate(ins)}
        loops = []
        for k, (a, mn, ops) in enumerate(ins):
            t = TARGET.search(ops)
            if BRANCH.match(mn) and t and int(t.group(1), 16) in index and int(t.group(1), 16) <= a:
                loops.append((index[int(t.group(1), 16)], k))
        for lo, hi in loops:
            if any((o != (lo, hi)) and lo <= o[0] and o[1] <= hi for o in loops):
                continue
            body = ins[lo:hi + 1]
            if arm != "sve" and any(TRANSPOSE.match(mn) for _, mn, _ in body):
                continue
            # The steady state through the loop.
            at = {a: k for k, (a, _, _) in enumerate(body)}
            path, k = [], 0
            while k < len(body):
                a, mn, ops = body[k]
                path.append(body[k])
                t = TARGET.search(ops)
                if BRANCH.match(mn) and t and int(t.group(1), 16) in at and int(t.group(1), 16) > a:
                    k = at[int(t.group(1), 16)]
                else:
                    k += 1
            n = sum(lanes(arm, update, mn, ops) for _, mn, ops in path)
            if n and (best is None or n > best[0] or (n == best[0] and len(path) < len(best[1]))):
                best = (n, path)
    return best


def mix(path, arm):
    counts = {}
    for _, mn, ops in path:
        key = mn
        if arm:
            m = re.search(r"\.(2d|4s|2s|16b)", ops) if arm != "sve" else re.search(r"z[0-9]+\.([ds])", ops)
            if m:
                key += "." + m.group(1)
        counts[key] = counts.get(key, 0) + 1
    return " ".join(f"{k} {v}" for k, v in sorted(counts.items(), key=lambda kv: -kv[1])[:8])


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    neon = functions("aarch64-linux-gnu-objdump",
                     sys.argv[1] + "/kernels/CMakeFiles/kernels.dir/simd/hwy_neon.cpp.o")
    sve = functions("aarch64-linux-gnu-objdump",
                    sys.argv[1] + "/kernels/CMakeFiles/kernels.dir/simd/hwy_sve.cpp.o")
    avx2 = functions("objdump", sys.argv[2] + "/kernels/CMakeFiles/kernels.dir/simd/hwy_avx2.cpp.o")
    print("| metric | precision | NEON insns / updates | per update | AVX2 insns / updates "
          "| per update | NEON / AVX2 | SVE insns / vector updates | per update at 128 bits "
          "| at 512 bits |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    mixes = []
    for metric, prec, pn, pa, un, ua in CASES:
        element = "double" if prec == "double" else "float"
        n = hot_loop(neon, True, pn, element, un)
        a = hot_loop(avx2, False, pa, element, ua)
        v = hot_loop(sve, "sve", pn, element, un)
        if n is None or a is None or v is None:
            print(f"| {metric} | {prec} | loop not found | | | | | | | |")
            continue
        rn, ra, rv = len(n[1]) / n[0], len(a[1]) / a[0], len(v[1]) / v[0]
        per128 = 2 if prec == "double" else 4
        print(f"| {metric} | {prec} | {len(n[1])} / {n[0]} | {rn:.2f} | {len(a[1])} / {a[0]} "
              f"| {ra:.2f} | {rn / ra:.2f} | {len(v[1])} / {v[0]} | {rv / per128:.2f} "
              f"| {rv / (4 * per128):.2f} |")
        mixes.append(f"{metric} {prec}: NEON {mix(n[1], True)}; SVE {mix(v[1], 'sve')}; "
                     f"AVX2 {mix(a[1], False)}")
    print()
    for m in mixes:
        print("- " + m)


if __name__ == "__main__":
    main()
