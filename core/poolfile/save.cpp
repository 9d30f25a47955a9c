// Writing pool files: records into an 8192-byte buffer, the buffer into a string or a temporary
// file that is synced and renamed over the target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include "core/base/fatal.hpp"
#include "core/kernel/walk.hpp"
#include "core/poolfile/detail/format.hpp"
#include "core/poolfile/poolfile.hpp"

namespace corvenna::poolfile {

namespace {

using namespace kernel;

PoolFileError os_error(int err) { return PoolFileError::io(std::generic_category().message(err)); }

// Closes the descriptor it holds unless close() already did.
class FdOwner {
 public:
  explicit FdOwner(int fd) noexcept : fd_(fd) {}
  FdOwner(const FdOwner&) = delete;
  FdOwner& operator=(const FdOwner&) = delete;
  ~FdOwner() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  // The result of close(2); errno is set on failure.
  int close() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd);
  }

 private:
  int fd_;
};

// The whole of `n` bytes to `fd`, through short writes and interruptions; errno on failure.
bool write_all(int fd, const char* p, std::size_t n) noexcept {
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// Little-endian fields into an 8192-byte buffer, emptied into a string or a file descriptor.
// The first failure is kept; later writes do nothing, so callers check failed() once per record.
class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}
  explicit Writer(int fd) : fd_(fd) {}

  bool failed() const noexcept { return error_.has_value(); }
  PoolFileError take_error() { return std::move(*error_); }

  void u8(std::uint8_t v) {
    if (!room(1)) return;
    buf_[pos_++] = static_cast<char>(v);
  }
  void u32(std::uint32_t v) {
    if (!room(4)) return;
    for (int i = 0; i < 4; ++i) buf_[pos_++] = static_cast<char>(v >> (8 * i));
  }
  void u64(std::uint64_t v) {
    if (!room(8)) return;
    for (int i = 0; i < 8; ++i) buf_[pos_++] = static_cast<char>(v >> (8 * i));
  }
  void id(ExprId v) { u32(v.value); }

  void bytes(const char* p, std::size_t n) {
    if (failed()) return;
    if (n <= kBufferBytes - pos_) {
      std::memcpy(buf_ + pos_, p, n);
      pos_ += n;
      return;
    }
    if (!flush()) return;
    if (n < kBufferBytes) {
      std::memcpy(buf_, p, n);
      pos_ = n;
      return;
    }
    sink(p, n);  // a long text goes straight from its own storage
  }

  // A u32 count or length; one that does not fit fails the write.
  bool count(std::size_t n) {
    if (failed()) return false;
    if (n > std::numeric_limits<std::uint32_t>::max()) {
      error_ = PoolFileError::io("a text or list is too long for a pool file");
      return false;
    }
    u32(static_cast<std::uint32_t>(n));
    return true;
  }

  void str(std::string_view s) {
    if (count(s.size())) bytes(s.data(), s.size());
  }

  void ids(const IdVec& v) {
    if (!count(v.size())) return;
    for (ExprId e : v) id(e);
  }

  // The decimal text of `v` as a str field, converted straight into the buffer when it fits.
  void decimal(mpz_srcptr v) {
    const std::size_t cap = mpz_sizeinbase(v, 10) + 2;  // sign and terminator
    if (cap + 4 <= kBufferBytes) {
      if (!room(cap + 4)) return;
      char* text = buf_ + pos_ + 4;
      mpz_get_str(text, 10, v);
      const auto n = static_cast<std::uint32_t>(std::strlen(text));
      u32(n);
      pos_ += n;
      return;
    }
    scratch_.resize(cap);
    mpz_get_str(scratch_.data(), 10, v);
    scratch_.resize(std::strlen(scratch_.data()));
    str(scratch_);
  }

  void float_text(mpfr_srcptr x) {
    scratch_.clear();
    detail::append_float_text(scratch_, x);
    str(scratch_);
  }

  // Empties the buffer into the sink.
  bool flush() {
    if (failed()) return false;
    if (pos_ > 0 && !sink(buf_, pos_)) return false;
    pos_ = 0;
    return true;
  }

 private:
  // Makes `n` (<= kBufferBytes) bytes of room at pos_.
  bool room(std::size_t n) {
    if (failed()) return false;
    return n <= kBufferBytes - pos_ || flush();
  }

  bool sink(const char* p, std::size_t n) {
    if (out_ != nullptr) {
      out_->append(p, n);
      return true;
    }
    if (write_all(fd_, p, n)) return true;
    error_ = os_error(errno);
    return false;
  }

  std::string* out_ = nullptr;
  int fd_ = -1;
  std::optional<PoolFileError> error_;
  std::size_t pos_ = 0;
  std::string scratch_;
  char buf_[kBufferBytes];
};

