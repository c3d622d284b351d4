#!/usr/bin/env bash
# The command in a memory cgroup of its own (v2 where the machine has it, v1
# otherwise): a job that fits runs after page cache has filled the group, and a
# job that does not fit is refused with exit 2 and one line, not killed.
# Usage: cgroup_test.sh PAIRDIST_COMMAND PYTHON; exit 77 (skipped) where no
# memory cgroup can be made.
set -euo pipefail
command=$1
python=$2
skip() { echo "skipped: $*"; exit 77; }

own=$(awk -F: '$2 == "" {print $3}' /proc/self/cgroup)
if [[ -n "$own" && -w "/sys/fs/cgroup$own" && -e /sys/fs/cgroup/cgroup.controllers ]] &&
   grep -qw memory "/sys/fs/cgroup$own/cgroup.controllers" 2>/dev/null; then
  parent="/sys/fs/cgroup$own"; limit=memory.max; swap=memory.swap.max
else
  own=$(awk -F: '$2 ~ /(^|,)memory(,|$)/ {print $3}' /proc/self/cgroup)
  [[ -n "$own" ]] || skip "no memory cgroup controller for this process"
  parent="/sys/fs/cgroup/memory$own"; limit=memory.limit_in_bytes; swap=
fi
group="$parent/pairdist-test-$$"
mkdir "$group" 2>/dev/null || skip "cannot make a cgroup under $parent"
work=$(mktemp -d)
cleanup() {
  # Back to the parent before the group goes.
  if [[ -e "$group/cgroup.procs" ]]; then
    while read -r pid; do echo "$pid" > "$parent/cgroup.procs" 2>/dev/null || true; done \
      < "$group/cgroup.procs"
    rmdir "$group" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
echo $((300 * 1024 * 1024)) > "$group/$limit" || skip "cannot set $limit"
[[ -n "$swap" && -e "$group/$swap" ]] && echo 0 > "$group/$swap"

# 40 MB of float32 observations (1000 of them: few pairs); cosine keeps a
# prepared copy of them.
"$python" -c "import numpy as np; np.save('$work/x.npy', np.random.default_rng(1).standard_normal((1000, 10000), dtype=np.float32))"
in_group() { sh -c "echo \$\$ > '$group/cgroup.procs' && exec \"\$@\"" sh "$@"; }
# 280 MB of page cache, written inside the group (pages are charged to the
# group that first touches them).
in_group head -c $((280 * 1024 * 1024)) /dev/zero > "$work/cache.bin"
in_group "$command" "$work/x.npy" -m cosine --format npy -o /dev/null --quiet ||
  { echo "a job that fits was refused after the page cache filled the group"; exit 1; }

# A job that cannot fit: the square matrix of 20000 double observations held
# whole (--radius inf keeps every pair) is refused before it grows.
"$python" -c "import numpy as np; np.save('$work/y.npy', np.random.default_rng(2).standard_normal((20000, 4)))"
set +e
in_group "$command" "$work/y.npy" --radius inf -o "$work/pairs.txt" --quiet 2> "$work/err"
status=$?
set -e
[[ $status -eq 2 ]] || { echo "--radius inf ended with $status, not 2: $(cat "$work/err")"; exit 1; }
[[ $(wc -l < "$work/err") -eq 1 ]] || { echo "not one line: $(cat "$work/err")"; exit 1; }
grep -q "may take only" "$work/err" || { echo "no budget in: $(cat "$work/err")"; exit 1; }
[[ ! -e "$work/pairs.txt" ]] || { echo "an output was left"; exit 1; }

# Inputs that grow past the group while they are read, decompressed, parsed or
# converted, and jobs whose prepared data cannot fit: each refused with exit 2
# and one line naming the budget, where the OOM killer would otherwise end it
# with status 137. Inputs are made outside the group.
"$python" - "$work" <<'PY'
import sys, zlib
import numpy as np
work = sys.argv[1]
# 161 MB of text whose values (8 bytes for every 2 bytes of text) cannot fit.
with open(f"{work}/zeros.csv", "wb") as f:
    f.write(b"0,0\n" * (40 * 1000 * 1000) + b"0,0\n" * 250000)
# A gzip bomb: 4 MB that decompress to 4 GiB, one 64 MiB member 64 times over.
c = zlib.compressobj(9, zlib.DEFLATED, 16 + 15)
member = c.compress(bytes(64 << 20)) + c.flush()
with open(f"{work}/bomb.csv.gz", "wb") as f:
    f.write(member * 64)
# 192 MB of float32 observations: as double they need 384 MB.
np.save(f"{work}/f32.npy", np.ones((4800, 10000), dtype=np.float32))
# 100 MB of bool, read (not mapped) and widened to 800 MB of double.
np.save(f"{work}/bool.npy", np.ones((10000, 10000), dtype=bool))
# float32 in Fortran order, read (not mapped) and its values made in C order
# beside the file: 110 MB, whose file and values fit at once (220 MB), and
# 170 MB, whose do not.
rng = np.random.default_rng(3)
for name, cols in (("fits", 275000), ("too-big", 425000)):
    np.save(f"{work}/f32-fortran-{name}.npy",
            np.asfortranarray(rng.standard_normal((100, cols), dtype=np.float32)))
PY
in_group "$command" "$work/f32-fortran-fits.npy" --format npy -o /dev/null --quiet 2> "$work/err" ||
  { echo "a Fortran-order file whose values fit beside it was refused: $(cat "$work/err")"; exit 1; }
refused() {  # WHAT ARGS...: the command in the group exits 2 with one line, leaving no output
  local what=$1; shift
  set +e
  in_group "$command" "$@" -o "$work/out.txt" --quiet 2> "$work/err"
  local status=$?
  set -e
  [[ $status -eq 2 ]] || { echo "$what ended with $status, not 2: $(cat "$work/err")"; exit 1; }
  [[ $(wc -l < "$work/err") -eq 1 ]] || { echo "$what: not one line: $(cat "$work/err")"; exit 1; }
  grep -q "may take only" "$work/err" || { echo "$what: no budget in: $(cat "$work/err")"; exit 1; }
  [[ ! -e "$work/out.txt" ]] || { echo "$what: an output was left"; exit 1; }
  [[ -z "${VERBOSE:-}" ]] || echo "$what: $(cat "$work/err")"
}
refused "a 161 MB text" "$work/zeros.csv"
refused "a gzip bomb" "$work/bomb.csv.gz"
refused "a bool .npy" "$work/bool.npy"
grep -q "the array's values" "$work/err" || { echo "a bool .npy: $(cat "$work/err")"; exit 1; }
refused "a Fortran-order .npy" "$work/f32-fortran-too-big.npy"
grep -q "the array's values" "$work/err" || { echo "a Fortran-order .npy: $(cat "$work/err")"; exit 1; }
refused "--precision double on float32" "$work/f32.npy" --precision double
refused "--knn, converted" --knn 3 "$work/f32.npy" --precision double
refused "--radius, converted" --radius 1 "$work/f32.npy" --precision double
refused "two inputs, converted" "$work/f32.npy" "$work/f32.npy" --precision double
refused "two inputs prepared" "$work/f32.npy" "$work/f32.npy"
refused "--knn on two inputs prepared" --knn 1 "$work/f32.npy" "$work/f32.npy"
# Inputs that never end: a pipe on standard input, and a zero device of our own.
set +e
yes 0,0 | in_group "$command" - -o "$work/out.txt" --quiet 2> "$work/err"
status=${PIPESTATUS[1]}
set -e
[[ $status -eq 2 ]] || { echo "an endless pipe ended with $status: $(cat "$work/err")"; exit 1; }
grep -q "may take only" "$work/err" || { echo "an endless pipe: $(cat "$work/err")"; exit 1; }
if mknod "$work/zero" c 1 5 2>/dev/null && head -c 1 "$work/zero" > /dev/null 2>&1; then
  refused "a zero device" "$work/zero"
else
  echo "skipped the zero device: no device node can be made and read under $work"
fi
echo "memory cgroup: page cache not counted as used; oversized jobs, inputs and decompression refused with exit 2"
