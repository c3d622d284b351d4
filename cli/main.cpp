// pairdist [options] INPUT [OTHER]: the condensed (or square) distance matrix
// of the rows of a text or .npy matrix, or the cross distances of two. Exit
// status: 0 done, 1 a failure while reading or writing, 2 bad input or usage
// (one line, no output file), 128+n signal n.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "docs.h"
#include "memory_room.h"
#include "npy_map.h"
#include "neighbours.h"
#include "outfile/output.h"
#include "outfile/printable.h"
#include "pairdist/pairdist.h"
#include "progress.h"
#include "read_matrix.h"
#include "stream_output.h"
#include "values.h"
#include "write_output.h"

namespace {

constexpr int kBadInput = 2;
constexpr int kFailure = 1;

// What --help, the manual page and the completions say beside the options.
cli::Manual manual() {
  cli::Manual m;
  m.program = "pairdist";
  m.version = PAIRDIST_VERSION;
  m.summary = "exact pairwise distances between the rows of a matrix, or of two";
  m.examples = {
      {"pairdist data.csv > distances.txt",
       "Euclidean distances of every pair of rows of data.csv, one per line, pair (0,1) first"},
      {"pairdist -m cosine --square -o d.npy data.npy",
       "The full matrix of cosine distances, as a 2-D .npy array"},
      {"pairdist --knn 5 -m cityblock -o nearest.csv data.csv.gz",
       "Each row's 5 nearest other rows, lines \"i,j,distance\", from gzipped text"},
      {"pairdist --delimiter ';' --decimal , --drop 1 -o d.csv.gz sheet.csv",
       "A spreadsheet's export (semicolons, decimal commas) less its first column, to gzipped CSV"},
      {"pairdist --na '' queries.csv reference.npy -o cross.npy",
       "The queries x reference matrix, refusing any empty field rather than reading it as NaN"},
  };
  m.exitStatus = {
      {"0", "done"},
      {"1", "a failure while reading or writing (a read error, a full disk)"},
      {"2", "bad input or usage (one line on standard error; no output file)"},
      {"128+n", "killed by signal n (no temporary file is left behind)"},
  };
  m.seeAlso = {"zucall(1)"};
  std::vector<std::string> metrics;
  for (const pairdist::Metric metric : pairdist::allMetrics())
    metrics.emplace_back(pairdist::metricName(metric));
  m.values["metric"] = metrics;
  m.values["delimiter"] = {",", ";", "tab", "space", "|"};
  return m;
}

struct Settings {
  std::string input;
  std::string other;  // a second input: cross distances
  std::string metric = "euclidean";
  double exponent = 2.0;  // -p, given to the request only when on the command line
  std::string scaleFile;
  std::string varianceFile;  // --V: variances, SciPy's convention for seuclidean
  std::string covFile;
  std::string inverseCovFile;  // --VI: SciPy's inverse covariance for mahalanobis
  std::string weightsFile;
  double base = 0;        // --base, likewise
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
  std::string delimiter;               // --delimiter, as given
  std::string decimal;                 // --decimal, as given
  std::optional<std::string> missing;  // --na LIST
  std::string generate;                // --generate: man, bash, zsh or fish
  cli::TextOptions text;  // --columns and --drop; the rest is set from the options above
  cli::NeighbourSettings neighbours;  // --knn, --radius, --indices
};

// A refusal of the command line itself, worded like the library's.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One value per variable: --scale's scales, --V's variances.
std::vector<double> readPerVariable(const std::string& path, std::size_t nvars, const char* what,
                                    const cli::TextOptions& text) {
  const cli::Matrix m = cli::readMatrix(path, text);
  if (m.rows != 1 && m.cols != 1)
    throw cli::InputError(path + ": a file of " + what +
                          " holds one value per variable (one row or one column), not " +
                          std::to_string(m.rows) + " x " + std::to_string(m.cols));
  if (m.rows * m.cols != nvars)
    throw cli::InputError(path + ": " + std::to_string(m.rows * m.cols) + " " + what +
                          ", but the data have " + std::to_string(nvars) + " variables");
  return cli::asDoubles(m);
}

// --cov's covariance or --VI's inverse of one: nvars x nvars.
std::vector<double> readCovariance(const std::string& path, std::size_t nvars, const char* what,
                                   const cli::TextOptions& text) {
  const cli::Matrix m = cli::readMatrix(path, text);
  if (m.rows != nvars || m.cols != nvars)
    throw cli::InputError(path + ": the " + what + " is " + std::to_string(m.rows) + " x " +
                          std::to_string(m.cols) + ", but the data have " + std::to_string(nvars) +
                          " variables");
  return cli::asDoubles(m);
}

std::vector<double> readWeights(const std::string& path, std::size_t nvars,
                                const cli::TextOptions& text) {
  const cli::Matrix m = cli::readMatrix(path, text);
  if ((m.rows != 1 && m.cols != 1) || m.rows * m.cols != nvars)
    throw cli::InputError(path + ": a weights file holds one value per variable (" +
                          std::to_string(nvars) + " in one row or column), not " +
                          std::to_string(m.rows) + " x " + std::to_string(m.cols));
  return cli::asDoubles(m);
}

// The request named on the command line. An unknown name gets the library's
// nearest name, when one is near, and the list of names.
pairdist::MetricSpec metricNamed(const std::string& given) {
  try {
    return pairdist::MetricSpec::named(given);
  } catch (const pairdist::Error& e) {
    if (e.code() != pairdist::ErrorCode::BadName) throw;
    const std::string near = pairdist::suggestMetric(given);
    throw UsageError(
        "unknown metric " + outfile::quotedField(given) +
        (near.empty() ? "; valid metrics: " : "; did you mean " + near + "? Valid metrics: ") +
        pairdist::metricNameList() +
        ", and SciPy's and scikit-learn's other names of them (see pairdist --help)");
  }
}

// One option's value given to the request: the library refuses a keyword the
// metric does not take, or a value out of its domain, and the message names
// the option that carried it.
template <class Apply>
void applyOption(const char* option, Apply&& apply) {
  try {
    apply();
  } catch (const pairdist::Error& e) {
    if (e.code() != pairdist::ErrorCode::BadParameter) throw;
    throw UsageError(std::string(option) + ": " + e.what());
  }
}

// The output's extension in lower case (".gz"), or "" when its name has none.
std::string extensionOf(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
  std::string ext;
  for (const char c : path.substr(dot))
    ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Formats a user may expect by extension but the command does not write: they
// are refused rather than filled with text. `inner` is the name without a
// final .gz (d.parquet.gz is refused too).
void refuseUnwrittenFormat(const std::string& output, const std::string& inner) {
  static const char* const kUnwritten[] = {".parquet", ".pq",      ".h5",     ".hdf5", ".hdf",
                                           ".npz",     ".feather", ".arrow",  ".xlsx", ".xls",
                                           ".mat",     ".pkl",     ".pickle", ".zip",  ".bz2",
                                           ".xz",      ".zst",     ".lz4",    ".7z",   ".tgz"};
  for (const std::string& ext : {extensionOf(output), extensionOf(inner)})
    for (const char* u : kUnwritten)
      if (ext == u)
        throw UsageError(output + ": pairdist does not write " + ext +
                         " files; it writes .npy, or text for any other name, either one "
                         "gzipped when the name ends in .gz");
}

// --delimiter's value: one punctuation character, or tab or space by name
// (a tab itself and \t work too); space means runs of blanks.
char delimiterOf(const std::string& given) {
  if (given == "tab" || given == "\t" || given == "\\t") return '\t';
  if (given == "space" || given == " ") return ' ';
  const bool oneMark = given.size() == 1 && std::ispunct(static_cast<unsigned char>(given[0])) &&
                       std::strchr("\".+-#", given[0]) == nullptr;
  if (!oneMark)
    throw UsageError("--delimiter must be one character such as , ; or |, tab or space, not " +
                     outfile::quotedField(given));
  return given[0];
}

// --na's LIST: comma-separated fields, blanks trimmed, an empty item the
// empty field; an empty LIST reads no field as missing.
std::vector<std::string> missingOf(const std::string& list) {
  std::vector<std::string> items;
  if (list.empty()) return items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    std::size_t b = start, e = comma;
    while (b < e && (list[b] == ' ' || list[b] == '\t')) ++b;
    while (e > b && (list[e - 1] == ' ' || list[e - 1] == '\t')) --e;
    items.push_back(list.substr(b, e - b));
    if (comma == list.size()) return items;
    start = comma + 1;
  }
}

// The text options every text input shares: the delimiter, the decimal mark
// and the missing values. The header choice, pandas' default names and the
// columns are the data's alone.
cli::TextOptions textFormat(const Settings& s) {
  cli::TextOptions t;
  if (!s.delimiter.empty()) t.delimiter = delimiterOf(s.delimiter);
  if (!s.decimal.empty()) {
    if (s.decimal != "." && s.decimal != ",")
      throw UsageError("--decimal must be . or , (the decimal mark), not " +
                       outfile::quotedField(s.decimal));
    t.decimal = s.decimal[0];
  }
  if (t.delimiter == ',' && t.decimal == ',')
    throw UsageError("--decimal , needs another --delimiter than the comma (; or tab)");
  if (s.missing) t.missing = missingOf(*s.missing);
  t.reserve = [](std::uint64_t bytes, const std::string& what) { cli::checkMemory(bytes, what); };
  t.defaultNames = false;  // set for the data's own inputs
  return t;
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
    const std::string near = pairdist::nearestName(name, known);
    throw UsageError("unknown option " + outfile::quotedField(name) +
                     (near.empty() ? "" : "; did you mean " + near + "?") +
                     " (see pairdist --help)");
  }
}

