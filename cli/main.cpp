// pairdist [options] INPUT [OTHER]: the condensed (or square) distance matrix
// of the rows of a text or .npy matrix, or the cross distances of two. Exit
// status: 0 done, 1 a failure while reading or writing, 2 bad input or usage
// (one line, no output file), 128+n signal n.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "memory_room.h"
#include "neighbours.h"
#include "outfile/output.h"
#include "outfile/printable.h"
#include "pairdist/pairdist.h"
#include "progress.h"
#include "read_matrix.h"
#include "stream_output.h"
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
  std::string other;  // a second input: cross distances
  std::string metric = "euclidean";
  double exponent = 2.0;
  std::string scaleFile;
  std::string varianceFile;  // --V: variances, SciPy's convention for seuclidean
  std::string covFile;
  std::string inverseCovFile;  // --VI: SciPy's inverse covariance for mahalanobis
  std::string weightsFile;
  double base = 0;        // jensenshannon; 0: e
  std::string precision;  // "", "single" or "double"
  bool square = false;
  std::string output;
  std::string format;  // "" (from the output's extension), text, csv, tsv or npy
  cli::Layout layout;
  unsigned threads = 0;  // 0: not given, every core
  bool progress = false;
  bool quiet = false;
  bool sync = false;
  bool header = false;
  bool noHeader = false;
  cli::TextOptions text;  // --columns and --drop; the header choice is set from the flags
  cli::NeighbourSettings neighbours;  // --knn, --radius, --indices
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

std::vector<double> readWeights(const std::string& path, std::size_t nvars) {
  const cli::Matrix m = cli::readMatrix(path);
  if ((m.rows != 1 && m.cols != 1) || m.rows * m.cols != nvars)
    throw cli::InputError(path + ": a weights file holds one value per variable (" +
                          std::to_string(nvars) + " in one row or column), not " +
                          std::to_string(m.rows) + " x " + std::to_string(m.cols));
  return cli::asDoubles(m);
}

// SciPy's names for metrics this command spells otherwise.
std::string canonicalMetricName(const std::string& name) {
  std::string lower;
  for (const char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "manhattan" || lower == "l1") return "cityblock";
  if (lower == "l2") return "euclidean";
  return name;
}

// Levenshtein distance, for the suggestions.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The candidate nearest to `given`, when it is near enough to be a slip.
std::string nearest(const std::string& given, const std::vector<std::string>& candidates) {
  std::string best;
  std::size_t bestDistance = std::max<std::size_t>(2, given.size() / 3) + 1;
  for (const std::string& c : candidates) {
    const std::size_t d = editDistance(given, c);
    if (d < bestDistance) best = c, bestDistance = d;
  }
  return best;
}

// The metric names the library lists (the lower-case words of its list) and
// the SciPy alias long enough to be misspelt.
std::vector<std::string> metricNames() {
  std::vector<std::string> names{"manhattan"};
  std::string word;
  for (const char* p = pairdist::metricNameList();; ++p) {
    if (*p >= 'a' && *p <= 'z') {
      word += *p;
      continue;
    }
    if (!word.empty() && word != "or") names.push_back(word);
    word.clear();
    if (*p == 0) return names;
  }
}

pairdist::Metric metricNamed(const std::string& given) {
  try {
    return pairdist::metricFromName(canonicalMetricName(given));
  } catch (const pairdist::Error& e) {
    if (e.code() != pairdist::ErrorCode::BadName) throw;
    std::string lower;
    for (const char c : given)
      lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string near = nearest(lower, metricNames());
    if (near.empty()) throw;
    throw UsageError("unknown metric " + outfile::quotedField(given) + "; did you mean " + near +
                     "? Valid metrics: " + pairdist::metricNameList());
  }
}

