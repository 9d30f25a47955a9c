// Pool files as hostile input: seeded random pools round-trip, and seeded random mutations of valid
// files never crash the reader, never make it allocate far beyond the input's size, and whatever
// it accepts is a pool that writes and reads back to itself. The file path is checked against the
// in-memory one on a sample of the inputs.
//
// CORVENNA_FUZZ_ITERATIONS sets the number of mutated inputs (default 100000).
#include <fcntl.h>
#include <gmp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "core/poolfile/poolfile.hpp"

// --- allocation watch ---------------------------------------------------------------------------
// The largest single allocation made while `g_watching` is set, through operator new and through
// GMP/MPFR's allocation functions.

namespace {

// Relaxed ordering is enough on both atomics: each is read and written on its own, and neither one
// publishes other data.
std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_largest{0};

// Raises the maximum with a compare-and-swap loop. A failed exchange reloads seen, so the loop
// ends once n is stored or a larger size is already there. It must not allocate, because operator
// new calls it and would recurse.
void note_allocation(std::size_t n) noexcept {
  if (!g_watching.load(std::memory_order_relaxed)) return;
  std::size_t seen = g_largest.load(std::memory_order_relaxed);
  while (n > seen && !g_largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
  }
}

// Zero bytes become one because malloc(0) may return null, which would then look like a failed
// allocation, while operator new has to return a non-null pointer.
void* checked_malloc(std::size_t n) {
  note_allocation(n);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

// The size is noted before malloc runs, so a huge request is counted even when it can't be met.
void* gmp_alloc(std::size_t n) {
  note_allocation(n);
  void* p = std::malloc(n);
  if (p == nullptr) std::abort();  // GMP's own reaction to a failed allocation
  return p;
}
// Notes the whole new size rather than the growth: going from 1 MiB to 3 MiB counts as 3 MiB.
void* gmp_realloc(void* p, std::size_t, std::size_t n) {
  note_allocation(n);
  void* q = std::realloc(p, n);
  if (q == nullptr) std::abort();
  return q;
}
void gmp_free(void* p, std::size_t) { std::free(p); }

// The initializer installs the hooks during static initialization, ahead of the test bodies. GMP
// requires the switch to happen while no number allocated through the previous functions is still
// alive.
const bool g_gmp_watched = [] {
  mp_set_memory_functions(gmp_alloc, gmp_realloc, gmp_free);
  return true;
}();

}  // namespace

// These replacements apply to the whole test program. The new forms here get their memory from
// malloc, so the delete forms can hand it to free; changing one side alone would mismatch the
// pairs.
void* operator new(std::size_t n) { return checked_malloc(n); }
void* operator new[](std::size_t n) { return checked_malloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The nothrow forms too: their default versions allocate with the sanitizer's operator new, which
// the replaced delete above would then free with free() (std::stable_sort's temporary buffer in
// GoogleTest's own test-suite runner takes that path).
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  note_allocation(n);
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  note_allocation(n);
  return std::malloc(n == 0 ? 1 : n);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace corvenna::poolfile {
namespace {

using namespace kernel;
namespace fs = std::filesystem;
using Kind = PoolFileError::Kind;

// What a reader may allocate at once for an input of `n` bytes: a few times the float allowance
// (MPFR's parsing works in temporaries of about twice the value's size), a bounded factor of the
// input (the pool's slots and index grow with the node count, and records take 5 bytes or more),
// and a small constant.
std::size_t allocation_bound(std::size_t n) {
  // Without the float part, an input of 1000 bytes may cause a single allocation of 64000 +
  // 1048576 = 1112576 bytes.
  return 4 * (kFloatBitsAllowance / 8) + 64 * n + (std::size_t{1} << 20);
}

// Decodes while watching allocations.
std::expected<std::unique_ptr<ExprPool>, PoolFileError> watched_decode(std::string_view bytes,
                                                                       std::size_t& largest) {
  // The old maximum is cleared before the watch starts and read after it stops, so the figure
  // belongs to this one decode and not to encoding or test bookkeeping around it.
  g_largest.store(0);
  g_watching.store(true);
  auto r = decode_pool_file(bytes);
  g_watching.store(false);
  largest = g_largest.load();
  return r;
}

// The lengths are compared first, so each id in the loop exists in both pools. A failed ASSERT
// leaves this helper only, and the calling test goes on.
void expect_same_pool(const ExprPool& a, const ExprPool& b) {
  ASSERT_EQ(a.len(), b.len());
  for (std::uint32_t i = 0; i < a.len(); ++i)
    ASSERT_TRUE(a.node(ExprId(i)) == b.node(ExprId(i))) << "id " << i;
}

// --- random pools -------------------------------------------------------------------------------

class PoolGen {
 public:
  // A fixed seed repeats the run on the same build. Another standard library or compiler may give
  // other pools, since the distribution's algorithm and the evaluation order of function arguments
  // are not fixed by the language.
  explicit PoolGen(std::uint64_t seed) : rng_(seed) {}

  // The first symbol gives any() something to choose from. The loop tests the length instead of
  // counting calls, so it doesn't rely on each call adding a node, and a request for 0 nodes still
  // yields one.
  std::unique_ptr<ExprPool> pool(std::size_t nodes) {
    auto p = std::make_unique<ExprPool>();
    p->symbol("x", Domain::Real);
    while (p->len() < nodes) add_node(*p);
    return p;
  }

 private:
  // Returns 0 to n - 1. n must be at least 1, since n - 1 would wrap to the largest size_t for 0.
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  // Picks a node that already exists, so children come before their parents. The reader refuses
  // forward and self references, which makes this order necessary.
  ExprId any(const ExprPool& p) { return ExprId(static_cast<std::uint32_t>(below(p.len()))); }
  // Gives 0 to most ids, empty lists and repeated ids included.
  IdVec some(const ExprPool& p, std::size_t most) {
    IdVec v;
    for (std::size_t n = below(most + 1); n > 0; --n) v.push_back(any(p));
    return v;
  }
  // Starts with up to 64 random bits, shifted down by 0 to 63 so that small values and zero occur,
  // then appends 64 bits up to three times. The result has at most 256 bits.
  mpz_class big() {
    mpz_class v = static_cast<long>(rng_() >> below(64));
    for (std::size_t k = below(4); k > 0; --k) v = (v << 64) + static_cast<unsigned long>(rng_());
    // The explicit mpz_class gives both arms one type; -v alone is a GMP expression object.
    return below(2) ? v : mpz_class(-v);
  }

  void add_node(ExprPool& p) {
    // The reader takes a name's length in bytes, not characters: "α" is two bytes in UTF-8 and "∞"
    // three.
    static constexpr std::array<const char*, 6> kNames = {"x", "y_1", "α",
                                                          "",  "∞",   "long name with spaces"};
    // Float text is hexadecimal, four bits to a digit. 24 and 64 are multiples of four, 11 and 53
    // are not, so the digit count has to round up for some.
    static constexpr std::array<std::uint32_t, 8> kPrecs = {1, 2, 11, 24, 53, 64, 113, 300};
    // Comparing doubles would misjudge some of these, as NaN differs from itself and 0.0 equals
    // -0.0. The round trip needs node equality to match a NaN with its reloaded copy.
    static constexpr std::array<double, 8> kDoubles = {
        0.0, -0.0, 1.5, -0.1, 1e300, 5e-324, std::numeric_limits<double>::infinity(), std::nan("")};
    switch (static_cast<NodeKind>(below(kNodeKindCount))) {
      case NodeKind::Symbol:
        p.intern(Symbol{kNames[below(kNames.size())], static_cast<Domain>(below(kDomainCount)),
                        below(4) != 0});
        return;
      case NodeKind::Integer: p.integer(big()); return;
      case NodeKind::Rational: {
        mpz_class d = big();
        // A zero denominator is replaced, being no valid rational; negative ones stay and are left
        // to the pool to normalise.
        if (d == 0) d = 3;
        p.rational(big(), d);
        return;
      }
      case NodeKind::Float: {
        // The negated size_t wraps, and its conversion to ldexp's int parameter brings it back:
        // for a draw of 5, 2^64 - 5 becomes -5. The exponent thus runs from 0 down to -199.
        const double v = below(2) ? kDoubles[below(kDoubles.size())]
                                  : std::ldexp(static_cast<double>(rng_()), -below(200));
        p.float_(below(2) ? v : -v, kPrecs[below(kPrecs.size())]);
        return;
      }
      case NodeKind::Add:
        // One time in four the sum goes in through intern with its operands in the order drawn,
        // and the file has to preserve that order.
        below(4) ? (void)p.add(some(p, 4)) : (void)p.intern(Add{some(p, 4)});
        return;
      case NodeKind::Mul: p.mul(some(p, 4)); return;
      case NodeKind::Pow: p.pow(any(p), any(p)); return;
      case NodeKind::Func: p.func(kNames[below(kNames.size())], some(p, 3)); return;
      case NodeKind::Piecewise: {
        std::vector<Branch> b;
        // Zero to three branches, so a piecewise with nothing but its default occurs too. The
        // conditions are arbitrary nodes, not necessarily predicates.
        for (std::size_t n = below(4); n > 0; --n) b.emplace_back(any(p), any(p));
        p.piecewise(std::move(b), any(p));
        return;
      }
      case NodeKind::Predicate:
        p.predicate(static_cast<PredicateKind>(below(kPredicateKindCount)), some(p, 3));
        return;
      case NodeKind::Forall: p.forall(any(p), any(p)); return;
      case NodeKind::Exists: p.exists(any(p), any(p)); return;
      case NodeKind::BigO: p.big_o(any(p)); return;
      case NodeKind::RootSum: p.root_sum(any(p), any(p), any(p)); return;
    }
  }

  // One engine feeds all pools of a generator, so a given pool depends on those drawn before it
  // and can't be rebuilt from the seed alone.
  std::mt19937_64 rng_;
};

class PoolFileFuzzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, hence the modifiable string; dir_ is
    // set only once it has succeeded.
    std::string tmpl = (fs::path(::testing::TempDir()) / "poolfile-fuzz-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The error_code overload reports a failed cleanup here instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(std::string_view name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(PoolFileFuzzTest, RandomPoolsRoundTrip) {
  PoolGen gen(20240611);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    // Requested sizes run from 1, which the initial symbol alone satisfies, to 1 + 299 * 7 = 2094
    // nodes.
    const auto pool = gen.pool(1 + static_cast<std::size_t>(i) * 7);
    const std::string bytes = encode_pool_file(*pool);
    auto loaded = decode_pool_file(bytes);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    expect_same_pool(**loaded, *pool);
    if (i % 10 == 0) {  // through the file path and its buffer too
      ASSERT_TRUE(save_pool_file(*pool, path("r.pool")).has_value());
      PoolFileLoad r = load_pool_file(path("r.pool"));
      ASSERT_TRUE(std::holds_alternative<Loaded>(r));
      expect_same_pool(*std::get<Loaded>(r).pool, *pool);
    }
  }
}

// --- mutations ----------------------------------------------------------------------------------

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  // Works on its own copy, leaving the caller's seed intact. One to four changes are applied in
  // turn, each to the result of the one before.
  std::string mutate(std::string s) {
    for (std::size_t n = 1 + below(4); n > 0; --n) once(s);
    return s;
  }

 private:
  // Unlike PoolGen's version this accepts 0 and returns 0. That is no valid index into an empty
  // string, so the callers check for emptiness first.
  std::size_t below(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  // The boundary values are joined by two that depend on the file: its size, and a quarter of it,
  // near the largest number of four-byte ids it could hold. A 100-byte file offers 100 and 25.
  std::uint32_t interesting_u32(const std::string& s) {
    const std::array<std::uint32_t, 14> v = {0,
                                             1,
                                             2,
                                             5,
                                             7,
                                             13,
                                             0xff,
                                             0xffff,
                                             0x7fffffff,
                                             0x80000000,
                                             0xffffffff,
                                             static_cast<std::uint32_t>(s.size()),
                                             static_cast<std::uint32_t>(s.size() / 4),
                                             static_cast<std::uint32_t>(rng_())};
    return v[below(v.size())];
  }

  // Writes the low byte first and stops at the end of the string, so at the last position only one
  // byte changes and the length stays the same.
  void put_u32(std::string& s, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4 && at + i < s.size(); ++i)
      s[at + i] = static_cast<char>(v >> (8 * i));
  }

  void once(std::string& s) {
    static constexpr std::array<unsigned char, 13> kBytes = {0,  1,  2,  3,    4,    5,   9,
                                                             12, 13, 14, 0x7f, 0x80, 0xff};
    switch (below(9)) {
      case 0:
        if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1u << below(8));
        return;
      case 1:
        if (!s.empty()) s[below(s.size())] = static_cast<char>(kBytes[below(kBytes.size())]);
        return;
      case 2:
      case 3:
        if (!s.empty()) put_u32(s, below(s.size()), interesting_u32(s));
        return;
      // The new length is at most the old one, so this cuts the file short and never pads it.
      case 4: s.resize(below(s.size() + 1)); return;
      case 5: {
        std::string junk(1 + below(16), '\0');
        for (char& c : junk) c = static_cast<char>(rng_());
        s.insert(below(s.size() + 1), junk);
        return;
      }
      case 6:
        if (!s.empty()) {
          const std::size_t at = below(s.size());
          s.erase(at, 1 + below(std::min<std::size_t>(32, s.size() - at)));
        }
        return;
      case 7:
        if (!s.empty()) {  // a copy of one stretch inserted elsewhere (repeats records)
          const std::size_t at = below(s.size());
          // The piece is copied out before the insertion shifts the string; substr shortens it
          // when fewer bytes remain.
          const std::string piece = s.substr(at, 1 + below(64));
          s.insert(below(s.size() + 1), piece);
        }
        return;
      case 8:
        // The size check keeps both header fields in range. The version is drawn from 0 to 6, the
        // supported 1 to 5 and one on either side; offset 12 is the low half of the node count.
        if (s.size() >= kHeaderBytes) {  // version or node count
          if (below(2))
            put_u32(s, 4, static_cast<std::uint32_t>(below(7)));
          else
            put_u32(s, 12, below(2) ? interesting_u32(s) : static_cast<std::uint32_t>(below(1000)));
        }
        return;
    }
  }

  std::mt19937_64 rng_;
};

std::size_t iterations() {
  // Text that doesn't start with a number reads as 0, and then no mutated inputs run.
  if (const char* v = std::getenv("CORVENNA_FUZZ_ITERATIONS")) return std::strtoull(v, nullptr, 10);
  return 100000;
}

// The outcome as comparable data: the pool's bytes or the error.
std::string outcome(const std::expected<std::unique_ptr<ExprPool>, PoolFileError>& r) {
  // The prefixes keep an accepted pool from ever comparing equal to an error text.
  return r ? "ok " + encode_pool_file(**r) : "error " + r.error().message();
}

TEST_F(PoolFileFuzzTest, MutatedFilesNeverCrash) {
  std::vector<std::string> seeds = {encode_pool_file(ExprPool())};
  PoolGen gen(7);
  for (std::size_t n : {3, 14, 40, 120, 400}) seeds.push_back(encode_pool_file(*gen.pool(n)));
  for (std::uint32_t version = 1; version <= 4;
       ++version) {  // the same records under older versions
    // seeds[3] is the 40-node pool. Its records keep the version 5 layout, so under version 3 the
    // commutative byte of "x" is taken for the start of the name length: 01 01 00 00 reads as 257
    // instead of 1.
    std::string s = seeds[3];
    s[4] = static_cast<char>(version);
    seeds.push_back(std::move(s));
  }

  Mutator mutator(0x5eed);
  const std::size_t total = iterations();
  std::map<Kind, std::size_t> errors;
  std::size_t accepted = 0;
  std::size_t via_file = 0;
  for (std::size_t i = 0; i < total; ++i) {
    const std::string input = mutator.mutate(seeds[i % seeds.size()]);
    std::size_t largest = 0;
    // Declared outside the try so the checks below can use it, and started as an error so it never
    // holds a null pool.
    std::expected<std::unique_ptr<ExprPool>, PoolFileError> r =
        std::unexpected(PoolFileError::truncated());
    try {
      r = watched_decode(input, largest);
    } catch (const std::exception& e) {
      // An exception, std::bad_alloc from operator new among them, is reported with the index of
      // its input.
      FAIL() << "input " << i << " threw: " << e.what();
    }
    ASSERT_LE(largest, allocation_bound(input.size())) << "input " << i;
    if (r) {
      ++accepted;
      // An accepted file is a pool the writer reproduces: its bytes read back to themselves.
      const std::string again = encode_pool_file(**r);
      // The comparison is with the first re-encoding, not with the input, which may carry an older
      // version, unreduced numbers or trailing bytes that the writer doesn't reproduce.
      auto r2 = decode_pool_file(again);
      ASSERT_TRUE(r2.has_value()) << "input " << i << ": " << r2.error().message();
      ASSERT_EQ(encode_pool_file(**r2), again) << "input " << i;
    } else {
      ++errors[r.error().kind];
    }
    // 97 has no factor in common with the ten seeds, so the sample reaches them all: inputs 0, 97
    // and 194 come from seeds 0, 7 and 4.
    if (i % 97 == 0) {
      const std::string p = path("m.pool");
      // The temporary stream closes at the end of this statement, so the bytes are flushed before
      // the load.
      std::ofstream(p, std::ios::binary | std::ios::trunc)
          .write(input.data(), static_cast<std::streamsize>(input.size()));
      PoolFileLoad f = load_pool_file(p);
      const std::string from_file = std::holds_alternative<Loaded>(f)
                                        ? "ok " + encode_pool_file(*std::get<Loaded>(f).pool)
                                        : "error " + std::get<Failed>(f).error.message();
      ASSERT_EQ(from_file, outcome(r)) << "input " << i;
      ++via_file;
    }
  }

  RecordProperty("inputs", static_cast<int>(total));
  RecordProperty("accepted", static_cast<int>(accepted));
  RecordProperty("via_file", static_cast<int>(via_file));
  // Written before the checks below, whose errors[k] would insert a zero entry for a kind that
  // never occurred.
  for (const auto& [kind, n] : errors)
    RecordProperty("error_kind_" + std::to_string(static_cast<int>(kind)), static_cast<int>(n));
  // The mutations reach past the header into every check of the records.
  if (total >= 10000) {
    // Shorter runs skip these checks, as a rare kind may not turn up in them.
    EXPECT_GT(accepted, 0u);
    for (Kind k : {Kind::BadMagic, Kind::UnsupportedVersion, Kind::Truncated, Kind::InvalidUtf8,
                   Kind::UnknownDomainTag, Kind::UnknownNodeTag, Kind::UnknownPredicateKind,
                   Kind::InvalidNumeric})
      EXPECT_GT(errors[k], 0u) << "kind " << static_cast<int>(k);
  }
}

// --- hostile files ------------------------------------------------------------------------------

struct Bytes {
  std::string s;
  Bytes& u8(unsigned v) {
    s.push_back(static_cast<char>(v));
    return *this;
  }
  // Shifts out the low byte first: 5 becomes 05 00 00 00.
  Bytes& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  Bytes& str(std::string_view t) {
    u32(static_cast<std::uint32_t>(t.size()));
    s.append(t);
    return *this;
  }
};

// Magic, version 5, a zero word, then the 64-bit count as two halves with the low one first: 20
// bytes.
Bytes header(std::uint64_t n) {
  Bytes b;
  b.s = "CVNP";
  b.u32(5).u32(0).u32(static_cast<std::uint32_t>(n)).u32(static_cast<std::uint32_t>(n >> 32));
  return b;
}

// Files built to make a careless reader allocate, loop or recurse: each one is answered, with an
// error or a pool, within the allocation bound.
TEST(PoolFileHostileTest, AnsweredWithinTheAllocationBound) {
  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
  };
  std::vector<Case> cases;
  cases.push_back({"huge string length", header(1).u8(7).u32(0xffffffff).s, false});
  cases.push_back({"huge id count", header(1).u8(4).u32(0xffffffff).s, false});
  cases.push_back({"huge branch count", header(1).u8(8).u32(0xffffffff).s, false});
  // 64 one bits shifted right by 31 leave 33 of them, a count of 2^33 - 1, more than 32-bit ids
  // can number.
  cases.push_back({"huge node count", header(~std::uint64_t{0} >> 31).s, false});
  {
    Bytes b = header(1000);  // zeros at distinct large precisions: 10 bytes each, 256 MiB each
    for (std::uint32_t i = 0; i < 1000; ++i) b.u8(3).u32(kMaxFloatPrecision - i).str("0");
    cases.push_back({"large-precision zeros", b.s, false});
  }
  {
    Bytes b = header(1000);
    // The shift binds tighter than the or, so the precisions are 1048576 + i, all distinct. Each
    // needs about 128 KiB, within the bound by itself; the refusal has to come from their sum.
    for (std::uint32_t i = 0; i < 1000; ++i) b.u8(3).u32(1u << 20 | i).str(i % 2 ? "@inf@" : "-0");
    cases.push_back({"many mid-precision specials", b.s, false});
  }
  {
    constexpr std::uint32_t n = 200000;  // a chain O(O(...O(x))): deep, read without recursion
    Bytes b = header(n);
    b.u8(0).u8(0).u8(1).str("x");
    for (std::uint32_t i = 1; i < n; ++i) b.u8(12).u32(i - 1);
    cases.push_back({"deep chain", b.s, true});
  }
  {
    Bytes b = header(2);
    // One sum with a million operands, all id 0. Its count is backed by real bytes, unlike the
    // huge counts above, so it must be accepted.
    b.u8(0).u8(0).u8(1).str("x").u8(4).u32(1000000);
    for (int i = 0; i < 1000000; ++i) b.u32(0);
    cases.push_back({"wide sum", b.s, true});
  }
  cases.push_back({"long integer", header(1).u8(1).str(std::string(1000000, '7')).s, true});
  cases.push_back({"long float text at low precision",
                   header(1).u8(3).u32(53).str("1." + std::string(1000000, 'f')).s, true});
  // An exponent of 100000 digits fits no machine integer, yet it is well-formed and must still
  // give a pool.
  cases.push_back({"long float exponent",
                   header(1).u8(3).u32(53).str("1@" + std::string(100000, '9')).s, true});
  cases.push_back({"long negative float exponent",
                   header(1).u8(3).u32(53).str("1@-" + std::string(100000, '9')).s, true});
  cases.push_back(
      {"long bad number", header(1).u8(1).str(std::string(1000000, '1') + "x").s, false});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t largest = 0;
    auto r = watched_decode(c.bytes, largest);
    // EXPECT lets the remaining cases run after a failure. The message is cut to 200 characters
    // because it can quote the million-digit text.
    EXPECT_EQ(r.has_value(), c.accepted) << (r ? "" : r.error().message().substr(0, 200));
    EXPECT_LE(largest, allocation_bound(c.bytes.size()));
  }
}

}  // namespace
}  // namespace corvenna::poolfile
