// pelloq/util: reading a whole file with a size bound.
//
// Programs, included files and fact files are read whole. A path may name something that never
// ends (/dev/zero), that is larger than memory, or that cannot be read at all (a directory,
// /proc/self/mem): each of these is an error with its OS code, never a bad_alloc and never an
// empty text.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace pelloq::util {

// Bytes of one file read whole: 256 MiB of source or facts is far past any real program, and
// stops a runaway read long before memory is gone.
inline constexpr std::size_t kMaxFileBytes = std::size_t{1} << 28;

// The file's bytes, or the errno of the failure: EISDIR for a directory, EFBIG past the bound,
// the read's own error otherwise (EIO for /proc/self/mem).
std::expected<std::string, int> read_file(const std::filesystem::path& path,
                                          std::size_t limit = kMaxFileBytes);

}  // namespace pelloq::util
