#include <algorithm>
#include <cstring>
#include <memory>

#include "seal_p.h"

// Header-only: every function compiled in here, static, so the program
// needs no libxxhash at run time.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace crashreport {
namespace detail {
namespace {

constexpr char kMagic[8] = {'Q', 'V', 'S', 'E', 'A', 'L', '0', '3'};

std::uint64_t Load64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void Store64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

// The trailer at the end of a file of fileSize bytes, when there is one.
bool ReadTrailer(std::uint64_t fileSize, const TReadAt& readAt, unsigned char (&trailer)[kSealTrailerSize]) {
  return fileSize >= kSealTrailerSize &&
         readAt(trailer, kSealTrailerSize, fileSize - kSealTrailerSize) ==
             static_cast<long long>(kSealTrailerSize) &&
         std::memcmp(trailer, kMagic, sizeof kMagic) == 0;
}

// The hash of the file's first length bytes; false when it is shorter or
// cannot be read. The file is read in chunks rather than mapped: a chunk
// stays in the processor's cache while it is hashed, and no page tables
// are built for a file read once. XXH3's streaming state gives the same
// hash as SealHash over the whole. Checking the 14 MB program from the page
// cache takes about 1.5 ms, half of it reading, with the SSE2 code xxHash
// picks for any x86-64.
bool HashOf(std::uint64_t length, const TReadAt& readAt, std::uint64_t* hash) {
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  XXH3_64bits_reset(&state);
  constexpr std::size_t kChunk = 128 * 1024;
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[kChunk]);
  for (std::uint64_t at = 0; at < length;) {
    long long n =
        readAt(chunk.get(), static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - at)), at);
    if (n <= 0) return false;
    XXH3_64bits_update(&state, chunk.get(), static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  *hash = XXH3_64bits_digest(&state);
  return true;
}

}  // namespace

TSealState CheckSealOf(std::uint64_t fileSize, const TReadAt& readAt) {
  unsigned char trailer[kSealTrailerSize];
  if (!ReadTrailer(fileSize, readAt, trailer)) return TSealState::NotSealed;
  std::uint64_t length = Load64(trailer + 8), hash = 0;
  if (length != fileSize - kSealTrailerSize) return TSealState::Corrupt;
  // A file that reads back shorter than it says is damaged.
  if (!HashOf(length, readAt, &hash)) return TSealState::Corrupt;
  return hash == Load64(trailer + 16) ? TSealState::Ok : TSealState::Corrupt;
}

bool MakeSeal(std::uint64_t fileSize, const TReadAt& readAt, unsigned char (&trailer)[kSealTrailerSize],
              std::uint64_t* length) {
  *length = ReadTrailer(fileSize, readAt, trailer) ? fileSize - kSealTrailerSize : fileSize;
  std::uint64_t hash = 0;
  if (!HashOf(*length, readAt, &hash)) return false;
  std::memcpy(trailer, kMagic, sizeof kMagic);
  Store64(trailer + 8, *length);
  Store64(trailer + 16, hash);
  return true;
}

}  // namespace detail

std::uint64_t SealHash(std::string_view data) { return XXH3_64bits(data.data(), data.size()); }

std::string SealRefusal(const std::string& checkedPath, const std::string& shownPath) {
  const std::string shown = shownPath.empty() ? "the program file" : shownPath;
  const TSealState seal = checkedPath.empty() ? TSealState::Unreadable : CheckSeal(checkedPath);
  const std::string reason = seal == TSealState::Unreadable ? detail::LastReadError() : std::string();
  if (!SealRequired() && seal != TSealState::Corrupt) return {};
  switch (seal) {
    case TSealState::Ok:
      return {};
    case TSealState::Unreadable:
      return shown + " cannot be checked for damage: it cannot be read: " + reason + ".";
    case TSealState::Corrupt:
    case TSealState::NotSealed:
      break;
  }
  return shown + " is corrupt: its content does not match the checksum written when it was built.";
}

}  // namespace crashreport