std::string nameOf(const std::string& path) { return path == "-" ? "<stdin>" : path; }

cli::ProgressDisplay::Mode progressMode(const Settings& s) {
  return s.quiet      ? cli::ProgressDisplay::Mode::Never
         : s.progress ? cli::ProgressDisplay::Mode::Always
                      : cli::ProgressDisplay::Mode::Auto;
}

template <class T>
void computeAndWrite(const Settings& s, const cli::Matrix& m, const pairdist::MetricSpec& request,
                     pairdist::Execution execution, cli::Output& out) {
  std::vector<T> converted;
  const std::span<const T> data = cli::valuesAs<T>(m, converted, nameOf(s.input));
  cli::ProgressDisplay display(progressMode(s), s.square ? "distances" : "pairs");
  execution.progress = [&display](std::size_t done, std::size_t total) {
    display.update(done, total);
  };
  // Known before any work: the prepared copy of the data the library makes;
  // the output itself is written as it is computed, a few blocks at a time.
  cli::checkJobMemory(m, nullptr, sizeof(T), 0);
  // Blocks are written as they are computed; the progress counts written ones.
  cli::streamDistances(out, s.layout, s.square, data, m.rows, m.cols, request.metric(),
                       request.options(execution));
  out.commit();
  display.finish();
}

