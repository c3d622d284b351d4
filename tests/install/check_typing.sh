#!/usr/bin/env bash
# The installed package's type information as an editor or mypy reads it:
#   - the stubs themselves pass mypy --strict;
#   - stubtest finds every public function of the package in them, with the
#     parameters and defaults the package defines at run time;
#   - mypy, finding them through py.typed, reports exactly the lines of
#     typing_use.py marked "# error", and the unmarked calls run.
# Usage: check_typing.sh PYTHON   (an interpreter that has pairdist installed)
set -euo pipefail
python=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"  # away from the source tree, whose pairdist/ folder is not the package
package=$("$python" -c 'import os, pairdist; print(os.path.dirname(pairdist.__file__))')
[[ -f "$package/py.typed" ]] || { echo "check_typing: no py.typed in $package" >&2; exit 1; }

printf '[mypy]\ncache_dir = %s/cache\n' "$work" > strict.ini
"$python" -m mypy --config-file strict.ini --strict "$package"/*.pyi

# The modules' own annotations are theirs: stubtest compares the stubs with
# what the modules define. The extension has no stub of its own (only the
# modules beside it call it).
printf '[mypy]\ncache_dir = %s/cache\nignore_missing_imports = True\n[mypy-pairdist.*]\nignore_errors = True\n' \
  "$work" > stubtest.ini
echo 'pairdist\._core\..*' > allowlist.txt
"$python" -m mypy.stubtest --mypy-config-file stubtest.ini --allowlist allowlist.txt pairdist

cp "$here/typing_use.py" .
status=0
"$python" -m mypy --config-file strict.ini --no-error-summary typing_use.py > mypy.out || status=$?
if [[ $status -ne 1 ]]; then
  cat mypy.out
  echo "check_typing: mypy exited $status, not 1 (errors found)" >&2
  exit 1
fi
expected=$(grep -n '# error$' typing_use.py | cut -d: -f1)
reported=$(grep -E '^typing_use\.py:[0-9]+: error' mypy.out | cut -d: -f2 | sort -nu)
if [[ "$expected" != "$reported" ]]; then
  cat mypy.out
  echo "check_typing: mypy reported lines $(echo $reported) where $(echo $expected) are marked" >&2
  exit 1
fi
# What the stubs accept, the package does.
sed '/# error$/,$d' typing_use.py | "$python" -
echo "check_typing: the stubs match the package; mypy flags exactly the" \
  "$(echo "$expected" | wc -l) marked lines"
