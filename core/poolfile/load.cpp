// Reading pool files: bytes from memory or through an 8192-byte buffer from a file, every record
// checked before it is interned.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

#include "core/base/utf8.hpp"
#include "core/poolfile/detail/format.hpp"
#include "core/poolfile/poolfile.hpp"

namespace corvenna::poolfile {

namespace {

using namespace kernel;

PoolFileError os_error(int err) { return PoolFileError::io(std::generic_category().message(err)); }

// Little-endian fields from a byte window: the whole input when it is in memory, else an
// 8192-byte buffer refilled from a file descriptor. A failed read (end of input or a read error)
// is just false; the decoder reports it as Truncated.
class Reader {
 public:
  explicit Reader(std::string_view bytes) noexcept
      : win_(bytes.data()),
        cur_(bytes.data()),
        end_(bytes.data() + bytes.size()),
        size_(bytes.size()) {}
  Reader(int fd, std::uint64_t size)
      : buf_(std::make_unique<char[]>(kBufferBytes)), fd_(fd), size_(size) {
    win_ = cur_ = end_ = buf_.get();
  }

  // The bytes left before the end of the input (for a file: of the size it had when opened).
  std::uint64_t remaining() const noexcept {
    const std::uint64_t pos = consumed_ + static_cast<std::uint64_t>(cur_ - win_);
    return size_ > pos ? size_ - pos : 0;
  }

  bool u8(std::uint8_t& v) {
    if (cur_ == end_ && !refill()) return false;
    v = static_cast<std::uint8_t>(*cur_++);
    return true;
  }
  bool u32(std::uint32_t& v) { return little_endian(v); }
  bool u64(std::uint64_t& v) { return little_endian(v); }

  bool bytes(char* dst, std::size_t n) {
    std::size_t avail = static_cast<std::size_t>(end_ - cur_);
    if (n <= avail) {
      std::memcpy(dst, cur_, n);
      cur_ += n;
      return true;
    }
    std::memcpy(dst, cur_, avail);
    cur_ += avail;
    dst += avail;
    n -= avail;
    if (fd_ < 0) return false;
    if (n >= kBufferBytes) {  // a long text goes straight into its own storage
      consumed_ += static_cast<std::uint64_t>(end_ - win_);
      win_ = cur_ = end_ = buf_.get();
      while (n > 0) {
        const ssize_t k = read_some(dst, n);
        if (k <= 0) return false;
        dst += k;
        n -= static_cast<std::size_t>(k);
        consumed_ += static_cast<std::uint64_t>(k);
      }
      return true;
    }
    while (n > 0) {
      if (!refill()) return false;
      avail = std::min(n, static_cast<std::size_t>(end_ - cur_));
      std::memcpy(dst, cur_, avail);
      cur_ += avail;
      dst += avail;
      n -= avail;
    }
    return true;
  }

 private:
  template <typename T>
  bool little_endian(T& v) {
    unsigned char b[sizeof(T)];
    if (static_cast<std::size_t>(end_ - cur_) >= sizeof(T)) {
      std::memcpy(b, cur_, sizeof(T));
      cur_ += sizeof(T);
    } else if (!bytes(reinterpret_cast<char*>(b), sizeof(T))) {
      return false;
    }
    v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(b[i]) << (8 * i);
    return true;
  }

  ssize_t read_some(char* dst, std::size_t n) noexcept {
    for (;;) {
      const ssize_t k = ::read(fd_, dst, n);
      if (k >= 0 || errno != EINTR) return k;
    }
  }

  bool refill() {
    if (fd_ < 0) return false;
    consumed_ += static_cast<std::uint64_t>(end_ - win_);
    win_ = cur_ = end_ = buf_.get();
    const ssize_t k = read_some(buf_.get(), kBufferBytes);
    if (k <= 0) return false;
    end_ = win_ + k;
    return true;
  }

  std::unique_ptr<char[]> buf_;
  int fd_ = -1;
  const char* win_ = nullptr;  // start of the window, at input offset consumed_
  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  std::uint64_t consumed_ = 0;
  std::uint64_t size_ = 0;
};

// Decodes one file into a new pool. Every reader returns false after storing the error in error_.
class Decoder {
 public:
  Decoder(Reader& r, std::uint64_t input_size) : r_(r) {
    // Floats may take the allowance plus eight bits per input byte (saturating).
    const std::uint64_t per_byte = input_size > (std::numeric_limits<std::uint64_t>::max() >> 4)
                                       ? std::numeric_limits<std::uint64_t>::max() >> 1
                                       : input_size * 8;
    float_bits_left_ = kFloatBitsAllowance + per_byte;
  }

