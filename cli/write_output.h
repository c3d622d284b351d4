// The command's output goes through the safe writer, so a file appears whole
// or not at all; the formats are written by stream_output.h.
#pragma once

#include "outfile/output.h"

namespace cli {

/// Output files go through the shared safe writer (outfile/output.h).
using Output = outfile::Output;
using OutputError = outfile::Error;

}  // namespace cli
