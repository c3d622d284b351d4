// The .npy library: encode/decode round trips over every dtype and shape kind,
// the header layout written, hand-built files of other versions and byte
// orders, and the errors, each naming the file.
#include "npy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "npy_map.h"
#include "npy_values.h"

namespace {

// Eleven dtypes, crossed with five shapes and two orders in the round-trip test to give 110 cases.
// The tests below work in two directions: randomArray makes arrays that go through encode, whose
// bytes headerOf takes apart without using the decoder, while handFile builds files without using
// the encoder and feeds them to decode and to the mapping. A mistake shared by reader and writer
// therefore can't hide behind a successful round trip.
constexpr npy::Dtype kDtypes[] = {
    npy::Dtype::Float64, npy::Dtype::Float32, npy::Dtype::Int8,  npy::Dtype::UInt8,
    npy::Dtype::Int16,   npy::Dtype::UInt16,  npy::Dtype::Int32, npy::Dtype::UInt32,
    npy::Dtype::Int64,   npy::Dtype::UInt64,  npy::Dtype::Bool,
};

// Fills the array with raw random bytes rather than random numbers, so float arrays may hold NaNs.
// Callers must compare the data bytes, not element values, since a NaN never equals itself.
npy::Array randomArray(npy::Dtype dtype, std::vector<std::uint64_t> shape, bool fortran,
                       std::mt19937& rng) {
  npy::Array a;
  a.dtype = dtype;
  a.shape = std::move(shape);
  a.fortranOrder = fortran;
  // Needs shape and dtype set first, as the size comes from both; a shape such as {0, 4} leaves
  // the data empty.
  a.data.resize(a.elementCount() * npy::itemSize(dtype));
  // Bool elements stay 0 or 1; other dtypes may hold any byte pattern.
  for (unsigned char& b : a.data)
    b = static_cast<unsigned char>(dtype == npy::Dtype::Bool ? rng() & 1 : rng());
  return a;
}

/// The header length field and the dict text of an encoded file.
struct Header {
  int major = 0;
  std::size_t length = 0;
  // Counted from the start of the file, so it includes the magic, the version and the length
  // field.
  std::size_t dataOffset = 0;
  // Holds the padding and final newline too, not just the text between the braces.
  std::string dict;
};

// Reads the fields at fixed positions without bounds checks, so the file must hold at least a full
// preamble. Byte 6 is the major version and the length field starts at byte 8: two bytes wide in
// version 1, four otherwise. Length bytes 76 00 (hex) give 118, so the data starts at 10 + 118 =
// 128.
Header headerOf(const std::string& file) {
  Header h;
  h.major = static_cast<unsigned char>(file[6]);
  const std::size_t lengthBytes = h.major == 1 ? 2 : 4;
  // Least significant byte first. The cast to unsigned char keeps a byte of 0x80 or above from
  // being sign-extended over the higher bits.
  for (std::size_t i = 0; i < lengthBytes; ++i)
    h.length |= std::size_t{static_cast<unsigned char>(file[8 + i])} << (8 * i);
  h.dataOffset = 8 + lengthBytes + h.length;
  h.dict = file.substr(8 + lengthBytes, h.length);
  return h;
}

/// A file built by hand: magic, version, little-endian header length, header.
std::string handFile(int major, const std::string& dict, const std::string& data) {
  // Adds no padding, so the data may start at an offset that isn't a multiple of 64, unlike in
  // files from encode. The version isn't checked either, which lets a test ask for version 4.
  std::string f = "\x93NUMPY";
  f += static_cast<char>(major);
  f += '\0';
  const std::size_t n = dict.size();
  const int lengthBytes = major == 1 ? 2 : 4;
  // In version 1 only the low 16 bits of the size are stored, so the dict must stay below 65536
  // bytes.
  for (int i = 0; i < lengthBytes; ++i) f += static_cast<char>((n >> (8 * i)) & 0xFF);
  return f + dict + data;
}

TEST(Npy, EveryDtypeAndShapeKindRoundTrips) {
  std::mt19937 rng(7);
  const std::vector<std::vector<std::uint64_t>> shapes{{}, {5}, {2, 3}, {0, 4}, {3, 1, 2}};
  for (npy::Dtype d : kDtypes) {
    for (const auto& shape : shapes) {
      for (bool fortran : {false, true}) {
        // Names the dtype, rank and order in a failure, which the loops would otherwise leave
        // unclear.
        SCOPED_TRACE(npy::descr(d) + " ndim " + std::to_string(shape.size()) +
                     (fortran ? " F" : " C"));
        const npy::Array a = randomArray(d, shape, fortran, rng);
        const std::string file = npy::encode(a);

        const Header h = headerOf(file);
        EXPECT_EQ(h.major, 1);
        EXPECT_EQ(h.dataOffset % 64, 0u);
        EXPECT_EQ(h.dict.back(), '\n');
        EXPECT_NE(h.dict.find("'descr': '" + npy::descr(d) + "'"), std::string::npos) << h.dict;
        // The data runs exactly to the end of the file, with nothing after it.
        EXPECT_EQ(file.size(), h.dataOffset + a.data.size());

        const npy::Array b = npy::decode(file, "round.npy");
        EXPECT_EQ(b.dtype, a.dtype);
        EXPECT_EQ(b.shape, a.shape);
        EXPECT_EQ(b.fortranOrder, a.fortranOrder);
        EXPECT_EQ(b.data, a.data);
      }
    }
  }
}

TEST(Npy, ShapeTuplesAreWrittenAsPythonWritesThem) {
  // A single dimension needs its trailing comma: Python reads (7) as a number, (7,) as a tuple.
  const struct {
    std::vector<std::uint64_t> shape;
    const char* text;
  } rows[] = {{{}, "'shape': ()"}, {{7}, "'shape': (7,)"}, {{2, 3}, "'shape': (2, 3)"}};
  for (const auto& r : rows) {
    npy::Array a;
    a.shape = r.shape;
    // The dtype is left at its default, so eight bytes per element must match that default or
    // encode throws.
    a.data.resize(a.elementCount() * 8);
    EXPECT_NE(headerOf(npy::encode(a)).dict.find(r.text), std::string::npos) << r.text;
  }
  npy::Array f;
  f.shape = {1, 1};
  f.fortranOrder = true;
  f.data.resize(8);
  EXPECT_NE(headerOf(npy::encode(f)).dict.find("'fortran_order': True"), std::string::npos);
}

TEST(Npy, AHeaderTooLongForVersionOneIsWrittenAsVersionTwo) {
  npy::Array a;
  a.dtype = npy::Dtype::UInt8;
  // Three characters per dimension make about 90000, past the 65535 that a two-byte length can
  // hold. All dimensions being 1, a single data byte is enough.
  a.shape.assign(30000, 1);  // "1, " thirty thousand times
  a.data = {42};
  const std::string file = npy::encode(a);
  const Header h = headerOf(file);
  EXPECT_EQ(h.major, 2);
  EXPECT_GT(h.length, 0xFFFFu);
  EXPECT_EQ(h.dataOffset % 64, 0u);
  const npy::Array b = npy::decode(file, "long.npy");
  EXPECT_EQ(b.shape, a.shape);
  EXPECT_EQ(b.data, a.data);
}

TEST(Npy, HandWrittenHeadersOfEveryVersionAndStyleAreRead) {
  const std::string twoDoubles = [] {
    const double v[2] = {1.5, -2.0};
    return std::string(reinterpret_cast<const char*>(v), sizeof v);
  }();
  // The last row has shape (1, 2), so the loop checks the element count, which is 2 in each row,
  // rather than the shape.
  const struct {
    const char* label;
    int major;
    std::string dict;
    bool fortran;
  } rows[] = {
      {"version 1", 1, "{'descr': '<f8', 'fortran_order': False, 'shape': (2,), }\n", false},
      {"version 2", 2, "{'descr': '<f8', 'fortran_order': True, 'shape': (2,), }\n", true},
      {"version 3", 3, "{'descr': '<f8', 'fortran_order': False, 'shape': (2,), }\n", false},
      {"keys reordered, no trailing comma", 1,
       "{'shape': (2,), 'fortran_order': True, 'descr': '<f8'}", true},
      {"double quotes and spacing", 1,
       "{ \"descr\" : \"<f8\" , \"fortran_order\" : False , \"shape\" : ( 1 , 2 ) }  \n", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    const npy::Array a = npy::decode(handFile(r.major, r.dict, twoDoubles), "hand.npy");
    EXPECT_EQ(a.dtype, npy::Dtype::Float64);
    EXPECT_EQ(a.fortranOrder, r.fortran);
    EXPECT_EQ(a.elementCount(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data.data()), a.data.size()), twoDoubles);
  }
}

template <class T>
std::string bigEndianBytes(const std::vector<T>& values) {
  std::string s;
  for (T v : values) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    // On a little-endian host 0x0102 lies in memory as 02 01 and is emitted backwards as 01 02.
    // The loop tests i before decrementing it, so the unsigned index runs from sizeof(T) - 1 to 0
    // and stops.
    if (std::endian::native == std::endian::little)
      for (std::size_t i = sizeof(T); i-- > 0;) s += static_cast<char>(b[i]);
    else
      s.append(reinterpret_cast<const char*>(b), sizeof(T));
  }
  return s;
}

