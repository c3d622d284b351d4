#!/usr/bin/python3
"""Writes the tables of kernels/simd/pow_log_tables.h (the body between the
namespace lines) from Python's decimal arithmetic at 80 digits:

    /usr/bin/python3 tools/pow_log_tables.py
"""
import math
import struct
from decimal import Decimal as D, getcontext

getcontext().prec = 80
OFF = 0x3fe6000000000000  # z = x / 2^k in [0.6875, 1.375)


def bits_to_double(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def two_parts(x):
    hi = float(x)
    return hi, float(x - D(hi))


def table(name, values):
    rows = [", ".join(v.hex() for v in values[i:i + 3]) + "," for i in range(0, len(values), 3)]
    return ("alignas(64) inline constexpr double %s[128] = {\n    " % name + "\n    ".join(rows)
            + "\n};")


inv, chi, clo = [], [], []
for i in range(128):
    centre = bits_to_double(OFF + (i << 45) + (1 << 44))
    # The two intervals beside 1 ([1 - 2^-8, 1) and [1, 1 + 2^-7)) keep c = 1.
    invc = 1.0 if i in (79, 80) else float(round(D(1) / D(centre) * (1 << 20)) / D(1 << 20))
    assert invc == 1.0 or math.frexp(invc)[0] * 2**21 == int(math.frexp(invc)[0] * 2**21)
    hi, lo = two_parts(-D(invc).ln())
    inv.append(invc), chi.append(hi), clo.append(lo)
ehi, elo = zip(*(two_parts(D(2) ** (D(j) / 128)) for j in range(128)))
print("\n\n".join([table("kLogInvC", inv), table("kLogCHi", chi), table("kLogCLo", clo),
                   table("kExpHi", list(ehi)), table("kExpLo", list(elo))]))
