// pairdist._core: the library's pdist and cdist on NumPy arrays that the Python
// layer has already checked (aligned float64 or float32, out matching), and the
// library's metric table. A call's request is built from the metric's name and
// its keywords (specOf); the GIL is released while the library runs and signals
// are polled, so Ctrl-C cancels.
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
#include <system_error>
#include <thread>
#include <vector>

#include "knn_binding.h"
#include "pairdist/pairdist.h"

namespace py = pybind11;

namespace pairdist_python {

using pairdist::Keyword;

namespace {

// A call expected to take under kDirectSeconds runs on the calling thread
// (GIL released): it ends within a fraction of a second anyway, and handing
// it to a worker thread would cost two thread wake-ups, some 5-10 % of a call
// that takes a millisecond. The estimate counts the library's pair cost (in
// euclidean coordinate updates) at a conservative single-thread rate.
constexpr double kDirectSeconds = 0.05;
constexpr double kUpdatesPerSecond = 4e9;
// How often the waiting thread takes the GIL to look for signals and report
// progress.
constexpr auto kSlice = std::chrono::milliseconds(20);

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

std::vector<double> doubles(const py::handle& values) {
  const auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(values);
  if (!a) throw py::error_already_set();
  return std::vector<double>(a.data(), a.data() + a.size());
}

// The library's own form of a keyword's parameter, which the Python layer may
// give in SciPy's place: the scales for V, the covariance for VI; none for the
// others. These are the parameters the library estimates from the data when
// the metric is given neither form (MetricSpec::withScales, withCovariance).
const char* libraryFormOf(Keyword keyword) {
  switch (keyword) {
    case Keyword::V:
      return "scales";
    case Keyword::VI:
      return "covariance";
    default:
      return nullptr;
  }
}

// A keyword of the dict: which of the library's keywords, and whether in the
// library's own form rather than SciPy's.
struct KeywordForm {
  Keyword keyword;
  bool libraryForm;
};

KeywordForm keywordOf(const std::string& key) {
  for (int k = 0; k <= static_cast<int>(Keyword::Base); ++k) {
    const auto keyword = static_cast<Keyword>(k);
    if (key == pairdist::keywordName(keyword)) return {keyword, false};
    const char* form = libraryFormOf(keyword);
    if (form != nullptr && key == form) return {keyword, true};
  }
  throw py::type_error("pairdist._core: unknown metric keyword '" + key + "'");
}

}  // namespace

pairdist::MetricSpec specOf(const std::string& name, const py::dict& keywords) {
  pairdist::MetricSpec spec = pairdist::MetricSpec::named(name);
  for (const auto& [key, value] : keywords) {
    const KeywordForm form = keywordOf(py::cast<std::string>(key));
    switch (form.keyword) {
      case Keyword::P:
        spec = spec.withExponent(py::cast<double>(value));
        break;
      case Keyword::W:
        spec = spec.weighted(doubles(value));
        break;
      case Keyword::V:
        spec =
            form.libraryForm ? spec.withScales(doubles(value)) : spec.withVariances(doubles(value));
        break;
      case Keyword::VI:
        spec = form.libraryForm ? spec.withCovariance(doubles(value))
                                : spec.withInverseCovariance(doubles(value));
        break;
      case Keyword::Base:
        spec = spec.withBase(py::cast<double>(value));
        break;
    }
  }
  return spec;
}

bool runsDirectly(double pairs, const pairdist::MetricSpec& spec, std::size_t nvars,
                  unsigned threads) {
  // At least one update per pair: writing the result costs that much even
  // without variables.
  const double work = pairs * std::max(1.0, pairdist::pairCost(spec, nvars));
  // Short even on one core: no need to ask the kernel for the cores.
  if (work / kUpdatesPerSecond < kDirectSeconds) return true;
  const unsigned cores = pairdist::availableCores();
  const double share = static_cast<double>(threads == 0 || threads > cores ? cores : threads);
  return work / (kUpdatesPerSecond * share) < kDirectSeconds;
}

void runWatched(const std::function<void(const pairdist::Execution&)>& job,
                pairdist::Execution execution, ProgressState& state, const py::object& progress);

void runReleased(const std::function<void(const pairdist::Execution&)>& job, unsigned threads,
                 const py::object& progress, bool direct) {
  pairdist::Execution execution;
  execution.threads = threads;
  ProgressState state;
  const auto record = [&state](std::size_t done, std::size_t total) {
    state.total.store(total, std::memory_order_release);
    state.done.store(done, std::memory_order_release);
  };
  if (!progress.is_none()) execution.progress = record;
  if (direct) {
    {
      py::gil_scoped_release release;
      job(execution);
    }
    reportProgress(progress, state);
    return;
  }
  runWatched(job, execution, state, progress);
}

// The long job on a worker thread, watched from here; where no thread can be
// started (a process limit), on this thread like a short one: the same result,
// only Ctrl-C then waits for its end.
void runWatched(const std::function<void(const pairdist::Execution&)>& job,
                pairdist::Execution execution, ProgressState& state, const py::object& progress) {
  const auto record = [&state](std::size_t done, std::size_t total) {
    state.total.store(total, std::memory_order_release);
    state.done.store(done, std::memory_order_release);
  };

  std::atomic<bool> cancel{false};
  execution.cancel = &cancel;
  // With a progress callback the library cuts the rows into at least 256
  // pieces, and each worker reads the cancel flag between its pieces: a cancel
  // takes effect once the pieces under way are done.
  execution.progress = record;
  std::exception_ptr failure;
  PendingError pending;
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
  {
    py::gil_scoped_release release;
    std::thread worker;
    try {
      worker = std::thread([&] {
        try {
          job(execution);
        } catch (...) {
          failure = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        cv.notify_one();
      });
    } catch (const std::system_error&) {
      execution.cancel = nullptr;
      job(execution);
      finished = true;
    }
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
    if (worker.joinable()) worker.join();
  }
  if (pending.set()) pending.raise();
  if (failure) std::rethrow_exception(failure);
  reportProgress(progress, state);
}

void checkData(const py::array& x, const char* what) {
  const bool typed = x.ndim() == 2 && (holds<double>(x) || holds<float>(x));
  const bool laidOut = reinterpret_cast<std::uintptr_t>(x.data()) % x.itemsize() == 0 &&
                       x.strides(0) % x.itemsize() == 0 && x.strides(1) % x.itemsize() == 0;
  if (!typed || !laidOut)
    throw py::type_error(std::string(what) +
                         " must be a 2-D float64 or float32 array, aligned, with strides in "
                         "whole elements");
}

namespace {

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
py::array pdistOf(const py::array& x, const pairdist::MetricSpec& spec, const py::object& out,
                  unsigned threads, const py::object& progress) {
  // Any layout in place: the library reads row-major data directly and copies
  // any other once, with the GIL released.
  const pairdist::MatrixView<T> view = viewOf<T>(x);
  const std::size_t pairs = pairdist::pairCount(view.rows);
  py::array_t<T> result = outputOf<T>(out, {static_cast<py::ssize_t>(pairs)});
  const std::span<T> target(result.mutable_data(), pairs);
  runReleased([&](const pairdist::Execution& e) { pairdist::pdist(view, spec, e, target); },
              threads, progress,
              runsDirectly(static_cast<double>(pairs), spec, view.cols, threads));
  return result;
}

py::array pdist(const py::array& x, const std::string& name, const py::dict& keywords,
                const py::object& out, unsigned threads, const py::object& progress) {
  checkData(x, "X");
  const pairdist::MetricSpec spec = specOf(name, keywords);
  return holds<double>(x) ? pdistOf<double>(x, spec, out, threads, progress)
                          : pdistOf<float>(x, spec, out, threads, progress);
}

template <class T>
py::array cdistOf(const py::array& a, const py::array& b, const pairdist::MetricSpec& spec,
                  const py::object& out, unsigned threads, const py::object& progress) {
  const pairdist::MatrixView<T> viewA = viewOf<T>(a);
  const pairdist::MatrixView<T> viewB = viewOf<T>(b);
  py::array_t<T> result = outputOf<T>(
      out, {static_cast<py::ssize_t>(viewA.rows), static_cast<py::ssize_t>(viewB.rows)});
  const std::span<T> target(result.mutable_data(), viewA.rows * viewB.rows);
  runReleased(
      [&](const pairdist::Execution& e) {
        pairdist::cdist(viewA, viewB, spec, e, target, viewB.rows);
      },
      threads, progress,
      runsDirectly(static_cast<double>(viewA.rows) * static_cast<double>(viewB.rows), spec,
                   viewA.cols, threads));
  return result;
}

py::array cdist(const py::array& a, const py::array& b, const std::string& name,
                const py::dict& keywords, const py::object& out, unsigned threads,
                const py::object& progress) {
  checkData(a, "XA");
  checkData(b, "XB");
  if (a.shape(1) != b.shape(1) || !a.dtype().is(b.dtype()))
    throw py::type_error("XA and XB must have the same number of columns and dtype");
  const pairdist::MetricSpec spec = specOf(name, keywords);
  return holds<double>(a) ? cdistOf<double>(a, b, spec, out, threads, progress)
                          : cdistOf<float>(a, b, spec, out, threads, progress);
}

// The full symmetric matrix of a condensed vector, zero diagonal.
template <class T>
py::array toSquare(const py::array& condensed, std::size_t n) {
  py::array_t<T> square({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(n)});
  const std::span<const T> v(static_cast<const T*>(condensed.data()), pairdist::pairCount(n));
  const std::span<T> m(square.mutable_data(), n * n);
  {
    py::gil_scoped_release release;
    pairdist::squareform(v, n, m);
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

// Every metric as (canonical name, every name the library takes for it,
// canonical first, the names of the keywords it takes, what it estimates from
// the data when the keyword is not given: (keyword, the library's form of its
// parameter), or None), in the library's order.
py::list metricTable() {
  py::list table;
  for (const pairdist::Metric metric : pairdist::allMetrics()) {
    py::list aliases;
    for (const std::string& alias : pairdist::metricAliases(metric)) aliases.append(alias);
    py::list keywords;
    py::object estimated = py::none();
    for (const Keyword keyword : pairdist::metricKeywords(metric)) {
      keywords.append(pairdist::keywordName(keyword));
      if (const char* form = libraryFormOf(keyword))
        estimated = py::make_tuple(pairdist::keywordName(keyword), form);
    }
    table.append(py::make_tuple(pairdist::metricName(metric), py::tuple(aliases),
                                py::tuple(keywords), estimated));
  }
  return table;
}

}  // namespace pairdist_python

PYBIND11_MODULE(_core, m) {
  namespace pp = pairdist_python;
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
  m.def("pdist", &pp::pdist, py::arg("X"), py::arg("metric"), py::arg("keywords"), py::arg("out"),
        py::arg("threads"), py::arg("progress"));
  m.def("cdist", &pp::cdist, py::arg("XA"), py::arg("XB"), py::arg("metric"), py::arg("keywords"),
        py::arg("out"), py::arg("threads"), py::arg("progress"));
  m.def("square", &pp::squareOf, py::arg("condensed"), py::arg("n"));
  m.def("condensed", &pp::condensedOf, py::arg("square"));
  m.def("metric_table", &pp::metricTable,
        "Every metric as (name, aliases, keywords, estimated), from the library's metric table.");
  m.def(
      "suggest_metric", [](const std::string& given) { return pairdist::suggestMetric(given); },
      py::arg("given"), "The metric whose name is nearest to `given`, or '' when none is near.");
  m.def("available_cores", &pairdist::availableCores);
  pp::registerNeighbours(m);
}
