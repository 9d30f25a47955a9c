// corvenna/poolfile: the on-disk form of one ExprPool.
//
// A pool file holds every node of a pool in id order, so that reading it back into an empty pool
// recreates the same nodes under the same ids. The layout (all integers little-endian):
//
//   "CVNP"  u32 version (5 written, 1..5 read)  u32 reserved (0)  u64 node count N
//   N records: one tag byte (the NodeKind) and the kind's payload; bytes after them are ignored.
//
// Strings are a u32 byte length and UTF-8 bytes; id lists a u32 count and u32 ids. Integers and
// rationals are stored as decimal text, floats as exact base-16 MPFR text ("1.8000000000000" is
// 1.5 at 53 bits, "@" marks a power of 16). Both directions go through an 8192-byte buffer.
//
//   if (auto saved = save_pool_file(pool, "run.pool"); !saved) report(saved.error().message());
//   PoolFileLoad r = load_pool_file("run.pool");
//   if (auto* ok = std::get_if<Loaded>(&r)) use(*ok->pool);
//
// A file is outside input. The reader checks every record before interning it and refuses a file
// that no writer produces (a child id that is not below the record's own id, a record repeating an
// earlier one, a zero denominator, a float precision out of range); it never sizes memory from a
// count in the file beyond what the rest of the file can hold, and it charges float precisions
// against the file's size, so a short file cannot make it allocate much.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/limits.hpp"

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/poolfile/error.hpp"

namespace corvenna::poolfile {

using kernel::ExprPool;

// --- format constants -------------------------------------------------------------------------

inline constexpr std::uint32_t kWrittenVersion = 5;
inline constexpr std::uint32_t kOldestReadVersion = 1;
// Magic, version, reserved word and node count.
inline constexpr std::size_t kHeaderBytes = 20;
// The buffer of both directions.
inline constexpr std::size_t kBufferBytes = 8192;

// The largest float precision a file may hold: the number limit, which is also the largest
// precision the Python factory accepts, so that every float of a loaded pool can be printed.
inline constexpr std::uint32_t kMaxFloatPrecision = kMaxNumberBits;
// Float values take precision / 8 bytes however short their text: a zero at 2^30 bits is a
// 10-byte record. The reader lets the floats of one file take this many bits, plus eight bits per
// byte of the file (every finite nonzero float's text pays for its precision at that rate), so
// only zeros, infinities and NaNs at precisions of millions of bits can exceed it.
inline constexpr std::uint64_t kFloatBitsAllowance = std::uint64_t{1} << 24;  // 2 MiB

// --- results ----------------------------------------------------------------------------------

// load_pool_file's answer: the path's metadata cannot be read (the binding raises
// FileNotFoundError), the new pool, or the first error met.
struct Missing {};
struct Loaded {
  std::unique_ptr<ExprPool> pool;
};
struct Failed {
  PoolFileError error;
};
using PoolFileLoad = std::variant<Missing, Loaded, Failed>;

// --- files ------------------------------------------------------------------------------------

// Writes every node `pool` holds when the call starts to `path`, atomically: the bytes go to the
// sibling temp_path_for(path), which is flushed to disk and renamed over `path`. The temporary file
// is created exclusively and never through a symbolic link: a regular file left at that name by an
// earlier failed save is removed first (only its name: a hard link to another file leaves that
// file alone); anything else there fails the save. Every failure is PoolFileError::Io with the
// system's error text; a failed save leaves `path` unchanged and may leave the temporary file.
// Reads nodes without locking, so it may run while other threads intern.
[[nodiscard]] std::expected<void, PoolFileError> save_pool_file(const ExprPool& pool,
                                                                std::string_view path);

// Reads the pool file at `path` into a new pool. Missing when the path's metadata cannot be read
// (absent, unreadable directory, a NUL byte in the path); Failed with Io when it cannot be opened
// or is not a regular file; Failed with the first decoding error otherwise (see decode_pool_file).
[[nodiscard]] PoolFileLoad load_pool_file(std::string_view path);

// The temporary sibling of `target`: its file name with ".tmp" appended in the same directory
// ("dir/p.pool" gives "dir/p.pool.tmp"), "pool.tmp" in the target's directory when the target has
// no file name part ("dir/" gives "dir/pool.tmp", "" gives "pool.tmp").
[[nodiscard]] std::string temp_path_for(std::string_view target);

// --- bytes ------------------------------------------------------------------------------------

// The file's bytes for `pool` (every node it holds when the call starts).
[[nodiscard]] std::string encode_pool_file(const ExprPool& pool);

// A new pool from the bytes of a file. Errors, first met wins:
//   Truncated              a read runs past the end (a count or length included);
//   BadMagic, UnsupportedVersion(v), UnknownNodeTag(tag) (above 13, or newer than the version),
//   UnknownDomainTag(b), UnknownPredicateKind(code), InvalidUtf8 (any str field);
//   InvalidNumeric(text)   "integer: ", "numer: ", "denom: " or "float: " and a text that does not
//                          parse, and the refusals of records no writer produces:
//                          "denom: <text>" for a zero denominator, "precision: <p>" for a float
//                          precision of 0, above kMaxFloatPrecision or beyond the file's float
//                          budget, "id: <id> in record <k>" for a child id not below k,
//                          "record: <k> repeats <j>" for a record equal to record j, and
//                          "count: <n>" for more records than 32-bit ids can name.
// Accepted number spellings: decimal "-"? digits (leading zeros allowed); base-16 floats as the
// writer writes them, digits in either case, "@" exponent with an optional sign.
[[nodiscard]] std::expected<std::unique_ptr<ExprPool>, PoolFileError> decode_pool_file(
    std::string_view bytes);

}  // namespace corvenna::poolfile
