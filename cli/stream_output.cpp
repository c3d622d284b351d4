// Text is formatted by the worker thread that computed a block, into that
// block's slot; the ordered write then only copies bytes. The bytes are those
// of one value after another: shortest round-trip form, separators, newlines.
// A gzip output is compressed there too, each block one gzip member, so that
// compression runs on every worker rather than in the ordered write.
#include "stream_output.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "../pairdist/src/pages.h"
#include "npy.h"

namespace cli {
namespace {

bool endsWith(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (std::size_t k = 0; k < n; ++k)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + k])) != suffix[k]) return false;
  return true;
}

// A C-order .npy header (version 1.0, or 2.0 when the dictionary needs more
// than 16 bits of length), padded so that the data start on a 64-byte boundary.
std::string npyHeader(npy::Dtype dtype, const std::vector<std::uint64_t>& shape) {
  std::string dims;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (k) dims += ", ";
    dims += std::to_string(shape[k]);
  }
  if (shape.size() == 1) dims += ",";
  std::string dict =
      "{'descr': '" + npy::descr(dtype) + "', 'fortran_order': False, 'shape': (" + dims + "), }";
  const bool v2 = dict.size() + 1 + 10 + 64 > 65535;
  const std::size_t prefix = v2 ? 12 : 10;
  const std::size_t total = (prefix + dict.size() + 1 + 63) / 64 * 64;
  dict.append(total - prefix - dict.size() - 1, ' ');
  dict += '\n';
  std::string header("\x93NUMPY", 6);
  header += static_cast<char>(v2 ? 2 : 1);
  header += '\0';
  const std::size_t len = dict.size();
  for (std::size_t b = 0; b < (v2 ? 4u : 2u); ++b)
    header += static_cast<char>((len >> (8 * b)) & 0xFF);
  return header + dict;
}

template <class T>
npy::Dtype dtypeOf() {
  return sizeof(T) == 8 ? npy::Dtype::Float64 : npy::Dtype::Float32;
}

// Longest shortest-round-trip form, "-2.2250738585072014e-308", plus a separator.
template <class T>
constexpr std::size_t kMaxFieldBytes = sizeof(T) == 8 ? 26 : 18;
// Values per block of a text stream.
constexpr std::size_t kTextBlockValues = std::size_t{1} << 14;

// A slot's text buffer of a few hundred KiB keeps 4 KiB pages: a huge page is
// zeroed whole when first touched, and it would pay for 2 MiB.
constexpr std::size_t kHugePagesFrom = std::size_t{4} << 20;

// One slot's formatted text, kept between the blocks that use the slot.
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer() {
    if (bytes_ != nullptr) pairdist::pages::unmap(bytes_, capacity_);
  }
  char* reserve(std::size_t bytes) {
    if (bytes > capacity_) {
      if (bytes_ != nullptr) pairdist::pages::unmap(bytes_, capacity_);
      bytes_ = nullptr;
      capacity_ = 0;
      bytes_ = static_cast<char*>(pairdist::pages::map(bytes, kHugePagesFrom));
      capacity_ = bytes;
    }
    return bytes_;
  }
  const char* data() const { return bytes_; }
  std::size_t size = 0;

 private:
  char* bytes_ = nullptr;
  std::size_t capacity_ = 0;
};

// Rows of `cols` values, each row ending in a newline (a condensed block is
// rows of one value); returns the bytes written to `to`.
template <class T>
std::size_t formatRows(const T* values, std::size_t rows, std::size_t cols, char separator,
                       char* to) {
  char* p = to;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      if (c) *p++ = separator;
      p = std::to_chars(p, p + kMaxFieldBytes<T>, *values++).ptr;
    }
    *p++ = '\n';
  }
  return static_cast<std::size_t>(p - to);
}

}  // namespace

Layout layoutFor(const std::string& formatOption, const std::string& path) {
  if (formatOption == "npy") return {Format::Npy, ' '};
  if (formatOption == "text") return {Format::Text, ' '};
  if (formatOption == "csv") return {Format::Text, ','};
  if (formatOption == "tsv") return {Format::Text, '\t'};
  if (!formatOption.empty())
    throw std::invalid_argument("--format must be text, csv, tsv or npy, not '" + formatOption +
                                "'");
  if (endsWith(path, ".npy")) return {Format::Npy, ' '};
  if (endsWith(path, ".csv")) return {Format::Text, ','};
  if (endsWith(path, ".tsv") || endsWith(path, ".tab")) return {Format::Text, '\t'};
  return {Format::Text, ' '};
}

