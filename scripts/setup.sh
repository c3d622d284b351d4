#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the Python package and the
# benchmarks need (with setuptools, wheel, pip, venv and mypy for the pip route,
# dpkg-dev for the Debian package), and any named as arguments, asking apt only
# for what is missing. A name with an architecture (libgtest-dev:arm64, for a
# cross build) adds that architecture to dpkg first (multiarch).
set -euo pipefail

packages=(cmake g++ make binutils libgtest-dev libbenchmark-dev libeigen3-dev libcli11-dev
          zlib1g-dev python3-numpy python3-scipy python3-dev pybind11-dev python3-pytest
          python3-matplotlib python3-sklearn python3-dask python3-distributed python3-zarr
          libhwy-dev iproute2 vde-switch vde-wirefilter
          python3-setuptools python3-wheel python3-pip python3-venv python3-mypy dpkg-dev
          "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  for p in "${missing[@]}"; do
    arch=${p##*:}
    if [[ $p == *:* && $arch != "$(dpkg --print-architecture)" ]] &&
       ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      "${sudo_cmd[@]}" dpkg --add-architecture "$arch"
    fi
  done
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
fi
