// Input bytes shown in a message: control bytes, NUL, DEL and invalid UTF-8
// become \xNN escapes, so nothing echoed can drive a terminal or cut a message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace outfile {

/// `bytes` with every byte that is not printable ASCII or part of valid UTF-8
/// written as \xNN (a tab as \t), cut after `limit` input bytes with "...".
std::string printable(std::string_view bytes, std::size_t limit = std::string_view::npos);

/// printable() in single quotes, cut at 40 bytes: how a field is quoted in a message.
std::string quotedField(std::string_view bytes);

}  // namespace outfile