namespace {

// One slot's block as a gzip member, kept until written.
struct Compressed {
  outfile::GzipMember compressor;
  std::string member;
};

// Writes the blocks that `run` streams: .npy of `shape` (header first), or text
// with `cols` values per line.
template <class T, class Run>
void streamBlocks(Output& out, Layout layout, const std::vector<std::uint64_t>& shape,
                  std::size_t cols, const pairdist::Options& options, Run&& run) {
  pairdist::Stream<T> stream;
  std::vector<TextBuffer> text;
  std::vector<Compressed> compressed;
  if (out.gzip()) compressed = std::vector<Compressed>(pairdist::streamSlots(options, 0));
  std::uint64_t values = 1;
  for (const std::uint64_t d : shape) values *= d;
  if (layout.format == Format::Npy) {
    const std::string header = npyHeader(dtypeOf<T>(), shape);
    out.reserve(header.size() + values * sizeof(T), true);
    out.write(header.data(), header.size());
    stream.write = [&out](const pairdist::StreamBlock<T>& b) {
      out.write(reinterpret_cast<const char*>(b.values.data()), b.values.size_bytes());
    };
    if (out.gzip()) {
      // Smaller blocks than the default million values: each slot holds its
      // member as well as its values until written.
      stream.blockValues = kTextBlockValues * 8;
      stream.prepare = [&compressed](const pairdist::StreamBlock<T>& b) {
        Compressed& c = compressed[b.slot];
        c.compressor.compress(reinterpret_cast<const char*>(b.values.data()), b.values.size_bytes(),
                              c.member);
      };
      stream.write = [&out, &compressed](const pairdist::StreamBlock<T>& b) {
        const std::string& member = compressed[b.slot].member;
        out.writeMember(member.data(), member.size());
      };
    }
  } else {
    // The longest the text can be, a separator or newline after each value:
    // what is written past a reservation is allocated late again.
    out.reserve(values * (kMaxFieldBytes<T> + 1), false);
    // Formatting costs far more per value than the distances, so blocks for
    // text can be small; each slot keeps its text until written, and small
    // blocks keep that memory, faulted in fresh, well below the output's size.
    stream.blockValues = kTextBlockValues;
    text = std::vector<TextBuffer>(pairdist::streamSlots(options, 0));
    stream.prepare = [&text, cols, layout](const pairdist::StreamBlock<T>& b) {
      TextBuffer& t = text[b.slot];
      const std::size_t rows = b.values.size() / cols;
      char* to = t.reserve(b.values.size() * kMaxFieldBytes<T> + rows);
      t.size = formatRows(b.values.data(), rows, cols, layout.separator, to);
    };
    stream.write = [&out, &text](const pairdist::StreamBlock<T>& b) {
      const TextBuffer& t = text[b.slot];
      out.write(t.data(), t.size);
    };
    if (out.gzip()) {
      stream.prepare = [&text, &compressed, cols, layout](const pairdist::StreamBlock<T>& b) {
        TextBuffer& t = text[b.slot];
        const std::size_t rows = b.values.size() / cols;
        char* to = t.reserve(b.values.size() * kMaxFieldBytes<T> + rows);
        t.size = formatRows(b.values.data(), rows, cols, layout.separator, to);
        Compressed& c = compressed[b.slot];
        c.compressor.compress(t.data(), t.size, c.member);
      };
      stream.write = [&out, &compressed](const pairdist::StreamBlock<T>& b) {
        const std::string& member = compressed[b.slot].member;
        out.writeMember(member.data(), member.size());
      };
    }
  }
  run(stream);
}

}  // namespace

template <class T>
void streamDistances(Output& out, Layout layout, bool square, std::span<const T> data,
                     std::size_t nobs, std::size_t nvars, pairdist::Metric metric,
                     const pairdist::Options& options) {
  if (square) {
    streamBlocks<T>(out, layout, {nobs, nobs}, nobs, options, [&](const pairdist::Stream<T>& s) {
      pairdist::squareStream(data, nobs, nvars, metric, options, s);
    });
  } else {
    streamBlocks<T>(out, layout, {pairdist::pairCount(nobs)}, 1, options,
                    [&](const pairdist::Stream<T>& s) {
                      pairdist::pdistStream(data, nobs, nvars, metric, options, s);
                    });
  }
}

template <class T>
void streamCross(Output& out, Layout layout, std::span<const T> a, std::size_t nA,
                 std::span<const T> b, std::size_t nB, std::size_t nvars, pairdist::Metric metric,
                 const pairdist::Options& options) {
  streamBlocks<T>(out, layout, {nA, nB}, nB, options, [&](const pairdist::Stream<T>& s) {
    pairdist::cdistStream(a, nA, b, nB, nvars, metric, options, s);
  });
}

template void streamDistances(Output&, Layout, bool, std::span<const double>, std::size_t,
                              std::size_t, pairdist::Metric, const pairdist::Options&);
template void streamDistances(Output&, Layout, bool, std::span<const float>, std::size_t,
                              std::size_t, pairdist::Metric, const pairdist::Options&);
template void streamCross(Output&, Layout, std::span<const double>, std::size_t,
                          std::span<const double>, std::size_t, std::size_t, pairdist::Metric,
                          const pairdist::Options&);
template void streamCross(Output&, Layout, std::span<const float>, std::size_t,
                          std::span<const float>, std::size_t, std::size_t, pairdist::Metric,
                          const pairdist::Options&);

}  // namespace cli
