// The debug data's reading and lookup, the same for every file format
// (debug_data_elf.cpp finds it in an ELF file, debug_data_pe.cpp in a PE
// file).
#include "crashreport/debug_data.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "crashreport/debug_data_format_p.h"
#include "crashreport/seal.h"

namespace crashreport {
namespace {

namespace dd = detail::debugdata;

// Reads the varints of one table from a range of the section, refusing to
// go past its end.
struct TCursor {
  const unsigned char* At;
  const unsigned char* End;
  bool Next(std::uint64_t* value) { return dd::GetVarint(&At, End, value); }
};

bool ValidLine(std::uint64_t line) { return line <= static_cast<std::uint64_t>(INT_MAX); }

}  // namespace

// Moves *row on by the row at *at (before end), and *at past it, checking
// it: an address above the last (the first row may be at any address), a
// file among fileCount, a line within int, a line exactly when there is a
// file.
bool TDebugData::NextRow(const unsigned char** at, const unsigned char* end, std::uint32_t fileCount,
                         bool first, TRowState* row) {
  TCursor in{*at, end};
  std::uint64_t delta, key, file = row->File;
  if (!in.Next(&delta) || !in.Next(&key) || ((key & 1) && !in.Next(&file))) return false;
  *at = in.At;
  if ((!first && delta == 0) || delta > UINT64_MAX - row->Address || file > fileCount) return false;
  const std::int64_t lineDelta = dd::UnZigZag(key >> 1);
  if (lineDelta > INT_MAX || lineDelta < -std::int64_t{INT_MAX}) return false;
  const std::int64_t line = row->Line + lineDelta;
  if (line < 0 || !ValidLine(static_cast<std::uint64_t>(line)) || (file == 0) != (line == 0)) return false;
  row->Address += delta;
  row->File = static_cast<std::uint32_t>(file);
  row->Line = static_cast<int>(line);
  return true;
}

std::optional<TDebugData> TDebugData::Parse(std::string_view section) {
  return FromSection(std::string(section));
}

// Keeps the section as it is and decodes only the functions: the strings
// are found in it and the rows decoded again at each lookup, from the
// nearest of a checkpoint every kRowsPerCheckpoint rows. Fresh memory is
// what costs here: the first touch of each page, more than the decoding.
// For the program (300 KB of data, 45,000 rows) a fresh process takes about
// 2 ms to read it, 1.2 ms of that the read into the new buffer, against
// about 5 ms with every row decoded into arrays (bench/debugdata). The
// section is read, not mapped: a mapping of a file that someone cuts short
// would fault at the next lookup.

std::optional<TDebugData> TDebugData::FromSection(std::string section) {
  if (section.size() < dd::kHeaderSize ||
      std::string_view(section).substr(0, dd::kMagic.size()) != dd::kMagic)
    return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(section.data());
  if (dd::Get32(bytes + dd::kVersionAt) != dd::kVersion) return std::nullopt;
  if (dd::Get64(bytes + dd::kHashAt) != SealHash(std::string_view(section).substr(dd::kHashedFrom)))
    return std::nullopt;

  const std::uint64_t fileCount = dd::Get32(bytes + dd::kFileCountAt);
  const std::uint64_t nameCount = dd::Get32(bytes + dd::kNameCountAt);
  const std::uint64_t stringBytes = dd::Get32(bytes + dd::kStringBytesAt);
  const std::uint64_t functionCount = dd::Get32(bytes + dd::kFunctionCountAt);
  const std::uint64_t functionBytes = dd::Get32(bytes + dd::kFunctionBytesAt);
  const std::uint64_t rowCount = dd::Get32(bytes + dd::kRowCountAt);
  const std::uint64_t rowBytes = dd::Get32(bytes + dd::kRowBytesAt);
  // Sums of 32-bit numbers: no overflow in 64 bits. The section is at most
  // 48 + 3 * (2^32 - 1) bytes, so offsets in it may exceed 32 bits.
  if (dd::kHeaderSize + stringBytes + functionBytes + rowBytes != section.size()) return std::nullopt;

  TDebugData data;
  data.FFileCount = static_cast<std::uint32_t>(fileCount);

  // Strings: none empty (a hit's empty name or file means none), each
  // ending in NUL, so there are at most half as many as bytes.
  const std::uint64_t stringCount = fileCount + nameCount;
  if (stringCount > stringBytes / 2) return std::nullopt;
  data.FStringStarts.reserve(stringCount);
  const std::size_t stringsEnd = dd::kHeaderSize + stringBytes;
  for (std::size_t at = dd::kHeaderSize; at < stringsEnd;) {
    const void* nul = std::memchr(section.data() + at, '\0', stringsEnd - at);
    if (!nul || nul == section.data() + at || data.FStringStarts.size() == stringCount) return std::nullopt;
    data.FStringStarts.push_back(at);
    at = static_cast<std::size_t>(static_cast<const char*>(nul) - section.data()) + 1;
  }
  if (data.FStringStarts.size() != stringCount) return std::nullopt;

  // Functions: sorted and apart by construction, since each starts at or
  // after the previous one's end.
  TCursor in{bytes + stringsEnd, bytes + stringsEnd + functionBytes};
  if (functionCount > functionBytes / dd::kMinFunctionBytes) return std::nullopt;
  data.FFunctions.resize(functionCount);
  std::uint64_t end = 0;
  for (TFunction& f : data.FFunctions) {
    std::uint64_t gap, size, name, file, line;
    if (!in.Next(&gap) || !in.Next(&size) || !in.Next(&name) || !in.Next(&file) || !in.Next(&line))
      return std::nullopt;
    if (gap > UINT64_MAX - end || size == 0 || size > UINT64_MAX - end - gap || name >= nameCount ||
        file > fileCount || !ValidLine(line))
      return std::nullopt;
    f.Start = end + gap;
    f.End = end = f.Start + size;
    f.Name = static_cast<std::uint32_t>(name);
    f.File = static_cast<std::uint32_t>(file);
    f.Line = static_cast<int>(line);
  }
  if (in.At != in.End) return std::nullopt;

  // Rows, each checked, and a last row of no file, so that no address past
  // the table takes the last line.
  in = {in.End, in.End + rowBytes};
  if (rowCount > rowBytes / dd::kMinRowBytes) return std::nullopt;
  data.FRowCount = rowCount;
  data.FCheckpoints.reserve((rowCount + kRowsPerCheckpoint - 1) / kRowsPerCheckpoint);
  TRowState row;
  for (std::uint64_t i = 0; i < rowCount; ++i) {
    if (!NextRow(&in.At, in.End, data.FFileCount, i == 0, &row)) return std::nullopt;
    if (i % kRowsPerCheckpoint == 0)
      data.FCheckpoints.push_back(
          {row, static_cast<std::size_t>(in.At - bytes), static_cast<std::size_t>(i)});
  }
  if (in.At != in.End || row.File != 0) return std::nullopt;
  data.FSection = std::move(section);
  return data;
}

std::string_view TDebugData::String(std::size_t index) const {
  // FromSection saw each string end in NUL inside the section.
  return FSection.data() + FStringStarts[index];
}

bool TDebugData::Lookup(std::uint64_t address, TDebugHit* hit) const {
  *hit = TDebugHit{};
  bool found = false;
  auto f = std::upper_bound(FFunctions.begin(), FFunctions.end(), address,
                            [](std::uint64_t a, const TFunction& g) { return a < g.Start; });
  if (f != FFunctions.begin() && address < (--f)->End) {
    hit->Function = String(FFileCount + f->Name);
    hit->FunctionStart = f->Start;
    hit->FunctionEnd = f->End;
    hit->FunctionLine = f->Line;
    if (f->File != 0) hit->FunctionFile = String(f->File - 1);
    found = true;
  }
  // The last row at or below address: from the last checkpoint at or
  // below it, on through the rows after it up to the next checkpoint.
  auto c = std::upper_bound(FCheckpoints.begin(), FCheckpoints.end(), address,
                            [](std::uint64_t a, const TCheckpoint& k) { return a < k.Row.Address; });
  if (c != FCheckpoints.begin()) {
    --c;
    TRowState row = c->Row;
    const auto* bytes = reinterpret_cast<const unsigned char*>(FSection.data());
    const unsigned char* at = bytes + c->Next;
    const std::size_t after = std::min<std::size_t>(kRowsPerCheckpoint, FRowCount - c->Index) - 1;
    for (std::size_t i = 0; i < after; ++i) {
      TRowState next = row;
      if (!NextRow(&at, bytes + FSection.size(), FFileCount, false, &next) || next.Address > address) break;
      row = next;
    }
    if (row.File != 0) {
      hit->File = String(row.File - 1);
      hit->Line = row.Line;
      found = true;
    }
  }
  return found;
}

}  // namespace crashreport
