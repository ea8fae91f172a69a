/*
 * Opens the file by path, takes its size from fstat and hands a pread-based reader to the shared
 * CheckSealOf and MakeSeal. Sealing then cuts the file to the hashed length and writes the 24-byte
 * trailer there. TFd closes the descriptor on every return. Whether a seal is required depends
 * only on whether the program links in a weak symbol.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "seal_p.h"

// Defined by the source crashreport_seal_executable() adds to the program.
extern "C" {
// When no object defines it, this weak undefined symbol's address is null; SealRequired tests only
// that address.
[[gnu::weak]] extern const char quorvik_crashreport_seal_required;
}

namespace crashreport {
namespace {

// The file behind fd, read with pread: EINTR tried again.
detail::TReadAt ReaderOf(int fd) {
  return [fd](unsigned char* buffer, std::size_t size, std::uint64_t offset) -> long long {
    for (;;) {
      // pread leaves the descriptor's own offset untouched, so the trailer read and the hash reads
      // can come in any order.
      ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
      // A short count or 0 goes back as it is; only EINTR is retried.
      if (n >= 0 || errno != EINTR) return n;
    }
  };
}

// Owns the descriptor and closes it on every early return; the -1 of a failed open is skipped.
struct TFd {
  int Fd;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

}  // namespace

TSealState CheckSeal(const std::string& path) {
  TFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st {};
  if (file.Fd < 0 || ::fstat(file.Fd, &st) != 0) return TSealState::Unreadable;
  return detail::CheckSealOf(static_cast<std::uint64_t>(st.st_size), ReaderOf(file.Fd));
}

bool SealFile(const std::string& path, std::string* error) {
  TFd file{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
  struct stat st {};
  unsigned char trailer[detail::kSealTrailerSize];
  std::uint64_t length = 0;
  if (file.Fd < 0 || ::fstat(file.Fd, &st) != 0 ||
      !detail::MakeSeal(static_cast<std::uint64_t>(st.st_size), ReaderOf(file.Fd), trailer, &length)) {
    if (error) *error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  // Truncating first drops any old trailer, and the new one lands right after the hashed bytes. A
  // sealed 1000-byte file is hashed over 976, cut to 976 and stays 1000 bytes long.
  bool ok = ::ftruncate(file.Fd, static_cast<off_t>(length)) == 0 &&
            ::pwrite(file.Fd, trailer, sizeof trailer, static_cast<off_t>(length)) ==
                static_cast<ssize_t>(sizeof trailer);
  if (!ok && error) *error = path + ": cannot write the seal: " + std::strerror(errno);
  return ok;
}

bool SealRequired() { return &quorvik_crashreport_seal_required != nullptr; }

namespace detail {
std::string LastReadError() { return std::strerror(errno); }
}  // namespace detail

}  // namespace crashreport
