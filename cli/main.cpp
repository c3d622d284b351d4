// pairdist [options] INPUT [OTHER]: the condensed (or square) distance matrix
// of the rows of a text or .npy matrix, or the cross distances of two. Exit
// status: 0 done, 2 bad input or options (one line on standard error, no
// output file), 1 a failure while writing.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pairdist/pairdist.h"
#include "progress.h"
#include "read_matrix.h"
#include "stream_output.h"
#include "write_output.h"

namespace {

constexpr int kBadInput = 2;
constexpr int kFailure = 1;

struct Settings {
  std::string input;
  std::string other;  // a second input: cross distances
  std::string metric = "euclidean";
  double exponent = 2.0;
  std::string scaleFile;
  std::string covFile;
  std::string precision;  // "", "single" or "double"
  bool square = false;
  std::string output;
  std::string format;  // "" (from the output's extension), text, csv, tsv or npy
  cli::Layout layout;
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
    if (m.single) return m.singles();
    converted.assign(m.doubles().begin(), m.doubles().end());
  } else {
    if (!m.single) return m.doubles();
    converted.assign(m.singles().begin(), m.singles().end());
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

template <class T>
void computeAndWrite(const Settings& s, const cli::Matrix& m, pairdist::Metric metric,
                     pairdist::Options options, cli::Output& out) {
  std::vector<T> converted;
  const std::span<const T> data = dataAs<T>(m, converted);
  cli::ProgressDisplay display(s.quiet      ? cli::ProgressDisplay::Mode::Never
                               : s.progress ? cli::ProgressDisplay::Mode::Always
                                            : cli::ProgressDisplay::Mode::Auto,
                               s.square ? "distances" : "pairs");
  options.progress = [&display](std::size_t done, std::size_t total) {
    display.update(done, total);
  };
  // Blocks are written as they are computed; the progress counts written ones.
  cli::streamDistances(out, s.layout, s.square, data, m.rows, m.cols, metric, options);
  out.commit();
  display.finish();
}

template <class T>
void computeCrossAndWrite(const Settings& s, const cli::Matrix& a, const cli::Matrix& b,
                          pairdist::Metric metric, pairdist::Options options, cli::Output& out) {
  std::vector<T> convertedA, convertedB;
  const std::span<const T> x = dataAs<T>(a, convertedA);
  const std::span<const T> y = dataAs<T>(b, convertedB);
  cli::ProgressDisplay display(s.quiet      ? cli::ProgressDisplay::Mode::Never
                               : s.progress ? cli::ProgressDisplay::Mode::Always
                                            : cli::ProgressDisplay::Mode::Auto,
                               "distances");
  options.progress = [&display](std::size_t done, std::size_t total) {
    display.update(done, total);
  };
  cli::streamCross(out, s.layout, x, a.rows, y, b.rows, a.cols, metric, options);
  out.commit();
  display.finish();
}

std::string nameOf(const std::string& path) { return path == "-" ? "<stdin>" : path; }

// An input both forms refuse: no observations, no variables, or 1-D.
void checkInput(const cli::Matrix& m, const std::string& path) {
  const std::string name = nameOf(path);
  if (m.rows == 0) throw cli::InputError(name + ": no observations");
  if (m.cols == 0) throw cli::InputError(name + ": no variables");
  if (m.oneDimensional)
    throw cli::InputError(name +
                          ": a 1-D array; a 2-D array (observations x variables) is "
                          "needed");
}

int run(Settings& s, bool exponentGiven, bool threadsGiven) {
  if (!s.precision.empty() && s.precision != "single" && s.precision != "double")
    throw UsageError("--precision must be single or double, not '" + s.precision + "'");
  if (threadsGiven && s.threads == 0) throw UsageError("--threads must be at least 1");
  try {
    s.layout = cli::layoutFor(s.format, s.output);
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
  const pairdist::Metric metric = pairdist::metricFromName(s.metric);
  if (exponentGiven && metric != pairdist::Metric::Minkowski)
    throw UsageError("--exponent applies only to the minkowski metric");
  if (!s.scaleFile.empty() && metric != pairdist::Metric::SEuclidean)
    throw UsageError("--scale applies only to the seuclidean metric");
  if (!s.covFile.empty() && metric != pairdist::Metric::Mahalanobis)
    throw UsageError("--cov applies only to the mahalanobis metric");

  const bool cross = !s.other.empty();
  if (cross && s.square) throw UsageError("--square applies only to one input");
  if (cross && s.input == "-" && s.other == "-")
    throw UsageError("only one input can be standard input");
  const cli::Matrix m = cli::readMatrix(s.input);
  checkInput(m, s.input);
  cli::Matrix other;
  if (cross) {
    other = cli::readMatrix(s.other);
    checkInput(other, s.other);
    if (other.cols != m.cols)
      throw cli::InputError(nameOf(s.input) + " has " + std::to_string(m.cols) + " variables but " +
                            nameOf(s.other) + " has " + std::to_string(other.cols) +
                            ": both inputs need the same variables");
  }

  pairdist::Options options;
  options.exponent = s.exponent;
  options.threads = s.threads;
  if (!s.scaleFile.empty()) options.scale = readScale(s.scaleFile, m.cols);
  if (!s.covFile.empty()) options.covariance = readCovariance(s.covFile, m.cols);

  std::optional<cli::Output> out;
  try {
    out.emplace(s.output);  // refuses an unusable path before any work
  } catch (const cli::OutputError& e) {
    throw UsageError(e.what());
  }
  // Single only when every input is single, or when asked.
  const bool single =
      s.precision.empty() ? m.single && (!cross || other.single) : s.precision == "single";
  if (cross && single)
    computeCrossAndWrite<float>(s, m, other, metric, std::move(options), *out);
  else if (cross)
    computeCrossAndWrite<double>(s, m, other, metric, std::move(options), *out);
  else if (single)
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
  CLI::App app{
      "Pairwise distances between the rows (observations) of a matrix, or between "
      "the rows of two.\n"
      "INPUT is delimited text (comma, tab or spaces; a header line of names is "
      "skipped), a .npy file (2-D float64 or float32), or - for text on standard "
      "input.\nOutput: the condensed vector, pair (i, j) with i < j in the order "
      "(0,1), (0,2), ..., (1,2), ...; one value per line, or with --square the full "
      "matrix, one row per line.",
      "pairdist"};
  app.add_option("INPUT", s.input, "Input file, or - for standard input")
      ->required()
      ->type_name("FILE");
  app.add_option("OTHER", s.other,
                 "A second input (same variables): the INPUT rows x OTHER rows matrix of "
                 "distances between the two sets, one row of INPUT per line")
      ->type_name("FILE");
  app.add_option("-m,--metric", s.metric,
                 std::string("Metric: ") + pairdist::metricNameList() + " (default euclidean)")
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
  app.add_option("--precision", s.precision,
                 "single or double (default: the input's own; text is double, .npy float32 "
                 "single)")
      ->type_name("single|double");
  app.add_flag("--square", s.square, "Write the full symmetric matrix, zero diagonal");
  app.add_option("-o,--output", s.output,
                 "Output FILE: .npy by extension, text otherwise (.csv rows comma-separated, "
                 ".tsv tab-separated); default: text on standard output")
      ->type_name("FILE");
  app.add_option("--format", s.format,
                 "Output format, whatever the extension: text (spaces), csv, tsv or npy "
                 "(a .npy stream to standard output or a pipe)")
      ->type_name("text|csv|tsv|npy");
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
    return run(s, exponentOption->count() > 0, threadsOption->count() > 0);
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