  std::expected<std::unique_ptr<ExprPool>, PoolFileError> run() {
    char magic[4];
    if (!r_.bytes(magic, 4)) return std::unexpected(PoolFileError::truncated());
    if (std::string_view(magic, 4) != detail::kMagic)
      return std::unexpected(PoolFileError::bad_magic());
    std::uint32_t reserved;
    if (!r_.u32(version_)) return std::unexpected(PoolFileError::truncated());
    if (version_ < kOldestReadVersion || version_ > kWrittenVersion)
      return std::unexpected(PoolFileError::unsupported_version(version_));
    if (!r_.u32(reserved)) return std::unexpected(PoolFileError::truncated());
    auto pool = std::make_unique<ExprPool>();
    std::uint64_t n;
    if (!r_.u64(n)) return std::unexpected(PoolFileError::truncated());
    if (n > (std::uint64_t{1} << 32))
      return std::unexpected(PoolFileError::invalid_numeric(fmt::format("count: {}", n)));

    for (std::uint64_t k = 0; k < n; ++k) {
      record_ = static_cast<std::uint32_t>(k);
      std::optional<ExprNode> node = read_record();
      if (!node) return std::unexpected(std::move(error_));
      const ExprId id = pool->intern(std::move(*node));
      if (id.value != record_)  // an equal node was interned before
        return std::unexpected(PoolFileError::invalid_numeric(
            fmt::format("record: {} repeats {}", record_, id.value)));
    }
    return pool;
  }

 private:
  bool fail(PoolFileError e) {
    error_ = std::move(e);
    return false;
  }
  bool truncated() { return fail(PoolFileError::truncated()); }

  bool u8(std::uint8_t& v) { return r_.u8(v) || truncated(); }
  bool u32(std::uint32_t& v) { return r_.u32(v) || truncated(); }

  // A child id: records may refer only to records before them.
  bool id(ExprId& out) {
    std::uint32_t v;
    if (!u32(v)) return false;
    if (v >= record_)
      return fail(PoolFileError::invalid_numeric(fmt::format("id: {} in record {}", v, record_)));
    out = ExprId(v);
    return true;
  }

  // A u32 count of entries of `entry_bytes` each; more than the rest of the input holds is
  // Truncated, so what it sizes is paid for by the input.
  bool count(std::uint32_t& n, std::uint64_t entry_bytes) {
    if (!u32(n)) return false;
    if (n > r_.remaining() / entry_bytes) return truncated();
    return true;
  }

  bool ids(IdVec& out) {
    std::uint32_t n;
    if (!count(n, 4)) return false;
    out.resize(n);
    for (ExprId& e : out)
      if (!id(e)) return false;
    return true;
  }

  bool str(std::string& out) {
    std::uint32_t n;
    if (!count(n, 1)) return false;
    out.resize(n);
    if (!r_.bytes(out.data(), n)) return truncated();
    if (!is_valid_utf8(out)) return fail(PoolFileError::invalid_utf8());
    return true;
  }

  bool decimal(mpz_ptr out, std::string_view what) {
    if (!str(text_)) return false;
    if (detail::parse_decimal(text_, out)) return true;
    return fail(PoolFileError::invalid_numeric(std::string(what) + text_));
  }

