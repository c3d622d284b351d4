// The command's distances written while they are computed: text (shortest
// round-trip numbers, formatted on the worker threads) or .npy (header first),
// block after block in order, so memory stays a few blocks whatever nobs is.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "pairdist/pairdist.h"
#include "write_output.h"

namespace cli {

enum class Format { Text, Npy };

/// How the result is written: .npy, or text with `separator` between the
/// numbers of a row (a condensed vector has one number per line).
struct Layout {
  Format format = Format::Text;
  char separator = ' ';
};

/// From --format (text, csv, tsv or npy) when given, else from the output's
/// extension: .npy, .csv (','), .tsv or .tab (tab), text with spaces otherwise.
/// Throws std::invalid_argument naming a bad --format value.
Layout layoutFor(const std::string& formatOption, const std::string& path);

/// The condensed vector (one value per line, or a 1-D .npy array) or, with
/// square, the full matrix (one row per line, or a 2-D .npy array) of the rows
/// of data, computed by the library's streams and written to out as they come.
template <class T>
void streamDistances(Output& out, Layout layout, bool square, std::span<const T> data,
                     std::size_t nobs, std::size_t nvars, pairdist::Metric metric,
                     const pairdist::Options& options);

/// The nA x nB cross distances of the rows of a and b (one row of a per line,
/// or a 2-D .npy array), streamed in blocks of rows of a.
template <class T>
void streamCross(Output& out, Layout layout, std::span<const T> a, std::size_t nA,
                 std::span<const T> b, std::size_t nB, std::size_t nvars, pairdist::Metric metric,
                 const pairdist::Options& options);

}  // namespace cli