// Formats a user may expect by extension but the command does not write: they
// are refused rather than filled with text.
void refuseUnwrittenFormat(const std::string& output) {
  static const char* const kUnwritten[] = {".parquet", ".pq",      ".h5",     ".hdf5", ".hdf",
                                           ".npz",     ".feather", ".arrow",  ".xlsx", ".xls",
                                           ".mat",     ".pkl",     ".pickle", ".gz",   ".zip"};
  const std::size_t dot = output.rfind('.');
  if (dot == std::string::npos || output.find('/', dot) != std::string::npos) return;
  std::string ext;
  for (const char c : output.substr(dot))
    ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* u : kUnwritten)
    if (ext == u)
      throw UsageError(output + ": pairdist does not write " + ext +
                       " files; it writes .npy, or text for any other name");
}

// --V: SciPy's seuclidean parameter is the variances; the scales are their roots.
std::vector<double> scalesOfVariances(const std::string& path, std::size_t nvars) {
  std::vector<double> v = readScale(path, nvars);
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (!(v[k] >= 0))
      throw cli::InputError(path + ": variance " + std::to_string(k + 1) + " is " +
                            std::to_string(v[k]) + "; variances are not negative");
    v[k] = std::sqrt(v[k]);
  }
  return v;
}

// Long options CLI11 does not know, caught first so that a slip gets a
// suggestion instead of "arguments were not expected".
void checkLongOptions(const CLI::App& app, int argc, char** argv) {
  std::vector<std::string> known;
  for (const CLI::Option* o : app.get_options())
    for (const std::string& n : o->get_lnames()) known.push_back("--" + n);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return;
    if (arg.size() < 3 || arg.rfind("--", 0) != 0) continue;
    const std::string name = arg.substr(0, arg.find('='));
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    const std::string near = nearest(name, known);
    throw UsageError("unknown option " + outfile::quotedField(name) +
                     (near.empty() ? "" : "; did you mean " + near + "?") +
                     " (see pairdist --help)");
  }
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
  // Known before any work: the prepared copy of the data the library makes
  // (and a converted one, when the precision changes); the output itself is
  // written as it is computed, a few blocks at a time.
  cli::checkMemory((converted.empty() ? 1 : 2) * std::uint64_t{m.rows} * m.cols * sizeof(T),
                   "the data of " + std::to_string(m.rows) + " observations");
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

