// pairdist [options] INPUT: the condensed (or square) distance matrix of the
// rows of a text or .npy matrix. Exit status: 0 done, 1 a failure while reading
// or writing, 2 bad input or usage (one line, no output file), 128+n signal n.
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "outfile/output.h"
#include "outfile/printable.h"
#include "pairdist/pairdist.h"
#include "progress.h"
#include "read_matrix.h"
#include "write_output.h"

namespace {

constexpr int kBadInput = 2;
constexpr int kFailure = 1;

constexpr const char* kExitStatusTable =
    "Exit status:\n"
    "  0      done\n"
    "  1      a failure while reading or writing (a read error, a full disk)\n"
    "  2      bad input or usage (one line on standard error; no output file)\n"
    "  128+n  killed by signal n (no temporary file is left behind)";

struct Settings {
  std::string input;
  std::string metric = "euclidean";
  double exponent = 2.0;
  std::string scaleFile;
  std::string covFile;
  std::string precision;  // "", "single" or "double"
  bool square = false;
  std::string output;
  unsigned threads = 0;  // 0: not given, every core
  bool progress = false;
  bool quiet = false;
  bool sync = false;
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

int run(const Settings& s, bool exponentGiven, bool threadsGiven) {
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

  // Made first, so that an unusable output (a directory, an input, a missing
  // folder) is refused before any work.
  outfile::Settings outputSettings;
  outputSettings.inputs = {s.input, s.scaleFile, s.covFile};
  outputSettings.sync = s.sync;
  cli::Output out(s.output, outputSettings);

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

  const bool single = s.precision.empty() ? m.single : s.precision == "single";
  if (single)
    computeAndWrite<float>(s, m, metric, std::move(options), out);
  else
    computeAndWrite<double>(s, m, metric, std::move(options), out);
  return 0;
}

// Whatever the message echoes, its bytes reach the terminal escaped.
int fail(int status, const std::string& message) {
  std::fprintf(stderr, "pairdist: %s\n", outfile::printable(message).c_str());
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
  auto* threadsOption = app.add_option("-j,--threads", s.threads, "Worker threads (default: every core available)")
      ->type_name("N");
  auto* progress = app.add_flag("--progress", s.progress, "Show progress on standard error");
  auto* quiet = app.add_flag("--quiet", s.quiet, "Never show progress");
  progress->excludes(quiet);
  app.add_flag("--sync", s.sync,
               "Make the output file durable before exiting (fsync the file and its folder)");
  app.footer(kExitStatusTable);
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
  } catch (const cli::ReadError& e) {
    return fail(kFailure, e.what());
  } catch (const UsageError& e) {
    return fail(kBadInput, e.what());
  } catch (const outfile::Error& e) {
    // A reader that went away ends the run quietly, as SIGPIPE itself would.
    if (e.kind() == outfile::Error::Kind::BrokenPipe) return outfile::exitStatusOf(e);
    return fail(outfile::exitStatusOf(e), e.what());
  } catch (const std::bad_alloc&) {
    return fail(kBadInput, "out of memory: the job needs more memory than the process may have");
  } catch (const std::exception& e) {
    return fail(kFailure, e.what());
  }
}