using testing_npy::valuesOf;

TEST(Npy, BigEndianFilesAreSwappedIntoNativeOrder) {
  const std::vector<double> d{1.0, -0.1, 6.02e23};
  // The four bytes of 0x01020304 all differ, so any incomplete or wrong swap changes the value.
  const std::vector<std::int32_t> i{1, -2, 0x01020304};
  const std::vector<std::uint16_t> u{0x0102, 0xFFFE};
  const npy::Array a = npy::decode(
      handFile(1, "{'descr': '>f8', 'fortran_order': False, 'shape': (3,), }", bigEndianBytes(d)),
      "be.npy");
  EXPECT_EQ(valuesOf<double>(a), d);
  const npy::Array b = npy::decode(
      handFile(1, "{'descr': '>i4', 'fortran_order': False, 'shape': (3,), }", bigEndianBytes(i)),
      "be.npy");
  EXPECT_EQ(b.dtype, npy::Dtype::Int32);
  EXPECT_EQ(valuesOf<std::int32_t>(b), i);
  const npy::Array c = npy::decode(
      handFile(1, "{'descr': '>u2', 'fortran_order': False, 'shape': (2,), }", bigEndianBytes(u)),
      "be.npy");
  EXPECT_EQ(valuesOf<std::uint16_t>(c), u);
}

