// Pool files: the byte layout, round trips of every node kind, old versions, each error, and the
// file operations (atomic save, refusal of planted links, missing files).
#include "core/poolfile/poolfile.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace corvenna::poolfile {
namespace {

using namespace kernel;
namespace fs = std::filesystem;
using Kind = PoolFileError::Kind;

// --- helpers ------------------------------------------------------------------------------------

// Little-endian file bytes written by hand.
struct Bytes {
  // Each method appends and returns the object, so a file can be written as one chained expression
  // that ends in .s.
  std::string s;
  // Keeps the low eight bits only, so tags and codes up to 255 pass unchanged.
  Bytes& u8(unsigned v) {
    s.push_back(static_cast<char>(v));
    return *this;
  }
  // Shifts out the low byte first whatever the machine's own byte order: version 5 becomes 05 00
  // 00 00.
  Bytes& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  Bytes& u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  // The prefix counts bytes, not characters, so a cut UTF-8 sequence can be given a length that
  // matches it.
  Bytes& str(std::string_view t) {
    u32(static_cast<std::uint32_t>(t.size()));
    s.append(t);
    return *this;
  }
  // Adds no length prefix. It serves for the magic, for trailing bytes and for strings whose
  // stated length is deliberately wrong.
  Bytes& raw(std::string_view t) {
    s.append(t);
    return *this;
  }
  // A version-5 Symbol record (Real, commutative).
  Bytes& sym(std::string_view name) { return u8(0).u8(0).u8(1).str(name); }
};

// Writes the 20-byte header: magic, version, a zero word and the 64-bit node count. n is not tied
// to the records that follow, which lets the error cases claim more nodes than they supply.
Bytes header(std::uint64_t n, std::uint32_t version = 5) {
  Bytes b;
  b.raw("CVNP").u32(version).u32(0).u64(n);
  return b;
}

// The precision is given twice, once to round x and once as the node's own field.
Float make_float(double x, std::uint32_t prec) { return Float{Mpfr::from_double(x, prec), prec}; }

// Same length and equal nodes under every id.
void expect_same_pool(const ExprPool& a, const ExprPool& b) {
  // The length check is an ASSERT because the loop would otherwise ask b for ids it lacks. The
  // nodes use EXPECT, so all differing ids are listed.
  ASSERT_EQ(a.len(), b.len());
  for (std::uint32_t i = 0; i < a.len(); ++i)
    EXPECT_TRUE(a.node(ExprId(i)) == b.node(ExprId(i)))
        << "id " << i << " (" << display(a.kind(ExprId(i))) << ")";
}

// ASSERT can't be used in a function that returns a value, so a failed decode is recorded with
// ADD_FAILURE and answered with an empty pool. Callers may therefore dereference the result
// without a null check.
std::unique_ptr<ExprPool> decode_ok(std::string_view bytes) {
  auto r = decode_pool_file(bytes);
  if (!r) {
    ADD_FAILURE() << "decode failed: " << r.error().message();
    return std::make_unique<ExprPool>();
  }
  return std::move(*r);
}

// Stream buffer iterators copy raw bytes and skip no white space. A file that can't be opened
// reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream's destructor flushes and closes the file, so the bytes are in place when this
// returns.
void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh directory per test, removed afterwards.
class PoolFileDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X characters in place and so needs a modifiable string. On failure dir
    // stays empty.
    std::string tmpl = (fs::path(::testing::TempDir()) / "poolfile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string path(std::string_view name) const { return (dir / name).string(); }

  fs::path dir;
};

// Every kind, several texts longer than the 8192-byte buffer, and every predicate kind.
void fill_every_kind(ExprPool& pool) {
  // x and y must stay the first two nodes: EveryKindKeepsItsIdAndNode refers to them as ids 0 and
  // 1.
  const ExprId x = pool.symbol("x", Domain::Real);
  // Goes through intern because the two-argument symbol() used elsewhere here has no place for the
  // commutative flag.
  const ExprId y = pool.intern(Symbol{"y", Domain::Complex, false});
  // One name under each domain gives nodes that differ in the domain alone, so a reader that lost
  // it would find repeats.
  for (int d = 0; d < kDomainCount; ++d) pool.symbol("d", static_cast<Domain>(d));
  pool.symbol("", Domain::Real);
  pool.symbol(std::string(9000, 'n') + "é∞", Domain::NonZero);  // longer than the buffer
  pool.pos_infinity();
  const ExprId one = pool.integer_i32(1);
  // The magnitude of this value, 2^63, doesn't fit in an int64, so negating it on the way to text
  // would overflow.
  pool.integer_i64(std::numeric_limits<std::int64_t>::min());
  pool.integer(mpz_class(1) << 40000);  // 12042 digits
  pool.rational_i32(-1, 2);
  pool.rational_i32(4, 2);  // stays a Rational 2/1
  // The common factor 2^10 cancels, so the stored fraction is -3 * 2^290 over 7.
  pool.rational(mpz_class(-3) << 300, mpz_class(7) << 10);
  // Both zeros are included, and the last value is the smallest positive double, a subnormal.
  for (double v : {1.5, 0.0625, -0.1, 0.0, -0.0, std::ldexp(1.0, 100), std::ldexp(1.0, -1074)})
    pool.float_(v, 53);
  // With one bit the neighbours of 0.75 are 0.5 and 1. It lies halfway between them and rounds to
  // 1, so the record text is "-1".
  pool.float_(-0.75, 1);
  // The division happens in double, so this is the 53-bit quotient held in 200 bits and not a
  // closer value of one third.
  pool.float_(1.0 / 3.0, 200);
  pool.float_(1.0 / 3.0, 100000);  // a 25001-digit text
  pool.float_(std::numeric_limits<double>::infinity(), 53);
  pool.float_(-std::numeric_limits<double>::infinity(), 64);
  pool.float_(std::nan(""), 53);
  const ExprId s = pool.add({x, one});
  // Empty operand lists are legal: the record then holds a count of 0. The call of "f" and the
  // branchless piecewise below test the same for their kinds.
  pool.add({});
  pool.mul({y, x, one});       // not sorted: y is not commutative
  pool.intern(Add{{one, x}});  // an unsorted Add is kept as it is
  const ExprId p = pool.pow(x, one);
  pool.func("sin", {x});
  pool.func("f", {});
  const ExprId c = pool.lt(x, one);
  // Each branch is a condition followed by its value; the last argument is the default.
  pool.piecewise({{c, x}, {pool.pred_true(), one}}, s);
  pool.piecewise({}, one);
  // Every predicate kind gets two arguments, even True, which is otherwise written with none. The
  // record stores its own count, so the reader needs no fixed arity per kind.
  for (int k = 0; k < kPredicateKindCount; ++k)
    pool.predicate(static_cast<PredicateKind>(k), {x, one});
  pool.forall(x, c);
  pool.exists(x, c);
  pool.big_o(p);
  pool.root_sum(pool.add({p, one}), x, x);
}

// --- layout -------------------------------------------------------------------------------------

TEST(PoolFileErrorTest, Texts) {
  // message() puts a fixed prefix before the stored number or text. The error cases further down
  // compare the stored parts, so "integer: 12a" there appears to a user after "pool file has
  // invalid numeric: ".
  EXPECT_EQ(PoolFileError::io("No such file or directory").message(),
            "io error: No such file or directory");
  EXPECT_EQ(PoolFileError::bad_magic().message(), "not an corvenna pool file (bad magic)");
  EXPECT_EQ(PoolFileError::unsupported_version(9).message(),
            "unsupported pool file version 9; run `corvenna migrate-pool`");
  EXPECT_EQ(PoolFileError::truncated().message(), "pool file truncated or incomplete");
  EXPECT_EQ(PoolFileError::invalid_utf8().message(), "pool file contains invalid UTF-8");
  EXPECT_EQ(PoolFileError::unknown_domain_tag(6).message(), "pool file has unknown domain tag 6");
  EXPECT_EQ(PoolFileError::unknown_node_tag(14).message(), "pool file has unknown node tag 14");
  EXPECT_EQ(PoolFileError::unknown_predicate_kind(200).message(),
            "pool file has unknown predicate kind 200");
  EXPECT_EQ(PoolFileError::invalid_numeric("12x").message(), "pool file has invalid numeric: 12x");
}

TEST(PoolFileLayoutTest, EmptyPoolIsTwentyBytes) {
  ExprPool pool;
  const std::string bytes = encode_pool_file(pool);
  // The explicit length is needed because the literal contains NUL bytes; without it the string
  // would end after the version's first byte, at 5 bytes instead of 20.
  EXPECT_EQ(bytes, std::string("CVNP\x05\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20));
  EXPECT_EQ(decode_ok(bytes)->len(), 0u);
}

// build is a plain function pointer, so the lambdas in the table can't capture anything.
struct RecordCase {
  const char* name;
  void (*build)(ExprPool&);
  std::string records;  // the expected bytes after the header
};

// The text holds 1 + ceil((prec - 1) / 4) hexadecimal digits for finite nonzero values: 14 at 53
// bits, 3 at 8 bits, 1 at 1 bit. The number after "@" is a decimal power of 16, so 2^100 = 16^25
// ends in "@25" and 4096 = 16^3 in "@3".
std::string float_record(std::uint32_t prec, std::string_view text) {
  return Bytes().u8(3).u32(prec).str(text).s;
}

TEST(PoolFileLayoutTest, RecordBytes) {
  // Records appear in the order the nodes were created, operands before the nodes that use them,
  // and refer to one another by position. The expected bytes are written by hand, so a mistake
  // shared by writer and reader can't go unnoticed.
  const RecordCase cases[] = {
      {"symbol x", [](ExprPool& p) { p.symbol("x", Domain::Real); },
       Bytes().u8(0).u8(0).u8(1).u32(1).raw("x").s},
      {"non-commutative positive symbol",
       [](ExprPool& p) {
         p.intern(Symbol{"A", Domain::Positive, false});
       },
       Bytes().u8(0).u8(3).u8(0).str("A").s},
      {"integer -42", [](ExprPool& p) { p.integer_i32(-42); }, Bytes().u8(1).str("-42").s},
      {"rational -1/2", [](ExprPool& p) { p.rational_i32(-1, 2); },
       Bytes().u8(2).str("-1").str("2").s},
      {"float 1.5", [](ExprPool& p) { p.float_(1.5, 53); }, float_record(53, "1.8000000000000")},
      {"float 1/16", [](ExprPool& p) { p.float_(0.0625, 53); },
       float_record(53, "1.0000000000000@-1")},
      {"float 2^100", [](ExprPool& p) { p.float_(std::ldexp(1.0, 100), 53); },
       float_record(53, "1.0000000000000@25")},
      {"float 255 at 8 bits", [](ExprPool& p) { p.float_(255, 8); }, float_record(8, "ff.0")},
      {"float 4096 at 8 bits", [](ExprPool& p) { p.float_(4096, 8); }, float_record(8, "1.00@3")},
      {"float -0.75 at 1 bit", [](ExprPool& p) { p.float_(-0.75, 1); }, float_record(1, "-1")},
      {"float 0", [](ExprPool& p) { p.float_(0.0, 53); }, float_record(53, "0")},
      {"float -0", [](ExprPool& p) { p.float_(-0.0, 53); }, float_record(53, "-0")},
      {"float inf", [](ExprPool& p) { p.float_(INFINITY, 53); }, float_record(53, "@inf@")},
      {"float -inf", [](ExprPool& p) { p.float_(-INFINITY, 53); }, float_record(53, "-@inf@")},
      {"float NaN", [](ExprPool& p) { p.float_(std::nan(""), 53); }, float_record(53, "@NaN@")},
      {"float -NaN", [](ExprPool& p) { p.float_(-std::nan(""), 53); }, float_record(53, "-@NaN@")},
      {"Lt(a, b) has file code 2",
       [](ExprPool& p) {
         // a gets its own statement to fix its id at 0. Function arguments may be evaluated in
         // either order, so creating both symbols inside the call could swap them.
         const ExprId a = p.symbol("a", Domain::Real);
         p.lt(a, p.symbol("b", Domain::Real));
       },
       Bytes().sym("a").sym("b").u8(9).u8(2).u32(2).u32(0).u32(1).s},
      {"Eq has file code 0",
       [](ExprPool& p) {
         const ExprId a = p.symbol("a", Domain::Real);
         p.pred_eq(a, p.symbol("b", Domain::Real));
       },
       Bytes().sym("a").sym("b").u8(9).u8(0).u32(2).u32(0).u32(1).s},
      {"piecewise",
       [](ExprPool& p) {
         // A braced list is evaluated left to right, so True is id 0 and a is id 1. ExprId(1)
         // names a as the default although no variable holds it.
         p.piecewise({{p.pred_true(), p.symbol("a", Domain::Real)}}, ExprId(1));
       },
       Bytes().u8(9).u8(9).u32(0).sym("a").u8(8).u32(1).u32(0).u32(1).u32(1).s},
      {"root sum",
       [](ExprPool& p) {
         const ExprId a = p.symbol("a", Domain::Real);
         // big_o(a) is evaluated before root_sum runs, so it takes id 1 and its record precedes
         // that of the root sum, which gets id 2.
         p.root_sum(a, a, p.big_o(a));
       },
       Bytes().sym("a").u8(12).u32(0).u8(13).u32(0).u32(0).u32(1).s},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExprPool pool;
    c.build(pool);
    // The count comes from the pool, while the records come from the table. A node that the table
    // doesn't expect therefore shows up as a difference.
    const std::string expected = header(pool.len()).s + c.records;
    EXPECT_EQ(encode_pool_file(pool), expected);
    // Decodes the handwritten bytes instead of the encoder's output, so the reader is tested even
    // if the writer is wrong.
    expect_same_pool(*decode_ok(expected), pool);
  }
}

// --- round trips --------------------------------------------------------------------------------

TEST(PoolFileRoundTripTest, EveryKindKeepsItsIdAndNode) {
  ExprPool pool;
  fill_every_kind(pool);
  std::set<NodeKind> kinds;
  // Checks the helper itself: a node kind added to the kernel but not to fill_every_kind makes
  // this count fall short.
  for (std::uint32_t i = 0; i < pool.len(); ++i) kinds.insert(pool.kind(ExprId(i)));
  EXPECT_EQ(kinds.size(), static_cast<std::size_t>(kNodeKindCount));

  const std::string bytes = encode_pool_file(pool);
  const auto loaded = decode_ok(bytes);
  expect_same_pool(*loaded, pool);
  EXPECT_EQ(encode_pool_file(*loaded), bytes);
  // Uses the loaded pool for new work. y is not commutative, so a product containing it must not
  // be either, which fails if loading loses the flag.
  EXPECT_FALSE(loaded->is_commutative(loaded->mul({ExprId(1), ExprId(0)})));
}

TEST_F(PoolFileDirTest, SaveThenLoadGivesAnEqualNewPool) {
  ExprPool pool;
  fill_every_kind(pool);
  const std::string target = path("p.pool");
  ASSERT_TRUE(save_pool_file(pool, target).has_value());
  // The file must hold exactly the encoder's bytes, and its temporary sibling must be gone once
  // the save has succeeded.
  EXPECT_EQ(read_file(target), encode_pool_file(pool));
  EXPECT_FALSE(fs::exists(target + ".tmp"));

  PoolFileLoad r = load_pool_file(target);
  ASSERT_TRUE(std::holds_alternative<Loaded>(r));
  const ExprPool& loaded = *std::get<Loaded>(r).pool;
  EXPECT_NE(&loaded, &pool);
  expect_same_pool(loaded, pool);
}

TEST(PoolFileRoundTripTest, OlderVersionsRead) {
  // Version 3: no commutative byte, every symbol commutative; BigO is known.
  auto v3 = decode_ok(header(2, 3).u8(0).u8(0).str("x").u8(12).u32(0).s);
  EXPECT_TRUE(v3->node(ExprId(0)) == ExprNode(Symbol{"x", Domain::Real, true}));
  EXPECT_EQ(v3->kind(ExprId(1)), NodeKind::BigO);

  // From version 4 on the byte is read, any nonzero value meaning commutative.
  auto v4 = decode_ok(header(2, 4).u8(0).u8(2).u8(0).str("x").u8(0).u8(2).u8(7).str("x").s);
  // The two records differ only in that byte. If it were ignored, the second would be refused as a
  // repeat of the first.
  EXPECT_TRUE(v4->node(ExprId(0)) == ExprNode(Symbol{"x", Domain::Integer, false}));
  EXPECT_TRUE(v4->node(ExprId(1)) == ExprNode(Symbol{"x", Domain::Integer, true}));

  // Version 1 knows tags 0 to 9.
  auto v1 = decode_ok(
      header(3, 1).u8(0).u8(0).str("x").u8(1).str("2").u8(9).u8(3).u32(2).u32(0).u32(1).s);
  // as<Predicate>() gives a pointer that is null for another node kind, hence the ASSERT before it
  // is used. It points into v1's node, so v1 has to outlive it.
  const Predicate* le = v1->node(ExprId(2)).as<Predicate>();
  ASSERT_NE(le, nullptr);
  EXPECT_EQ(le->kind, PredicateKind::Le);
  EXPECT_EQ(le->args, (IdVec{ExprId(0), ExprId(1)}));
}

TEST(PoolFileRoundTripTest, NumbersAreCanonicalisedOnLoad) {
  // Six records with ids 0 to 5, each a valid spelling that the writer would not produce.
  auto pool = decode_ok(header(6)
                            .u8(2)
                            .str("2")
                            .str("4")
                            .u8(2)
                            .str("1")
                            .str("-2")
                            .u8(2)
                            .str("0")
                            .str("-5")
                            .u8(1)
                            .str("007")
                            .u8(3)
                            .u32(53)
                            .str("1.8")
                            .u8(3)
                            .u32(53)
                            .str("A.B@+1")
                            .s);
  EXPECT_EQ(pool->as_number(ExprId(0)), Number(mpq_class(1, 2)));
  EXPECT_EQ(pool->as_number(ExprId(1)), Number(mpq_class(-1, 2)));
  // Zero loses both its denominator and the sign: 0/-5 equals plain 0.
  EXPECT_EQ(pool->as_number(ExprId(2)), Number(mpq_class(0)));
  EXPECT_EQ(pool->as_integer(ExprId(3)), mpz_class(7));
  // The short text "1.8" gives the same node as the writer's padded "1.8000000000000", so the
  // digit count carries no meaning on reading.
  EXPECT_TRUE(pool->node(ExprId(4)) == ExprNode(make_float(1.5, 53)));
  // Upper-case digits and a plus sign in the exponent are accepted. A.B is 10 + 11/16 = 10.6875,
  // and times 16 that is 171.
  EXPECT_TRUE(pool->node(ExprId(5)) == ExprNode(make_float(171.0, 53)));  // 0xab
}

TEST(PoolFileRoundTripTest, BytesAfterTheLastRecordAreIgnored) {
  // The node count ends the reading. The tail contains \xff, which is never valid in UTF-8, so
  // decoding it would fail.
  auto pool = decode_ok(header(1).sym("x").raw("trailing garbage \xff").s);
  EXPECT_EQ(pool->len(), 1u);
}

// --- errors -------------------------------------------------------------------------------------

struct ErrorCase {
  // number carries the offending version, tag or code, and text the detail of a numeric error.
  // Their defaults are what the reader must report when a field has no use.
  const char* name;
  std::string bytes;
  Kind kind;
  std::uint32_t number = 0;
  std::string text = {};
};

// GoogleTest finds this through the argument's namespace and prints the case name instead of
// dumping the bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class PoolFileErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PoolFileErrorTest, FirstErrorIsReported) {
  const ErrorCase& c = GetParam();
  auto r = decode_pool_file(c.bytes);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, c.kind) << r.error().message();
  // Both fields are compared for every kind, so a leftover number or text in an error that has
  // none also fails.
  EXPECT_EQ(r.error().number, c.number);
  EXPECT_EQ(r.error().text, c.text);
}

const std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// The order of checks matters in several cases. "CVNQ..." stops at its first NUL when converted to
// std::string, leaving 5 bytes, and must be BadMagic rather than Truncated. The rational x/y must
// name its numerator. Known tags depend on the version: 12 is refused at version 2 and 13 at
// version 4. Repeats are judged after reduction, so 2/4 following 1/2 is "record: 1 repeats 0".
INSTANTIATE_TEST_SUITE_P(
    Cases, PoolFileErrorTest,
    ::testing::Values(
        ErrorCase{"empty file", "", Kind::Truncated},
        ErrorCase{"shorter than the magic", "CVN", Kind::Truncated},
        ErrorCase{"bad magic", "CVNQ\x05\0\0\0", Kind::BadMagic},
        ErrorCase{"version 0", header(0, 0).s, Kind::UnsupportedVersion, 0},
        ErrorCase{"version 6", header(0, 6).s, Kind::UnsupportedVersion, 6},
        ErrorCase{"version 2^32-1", header(0, kU32Max).s, Kind::UnsupportedVersion, kU32Max},
        ErrorCase{"no node count", Bytes().raw("CVNP").u32(5).u32(0).u32(0).s, Kind::Truncated},
        ErrorCase{"fewer records than counted", header(2).sym("x").s, Kind::Truncated},
        ErrorCase{"record cut short", header(1).u8(0).u8(0).u8(1).u32(5).raw("ab").s,
                  Kind::Truncated},
        ErrorCase{"tag 14", header(1).u8(14).s, Kind::UnknownNodeTag, 14},
        ErrorCase{"tag 255", header(1).u8(255).s, Kind::UnknownNodeTag, 255},
        ErrorCase{"RootSum in version 4", header(2, 4).sym("x").u8(13).u32(0).u32(0).u32(0).s,
                  Kind::UnknownNodeTag, 13},
        ErrorCase{"BigO in version 2", header(1, 2).u8(12).u32(0).s, Kind::UnknownNodeTag, 12},
        ErrorCase{"Forall in version 1", header(1, 1).u8(10).u32(0).u32(0).s, Kind::UnknownNodeTag,
                  10},
        ErrorCase{"domain 6", header(1).u8(0).u8(6).s, Kind::UnknownDomainTag, 6},
        ErrorCase{"predicate code 11", header(1).u8(9).u8(11).s, Kind::UnknownPredicateKind, 11},
        ErrorCase{"name not UTF-8", header(1).u8(0).u8(0).u8(1).str("a\xff").s, Kind::InvalidUtf8},
        ErrorCase{"overlong UTF-8", header(1).u8(0).u8(0).u8(1).str("\xc0\x80").s,
                  Kind::InvalidUtf8},
        ErrorCase{"UTF-8 surrogate", header(1).u8(7).str("\xed\xa0\x80").u32(0).s,
                  Kind::InvalidUtf8},
        ErrorCase{"UTF-8 cut short", header(1).u8(7).str("\xe2\x88").u32(0).s, Kind::InvalidUtf8},
        ErrorCase{"number text not UTF-8", header(1).u8(1).str("1\x80").s, Kind::InvalidUtf8},
        ErrorCase{"integer 12a", header(1).u8(1).str("12a").s, Kind::InvalidNumeric, 0,
                  "integer: 12a"},
        ErrorCase{"empty integer", header(1).u8(1).str("").s, Kind::InvalidNumeric, 0, "integer: "},
        ErrorCase{"integer with a blank", header(1).u8(1).str(" 1").s, Kind::InvalidNumeric, 0,
                  "integer:  1"},
        ErrorCase{"integer with a NUL", header(1).u8(1).str(std::string_view("1\0", 2)).s,
                  Kind::InvalidNumeric, 0, std::string("integer: 1\0", 11)},
        ErrorCase{"numerator first", header(1).u8(2).str("x").str("y").s, Kind::InvalidNumeric, 0,
                  "numer: x"},
        ErrorCase{"bad denominator", header(1).u8(2).str("1").str("2/").s, Kind::InvalidNumeric, 0,
                  "denom: 2/"},
        ErrorCase{"zero denominator", header(1).u8(2).str("1").str("0").s, Kind::InvalidNumeric, 0,
                  "denom: 0"},
        ErrorCase{"zero denominator -00", header(1).u8(2).str("1").str("-00").s,
                  Kind::InvalidNumeric, 0, "denom: -00"},
        ErrorCase{"float 1.g", header(1).u8(3).u32(53).str("1.g").s, Kind::InvalidNumeric, 0,
                  "float: 1.g"},
        ErrorCase{"float with a hex prefix", header(1).u8(3).u32(53).str("0x1").s,
                  Kind::InvalidNumeric, 0, "float: 0x1"},
        ErrorCase{"float exponent without digits", header(1).u8(3).u32(53).str("1@").s,
                  Kind::InvalidNumeric, 0, "float: 1@"},
        ErrorCase{"float word", header(1).u8(3).u32(53).str("inf").s, Kind::InvalidNumeric, 0,
                  "float: inf"},
        ErrorCase{"precision 0", header(1).u8(3).u32(0).str("0").s, Kind::InvalidNumeric, 0,
                  "precision: 0"},
        ErrorCase{"precision above the number limit", header(1).u8(3).u32(kMaxFloatPrecision + 1).str("0").s,
                  Kind::InvalidNumeric, 0, "precision: 67108865"},
        ErrorCase{"precision beyond the file's budget",
                  header(1).u8(3).u32(kMaxFloatPrecision).str("0").s, Kind::InvalidNumeric, 0,
                  "precision: 67108864"},
        ErrorCase{"string longer than the file", header(1).u8(7).u32(kU32Max).s, Kind::Truncated},
        ErrorCase{"id count longer than the file", header(1).u8(4).u32(kU32Max).s, Kind::Truncated},
        ErrorCase{"id count just past the end", header(2).sym("x").u8(4).u32(2).u32(0).s,
                  Kind::Truncated},
        ErrorCase{"branch count longer than the file", header(1).u8(8).u32(kU32Max).s,
                  Kind::Truncated},
        ErrorCase{"node count 2^64-1", header(std::numeric_limits<std::uint64_t>::max()).s,
                  Kind::InvalidNumeric, 0, "count: 18446744073709551615"},
        ErrorCase{"self reference", header(1).u8(12).u32(0).s, Kind::InvalidNumeric, 0,
                  "id: 0 in record 0"},
        ErrorCase{"forward reference", header(2).sym("x").u8(6).u32(0).u32(5).s,
                  Kind::InvalidNumeric, 0, "id: 5 in record 1"},
        ErrorCase{"cycle through a forward id", header(2).u8(12).u32(1).u8(12).u32(0).s,
                  Kind::InvalidNumeric, 0, "id: 1 in record 0"},
        ErrorCase{"forward id in a piecewise default",
                  header(2).sym("x").u8(8).u32(1).u32(0).u32(0).u32(1).s, Kind::InvalidNumeric, 0,
                  "id: 1 in record 1"},
        ErrorCase{"repeated record", header(3).sym("x").sym("y").sym("x").s, Kind::InvalidNumeric,
                  0, "record: 2 repeats 0"},
        ErrorCase{"repeated after reduction",
                  header(2).u8(2).str("1").str("2").u8(2).str("2").str("4").s, Kind::InvalidNumeric,
                  0, "record: 1 repeats 0"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) {
      // GoogleTest accepts only letters, digits and underscores here, so "version 2^32-1" becomes
      // "version_2_32_1". The results must be unique: two case names that differ only in
      // punctuation would collide.
      std::string n;
      for (const char* p = info.param.name; *p; ++p)
        n.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
      return n;
    });

TEST(PoolFileErrorTest, FloatBudgetGrowsWithTheFile) {
  // A zero at 2^20 bits is within the allowance; at the largest precision it needs a file of
  // about 256 MiB, which a short file is not.
  EXPECT_TRUE(decode_pool_file(header(1).u8(3).u32(1u << 20).str("0").s).has_value());
  // Several specials at distinct precisions exhaust the allowance together.
  Bytes b = header(3);
  // The precisions are H, H - 1 and H - 2, where H is half the allowance. The first two add up to
  // one bit less than the allowance, so the third is the one refused. They differ so that no
  // record is rejected as a repeat instead.
  for (std::uint32_t i = 0; i < 3; ++i)
    b.u8(3).u32(static_cast<std::uint32_t>(kFloatBitsAllowance / 2) - i).str("0");
  auto r = decode_pool_file(b.s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, fmt::format("precision: {}", kFloatBitsAllowance / 2 - 2));
}

TEST(PoolFileErrorTest, DisplayTexts) {
  // Here the errors come from real decoding, which checks the detail text and the prefix together.
  auto r = decode_pool_file(header(1).u8(12).u32(0).s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "pool file has invalid numeric: id: 0 in record 0");
  r = decode_pool_file(header(1).u8(77).s);
  EXPECT_EQ(r.error().message(), "pool file has unknown node tag 77");
}

// --- files --------------------------------------------------------------------------------------

TEST(PoolFilePathTest, TemporarySibling) {
  // The temporary lies in the target's own directory, as rename can't move a file between file
  // systems.
  EXPECT_EQ(temp_path_for("dir/p.pool"), "dir/p.pool.tmp");
  EXPECT_EQ(temp_path_for("p"), "p.tmp");
  // A path that ends in a slash, or is empty, has no file name, and "pool" takes its place.
  EXPECT_EQ(temp_path_for("/a/b/"), "/a/b/pool.tmp");
  EXPECT_EQ(temp_path_for(""), "pool.tmp");
}

TEST_F(PoolFileDirTest, MissingAndUnreadablePaths) {
  EXPECT_TRUE(std::holds_alternative<Missing>(load_pool_file(path("absent.pool"))));
  // A missing parent directory counts as Missing too, not as an error.
  EXPECT_TRUE(std::holds_alternative<Missing>(load_pool_file(path("no-dir/x.pool"))));
  // A NUL byte must not cut the name down to an existing file.
  write_file(path("real.pool"), encode_pool_file(ExprPool()));
  // std::string(1, '\0') is needed because a "\0" literal would append nothing.
  EXPECT_TRUE(std::holds_alternative<Missing>(
      load_pool_file(path("real.pool") + std::string(1, '\0') + "x")));

  // A directory exists but can't be read as a file, so it must be Failed and not Missing.
  PoolFileLoad d = load_pool_file(dir.string());
  ASSERT_TRUE(std::holds_alternative<Failed>(d));
  EXPECT_EQ(std::get<Failed>(d).error.kind, Kind::Io);

  // A FIFO is refused without waiting for a writer.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // Nothing ever opens the other end of the FIFO, so a blocking open would hang the test here.
  PoolFileLoad f = load_pool_file(path("fifo"));
  ASSERT_TRUE(std::holds_alternative<Failed>(f));
  EXPECT_EQ(std::get<Failed>(f).error.message(), "io error: not a regular file");
}

TEST_F(PoolFileDirTest, LoadReportsDecodingErrors) {
  // Four bytes are enough to judge the magic, so the short file is reported as BadMagic and not as
  // Truncated.
  write_file(path("bad.pool"), "CVNQ");
  PoolFileLoad r = load_pool_file(path("bad.pool"));
  ASSERT_TRUE(std::holds_alternative<Failed>(r));
  EXPECT_EQ(std::get<Failed>(r).error.kind, Kind::BadMagic);
}

TEST_F(PoolFileDirTest, SaveReplacesTheTargetAndAStaleTemporary) {
  const std::string target = path("p.pool");
  write_file(target, "old contents");
  // A temporary left behind must not block later saves, so an existing regular file at that name
  // has to give way.
  write_file(target + ".tmp", "left by a failed save");
  ExprPool pool;
  pool.symbol("x", Domain::Real);
  ASSERT_TRUE(save_pool_file(pool, target).has_value());
  EXPECT_EQ(read_file(target), encode_pool_file(pool));
  EXPECT_FALSE(fs::exists(target + ".tmp"));
}

// A hard link planted at the temporary name must not let the save write into the linked file.
TEST_F(PoolFileDirTest, HardLinkAtTheTemporaryNameLeavesItsFileAlone) {
  const std::string target = path("p.pool");
  const std::string victim = path("victim");
  write_file(victim, "precious");
  // Both names now refer to the same file. Opening the temporary name with truncation would empty
  // the victim, so the save has to put a new file there.
  ASSERT_EQ(::link(victim.c_str(), (target + ".tmp").c_str()), 0);
  ASSERT_TRUE(save_pool_file(ExprPool(), target).has_value());
  EXPECT_EQ(read_file(victim), "precious");
  // An empty pool is just its header, so the size shows that the target was really written.
  EXPECT_EQ(read_file(target).size(), kHeaderBytes);
}

// A symbolic link planted at the temporary name is never followed: the save fails and neither the
// link's target nor the save's target changes.
TEST_F(PoolFileDirTest, SymbolicLinkAtTheTemporaryNameFailsTheSave) {
  const std::string target = path("p.pool");
  const std::string victim = path("victim");
  write_file(victim, "precious");
  write_file(target, "old");
  // The second destination doesn't exist. Creating a file through such a link would make its
  // target appear, which the check on "dangling" below would reveal.
  for (const std::string& dest : {victim, path("dangling")}) {
    SCOPED_TRACE(dest);
    // Removes the link itself, not what it points to. On the first pass there is nothing to
    // remove, which is not an error.
    fs::remove(target + ".tmp");
    fs::create_symlink(dest, target + ".tmp");
    auto r = save_pool_file(ExprPool(), target);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Kind::Io);
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_FALSE(fs::exists(path("dangling")));
    EXPECT_EQ(read_file(target), "old");
    // The refused save must leave the link in place too; is_symlink looks at the name itself
    // without following it.
    EXPECT_TRUE(fs::is_symlink(target + ".tmp"));
  }
}

TEST_F(PoolFileDirTest, FailedSaveLeavesTheTemporaryAndTheTarget) {
  // The rename over a non-empty directory fails after the temporary file is written.
  const std::string target = path("target-dir");
  fs::create_directory(target);
  write_file(target + "/inside", "x");
  auto r = save_pool_file(ExprPool(), target);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::Io);
  // The temporary is complete, with the whole header of an empty pool, so the data survives the
  // failed rename.
  EXPECT_EQ(read_file(target + ".tmp").size(), kHeaderBytes);
  EXPECT_TRUE(fs::is_directory(target));

  auto missing_dir = save_pool_file(ExprPool(), path("no-dir/p.pool"));
  ASSERT_FALSE(missing_dir.has_value());
  // The part after the prefix is the system's own text for a missing directory.
  EXPECT_EQ(missing_dir.error().message(), "io error: No such file or directory");

  // The name with its NUL must fail as a whole; cut at the NUL, it would save to p.pool and report
  // success.
  auto nul = save_pool_file(ExprPool(), path("p.pool") + std::string(1, '\0'));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().kind, Kind::Io);
}

}  // namespace
}  // namespace corvenna::poolfile
