// pairdist [options] INPUT: the condensed (or square) distance matrix of the
// rows of a text or .npy matrix. Exit status: 0 done, 2 bad input or options
// (one line on standard error, no output file), 1 a failure while writing.
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "pairdist/pairdist.h"
#include "progress.h"
#include "read_matrix.h"
#include "write_output.h"

namespace {

constexpr int kBadInput = 2;
constexpr int kFailure = 1;

struct Settings {
  std::string input;
  std::string metric = "euclidean";
  double exponent = 2.0;
  std::string scaleFile;
  std::string covFile;
  std::string weightsFile;
  double base = 0;        // jensenshannon; 0: e
  std::string precision;  // "", "single" or "double"
  bool square = false;
  std::string output;
  unsigned threads = 0;  // 0: not given, every core
  bool progress = false;
  bool quiet = false;
};

// A refusal of the command line itself, worded like the library's.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The data in precision T: the matrix's own values when they already are T,
// otherwise converted (rounded, for single) into `converted`.
template <class T>
std::span<const T> dataAs(const cli::Matrix& m, std::vector<T>& converted) {
  if constexpr (sizeof(T) == 4) {
    if (m.single) return m.floats;
    converted.assign(m.values.begin(), m.values.end());
  } else {
    if (!m.single) return m.values;
    converted.assign(m.floats.begin(), m.floats.end());
  }
  return converted;
}

std::vector<double> readScale(const std::string& path, std::size_t nvars) {
  const cli::Matrix m = cli::readMatrix(path);
  if (m.rows != 1 && m.cols != 1)
    throw cli::InputError(path + ": a scale file holds one value per variable (one row or one "
                          "column), not " + std::to_string(m.rows) + " x " +
                          std::to_string(m.cols));
  if (m.rows * m.cols != nvars)
    throw cli::InputError(path + ": " + std::to_string(m.rows * m.cols) +
                          " scale values, but the data have " + std::to_string(nvars) +
                          " variables");
  return cli::asDoubles(m);
}

std::vector<double> readCovariance(const std::string& path, std::size_t nvars) {
  const cli::Matrix m = cli::readMatrix(path);
  if (m.rows != nvars || m.cols != nvars)
    throw cli::InputError(path + ": the covariance is " + std::to_string(m.rows) + " x " +
                          std::to_string(m.cols) + ", but the data have " +
                          std::to_string(nvars) + " variables");
  return cli::asDoubles(m);
}

std::vector<double> readWeights(const std::string& path, std::size_t nvars) {
  const cli::Matrix m = cli::readMatrix(path);
  if ((m.rows != 1 && m.cols != 1) || m.rows * m.cols != nvars)
    throw cli::InputError(path + ": a weights file holds one value per variable (" +
                          std::to_string(nvars) + " in one row or column), not " +
                          std::to_string(m.rows) + " x " + std::to_string(m.cols));
  return cli::asDoubles(m);
}

template <class T>
void computeAndWrite(const Settings& s, const cli::Matrix& m, pairdist::Metric metric,
                     pairdist::Options options, cli::Output& out) {
  std::vector<T> converted;
  const std::span<const T> data = dataAs<T>(m, converted);
  cli::ProgressDisplay display(s.quiet      ? cli::ProgressDisplay::Mode::Never
                               : s.progress ? cli::ProgressDisplay::Mode::Always
                                            : cli::ProgressDisplay::Mode::Auto);
  options.progress = [&display](std::size_t done, std::size_t total) {
    display.update(done, total);
  };
  // An uninitialised buffer: the worker threads touch its pages first, in
  // parallel, instead of one thread zero-filling them all beforehand.
  const std::size_t pairs = pairdist::pairCount(m.rows);
  std::unique_ptr<T[]> buffer(new (std::nothrow) T[pairs]);
  if (!buffer)
    throw pairdist::Error(pairdist::ErrorCode::OutOfMemory,
                          "the " + std::to_string(pairs) + " distances need " +
                              std::to_string(pairs * sizeof(T)) +
                              " bytes, more memory than is available");
  const std::span<T> condensed(buffer.get(), pairs);
  pairdist::pdist(data, m.rows, m.cols, metric, options, condensed);
  display.finish();
  const cli::Format format = cli::formatFor(s.output);
  if (s.square)
    cli::writeSquare(out, format, cli::separatorFor(s.output), std::span<const T>(condensed),
                     m.rows);
  else
    cli::writeCondensed(out, format, std::span<const T>(condensed));
  out.commit();
}

int run(const Settings& s, bool exponentGiven, bool threadsGiven, bool baseGiven) {
  if (!s.precision.empty() && s.precision != "single" && s.precision != "double")
    throw UsageError("--precision must be single or double, not '" + s.precision + "'");
  if (threadsGiven && s.threads == 0) throw UsageError("--threads must be at least 1");
  const pairdist::Metric metric = pairdist::metricFromName(s.metric);
  if (exponentGiven && metric != pairdist::Metric::Minkowski)
    throw UsageError("--exponent applies only to the minkowski metric");
  if (!s.scaleFile.empty() && metric != pairdist::Metric::SEuclidean)
    throw UsageError("--scale applies only to the seuclidean metric");
  if (!s.covFile.empty() && metric != pairdist::Metric::Mahalanobis)
    throw UsageError("--cov applies only to the mahalanobis metric");
  if (baseGiven && metric != pairdist::Metric::JensenShannon)
    throw UsageError("--base applies only to the jensenshannon metric");

  const cli::Matrix m = cli::readMatrix(s.input);
  const std::string name = s.input == "-" ? "<stdin>" : s.input;
  if (m.rows == 0) throw cli::InputError(name + ": no observations");
  if (m.cols == 0) throw cli::InputError(name + ": no variables");
  if (m.oneDimensional)
    throw cli::InputError(name + ": a 1-D array; a 2-D array (observations x variables) is "
                          "needed");

  pairdist::Options options;
  options.exponent = s.exponent;
  options.threads = s.threads;
  if (!s.scaleFile.empty()) options.scale = readScale(s.scaleFile, m.cols);
  if (!s.covFile.empty()) options.covariance = readCovariance(s.covFile, m.cols);
  if (!s.weightsFile.empty()) options.weights = readWeights(s.weightsFile, m.cols);
  if (baseGiven) {
    if (s.base == 0) throw UsageError("--base must be positive, finite and not 1");
    options.base = s.base;
  }

  std::optional<cli::Output> out;
  try {
    out.emplace(s.output);  // refuses an unusable path before any work
  } catch (const cli::OutputError& e) {
    throw UsageError(e.what());
  }
  const bool single = s.precision.empty() ? m.single : s.precision == "single";
  if (single)
    computeAndWrite<float>(s, m, metric, std::move(options), *out);
  else
    computeAndWrite<double>(s, m, metric, std::move(options), *out);
  return 0;
}

int fail(int status, const std::string& message) {
  std::fprintf(stderr, "pairdist: %s\n", message.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  CLI::App app{"Pairwise distances between the rows (observations) of a matrix.\n"
               "INPUT is delimited text (comma, tab or spaces; a header line of names is "
               "skipped), a .npy file (2-D float64 or float32), or - for text on standard "
               "input.\nOutput: the condensed vector, pair (i, j) with i < j in the order "
               "(0,1), (0,2), ..., (1,2), ...; one value per line, or with --square the full "
               "matrix, one row per line.",
               "pairdist"};
  app.add_option("INPUT", s.input, "Input file, or - for standard input")
      ->required()
      ->type_name("FILE");
  app.add_option("-m,--metric", s.metric,
                 "Metric (default euclidean), in any letter case.\n"
                 "Real-valued: euclidean, sqeuclidean, seuclidean, cityblock, minkowski, "
                 "chebychev (chebyshev), braycurtis, canberra, jensenshannon (js), "
                 "mahalanobis.\nCorrelation-like: cosine, correlation, spearman.\n"
                 "Boolean (nonzero is true): dice, kulczynski1, rogerstanimoto, russellrao, "
                 "sokalmichener, sokalsneath, yule; and on any values hamming (matching), "
                 "jaccard.")
      ->type_name("NAME");
  auto* exponentOption =
      app.add_option("-p,--exponent", s.exponent, "Minkowski exponent, positive and finite "
                                                  "(default 2)")
          ->type_name("P");
  app.add_option("--scale", s.scaleFile,
                 "seuclidean: FILE of one scale per variable (default: the sample standard "
                 "deviations)")
      ->type_name("FILE");
  app.add_option("--cov", s.covFile,
                 "mahalanobis: FILE with the nvars x nvars covariance, text or .npy (default: "
                 "the sample covariance)")
      ->type_name("FILE");
  app.add_option("-w,--weights", s.weightsFile,
                 "FILE of one non-negative weight per variable, for every metric but "
                 "seuclidean, mahalanobis, spearman and jensenshannon")
      ->type_name("FILE");
  auto* baseOption =
      app.add_option("--base", s.base, "jensenshannon: base of the logarithm (default e)")
          ->type_name("B");
  app.add_option("--precision", s.precision,
                 "single or double (default: the input's own; text is double, .npy float32 "
                 "single)")
      ->type_name("single|double");
  app.add_flag("--square", s.square, "Write the full symmetric matrix, zero diagonal");
  app.add_option("-o,--output", s.output,
                 "Output FILE: .npy by extension, text otherwise (.csv rows comma-separated, "
                 ".tsv tab-separated); default: text on standard output")
      ->type_name("FILE");
  auto* threadsOption = app.add_option("-j,--threads", s.threads, "Worker threads (default: every core available)")
      ->type_name("N");
  auto* progress = app.add_flag("--progress", s.progress, "Show progress on standard error");
  auto* quiet = app.add_flag("--quiet", s.quiet, "Never show progress");
  progress->excludes(quiet);
  app.set_version_flag("--version", std::string("pairdist ") + PAIRDIST_VERSION);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return fail(kBadInput, std::string(e.what()) + " (see pairdist --help)");
  }

  try {
    return run(s, exponentOption->count() > 0, threadsOption->count() > 0, baseOption->count() > 0);
  } catch (const pairdist::Error& e) {
    return fail(kBadInput, e.what());
  } catch (const cli::InputError& e) {
    return fail(kBadInput, e.what());
  } catch (const UsageError& e) {
    return fail(kBadInput, e.what());
  } catch (const cli::OutputError& e) {
    return fail(kFailure, e.what());
  } catch (const std::bad_alloc&) {
    return fail(kFailure, "out of memory");
  } catch (const std::exception& e) {
    return fail(kFailure, e.what());
  }
}
