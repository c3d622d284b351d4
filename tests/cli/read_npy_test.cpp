// The command's .npy reader in process, on the files it copies rather than
// maps (gzipped here, so that every dtype takes that path): each dtype in C
// and Fortran order and in either byte order against a plain conversion of
// the same elements; the one buffer it asks of the budget beside the file;
// and the refusals, made before that buffer is asked for.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "npy.h"
#include "process.h"
#include "read_matrix.h"

namespace {

struct Ask {
  std::uint64_t bytes;
  std::string what;
};

class ReadNpyTest : public ::testing::Test {
 public:
  // `bytes` gzipped to a file of their own; its path.
  std::string putGzip(const std::string& bytes) {
    const std::string p = dir_.path("in" + std::to_string(files_++) + ".npy.gz");
    gzFile f = gzopen(p.c_str(), "wb");
    gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(f);
    return p;
  }
  // Reads `path`, recording every ask of the budget.
  cli::Matrix read(const std::string& path) {
    asks_.clear();
    cli::TextOptions options;
    options.reserve = [this](std::uint64_t bytes, const std::string& what) {
      asks_.push_back({bytes, what});
    };
    return cli::readMatrix(path, options);
  }
  // The asks for the array's values (the others are the file's bytes).
  std::vector<std::uint64_t> valueAsks() const {
    std::vector<std::uint64_t> v;
    for (const Ask& a : asks_)
      if (a.what.find("the array's values") != std::string::npos) v.push_back(a.bytes);
    return v;
  }

  testing_process::TempDir dir_{"read_npy_test_"};
  int files_ = 0;
  std::vector<Ask> asks_;
};

// A .npy file's bytes: `elements` in the file's order, shape `shape`, Fortran
// order when `fortran`, stored big-endian when `big`.
template <class T>
std::string npyBytes(npy::Dtype dtype, const std::vector<T>& elements,
                     std::vector<std::uint64_t> shape, bool fortran, bool big) {
  npy::Array a;
  a.dtype = dtype;
  a.shape = std::move(shape);
  a.fortranOrder = fortran;
  a.data.resize(elements.size() * sizeof(T));
  std::memcpy(a.data.data(), elements.data(), a.data.size());
  std::string bytes = npy::encode(a);
  if (big && sizeof(T) > 1) {
    const std::string little = "'" + npy::descr(dtype) + "'";
    std::string swapped = little;
    swapped[1] = '>';
    bytes.replace(bytes.find(little), little.size(), swapped);
    const std::size_t data = bytes.size() - a.data.size();
    for (std::size_t k = 0; k < elements.size(); ++k)
      std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(data + k * sizeof(T)),
                   bytes.begin() + static_cast<std::ptrdiff_t>(data + (k + 1) * sizeof(T)));
  }
  return bytes;
}

// Elements of T across its range, its extremes among them: integers exact in
// a double (64-bit ones within 2^53), any byte for bool, floats with zeros of
// both signs, infinities, a NaN with a payload and subnormals.
template <class T>
std::vector<T> elementsOf(npy::Dtype dtype, std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<T> v(n);
  for (T& x : v) {
    if constexpr (std::is_floating_point_v<T>) {
      x = static_cast<T>(std::ldexp(static_cast<double>(rng() % 2000001) - 1000000.0,
                                    static_cast<int>(rng() % 80) - 60));
    } else if constexpr (sizeof(T) == 8) {
      x = static_cast<T>(rng() % (std::uint64_t{1} << 53));
      if (std::is_signed_v<T> && rng() % 2) x = static_cast<T>(-x);
    } else {
      x = static_cast<T>(rng());
    }
  }
  if constexpr (std::is_floating_point_v<T>) {
    const T specials[] = {T(0), -T(0), std::numeric_limits<T>::infinity(),
                          -std::numeric_limits<T>::infinity(),
                          std::numeric_limits<T>::denorm_min(), std::numeric_limits<T>::max()};
    std::copy(std::begin(specials), std::end(specials), v.begin());
    std::uint64_t nan = sizeof(T) == 8 ? 0x7ff4000000000123u : 0x7fa00123u;
    std::memcpy(&v[n - 1], &nan, sizeof(T));
  } else if (dtype != npy::Dtype::Bool) {
    v[0] = sizeof(T) == 8 ? T(std::uint64_t{1} << 53) : std::numeric_limits<T>::max();
    v[1] = std::is_signed_v<T> ? (sizeof(T) == 8 ? T(-(std::int64_t{1} << 53))
                                                 : std::numeric_limits<T>::min())
                               : T(0);
  }
  return v;
}