void write_record(Writer& w, const ExprNode& node) {
  w.u8(static_cast<std::uint8_t>(node.kind()));
  switch (node.kind()) {
    case NodeKind::Symbol: {
      const Symbol& s = *node.as<Symbol>();
      w.u8(static_cast<std::uint8_t>(s.domain));
      w.u8(s.commutative ? 1 : 0);
      w.str(s.name);
      return;
    }
    case NodeKind::Integer: w.decimal(node.as<Integer>()->value.get_mpz_t()); return;
    case NodeKind::Rational: {
      const mpq_class& q = node.as<Rational>()->value;
      w.decimal(q.get_num_mpz_t());
      w.decimal(q.get_den_mpz_t());
      return;
    }
    case NodeKind::Float: {
      const Float& f = *node.as<Float>();
      w.u32(f.prec);
      w.float_text(f.value.get());
      return;
    }
    case NodeKind::Add: w.ids(node.as<Add>()->args); return;
    case NodeKind::Mul: w.ids(node.as<Mul>()->args); return;
    case NodeKind::Func: {
      const Func& f = *node.as<Func>();
      w.str(f.name);
      w.ids(f.args);
      return;
    }
    case NodeKind::Piecewise: {
      const Piecewise& p = *node.as<Piecewise>();
      if (!w.count(p.branches.size())) return;
      for (const Branch& b : p.branches) {
        w.id(b.first);
        w.id(b.second);
      }
      w.id(p.default_);
      return;
    }
    case NodeKind::Predicate: {
      const Predicate& p = *node.as<Predicate>();
      w.u8(detail::kFileCodeOfPredicate[static_cast<std::size_t>(p.kind)]);
      w.ids(p.args);
      return;
    }
    // The kinds of a fixed number of children: the children in order, uncounted.
    case NodeKind::Pow: case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
    case NodeKind::RootSum:
      for_each_child(node, [&w](ExprId c) { w.id(c); });
      return;
  }
}

// Header and records of the nodes present now; nodes interned meanwhile are not written.
bool write_pool(Writer& w, const ExprPool& pool) {
  const std::size_t n = pool.len();
  w.bytes(detail::kMagic.data(), detail::kMagic.size());
  w.u32(kWrittenVersion);
  w.u32(0);
  w.u64(n);
  for (std::size_t i = 0; i < n && !w.failed(); ++i)
    write_record(w, pool.node(ExprId(static_cast<std::uint32_t>(i))));
  return w.flush();
}

}  // namespace

std::string temp_path_for(std::string_view target) {
  const std::filesystem::path p(target);
  if (!p.has_filename()) return (p / "pool.tmp").string();
  std::string tmp(target);
  tmp += ".tmp";
  return tmp;
}

std::string encode_pool_file(const ExprPool& pool) {
  std::string out;
  Writer w(&out);
  // A string sink fails only for a text or list of 2^32 entries or more, which no file can hold.
  if (!write_pool(w, pool)) corvenna::fatal(w.take_error().message());
  return out;
}

std::expected<void, PoolFileError> save_pool_file(const ExprPool& pool, std::string_view path) {
  // A NUL byte would silently cut the name short at the system call.
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected(PoolFileError::io("file name contains a NUL byte"));
  const std::string target(path);
  const std::string tmp = temp_path_for(path);

  // A regular file at the temporary name is what an earlier failed save leaves: remove its name
  // (unlink never follows links, so a hard link planted there leaves its other file alone). Any
  // other entry (a symbolic link, a directory) stays and makes the exclusive create below fail.
  struct stat st;
  if (::lstat(tmp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(tmp.c_str()) != 0 &&
      errno != ENOENT)
    return std::unexpected(os_error(errno));

  FdOwner fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(os_error(errno));

  Writer w(fd.get());
  if (!write_pool(w, pool)) return std::unexpected(w.take_error());
  if (::fsync(fd.get()) != 0) return std::unexpected(os_error(errno));
  if (fd.close() != 0) return std::unexpected(os_error(errno));
  if (::rename(tmp.c_str(), target.c_str()) != 0) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace corvenna::poolfile
