// pairdist._core: the library's pdist and cdist on NumPy arrays that the Python
// layer has already checked (aligned float64 or float32, out matching). The GIL
// is released while the library runs and signals are polled, so Ctrl-C cancels.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "knn_binding.h"
#include "pairdist/pairdist.h"

namespace py = pybind11;

namespace {

using pairdist::Metric;

// A call expected to take under kDirectSeconds runs on the calling thread
// (GIL released): it ends within a fraction of a second anyway, and handing
// it to a worker thread would cost two thread wake-ups, some 5-10 % of a call
// that takes a millisecond. The estimate counts coordinate updates at a
// conservative single-thread rate, pow-bound minkowski and the nvars^2 per
// pair of mahalanobis weighted by their measured costs.
constexpr double kDirectSeconds = 0.05;
constexpr double kUpdatesPerSecond = 4e9;
constexpr double kMinkowskiWeight = 140;
// How often the waiting thread takes the GIL to look for signals and report
// progress.
constexpr auto kSlice = std::chrono::milliseconds(20);

bool runsDirectly(std::size_t pairs, std::size_t nvars, Metric metric, unsigned threads) {
  const double vars = static_cast<double>(nvars == 0 ? 1 : nvars);
  double work = static_cast<double>(pairs) * vars;
  if (metric == Metric::Minkowski) work *= kMinkowskiWeight;
  if (metric == Metric::Mahalanobis) work *= vars / 4;
  const unsigned cores = pairdist::availableCores();
  const double share = static_cast<double>(threads == 0 || threads > cores ? cores : threads);
  return work / (kUpdatesPerSecond * share) < kDirectSeconds;
}

// The latest progress the library reported, read by the calling thread.
struct ProgressState {
  std::atomic<std::size_t> done{0};
  std::atomic<std::size_t> total{0};
  std::size_t reported = 0;  // calling thread only
};

// Calls progress(done, total) when the library has reported more since the
// last call. Needs the GIL.
void reportProgress(const py::object& progress, ProgressState& state) {
  const std::size_t done = state.done.load(std::memory_order_acquire);
  if (progress.is_none() || done == state.reported) return;
  state.reported = done;
  progress(done, state.total.load(std::memory_order_acquire));
}

// A Python exception taken out of the interpreter's error indicator, to be put
// back once the worker has stopped.
struct PendingError {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  bool set() const { return type != nullptr; }
  void fetch() { PyErr_Fetch(&type, &value, &traceback); }
  [[noreturn]] void raise() {
    PyErr_Restore(type, value, traceback);
    throw py::error_already_set();
  }
};

// Runs job(options) with the GIL released. A long job runs on a worker thread
// while this thread waits in slices, taking the GIL between them to run signal
// handlers and the progress callable; a raised exception (KeyboardInterrupt
// from Ctrl-C among them) sets the cancel flag, and is raised here once the
// worker has stopped.
void runReleased(const std::function<void(const pairdist::Options&)>& job,
                 pairdist::Options options, const py::object& progress, bool direct) {
  ProgressState state;
  const auto record = [&state](std::size_t done, std::size_t total) {
    state.total.store(total, std::memory_order_release);
    state.done.store(done, std::memory_order_release);
  };
  if (!progress.is_none()) options.progress = record;
  if (direct) {
    {
      py::gil_scoped_release release;
      job(options);
    }
    reportProgress(progress, state);
    return;
  }

  std::atomic<bool> cancel{false};
  options.cancel = &cancel;
  // With a progress callback the library cuts the rows into at least 256
  // pieces, and each worker reads the cancel flag between its pieces: a cancel
  // takes effect once the pieces under way are done.
  options.progress = record;
  std::exception_ptr failure;
  PendingError pending;
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
  {
    py::gil_scoped_release release;
    std::thread worker([&] {
      try {
        job(options);
      } catch (...) {
        failure = std::current_exception();
      }
      const std::lock_guard<std::mutex> lock(mutex);
      finished = true;
      cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(mutex);
    while (!cv.wait_for(lock, kSlice, [&] { return finished; })) {
      if (pending.set()) continue;  // cancelled: only wait for the worker now
      lock.unlock();
      {
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) {
          pending.fetch();
        } else {
          try {
            reportProgress(progress, state);
          } catch (py::error_already_set& e) {
            e.restore();
            pending.fetch();
          }
        }
      }
      if (pending.set()) cancel.store(true);
      lock.lock();
    }
    lock.unlock();
    worker.join();
  }
  if (pending.set()) pending.raise();
  if (failure) std::rethrow_exception(failure);
  reportProgress(progress, state);
}

std::vector<double> doubles(const py::object& values) {
  if (values.is_none()) return {};
  const auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(values);
  if (!a) throw py::error_already_set();
  return std::vector<double>(a.data(), a.data() + a.size());
}

// Options members that only some builds of the library have.
template <class O>
concept HasWeights = requires(O o) {
  o.weights;
};
template <class O>
concept HasBase = requires(O o) {
  o.base;
};

// The library's options from the Python layer's dict: exponent, scale,
// covariance, inverse_covariance, weights, base (each optional) and threads.
// Options the library of this build lacks are refused when given.
template <class O = pairdist::Options>
O optionsOf(const py::dict& params) {
  O o;
  auto get = [&](const char* key) -> py::object {
    return params.contains(key) ? py::object(params[key]) : py::object(py::none());
  };
  if (!get("exponent").is_none()) o.exponent = py::cast<double>(get("exponent"));
  o.scale = doubles(get("scale"));
  o.covariance = doubles(get("covariance"));
  o.inverseCovariance = doubles(get("inverse_covariance"));
  if constexpr (HasWeights<O>) {
    o.weights = doubles(get("weights"));
  } else if (!get("weights").is_none()) {
    throw py::value_error("this build of pairdist has no weights");
  }
  if constexpr (HasBase<O>) {
    if (!get("base").is_none()) o.base = py::cast<double>(get("base"));
  } else if (!get("base").is_none()) {
    throw py::value_error("this build of pairdist has no logarithm base");
  }
  if (!get("threads").is_none()) o.threads = py::cast<unsigned>(get("threads"));
  return o;
}

// What optionsOf can pass on in this build.
bool hasOption(const std::string& name) {
  if (name == "weights") return HasWeights<pairdist::Options>;
  if (name == "base") return HasBase<pairdist::Options>;
  return false;
}

template <class T>
bool holds(const py::array& a) {
  return a.dtype().is(py::dtype::of<T>());
}

// The Python layer passes only 2-D float64/float32 data (C-order, or for pdist
// aligned with strides in whole elements) and an out of the result's dtype and
// shape; these checks guard the C++ side against a caller that skips it.
void checkData(const py::array& x, const char* what, bool strided = false) {
  const bool typed = x.ndim() == 2 && (holds<double>(x) || holds<float>(x));
  const bool aligned = reinterpret_cast<std::uintptr_t>(x.data()) % x.itemsize() == 0;
  const bool laidOut =
      aligned && (strided ? x.strides(0) % x.itemsize() == 0 && x.strides(1) % x.itemsize() == 0
                          : (x.flags() & py::array::c_style) != 0);
  if (!typed || !laidOut)
    throw py::type_error(std::string(what) + " must be a 2-D float64 or float32 array" +
                         (strided ? " with strides in whole elements" : " in C order"));
}

template <class T>
py::array_t<T> outputOf(const py::object& out, std::vector<py::ssize_t> shape) {
  if (out.is_none()) return py::array_t<T>(shape);
  auto a = py::reinterpret_borrow<py::array>(out);
  const bool matches = a.ndim() == static_cast<py::ssize_t>(shape.size()) &&
                       std::equal(shape.begin(), shape.end(), a.shape()) && holds<T>(a) &&
                       (a.flags() & py::array::c_style) && a.writeable();
  if (!matches)
    throw py::type_error("out must be a writable C-order array of the result's shape and dtype");
  return py::reinterpret_borrow<py::array_t<T>>(out);
}

template <class T>
py::array pdistOf(const py::array& x, Metric metric, const py::object& out,
                  const pairdist::Options& options, const py::object& progress) {
  const auto nobs = static_cast<std::size_t>(x.shape(0));
  const auto nvars = static_cast<std::size_t>(x.shape(1));
  const std::size_t pairs = pairdist::pairCount(nobs);
  py::array_t<T> result = outputOf<T>(out, {static_cast<py::ssize_t>(pairs)});
  // Any layout in place: the library reads row-major data directly and copies
  // any other once, with the GIL released.
  const pairdist::MatrixView<T> view{static_cast<const T*>(x.data()), nobs, nvars,
                                     x.strides(0) / x.itemsize(), x.strides(1) / x.itemsize()};
  const std::span<T> target(result.mutable_data(), pairs);
  runReleased([&](const pairdist::Options& o) { pairdist::pdist(view, metric, o, target); },
              options, progress, runsDirectly(pairs, nvars, metric, options.threads));
  return result;
}

py::array pdist(const py::array& x, const std::string& name, const py::object& out,
                const py::dict& params, const py::object& progress) {
  checkData(x, "X", true);
  const Metric metric = pairdist::metricFromName(name);
  const pairdist::Options o = optionsOf(params);
  return holds<double>(x) ? pdistOf<double>(x, metric, out, o, progress)
                          : pdistOf<float>(x, metric, out, o, progress);
}

template <class T>
py::array cdistOf(const py::array& a, const py::array& b, Metric metric, const py::object& out,
                  const pairdist::Options& options, const py::object& progress) {
  const auto nA = static_cast<std::size_t>(a.shape(0));
  const auto nB = static_cast<std::size_t>(b.shape(0));
  const auto nvars = static_cast<std::size_t>(a.shape(1));
  py::array_t<T> result =
      outputOf<T>(out, {static_cast<py::ssize_t>(nA), static_cast<py::ssize_t>(nB)});
  const std::span<const T> dataA(static_cast<const T*>(a.data()), nA * nvars);
  const std::span<const T> dataB(static_cast<const T*>(b.data()), nB * nvars);
  const std::span<T> target(result.mutable_data(), nA * nB);
  runReleased(
      [&](const pairdist::Options& o) {
        pairdist::cdist(dataA, nA, dataB, nB, nvars, metric, o, target, nB);
      },
      options, progress, runsDirectly(nA * nB, nvars, metric, options.threads));
  return result;
}

py::array cdist(const py::array& a, const py::array& b, const std::string& name,
                const py::object& out, const py::dict& params, const py::object& progress) {
  checkData(a, "XA");
  checkData(b, "XB");
  if (a.shape(1) != b.shape(1) || !a.dtype().is(b.dtype()))
    throw py::type_error("XA and XB must have the same number of columns and dtype");
  const Metric metric = pairdist::metricFromName(name);
  const pairdist::Options o = optionsOf(params);
  return holds<double>(a) ? cdistOf<double>(a, b, metric, out, o, progress)
                          : cdistOf<float>(a, b, metric, out, o, progress);
}

// The full symmetric matrix of a condensed vector, zero diagonal.
template <class T>
py::array toSquare(const py::array& condensed, std::size_t n) {
  py::array_t<T> square({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(n)});
  const T* v = static_cast<const T*>(condensed.data());
  T* m = square.mutable_data();
  {
    py::gil_scoped_release release;
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
      m[i * n + i] = T{0};
      for (std::size_t j = i + 1; j < n; ++j, ++k) {
        m[i * n + j] = v[k];
        m[j * n + i] = v[k];
      }
    }
  }
  return square;
}

// The condensed vector of the upper triangle of a C-order square matrix.
template <class T>
py::array toCondensed(const py::array& square) {
  const auto n = static_cast<std::size_t>(square.shape(0));
  py::array_t<T> condensed(static_cast<py::ssize_t>(pairdist::pairCount(n)));
  const T* m = static_cast<const T*>(square.data());
  T* v = condensed.mutable_data();
  {
    py::gil_scoped_release release;
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) v[k++] = m[i * n + j];
  }
  return condensed;
}