  std::optional<ExprNode> read_record() {
    std::uint8_t tag;
    if (!u8(tag)) return std::nullopt;
    if (tag >= kNodeKindCount || version_ < detail::kTagSince[tag]) {
      fail(PoolFileError::unknown_node_tag(tag));
      return std::nullopt;
    }
    switch (static_cast<NodeKind>(tag)) {
      case NodeKind::Symbol: {
        std::uint8_t domain;
        if (!u8(domain)) return std::nullopt;
        if (domain >= kDomainCount) {
          fail(PoolFileError::unknown_domain_tag(domain));
          return std::nullopt;
        }
        std::uint8_t commutative = 1;
        if (version_ >= detail::kCommutativeByteSince && !u8(commutative)) return std::nullopt;
        Symbol s{std::string(), static_cast<Domain>(domain), commutative != 0};
        if (!str(s.name)) return std::nullopt;
        return ExprNode(std::move(s));
      }
      case NodeKind::Integer: {
        Integer i;
        if (!decimal(i.value.get_mpz_t(), "integer: ")) return std::nullopt;
        return ExprNode(std::move(i));
      }
      case NodeKind::Rational: {
        Rational q;
        if (!decimal(q.value.get_num_mpz_t(), "numer: ")) return std::nullopt;
        if (!decimal(q.value.get_den_mpz_t(), "denom: ")) return std::nullopt;
        if (mpz_sgn(q.value.get_den_mpz_t()) == 0) {
          fail(PoolFileError::invalid_numeric("denom: " + text_));
          return std::nullopt;
        }
        q.value.canonicalize();
        return ExprNode(std::move(q));
      }
      case NodeKind::Float: {
        std::uint32_t prec;
        if (!u32(prec)) return std::nullopt;
        // Checked before the value is made: the value takes prec / 8 bytes whatever its text.
        if (prec < MPFR_PREC_MIN || prec > kMaxFloatPrecision || prec > float_bits_left_) {
          fail(PoolFileError::invalid_numeric(fmt::format("precision: {}", prec)));
          return std::nullopt;
        }
        float_bits_left_ -= prec;
        if (!str(text_)) return std::nullopt;
        Float f{Mpfr(static_cast<mpfr_prec_t>(prec)), prec};
        if (!detail::parse_float_text(text_, f.value.get())) {
          fail(PoolFileError::invalid_numeric("float: " + text_));
          return std::nullopt;
        }
        return ExprNode(std::move(f));
      }
      case NodeKind::Add: {
        Add a;
        if (!ids(a.args)) return std::nullopt;
        return ExprNode(std::move(a));
      }
      case NodeKind::Mul: {
        Mul m;
        if (!ids(m.args)) return std::nullopt;
        return ExprNode(std::move(m));
      }
      case NodeKind::Pow: {
        Pow p;
        if (!id(p.base) || !id(p.exp)) return std::nullopt;
        return ExprNode(p);
      }
      case NodeKind::Func: {
        Func f;
        if (!str(f.name) || !ids(f.args)) return std::nullopt;
        return ExprNode(std::move(f));
      }
      case NodeKind::Piecewise: {
        Piecewise p;
        std::uint32_t n;
        if (!count(n, 8)) return std::nullopt;
        p.branches.resize(n);
        for (Branch& b : p.branches)
          if (!id(b.first) || !id(b.second)) return std::nullopt;
        if (!id(p.default_)) return std::nullopt;
        return ExprNode(std::move(p));
      }
      case NodeKind::Predicate: {
        std::uint8_t code;
        if (!u8(code)) return std::nullopt;
        if (code >= detail::kPredicateOfFileCode.size()) {
          fail(PoolFileError::unknown_predicate_kind(code));
          return std::nullopt;
        }
        Predicate p{detail::kPredicateOfFileCode[code], {}};
        if (!ids(p.args)) return std::nullopt;
        return ExprNode(std::move(p));
      }
      case NodeKind::Forall: {
        Forall q;
        if (!id(q.var) || !id(q.body)) return std::nullopt;
        return ExprNode(q);
      }
      case NodeKind::Exists: {
        Exists q;
        if (!id(q.var) || !id(q.body)) return std::nullopt;
        return ExprNode(q);
      }
      case NodeKind::BigO: {
        BigO o;
        if (!id(o.arg)) return std::nullopt;
        return ExprNode(o);
      }
      case NodeKind::RootSum: {
        RootSum r;
        if (!id(r.poly) || !id(r.var) || !id(r.expr)) return std::nullopt;
        return ExprNode(r);
      }
    }
    return std::nullopt;  // unreachable: every tag below kNodeKindCount is handled
  }

  Reader& r_;
  std::uint32_t version_ = 0;
  std::uint32_t record_ = 0;  // the index, and so the id, of the record being read
  std::uint64_t float_bits_left_ = 0;
  std::string text_;  // the number text of the current field, reused
  PoolFileError error_;
};

}  // namespace

std::expected<std::unique_ptr<ExprPool>, PoolFileError> decode_pool_file(std::string_view bytes) {
  Reader r(bytes);
  return Decoder(r, bytes.size()).run();
}

PoolFileLoad load_pool_file(std::string_view path) {
  // A NUL byte would cut the name short at the system call: no such file can be named.
  if (path.find('\0') != std::string_view::npos) return Missing{};
  const std::string p(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return Missing{};

  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; regular files ignore it.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Failed{os_error(errno)};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return Failed{os_error(errno)};
  if (S_ISDIR(st.st_mode)) return Failed{os_error(EISDIR)};
  if (!S_ISREG(st.st_mode)) return Failed{PoolFileError::io("not a regular file")};

  Reader r(fd, static_cast<std::uint64_t>(st.st_size));
  auto pool = Decoder(r, static_cast<std::uint64_t>(st.st_size)).run();
  if (!pool) return Failed{std::move(pool.error())};
  return Loaded{std::move(*pool)};
}

}  // namespace corvenna::poolfile
