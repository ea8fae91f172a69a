/*
 * Builds the debug data section from TTables. A fixed header of counts and byte sizes comes first,
 * then the strings (files, then names, each ending in NUL), then the functions as varints relative
 * to the previous function's end, then the rows as deltas. The section is sealed with a hash at
 * the end. FromSection reads back this same layout. StoreHash hashes everything from kHashedFrom
 * on, so it must run after all those bytes are in place.
 */
#include "crashreport/debug_data_format_p.h"
#include "crashreport/seal.h"

namespace crashreport::detail::debugdata {

void StoreHash(std::string* section) {
  Put64(section, kHashAt, SealHash(std::string_view(*section).substr(kHashedFrom)));
}

std::string Encode(const TTables& tables) {
  std::string strings;
  for (const auto* list : {&tables.Files, &tables.Names})
    for (const std::string& s : *list) strings.append(s).push_back('\0');

  std::string functions;
  std::uint64_t end = 0;
  for (const TTables::TFunction& f : tables.Functions) {
    // Functions must be sorted and must not overlap: a Start below the previous End would wrap
    // here. Example: [0x10,0x30) then [0x30,0x50) gives gaps 0x10 and 0.
    PutVarint(&functions, f.Start - end);
    PutVarint(&functions, f.End - f.Start);
    PutVarint(&functions, f.Name);
    PutVarint(&functions, f.File);
    PutVarint(&functions, static_cast<std::uint64_t>(f.Line));
    end = f.End;
  }

  std::string rows;
  TTables::TRow previous;
  for (const TTables::TRow& r : tables.Rows) {
    PutVarint(&rows, r.Address - previous.Address);
    bool fileChanged = r.File != previous.File;
    // The key's low bit tells whether a file varint follows, which is what NextRow checks before
    // reading one.
    PutVarint(&rows, ZigZag(std::int64_t{r.Line} - previous.Line) << 1 | (fileChanged ? 1 : 0));
    if (fileChanged) PutVarint(&rows, r.File);
    previous = r;
  }

  std::string section(kHeaderSize, '\0');
  section.replace(0, kMagic.size(), kMagic);
  Put32(&section, kVersionAt, kVersion);
  Put32(&section, kFileCountAt, static_cast<std::uint32_t>(tables.Files.size()));
  Put32(&section, kNameCountAt, static_cast<std::uint32_t>(tables.Names.size()));
  Put32(&section, kStringBytesAt, static_cast<std::uint32_t>(strings.size()));
  Put32(&section, kFunctionCountAt, static_cast<std::uint32_t>(tables.Functions.size()));
  Put32(&section, kFunctionBytesAt, static_cast<std::uint32_t>(functions.size()));
  Put32(&section, kRowCountAt, static_cast<std::uint32_t>(tables.Rows.size()));
  Put32(&section, kRowBytesAt, static_cast<std::uint32_t>(rows.size()));
  section += strings;
  section += functions;
  section += rows;
  // The hash is computed last, after the header counts are written.
  StoreHash(&section);
  return section;
}

}  // namespace crashreport::detail::debugdata
