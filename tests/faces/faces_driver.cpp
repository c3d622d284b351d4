// The library's recommended C++ form as a command, for the test that sends one
// request through every face: reads a 2-D float64 or float32 .npy, builds a
// MetricSpec from the metric's name and SciPy's keywords, and writes the
// condensed vector (or, with a second input, the cross matrix) in the data's
// precision.
//
//   faces_driver X.npy OUT.npy METRIC [p=P] [w=W.npy] [V=V.npy] [VI=VI.npy] [base=B] [Y.npy]
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "npy.h"
#include "pairdist/pairdist.h"

namespace {

template <class T>
pairdist::MatrixView<T> viewOf(const npy::Array& a) {
  return {reinterpret_cast<const T*>(a.data.data()), a.shape[0], a.shape[1],
          static_cast<std::ptrdiff_t>(a.fortranOrder ? 1 : a.shape[1]),
          static_cast<std::ptrdiff_t>(a.fortranOrder ? a.shape[0] : 1)};
}

std::vector<double> doublesOf(const std::string& path) {
  const npy::Array a = npy::read(path);
  if (a.dtype != npy::Dtype::Float64) throw std::runtime_error(path + ": not float64");
  std::vector<double> v(a.elementCount());
  std::memcpy(v.data(), a.data.data(), v.size() * sizeof(double));
  return v;
}

template <class T>
void run(const npy::Array& x, const npy::Array* y, const pairdist::MetricSpec& spec,
         const std::string& out, npy::Dtype dtype) {
  std::vector<T> d;
  npy::Array result;
  result.dtype = dtype;
  if (y == nullptr) {
    d = pairdist::pdist(viewOf<T>(x), spec);
    result.shape = {d.size()};
  } else {
    d = pairdist::cdist(viewOf<T>(x), viewOf<T>(*y), spec);
    result.shape = {x.shape[0], y->shape[0]};
  }
  result.data.resize(d.size() * sizeof(T));
  std::memcpy(result.data.data(), d.data(), result.data.size());
  npy::write(out, result);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: faces_driver X.npy OUT.npy METRIC [keyword=value ...] [Y.npy]\n");
    return 2;
  }
  try {
    const npy::Array x = npy::read(argv[1]);
    pairdist::MetricSpec spec = pairdist::MetricSpec::named(argv[3]);
    npy::Array y;
    bool cross = false;
    for (int k = 4; k < argc; ++k) {
      const std::string arg = argv[k];
      const std::size_t eq = arg.find('=');
      const std::string key = arg.substr(0, eq),
                        value = eq == std::string::npos ? "" : arg.substr(eq + 1);
      if (eq == std::string::npos) {
        y = npy::read(arg);
        cross = true;
      } else if (key == "p") {
        spec = spec.withExponent(std::stod(value));
      } else if (key == "w") {
        spec = spec.weighted(doublesOf(value));
      } else if (key == "V") {
        spec = spec.withVariances(doublesOf(value));
      } else if (key == "VI") {
        spec = spec.withInverseCovariance(doublesOf(value));
      } else if (key == "base") {
        spec = spec.withBase(std::stod(value));
      } else {
        throw std::runtime_error("unknown keyword " + key);
      }
    }
    if (x.shape.size() != 2 || (x.dtype != npy::Dtype::Float64 && x.dtype != npy::Dtype::Float32))
      throw std::runtime_error("X must be a 2-D float64 or float32 array");
    if (x.dtype == npy::Dtype::Float64)
      run<double>(x, cross ? &y : nullptr, spec, argv[2], x.dtype);
    else
      run<float>(x, cross ? &y : nullptr, spec, argv[2], x.dtype);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "faces_driver: %s\n", e.what());
    return 2;
  }
}