py::array squareOf(const py::array& condensed, std::size_t n) {
  if (condensed.ndim() != 1 || !(condensed.flags() & py::array::c_style) ||
      reinterpret_cast<std::uintptr_t>(condensed.data()) % condensed.itemsize() != 0 ||
      static_cast<std::size_t>(condensed.shape(0)) != pairdist::pairCount(n))
    throw py::type_error(
        "the condensed vector must be aligned, C-order, with n * (n - 1) / 2 elements");
  if (holds<double>(condensed)) return toSquare<double>(condensed, n);
  if (holds<float>(condensed)) return toSquare<float>(condensed, n);
  throw py::type_error("the condensed vector must be float64 or float32");
}

py::array condensedOf(const py::array& square) {
  if (square.ndim() != 2 || square.shape(0) != square.shape(1) ||
      !(square.flags() & py::array::c_style) ||
      reinterpret_cast<std::uintptr_t>(square.data()) % square.itemsize() != 0)
    throw py::type_error("the square matrix must be aligned, C-order, n x n");
  if (holds<double>(square)) return toCondensed<double>(square);
  if (holds<float>(square)) return toCondensed<float>(square);
  throw py::type_error("the square matrix must be float64 or float32");
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "pairdist's C++ library on NumPy arrays; use the functions of the pairdist package.";
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const pairdist::Error& e) {
      switch (e.code()) {
        case pairdist::ErrorCode::OutOfMemory:
          PyErr_SetString(PyExc_MemoryError, e.what());
          break;
        case pairdist::ErrorCode::Cancelled:
          PyErr_SetString(PyExc_KeyboardInterrupt, e.what());
          break;
        default:
          PyErr_SetString(PyExc_ValueError, e.what());
      }
    }
  });
  m.def("pdist", &pdist, py::arg("X"), py::arg("metric"), py::arg("out"), py::arg("params"),
        py::arg("progress"));
  m.def("cdist", &cdist, py::arg("XA"), py::arg("XB"), py::arg("metric"), py::arg("out"),
        py::arg("params"), py::arg("progress"));
  m.def("square", &squareOf, py::arg("condensed"), py::arg("n"));
  m.def("condensed", &condensedOf, py::arg("square"));
  m.def(
      "metric_name",
      [](const std::string& name) { return pairdist::metricName(pairdist::metricFromName(name)); },
      "The library's name of a metric; ValueError for an unknown one.");
  m.def("metric_names", [] {
    // Every metric by its library name, in the enumeration's order.
    py::list names;
    for (int k = 0;; ++k) {
      const std::string name = pairdist::metricName(static_cast<Metric>(k));
      if (name == "unknown") break;
      names.append(name);
    }
    return names;
  });
  m.def("available_cores", &pairdist::availableCores);
  m.def("has_option", &hasOption, "Whether this build's library takes weights or base.");
  pairdist_python::registerNeighbours(m, &runReleased, &optionsOf<pairdist::Options>);
}