// Every order and byte order of one dtype: the values are those of a plain
// loop over the elements, bit for bit, and the values' buffer (8 bytes a
// value, 4 for float32) is the one thing asked for beyond the file's bytes.
template <class T, class Out = std::conditional_t<std::is_same_v<T, float>, float, double>>
void expectEveryLayoutReads(ReadNpyTest& t, npy::Dtype dtype, unsigned seed) {
  const std::size_t rows = 37, cols = 11;
  const std::vector<T> elements = elementsOf<T>(dtype, rows * cols, seed);
  for (const bool fortran : {false, true})
    for (const bool big : {false, true})
      for (const bool oneD : {false, true}) {
        SCOPED_TRACE(npy::descr(dtype) + (fortran ? " Fortran" : " C") +
                     (big ? " big-endian" : " little-endian") + (oneD ? " 1-D" : ""));
        const std::size_t r = oneD ? 1 : rows, c = oneD ? rows * cols : cols;
        const std::vector<std::uint64_t> shape =
            oneD ? std::vector<std::uint64_t>{r * c} : std::vector<std::uint64_t>{r, c};
        const cli::Matrix m = t.read(t.putGzip(npyBytes(dtype, elements, shape, fortran, big)));
        ASSERT_EQ(m.rows, r);
        ASSERT_EQ(m.cols, c);
        EXPECT_EQ(m.oneDimensional, oneD);
        std::vector<Out> expected(r * c);
        for (std::size_t i = 0; i < r; ++i)
          for (std::size_t j = 0; j < c; ++j) {
            const T x = elements[fortran && !oneD ? j * r + i : i * c + j];
            expected[i * c + j] = dtype == npy::Dtype::Bool ? Out(x != 0) : static_cast<Out>(x);
          }
        std::span<const Out> got;
        if constexpr (std::is_same_v<Out, float>) {
          ASSERT_TRUE(m.single);
          got = m.singles();
        } else {
          ASSERT_FALSE(m.single);
          got = m.doubles();
        }
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), expected.size() * sizeof(Out)), 0);
        EXPECT_EQ(t.valueAsks(), std::vector<std::uint64_t>{r * c * sizeof(Out)});
      }
}

TEST_F(ReadNpyTest, EveryDtypeAndLayoutGivesThePlainConversionAndAsksForItsValuesAlone) {
  expectEveryLayoutReads<double>(*this, npy::Dtype::Float64, 1);
  expectEveryLayoutReads<float>(*this, npy::Dtype::Float32, 2);
  expectEveryLayoutReads<std::int8_t>(*this, npy::Dtype::Int8, 3);
  expectEveryLayoutReads<std::uint8_t>(*this, npy::Dtype::UInt8, 4);
  expectEveryLayoutReads<std::uint8_t>(*this, npy::Dtype::Bool, 5);
  expectEveryLayoutReads<std::int16_t>(*this, npy::Dtype::Int16, 6);
  expectEveryLayoutReads<std::uint16_t>(*this, npy::Dtype::UInt16, 7);
  expectEveryLayoutReads<std::int32_t>(*this, npy::Dtype::Int32, 8);
  expectEveryLayoutReads<std::uint32_t>(*this, npy::Dtype::UInt32, 9);
  expectEveryLayoutReads<std::int64_t>(*this, npy::Dtype::Int64, 10);
  expectEveryLayoutReads<std::uint64_t>(*this, npy::Dtype::UInt64, 11);
}

TEST_F(ReadNpyTest, RefusalsNameTheProblem) {
  const std::vector<std::int64_t> six = {1, 2, 3, 4, 5, 6};
  std::vector<std::int64_t> inexact = six;
  inexact[3] = (std::int64_t{1} << 53) + 1;
  const std::vector<std::uint64_t> huge = {1, 2, 3, ~std::uint64_t{0}, 5, 6};
  const std::string ok = npyBytes(npy::Dtype::Int64, six, {2, 3}, false, false);
  const struct {
    const char* what;
    std::string bytes;
    const char* message;
    bool valuesAsked;  // refused once the values are being made
  } cases[] = {
      // Element 3 in the file's order, which in Fortran order is (1, 1).
      {"an int64 not exact as a double", npyBytes(npy::Dtype::Int64, inexact, {2, 3}, true, true),
       "element 3 (9007199254740993) of the int64 array is not exact as a double", true},
      {"a uint64 past 2^64 - 1's double", npyBytes(npy::Dtype::UInt64, huge, {3, 2}, false, false),
       "element 3 (18446744073709551615) of the uint64 array", true},
      {"a 3-D array", npyBytes(npy::Dtype::Int64, six, {1, 2, 3}, false, false),
       "a 3-dimensional array", false},
      {"a 0-D array", npyBytes(npy::Dtype::Int64, std::vector<std::int64_t>{7}, {}, false, false),
       "a 0-dimensional array", false},
      {"data cut short", ok.substr(0, ok.size() - 1),
       "data size mismatch: the header's shape needs 48 bytes, the file holds 47", false},
      {"data too long", ok + "x", "the file holds 49", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string p = putGzip(c.bytes);
    try {
      read(p);
      ADD_FAILURE() << "accepted";
    } catch (const cli::InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(p + ": ", 0), 0u) << e.what();
    }
    EXPECT_EQ(valueAsks().size(), c.valuesAsked ? 1u : 0u);
  }
}

}  // namespace