int run(Settings& s, bool exponentGiven, bool threadsGiven, bool baseGiven) {
  if (!s.precision.empty() && s.precision != "single" && s.precision != "double")
    throw UsageError("--precision must be single or double, not '" + s.precision + "'");
  if (threadsGiven && s.threads == 0) throw UsageError("--threads must be at least 1");
  try {
    s.layout = cli::layoutFor(s.format, s.output);
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
  const pairdist::Metric metric = metricNamed(s.metric);
  if (exponentGiven && metric != pairdist::Metric::Minkowski)
    throw UsageError("--exponent applies only to the minkowski metric");
  if (!s.scaleFile.empty() && metric != pairdist::Metric::SEuclidean)
    throw UsageError("--scale applies only to the seuclidean metric");
  if (!s.varianceFile.empty() && metric != pairdist::Metric::SEuclidean)
    throw UsageError("--V applies only to the seuclidean metric");
  refuseUnwrittenFormat(s.output);
  if (!s.covFile.empty() && metric != pairdist::Metric::Mahalanobis)
    throw UsageError("--cov applies only to the mahalanobis metric");
  if (!s.inverseCovFile.empty() && metric != pairdist::Metric::Mahalanobis)
    throw UsageError("--VI applies only to the mahalanobis metric");
  if (baseGiven && metric != pairdist::Metric::JensenShannon)
    throw UsageError("--base applies only to the jensenshannon metric");

  const bool cross = !s.other.empty();
  if (cross && s.square) throw UsageError("--square applies only to one input");
  if (cross && s.input == "-" && s.other == "-")
    throw UsageError("only one input can be standard input");

  // Made first, so that an unusable output (a directory, an input, a missing
  // folder) is refused before any work.
  outfile::Settings outputSettings;
  outputSettings.inputs = {s.input,   s.other,          s.scaleFile,  s.varianceFile,
                           s.covFile, s.inverseCovFile, s.weightsFile};
  outputSettings.sync = s.sync;
  cli::Output out(s.output, outputSettings);

  cli::TextOptions text = s.text;
  if (s.header) text.header = cli::TextOptions::Header::Yes;
  if (s.noHeader) text.header = cli::TextOptions::Header::No;
  const cli::Matrix m = cli::readMatrix(s.input, text);
  checkInput(m, s.input);
  cli::Matrix other;
  if (cross) {
    other = cli::readMatrix(s.other, text);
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
  if (!s.varianceFile.empty()) options.scale = scalesOfVariances(s.varianceFile, m.cols);
  if (!s.covFile.empty()) options.covariance = readCovariance(s.covFile, m.cols);
  if (!s.inverseCovFile.empty())
    options.inverseCovariance = readCovariance(s.inverseCovFile, m.cols);
  if (!s.weightsFile.empty()) options.weights = readWeights(s.weightsFile, m.cols);
  if (baseGiven) {
    if (s.base == 0) throw UsageError("--base must be positive, finite and not 1");
    options.base = s.base;
  }

  // Single only when every input is single, or when asked.
  const bool single =
      s.precision.empty() ? m.single && (!cross || other.single) : s.precision == "single";
  if (s.neighbours.requested() || !s.neighbours.indices.empty()) {
    cli::runNeighbours(s.neighbours,
                       {s.layout, s.square, single, s.progress, s.quiet, outputSettings}, m,
                       cross ? &other : nullptr, metric, std::move(options), out);
    return 0;
  }
  if (cross && single)
    computeCrossAndWrite<float>(s, m, other, metric, std::move(options), out);
  else if (cross)
    computeCrossAndWrite<double>(s, m, other, metric, std::move(options), out);
  else if (single)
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
  CLI::App app{
      "Pairwise distances between the rows (observations) of a matrix, or between "
      "the rows of two.\n"
      "INPUT is delimited text (comma, tab or spaces; a header line of names is "
      "skipped), a .npy file (2-D float, int, uint or bool), either one gzipped, or - "
      "for text on standard input.\nOutput: the condensed vector, pair (i, j) with i < j in the "
      "order "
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
  app.add_option("--V", s.varianceFile,
                 "seuclidean: FILE of one variance per variable, as SciPy's V (the scales are "
                 "their square roots)")
      ->type_name("FILE")
      ->excludes("--scale");
  app.add_option("--cov", s.covFile,
                 "mahalanobis: FILE with the nvars x nvars covariance, text or .npy (default: "
                 "the sample covariance)")
      ->type_name("FILE");
  app.add_option("--VI", s.inverseCovFile,
                 "mahalanobis: FILE with the nvars x nvars inverse covariance, as SciPy's VI")
      ->type_name("FILE")
      ->excludes("--cov");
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
  auto* header = app.add_flag("--header", s.header,
                              "The first line of text input is a header of names (default: "
                              "only when no field of it is a number)");
  app.add_flag("--no-header", s.noHeader, "The first line of text input is data")->excludes(header);
  app.add_option("--columns", s.text.columns,
                 "Use only these columns of text input: 1-based numbers, ranges (2-5) or "
                 "header names, comma-separated; kept in the file's order")
      ->type_name("LIST");
  app.add_option("--drop", s.text.drop, "Leave out these columns of text input (as --columns)")
      ->type_name("LIST");
  app.add_flag("--square", s.square, "Write the full symmetric matrix, zero diagonal");
  cli::addNeighbourOptions(app, s.neighbours);
  app.add_option("-o,--output", s.output,
                 "Output FILE: .npy by extension, text otherwise (.csv rows comma-separated, "
                 ".tsv tab-separated; .parquet, .h5, .npz and other formats not written are "
                 "refused); replaced whole, keeping its mode; default: text on standard output")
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
  app.add_flag("--sync", s.sync,
               "Make the output file durable before exiting (fsync the file and its folder)");
  app.footer(kExitStatusTable);
  app.set_version_flag("--version", std::string("pairdist ") + PAIRDIST_VERSION);

  try {
    checkLongOptions(app, argc, argv);
  } catch (const UsageError& e) {
    return fail(kBadInput, e.what());
  }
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
