// The command's nearest-neighbour forms, --knn K and --radius R: options,
// checks and output ("i j distance" lines in row then rank order, or .npy
// distances with the indices in a second file), one input or two.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>

#include "outfile/output.h"
#include "pairdist/pairdist.h"
#include "read_matrix.h"
#include "stream_output.h"

namespace cli {

struct NeighbourSettings {
  std::optional<long long> k;    // --knn (negative refused)
  std::optional<double> radius;  // --radius
  std::string indices;           // --indices FILE.npy
  bool requested() const { return k.has_value() || radius.has_value(); }
};

/// Registers --knn, --radius and --indices on app.
void addNeighbourOptions(CLI::App& app, NeighbourSettings& settings);

/// What the rest of the command line must be for a neighbour job.
struct NeighbourJob {
  Layout layout;
  bool square = false;
  bool single = false;
  bool progress = false;
  bool quiet = false;
  outfile::Settings outputSettings;  // for the indices file
  std::string names[2];              // the inputs, as messages name them
};

/// Checks the combination (InputError naming the problem) before any input is
/// read, and opens the --indices file when one is asked for (null otherwise).
std::unique_ptr<outfile::Output> checkNeighbours(const NeighbourSettings& settings,
                                                 const NeighbourJob& job);

/// Computes the neighbours of the rows of a among the other rows of a, or
/// among the rows of b when b is given, and writes them to out and to
/// checkNeighbours' indices file, committing both.
void runNeighbours(const NeighbourSettings& settings, const NeighbourJob& job, const Matrix& a,
                   const Matrix* b, const pairdist::MetricSpec& metric,
                   pairdist::Execution execution, outfile::Output& out, outfile::Output* indices);

}  // namespace cli