TEST(Npy, OneByteDtypesTakeAnyByteOrderMark) {
  // A single byte has no order to swap, so each mark must give the same data. The bytes 1 and 0
  // are valid for the bool rows as well.
  for (const char* descr : {"|u1", "<u1", ">u1", "|i1", "|b1", "<b1"}) {
    SCOPED_TRACE(descr);
    const npy::Array a = npy::decode(
        handFile(1,
                 std::string("{'descr': '") + descr + "', 'fortran_order': False, 'shape': (2,), }",
                 std::string("\x01\x00", 2)),
        "byte.npy");
    EXPECT_EQ(npy::itemSize(a.dtype), 1u);
    EXPECT_EQ(a.data, (std::vector<unsigned char>{1, 0}));
  }
}

TEST(Npy, BadFilesAreRefusedWithTheFileNamed) {
  const std::string ok = "{'descr': '<f8', 'fortran_order': False, 'shape': (2,), }";
  const std::string sixteen(16, '\0');
  // Each row pairs a broken file with text its message must contain. The rows that cut the file
  // stop at different stages: after the magic, inside the length field (9 bytes) and inside the
  // dict (30 bytes). In the overflow row 2^32 * 2^32 is 2^64, which wraps to 0 in 64 bits, so the
  // size has to be checked while multiplying.
  const struct {
    const char* label;
    std::string bytes;
    const char* says;
  } rows[] = {
      {"empty file", "", "bad magic"},
      {"not npy", "PK\x03\x04 this is a zip", "bad magic"},
      {"magic only", "\x93NUMPY", "truncated"},
      {"no header length", std::string("\x93NUMPY\x01\x00\x50", 9), "truncated"},
      {"header cut short", handFile(1, ok, sixteen).substr(0, 30), "truncated"},
      {"version 4", handFile(4, ok, sixteen), "version"},
      {"complex dtype",
       handFile(1, "{'descr': '<c16', 'fortran_order': False, 'shape': (1,), }", sixteen),
       "'<c16'"},
      {"string dtype",
       handFile(1, "{'descr': '|S8', 'fortran_order': False, 'shape': (2,), }", sixteen), "'|S8'"},
      {"no byte order on f8",
       handFile(1, "{'descr': '|f8', 'fortran_order': False, 'shape': (2,), }", sixteen), "'|f8'"},
      {"structured dtype",
       handFile(1, "{'descr': [('a', '<f8')], 'fortran_order': False, 'shape': (2,), }", sixteen),
       "unsupported dtype"},
      {"data short", handFile(1, ok, sixteen.substr(0, 15)), "data size mismatch"},
      {"data long", handFile(1, ok, sixteen + "x"), "data size mismatch"},
      {"missing shape", handFile(1, "{'descr': '<f8', 'fortran_order': False, }", sixteen),
       "'shape'"},
      {"bad order flag",
       handFile(1, "{'descr': '<f8', 'fortran_order': 0, 'shape': (2,), }", sixteen),
       "fortran_order"},
      {"bad shape",
       handFile(1, "{'descr': '<f8', 'fortran_order': False, 'shape': (-2,), }", sixteen), "shape"},
      {"shape overflows",
       handFile(1,
                "{'descr': '<f8', 'fortran_order': False, "
                "'shape': (4294967296, 4294967296), }",
                sixteen),
       "too large"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    try {
      npy::decode(r.bytes, "bad.npy");
      // Records a failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "decoded";
    } catch (const npy::Error& e) {
      const std::string what = e.what();
      // Searching backwards from position 0 can only match at the start, which makes this a prefix
      // test.
      EXPECT_EQ(what.rfind("bad.npy: ", 0), 0u) << what;
      EXPECT_NE(what.find(r.says), std::string::npos) << what;
    }
  }
}

TEST(Npy, EncodeRefusesDataThatDoesNotMatchTheShape) {
  npy::Array a;
  a.shape = {2, 2};
  // Three elements of eight bytes where the shape calls for four.
  a.data.resize(3 * 8);
  EXPECT_THROW(npy::encode(a), npy::Error);
}

TEST(Npy, FilesAreWrittenAndReadBackAndAMissingOneIsNamed) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("npy_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::mt19937 rng(11);
  const npy::Array a = randomArray(npy::Dtype::Float32, {4, 3}, true, rng);
  const std::string path = (dir / "a.npy").string();
  npy::write(path, a);
  const npy::Array b = npy::read(path);
  EXPECT_EQ(b.data, a.data);
  EXPECT_EQ(b.shape, a.shape);
  EXPECT_TRUE(b.fortranOrder);

  const std::string missing = (dir / "missing.npy").string();
  try {
    npy::read(missing);
    ADD_FAILURE() << "read a missing file";
  } catch (const npy::Error& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
  // The parent directories don't exist, and write must report that rather than create them.
  EXPECT_THROW(npy::write((dir / "no" / "such" / "dir.npy").string(), a), npy::Error);
  std::filesystem::remove_all(dir);
}

// The mapping reads every file the copying reader takes, with the same header
// and the data bytes in place; files the reader refuses are refused too.
TEST(Npy, MappedFilesHoldTheDecodedHeaderAndData) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("npy_map_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::mt19937 rng(12);
  const struct {
    npy::Dtype dtype;
    std::vector<std::uint64_t> shape;
    bool fortran;
  } arrays[] = {{npy::Dtype::Float64, {5, 3}, false},
                {npy::Dtype::Float32, {2, 7}, true},
                {npy::Dtype::Int16, {4}, false},
                {npy::Dtype::Float64, {0, 3}, false}};
  for (const auto& c : arrays) {
    const npy::Array a = randomArray(c.dtype, c.shape, c.fortran, rng);
    const std::string path = (dir / "a.npy").string();
    npy::write(path, a);
    // Declared inside the loop, so it goes out of scope before the next pass writes the same path
    // again.
    const auto m = npy::MappedFile::open(path);
    EXPECT_EQ(m->header().dtype, a.dtype);
    EXPECT_EQ(m->header().shape, a.shape);
    EXPECT_EQ(m->header().fortranOrder, a.fortranOrder);
    EXPECT_EQ(m->header().dataOffset % 64, 0u);
    // Fatal on purpose: the memcmp below reads this many bytes from the mapping, so a wrong size
    // must end the test first.
    ASSERT_EQ(m->header().dataBytes, a.data.size());
    // The {0, 3} array has no data, so there are no bytes to compare.
    if (!a.data.empty()) {
      EXPECT_EQ(std::memcmp(m->data(), a.data.data(), a.data.size()), 0);
    }
  }
  const std::string ok = "{'descr': '<f8', 'fortran_order': False, 'shape': (2,), }";
  // One byte short, one byte long, the magic alone, and an empty file, which gives a mapping
  // nothing to map.
  for (const std::string& bad :
       {handFile(1, ok, std::string(15, '\0')), handFile(1, ok, std::string(17, '\0')),
        std::string("\x93NUMPY"), std::string()}) {
    const std::string path = (dir / "bad.npy").string();
    // The temporary stream is destroyed at the end of the statement, so the bytes are flushed and
    // the file closed before it is opened below.
    std::ofstream(path, std::ios::binary) << bad;
    EXPECT_THROW(npy::MappedFile::open(path), npy::Error) << bad.size() << " bytes";
  }
  EXPECT_THROW(npy::MappedFile::open((dir / "missing.npy").string()), npy::Error);
  // POSIX lets a directory be opened for reading, so a successful open alone doesn't show that
  // there is a file to map.
  EXPECT_THROW(npy::MappedFile::open(dir.string()), npy::Error);  // a directory
  std::filesystem::remove_all(dir);
}

}  // namespace
