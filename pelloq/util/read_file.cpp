/*
 * Opens a path, checks it with fstat, then reads it in chunks, applying the limit to both the
 * reported size and the bytes actually read.
 */
#include "pelloq/util/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

namespace pelloq::util {

std::expected<std::string, int> read_file(const std::filesystem::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  // The returned errno is copied before this destructor runs, so close() cannot change it.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > limit)
    return std::unexpected(EFBIG);
  std::string text;
  try {
    // A regular file says its size; other files (pipes, devices) grow the text as they are read.
    if (S_ISREG(st.st_mode)) text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        // text.size() never exceeds limit, so the subtraction cannot wrap: with limit 10 and 8
        // bytes held, a 3-byte read fails.
        if (static_cast<std::size_t>(n) > limit - text.size()) return std::unexpected(EFBIG);
        text.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        // EINTR skips this return and reads again.
        return std::unexpected(errno);
      }
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(ENOMEM);
  }
  return text;
}

}  // namespace pelloq::util
