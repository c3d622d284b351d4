// --knn and --radius: the library's knn/radius on one input or two, written as
// "i j distance" lines (shortest round-trip distances) or .npy arrays. Every
// check comes before the work; files appear whole or not at all.
#include "neighbours.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "npy.h"
#include "progress.h"
#include "values.h"

namespace cli {
namespace {

// One "i j distance" line per entry, in the layout's separator.
template <class T>
void writeLines(outfile::Output& out, char separator, std::size_t count, const std::int64_t* i,
                std::size_t iStep, const std::int64_t* j, const T* d) {
  std::string text;
  // The shortest round-trip form of a double takes at most 24 characters
  // ("-2.2250738585072014e-308"), so to_chars always has room here and only its end pointer is
  // used.
  char field[64];
  for (std::size_t n = 0; n < count; ++n) {
    text += std::to_string(i[n * iStep]);
    text += separator;
    text += std::to_string(j[n]);
    text += separator;
    text.append(field, std::to_chars(field, field + sizeof field, d[n]).ptr);
    text += '\n';
    // Text is handed over in pieces of just over 64 KiB, which bounds the memory held here however
    // many entries there are. The test comes after the newline, so a piece always ends with a
    // whole line.
    if (text.size() > (std::size_t{1} << 16)) {
      out.write(text.data(), text.size());
      text.clear();
    }
  }
  // What is left below the threshold; with no entries this is a write of zero bytes.
  out.write(text.data(), text.size());
}

// Copies the elements' raw bytes, so dtype must describe E and the product of shape must equal
// values.size(). Neither is checked here: each caller has to pair them correctly.
template <class E>
npy::Array arrayOf(npy::Dtype dtype, const std::vector<E>& values,
                   std::vector<std::uint64_t> shape) {
  npy::Array a;
  a.dtype = dtype;
  a.shape = std::move(shape);
  a.data.resize(values.size() * sizeof(E));
  // An empty vector's data() may be null, which memcpy does not accept even for zero bytes.
  if (!values.empty()) std::memcpy(a.data.data(), values.data(), a.data.size());
  return a;
}

// The whole encoded file is built in memory beside the array before anything is written.
void writeArray(outfile::Output& out, const npy::Array& a) {
  const std::string bytes = npy::encode(a);
  out.write(bytes.data(), bytes.size());
}

// T is the type of the inputs' views and of the distances. Both neighbour forms run the same way:
// views, memory check, library call, end of the progress line, then output. Nothing is committed
// until all output has been written.
template <class T>
void compute(const NeighbourSettings& s, const NeighbourJob& job, const Matrix& a, const Matrix* b,
             const pairdist::MetricSpec& metric, pairdist::Execution execution,
             outfile::Output& out, outfile::Output* indices) {
  // Declared at function level because x and y are built from bare pointers that may lead into
  // these buffers, which must therefore outlive the library calls.
  std::vector<T> convertedA, convertedB;
  const auto x = pairdist::MatrixView<T>::rowMajor(
      valuesAs<T>(a, convertedA, job.names[0]).data(), a.rows, a.cols);
  const auto y = b == nullptr ? pairdist::MatrixView<T>{}
                              : pairdist::MatrixView<T>::rowMajor(
                                    valuesAs<T>(*b, convertedB, job.names[1]).data(), b->rows,
                                    b->cols);
  // The same check as the plain run's, and the k nearest of every row held
  // whole (k beyond the other rows is the library's to refuse). The pairs
  // within r are counted against the budget as the library finds them.
  const std::size_t others = b == nullptr ? a.rows - 1 : b->rows;
  // Capped at the rows that can be neighbours: with one input of 1000 rows, k = 5000 counts as
  // 999, and k = 5 in double comes to 5 * 1000 * 16 = 80,000 bytes. For one input without rows,
  // others wraps round to a huge value, but the product with zero rows is still 0.
  const std::uint64_t kept = s.k ? std::min<std::uint64_t>(static_cast<std::uint64_t>(*s.k), others) : 0;
  checkJobMemory(a, b, sizeof(T), kept * a.rows * (sizeof(T) + sizeof(std::int64_t)));
  ProgressDisplay display(job.quiet      ? ProgressDisplay::Mode::Never
                          : job.progress ? ProgressDisplay::Mode::Always
                                         : ProgressDisplay::Mode::Auto,
                          "pairs");
  // The callback holds a reference to the local display, so this execution must not be used after
  // the function returns. It is a by-value parameter, so setting the callback here does not touch
  // the caller's object.
  execution.progress = [&display](std::size_t done, std::size_t total) {
    display.update(done, total);
  };
  const npy::Dtype dtype = sizeof(T) == 8 ? npy::Dtype::Float64 : npy::Dtype::Float32;
  const bool npyOut = job.layout.format == Format::Npy;
  if (s.k) {
    const auto k = static_cast<std::size_t>(*s.k);
    const pairdist::Neighbours<T> r = b == nullptr ? pairdist::knn(x, k, metric, execution)
                                                   : pairdist::knn(x, y, k, metric, execution);
    // Ends the progress line before any result is written, so the two do not share a line when
    // both go to the terminal.
    display.finish();
    if (npyOut) {
      writeArray(out, arrayOf(dtype, r.distances, {r.rows, k}));
      if (indices) writeArray(*indices, arrayOf(npy::Dtype::Int64, r.indices, {r.rows, k}));
    } else {
      std::vector<std::int64_t> rows(r.rows * k);
      // The entries lie row after row, k to a row, so entry n belongs to row n / k: with k = 3,
      // entry 7 is in row 2. For k = 0 the vector is empty and the division is never reached.
      for (std::size_t n = 0; n < rows.size(); ++n) rows[n] = static_cast<std::int64_t>(n / k);
      writeLines(out, job.layout.separator, rows.size(), rows.data(), 1, r.indices.data(),
                 r.distances.data());
    }
  } else {
    // Reading the radius relies on one of the two options being set, which checkNeighbours
    // enforces through requested().
    const double radius = *s.radius;
    const pairdist::RadiusPairs<T> r = b == nullptr
                                           ? pairdist::radius(x, radius, metric, execution)
                                           : pairdist::radius(x, y, radius, metric, execution);
    display.finish();
    if (npyOut) {
      writeArray(out, arrayOf(dtype, r.distances, {r.distances.size()}));
      if (indices) {
        // Interleaved as the C order of a (pairs, 2) array: pair n takes elements 2n and 2n + 1,
        // so pair 3 is at 6 and 7.
        std::vector<std::int64_t> pairs(2 * r.i.size());
        for (std::size_t n = 0; n < r.i.size(); ++n) {
          pairs[2 * n] = r.i[n];
          pairs[2 * n + 1] = r.j[n];
        }
        writeArray(*indices, arrayOf(npy::Dtype::Int64, pairs, {r.i.size(), 2}));
      }
    } else {
      writeLines(out, job.layout.separator, r.i.size(), r.i.data(), 1, r.j.data(),
                 r.distances.data());
    }
  }
  // Both outputs are fully written before either commit, so an exception while computing or
  // writing commits neither. If committing the indices throws, the distances are not committed
  // either.
  if (indices) indices->commit();
  out.commit();
}

// Only the path's tail is lowered, so suffix must be given in lower case; "D.NPY" then matches
// ".npy".
bool endsWith(const std::string& path, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  if (path.size() < n) return false;
  std::string tail = path.substr(path.size() - n);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == suffix;
}

// CLI11 would clamp a count past the range of long long to its limit and go on
// with that; the number is refused as it was written.
std::string countFits(const std::string& given) {
  // Follows CLI11's convention for checks: an empty string accepts, other text is the error. Only
  // a number that fills the whole argument and overflows is refused here; "12x" passes and is left
  // to the option's own conversion. An empty argument is an invalid one, not an overflow, so
  // front() is never called on it.
  long long k = 0;
  const char* end = given.data() + given.size();
  const auto [ptr, ec] = std::from_chars(given.data(), end, k);
  if (ec == std::errc::result_out_of_range && ptr == end)
    return given + (given.front() == '-' ? " is not a count of neighbours"
                                         : " is too large a count of neighbours (each row has "
                                           "fewer other rows than that)");
  return "";
}

}  // namespace

void addNeighbourOptions(CLI::App& app, NeighbourSettings& settings) {
  // The options are bound to the fields of settings, which must stay alive until app has parsed
  // the command line.
  auto* knn = app.add_option("--knn", settings.k,
                             "Each row's K nearest other rows (of OTHER when given): lines "
                             "\"i j distance\" in row then rank order, ties by the lower "
                             "index, NaN distances last")
                  ->type_name("K")
                  ->check(countFits, "K");
  CLI::Option* radius =
      app.add_option("--radius", settings.radius,
                     "Every pair at distance <= R: lines \"i j distance\", i < j for "
                     "one input, in (i, j) order")
          ->type_name("R");
  // With both options ruled out together, compute can test k first without silently ignoring a
  // radius.
  radius->excludes(knn);
  app.add_option("--indices", settings.indices,
                 "With .npy output: the int64 indices to FILE.npy (or FILE.npy.gz), (n, K) for "
                 "--knn, (pairs, 2) for --radius; -o gets the distances")
      ->type_name("FILE.npy");
}

std::unique_ptr<outfile::Output> checkNeighbours(const NeighbourSettings& s,
                                                 const NeighbourJob& job) {
  // Throws when neither form was asked for, so call this only when at least one of the three
  // neighbour options was given.
  if (!s.requested()) throw InputError("--indices applies only to --knn and --radius");
  if (job.square) throw InputError("--square does not apply to --knn or --radius");
  if (s.k && *s.k < 0) throw InputError("--knn must be 0 or more, not " + std::to_string(*s.k));
  if (s.radius && std::isnan(*s.radius)) throw InputError("--radius must not be NaN");
  if (s.indices.empty()) return nullptr;
  if (job.layout.format != Format::Npy)
    throw InputError("--indices needs .npy output (-o FILE.npy or --format npy)");
  // The indices file is compressed according to its own name; this replaces whatever gzip setting
  // came with job.outputSettings.
  const bool gzip = endsWith(s.indices, ".npy.gz");
  if (!gzip && !endsWith(s.indices, ".npy"))
    throw InputError("--indices writes a .npy file: give FILE.npy or FILE.npy.gz, not '" +
                     s.indices + "'");
  outfile::Settings settings = job.outputSettings;
  settings.gzip = gzip;
  return std::make_unique<outfile::Output>(s.indices, settings);
}

void runNeighbours(const NeighbourSettings& s, const NeighbourJob& job, const Matrix& a,
                   const Matrix* b, const pairdist::MetricSpec& metric,
                   pairdist::Execution execution, outfile::Output& out, outfile::Output* indices) {
  // The job's flag picks the precision, not the type the matrices were read in.
  if (job.single)
    compute<float>(s, job, a, b, metric, std::move(execution), out, indices);
  else
    compute<double>(s, job, a, b, metric, std::move(execution), out, indices);
}

}  // namespace cli