template <class T>
void computeCrossAndWrite(const Settings& s, const cli::Matrix& a, const cli::Matrix& b,
                          const pairdist::MetricSpec& request, pairdist::Execution execution,
                          cli::Output& out) {
  std::vector<T> convertedA, convertedB;
  const std::span<const T> x = cli::valuesAs<T>(a, convertedA, nameOf(s.input));
  const std::span<const T> y = cli::valuesAs<T>(b, convertedB, nameOf(s.other));
  cli::checkJobMemory(a, &b, sizeof(T), 0);
  cli::ProgressDisplay display(progressMode(s), "distances");
  execution.progress = [&display](std::size_t done, std::size_t total) {
    display.update(done, total);
  };
  cli::streamCross(out, s.layout, x, a.rows, y, b.rows, a.cols, request.metric(),
                   request.options(execution));
  out.commit();
  display.finish();
}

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

// Writes all of `text` to standard error, async-signal-safe.
void writeError(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, size);
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

// A mapped input that another process truncates loses its pages, and the next
// read of one raises SIGBUS wherever it happens, on every thread reading it. The run cannot
// go on: one line naming the file (control bytes escaped), no temporary left
// (an unnamed one goes with the process), status 1 as for any read failure.
// Any other SIGBUS is a fault like SIGSEGV: the default, once the handler is
// gone, ends the process at the same instruction.
extern "C" void onBusError(int sig, siginfo_t* info, void*) {
  const char* path = npy::mappedFileAt(info->si_addr);
  if (path == nullptr) {
    signal(sig, SIG_DFL);
    return;
  }
  // Every thread reading the file faults: the first says so and ends the
  // process, the others wait for it.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true))
    for (;;) pause();
  constexpr const char* kHead = "pairdist: ";
  constexpr const char* kTail =
      ": the file was cut short while it was read (truncated by another process?)\n";
  writeError(kHead, std::strlen(kHead));
  for (const char* p = path; *p != '\0'; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (b >= 0x20 && b != 0x7F) {
      writeError(p, 1);
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    const char escaped[4] = {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
    writeError(escaped, sizeof escaped);
  }
  writeError(kTail, std::strlen(kTail));
  outfile::removeTemporaries();
  _exit(kFailure);
}

void installBusErrorExit() {
  struct sigaction sa {};
  sa.sa_sigaction = onBusError;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, nullptr);
}

int run(Settings& s, bool exponentGiven, bool threadsGiven, bool baseGiven) {
  installBusErrorExit();
  if (!s.precision.empty() && s.precision != "single" && s.precision != "double")
    throw UsageError("--precision must be single or double, not '" + s.precision + "'");
  if (threadsGiven && s.threads == 0) throw UsageError("--threads must be at least 1");
  // FILE.gz is FILE's format, gzipped: d.csv.gz is comma-separated text.
  const bool gzip = extensionOf(s.output) == ".gz";
  const std::string inner = gzip ? s.output.substr(0, s.output.size() - 3) : s.output;
  try {
    s.layout = cli::layoutFor(s.format, inner);
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
  const cli::TextOptions format = textFormat(s);
  // The request from the metric's table: an option whose keyword the metric
  // does not take is refused here, before any file is read. The files' values
  // are given once the data's variables are known; meanwhile the setter of the
  // same keyword whose empty value means "estimated" (or unweighted) asks.
  pairdist::MetricSpec request = metricNamed(s.metric);
  if (exponentGiven) applyOption("--exponent", [&] { request = request.withExponent(s.exponent); });
  if (baseGiven) applyOption("--base", [&] { request = request.withBase(s.base); });
  if (!s.scaleFile.empty()) applyOption("--scale", [&] { (void)request.withScales({}); });
  if (!s.varianceFile.empty()) applyOption("--V", [&] { (void)request.withScales({}); });
  if (!s.covFile.empty()) applyOption("--cov", [&] { (void)request.withCovariance({}); });
  if (!s.inverseCovFile.empty()) applyOption("--VI", [&] { (void)request.withCovariance({}); });
  if (!s.weightsFile.empty()) applyOption("--weights", [&] { (void)request.weighted({}); });
  refuseUnwrittenFormat(s.output, inner);

  const bool cross = !s.other.empty();
  if (cross && s.square) throw UsageError("--square applies only to one input");
  if (cross && s.input == "-" && s.other == "-")
    throw UsageError("only one input can be standard input");

  // Made first, so that an unusable output (a directory, an input or another
  // output, a missing folder) is refused before any work.
  outfile::Settings outputSettings;
  outputSettings.inputs = {s.input,   s.other,          s.scaleFile,  s.varianceFile,
                           s.covFile, s.inverseCovFile, s.weightsFile};
  outputSettings.sync = s.sync;
  std::vector<outfile::NamedOutput> outputs = {{"-o", s.output}};
  if (!s.neighbours.indices.empty()) outputs.push_back({"--indices", s.neighbours.indices});
  outfile::checkDistinct(outputs, outputSettings.inputs);
  const bool neighbours = s.neighbours.requested() || !s.neighbours.indices.empty();
  const cli::NeighbourJob job{s.layout, s.square, false, s.progress, s.quiet, outputSettings,
                              {nameOf(s.input), nameOf(s.other)}};
  std::unique_ptr<outfile::Output> indices;
  if (neighbours) indices = cli::checkNeighbours(s.neighbours, job);
  outputSettings.gzip = gzip;
  cli::Output out(s.output, outputSettings);

  cli::TextOptions text = format;
  text.defaultNames = true;
  text.columns = s.text.columns;
  text.drop = s.text.drop;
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

  if (!s.scaleFile.empty()) {
    const auto scales = readPerVariable(s.scaleFile, m.cols, "scales", format);
    applyOption("--scale", [&] { request = request.withScales(scales); });
  }
  if (!s.varianceFile.empty()) {
    const auto variances = readPerVariable(s.varianceFile, m.cols, "variances", format);
    applyOption("--V", [&] { request = request.withVariances(variances); });
  }
  if (!s.covFile.empty()) {
    const auto covariance = readCovariance(s.covFile, m.cols, "covariance", format);
    applyOption("--cov", [&] { request = request.withCovariance(covariance); });
  }
  if (!s.inverseCovFile.empty()) {
    const auto inverse = readCovariance(s.inverseCovFile, m.cols, "inverse covariance", format);
    applyOption("--VI", [&] { request = request.withInverseCovariance(inverse); });
  }
  if (!s.weightsFile.empty()) {
    const auto weights = readWeights(s.weightsFile, m.cols, format);
    applyOption("--weights", [&] { request = request.weighted(weights); });
  }
  pairdist::Execution execution;
  execution.threads = s.threads;

  // Single only when every input is single, or when asked.
  const bool single =
      s.precision.empty() ? m.single && (!cross || other.single) : s.precision == "single";
  if (neighbours) {
    cli::NeighbourJob computed = job;
    computed.single = single;
    cli::runNeighbours(s.neighbours, computed, m, cross ? &other : nullptr, request, execution, out,
                       indices.get());
    return 0;
  }
  if (cross && single)
    computeCrossAndWrite<float>(s, m, other, request, execution, out);
  else if (cross)
    computeCrossAndWrite<double>(s, m, other, request, execution, out);
  else if (single)
    computeAndWrite<float>(s, m, request, execution, out);
  else
    computeAndWrite<double>(s, m, request, execution, out);
  return 0;
}

// A metric and its other names, from the library's table: "cosine (cos)".
std::string withAliases(pairdist::Metric metric) {
  const std::vector<std::string> names = pairdist::metricAliases(metric);
  std::string text = names.front();
  for (std::size_t k = 1; k < names.size(); ++k) text += (k == 1 ? " (" : ", ") + names[k];
  return names.size() > 1 ? text + ")" : text;
}

// --metric's help: every metric, grouped by the values it reads, with every
// name the library takes for it. A metric no group lists still appears, last.
std::string metricHelp() {
  using M = pairdist::Metric;
  struct Group {
    const char* title;
    std::vector<M> metrics;
  };
  const Group groups[] = {
      {"Real-valued",
       {M::Euclidean, M::SqEuclidean, M::SEuclidean, M::Cityblock, M::Minkowski, M::Chebychev,
        M::BrayCurtis, M::Canberra, M::JensenShannon, M::Mahalanobis}},
      {"Correlation-like", {M::Cosine, M::Correlation, M::Spearman}},
      {"Boolean (nonzero is true)",
       {M::Dice, M::Kulczynski1, M::RogersTanimoto, M::RussellRao, M::SokalMichener, M::SokalSneath,
        M::Yule}},
      {"On any values", {M::Hamming, M::Jaccard}},
  };
  std::string text =
      "Metric (default euclidean) by any of its names, in any letter case: SciPy's and "
      "scikit-learn's other names, in brackets, are accepted.";
  std::vector<M> listed;
  for (const Group& g : groups) {
    text += std::string("\n") + g.title + ": ";
    for (std::size_t k = 0; k < g.metrics.size(); ++k) {
      text += (k ? "; " : "") + withAliases(g.metrics[k]);
      listed.push_back(g.metrics[k]);
    }
    text += ".";
  }
  std::string rest;
  for (const M m : pairdist::allMetrics())
    if (std::find(listed.begin(), listed.end(), m) == listed.end())
      rest += (rest.empty() ? "" : "; ") + withAliases(m);
  if (!rest.empty()) text += "\nOthers: " + rest + ".";
  return text;
}

// "seuclidean, mahalanobis, ...": the metrics that do not take the keyword.
std::string metricsWithout(pairdist::Keyword keyword) {
  std::vector<std::string> names;
  for (const pairdist::Metric m : pairdist::allMetrics())
    if (!pairdist::takesKeyword(m, keyword)) names.emplace_back(pairdist::metricName(m));
  std::string text;
  for (std::size_t k = 0; k < names.size(); ++k)
    text += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
  return text;
}

// Whatever the message echoes, its bytes reach the terminal escaped.
int fail(int status, const std::string& message) {
  std::fprintf(stderr, "pairdist: %s\n", outfile::printable(message).c_str());
  return status;
}

// --generate KIND: the manual page or a completion script, written like any
// output (replaced whole, or to standard output).
int generate(const CLI::App& app, const Settings& s) {
  const cli::Manual m = manual();
  std::string text;
  if (s.generate == "man")
    text = cli::manPage(app, m);
  else if (s.generate == "bash")
    text = cli::completion(app, m, cli::Shell::Bash);
  else if (s.generate == "zsh")
    text = cli::completion(app, m, cli::Shell::Zsh);
  else if (s.generate == "fish")
    text = cli::completion(app, m, cli::Shell::Fish);
  else
    throw UsageError("--generate must be man, bash, zsh or fish, not " +
                     outfile::quotedField(s.generate));
  outfile::Output out(s.output);
  out.write(text.data(), text.size());
  out.commit();
  return 0;
}

// Whether the command line asks for --generate, which needs no INPUT.
bool generating(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") return false;
    if (arg == "--generate" || arg.rfind("--generate=", 0) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  CLI::App app{
      "Pairwise distances between the rows (observations) of a matrix, or between "
      "the rows of two.\n"
      "INPUT is delimited text, a .npy file (2-D float, int, uint or bool), either one "
      "gzipped, or - for text on standard input.\n"
      "Text: fields are separated by tabs, semicolons, commas or blanks, whichever splits "
      "the first lines evenly (--delimiter chooses); a field may be quoted (\"a, b\"; a quote "
      "inside is written twice); blank lines and lines starting with # are skipped. The first "
      "line is a header when none of its fields is a number, or, in INPUT and OTHER, when it "
      "is exactly 0,1,...,m-1, pandas' default column names (after an empty index name or "
      "not); any other first line is data; --header and --no-header decide instead. Empty "
      "fields and NA, NaN, nan, N/A and null read as NaN (--na), to which each metric applies "
      "its NaN rules.\n"
      "Output: the condensed vector, pair (i, j) with i < j in the order (0,1), (0,2), ..., "
      "(1,2), ...; one value per line, or with --square the full matrix, one row per line.",
      "pairdist"};
  CLI::Option* input = app.add_option("INPUT", s.input, "Input file, or - for standard input")
                           ->required()
                           ->type_name("FILE");
  app.add_option("OTHER", s.other,
                 "A second input (same variables): the INPUT rows x OTHER rows matrix of "
                 "distances between the two sets, one row of INPUT per line")
      ->type_name("FILE");
  app.add_option("-m,--metric", s.metric, metricHelp())->type_name("NAME");
  auto* exponentOption =
      app.add_option("-p,--exponent", s.exponent,
                     "minkowski: the exponent, positive, inf included (default 2); p = 1, 2 and "
                     "inf compute cityblock, euclidean and chebychev, with their bits")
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
                 "FILE of one non-negative weight per variable, for every metric but " +
                     metricsWithout(pairdist::Keyword::W))
      ->type_name("FILE");
  auto* baseOption =
      app.add_option("--base", s.base, "jensenshannon: base of the logarithm (default e)")
          ->type_name("B");
  app.add_option("--precision", s.precision,
                 "single or double (default: the input's own; text is double, .npy float32 "
                 "single)")
      ->type_name("single|double");
  auto* header = app.add_flag("--header", s.header,
                              "The first line of text input is a header of names, whatever it "
                              "holds (default: when no field of it is a number, or when it is "
                              "pandas' default names 0,1,...,m-1)");
  app.add_flag("--no-header", s.noHeader,
               "The first line of text input is data, even when it reads 0,1,...,m-1")
      ->excludes(header);
  app.add_option("--delimiter", s.delimiter,
                 "The field separator of text input: a character such as , ; or |, tab, or "
                 "space for runs of blanks (default: detected from the first lines: tab, "
                 "semicolon or comma, else blanks)")
      ->type_name("CHAR");
  app.add_option("--decimal", s.decimal,
                 "The decimal mark of text input, . or , (default .); with a comma, a point "
                 "in a number is refused as a thousands separator would be")
      ->type_name(".|,");
  app.add_option("--na", s.missing,
                 "Fields of text input read as missing (NaN), comma-separated, an empty item "
                 "for the empty field; --na '' reads none (default: the empty field, NA, NaN, "
                 "nan, N/A and null)")
      ->type_name("LIST");
  app.add_option("--columns", s.text.columns,
                 "Use only these columns of text input: 1-based numbers, ranges (2-5) or "
                 "header names (in double quotes when they hold a comma), comma-separated; "
                 "kept in the file's order. Under pandas' default header 0,1,..., 1 is still "
                 "the first column")
      ->type_name("LIST");
  app.add_option("--drop", s.text.drop, "Leave out these columns of text input (as --columns)")
      ->type_name("LIST");
  app.add_flag("--square", s.square, "Write the full symmetric matrix, zero diagonal");
  cli::addNeighbourOptions(app, s.neighbours);
  app.add_option("-o,--output", s.output,
                 "Output FILE: .npy by extension, text otherwise (.csv rows comma-separated, "
                 ".tsv tab-separated), gzipped when the name ends in .gz (d.csv.gz, d.npy.gz); "
                 ".parquet, .h5, .npz, .zip and other formats not written are refused; replaced "
                 "whole, keeping its mode; default: text on standard output")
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
  app.add_option("--generate", s.generate,
                 "Write the manual page (man) or the bash, zsh or fish completion script, to "
                 "standard output or -o FILE, and exit")
      ->type_name("man|bash|zsh|fish");
  app.footer(cli::helpFooter(manual()));
  app.set_version_flag("--version", std::string("pairdist ") + PAIRDIST_VERSION);

  try {
    checkLongOptions(app, argc, argv);
  } catch (const UsageError& e) {
    return fail(kBadInput, e.what());
  }
  const bool documenting = generating(argc, argv);
  if (documenting) input->required(false);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return fail(kBadInput, std::string(e.what()) + " (see pairdist --help)");
  }
  input->required();

  try {
    if (documenting) return generate(app, s);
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
