// Writing the command's result: text (shortest round-trip numbers) or .npy,
// through the safe writer, so a file appears whole or not at all.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>

#include "outfile/output.h"

namespace cli {

/// Output files go through the shared safe writer (outfile/output.h).
using Output = outfile::Output;
using OutputError = outfile::Error;

enum class Format { Text, Npy };

/// .npy by extension, text otherwise (and for standard output).
Format formatFor(const std::string& path);
/// Between the numbers of a square row: ',' for .csv, a tab for .tsv, else ' '.
char separatorFor(const std::string& path);

/// The condensed vector: one value per line, or a 1-D .npy array.
template <class T>
void writeCondensed(Output& out, Format format, std::span<const T> condensed);
/// The square matrix expanded from the condensed vector row by row (never held
/// whole): one row per line, or a 2-D .npy array.
template <class T>
void writeSquare(Output& out, Format format, char separator, std::span<const T> condensed,
                 std::size_t nobs);

}  // namespace cli
