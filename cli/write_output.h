// The command's output file: the shared safe writer, so a file appears whole or
// not at all (outfile/output.h); what is written is stream_output.h's.
#pragma once

#include "outfile/output.h"

namespace cli {

using Output = outfile::Output;
using OutputError = outfile::Error;

}  // namespace cli
