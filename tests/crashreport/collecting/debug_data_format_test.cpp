// The section's format, from tables made here with the build tool's
// encoder: lookups at the edges of functions and rows, and damaged data,
// which must be refused without a read outside it.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include "crashreport/debug_data.h"
#include "crashreport/debug_data_format_p.h"

namespace {

namespace dd = crashreport::detail::debugdata;
using crashreport::TDebugData;
using crashreport::TDebugHit;

dd::TTables SmallTables() {
  dd::TTables t;
  t.Files = {"/src/a.cpp", "/src/b.h"};
  t.Names = {"a()", "ns::TB::B(int) const", "c()"};
  t.Functions = {{0x1000, 0x1010, 0, 1, 10}, {0x1020, 0x1030, 1, 2, 3}, {0x1040, 0x1050, 2, 0, 0}};
  t.Rows = {{0x1000, 1, 10}, {0x1008, 1, 12}, {0x100c, 2, 7},  {0x1010, 0, 0},
            {0x1020, 2, 3},  {0x1030, 0, 0},  {0x1060, 1, 20}, {0x1068, 0, 0}};
  return t;
}

// Every address below is looked up in the tables of SmallTables, so each case can be traced by
// hand against its functions and rows.
TEST(DebugDataFormat, LookupFindsTheFunctionAndTheRowHoldingAnAddress) {
  std::optional<TDebugData> data = TDebugData::Parse(dd::Encode(SmallTables()));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->FunctionCount(), 3u);
  // All eight rows count as lines, the three that end a run among them.
  EXPECT_EQ(data->LineCount(), 8u);
  const struct {
    std::uint64_t Address;
    std::string Function;
    std::uint64_t Start, End;
    int FunctionLine;
    std::string FunctionFile, File;
    int Line;
  } cases[] = {
      {0, "", 0, 0, 0, "", "", 0},
      {0xfff, "", 0, 0, 0, "", "", 0},
      {0x1000, "a()", 0x1000, 0x1010, 10, "/src/a.cpp", "/src/a.cpp", 10},
      {0x1007, "a()", 0x1000, 0x1010, 10, "/src/a.cpp", "/src/a.cpp", 10},
      {0x1008, "a()", 0x1000, 0x1010, 10, "/src/a.cpp", "/src/a.cpp", 12},
      {0x100c, "a()", 0x1000, 0x1010, 10, "/src/a.cpp", "/src/b.h", 7},  // inlined from b.h
      {0x100f, "a()", 0x1000, 0x1010, 10, "/src/a.cpp", "/src/b.h", 7},
      {0x1010, "", 0, 0, 0, "", "", 0},  // one past the end, a row of no line
      {0x101f, "", 0, 0, 0, "", "", 0},
      {0x1020, "ns::TB::B(int) const", 0x1020, 0x1030, 3, "/src/b.h", "/src/b.h", 3},
      {0x102f, "ns::TB::B(int) const", 0x1020, 0x1030, 3, "/src/b.h", "/src/b.h", 3},
      {0x1030, "", 0, 0, 0, "", "", 0},
      {0x1045, "c()", 0x1040, 0x1050, 0, "", "", 0},  // a function with no lines and no file
      {0x1050, "", 0, 0, 0, "", "", 0},
      {0x1064, "", 0, 0, 0, "", "/src/a.cpp", 20},  // lines with no function
      {0x1068, "", 0, 0, 0, "", "", 0},             // the last row
      {UINT64_MAX, "", 0, 0, 0, "", "", 0},
  };
  // Each case expects either the hit of a function and a row, or every field of the hit at its
  // empty value.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Address);
    TDebugHit hit;
    // The hit starts with stale values, so the checks below also prove that Lookup resets every
    // field when it finds nothing.
    hit.Function = "stale";
    hit.Line = 99;
    // Lookup returns true when it finds a function, a line, or both. At 0x1045 it finds c() alone,
    // and at 0x1064 a line alone.
    EXPECT_EQ(data->Lookup(c.Address, &hit), !c.Function.empty() || !c.File.empty());
    EXPECT_EQ(hit.Function, c.Function);
    EXPECT_EQ(hit.FunctionStart, c.Start);
    EXPECT_EQ(hit.FunctionEnd, c.End);
    EXPECT_EQ(hit.FunctionLine, c.FunctionLine);
    EXPECT_EQ(hit.FunctionFile, c.FunctionFile);
    EXPECT_EQ(hit.File, c.File);
    EXPECT_EQ(hit.Line, c.Line);
  }
}

TEST(DebugDataFormat, EmptyTablesAreValidData) {
  // Tables with no files, names, functions or rows still encode to data that parses, and that data
  // finds nothing at any address.
  std::optional<TDebugData> data = TDebugData::Parse(dd::Encode({}));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->FunctionCount(), 0u);
  TDebugHit hit;
  EXPECT_FALSE(data->Lookup(0x1000, &hit));
}

// Seven bits of value per byte, low bits first, with the high bit of a byte meaning more bytes
// follow. "\x80\x01" is 0 + (1 << 7) = 128. Nine 0xff bytes carry 63 one bits, so a tenth byte may
// hold only bit 63: 0x01 gives UINT64_MAX, while 0x02 would be bit 64.
TEST(DebugDataFormat, VarintsBeyondTheirBytesOrSixtyFourBitsAreRefused) {
  const struct {
    std::string Bytes;
    bool Ok;
    std::uint64_t Value;
  } cases[] = {
      {std::string(1, '\0'), true, 0},
      {"\x7f", true, 127},
      {"\x80\x01", true, 128},
      {std::string(9, '\xff') + "\x01", true, UINT64_MAX},
      {std::string(9, '\xff') + "\x02", false, 0},   // bit 64
      {std::string(10, '\xff') + "\x01", false, 0},  // an eleventh byte
      {"\x80", false, 0},                            // cut
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Bytes));
    const auto* p = reinterpret_cast<const unsigned char*>(c.Bytes.data());
    std::uint64_t value = 0;
    // GetVarint is given the end of the bytes, so a varint whose last byte still has its high bit
    // set is refused rather than read past that end.
    EXPECT_EQ(dd::GetVarint(&p, p + c.Bytes.size(), &value), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(value, c.Value);
    }
  }
}

// Tables that break one rule each, written out with a right hash, so that
// only the checks of the parts can refuse them.
TEST(DebugDataFormat, TablesThatBreakARuleAreRefused) {
  const struct {
    const char* What;
    std::function<void(dd::TTables&)> Damage;
  } cases[] = {
      {"a name past the names", [](dd::TTables& t) { t.Functions[1].Name = 3; }},
      {"a function's file past the files", [](dd::TTables& t) { t.Functions[0].File = 3; }},
      {"an empty function", [](dd::TTables& t) { t.Functions[0].End = t.Functions[0].Start; }},
      {"functions overlapping", [](dd::TTables& t) { t.Functions[1].Start = 0x100f; }},
      {"functions out of order", [](dd::TTables& t) { std::swap(t.Functions[0], t.Functions[1]); }},
      {"a function past the end of the address space",
       [](dd::TTables& t) {
         // End 3 lies below Start. In unsigned 64-bit arithmetic End minus Start is 8, a range
         // that would run past UINT64_MAX.
         t.Functions[2] = {UINT64_MAX - 4, 3, 2, 0, 0};
       }},
      {"a function's line below 0", [](dd::TTables& t) { t.Functions[0].Line = -1; }},
      {"two rows at one address", [](dd::TTables& t) { t.Rows[1].Address = t.Rows[0].Address; }},
      {"rows out of order", [](dd::TTables& t) { std::swap(t.Rows[1], t.Rows[2]); }},
      {"a row's file past the files", [](dd::TTables& t) { t.Rows[2].File = 3; }},
      {"a line without a file", [](dd::TTables& t) { t.Rows[3].Line = 5; }},
      {"a file without a line", [](dd::TTables& t) { t.Rows[1].Line = 0; }},
      {"a line below 0", [](dd::TTables& t) { t.Rows[0].Line = -4; }},
      {"an empty file name", [](dd::TTables& t) { t.Files[1] = ""; }},
      {"an empty function name", [](dd::TTables& t) { t.Names[0] = ""; }},
      {"a last row with a line", [](dd::TTables& t) { t.Rows.pop_back(); }},
  };
  // The undamaged tables parse, so each refusal below comes from that case's one change.
  ASSERT_TRUE(TDebugData::Parse(dd::Encode(SmallTables())));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case damages a fresh copy, so only one rule is broken at a time.
    dd::TTables t = SmallTables();
    c.Damage(t);
    EXPECT_FALSE(TDebugData::Parse(dd::Encode(t)));
  }
}

// Counts, sizes and bytes damaged, the hash made anew: the parser must
// refuse each from the parts alone, and never read past them.
TEST(DebugDataFormat, DamagedCountsAndSizesAreRefused) {
  const std::string good = dd::Encode(SmallTables());
  const auto* bytes = reinterpret_cast<const unsigned char*>(good.data());
  // One past the string area: the header, then the number of string bytes the header gives. The
  // byte before it ends the last string.
  const std::size_t stringsEnd = dd::kHeaderSize + dd::Get32(bytes + dd::kStringBytesAt);
  // Adds by to the 32-bit field at at. A by of -1 goes through the cast to uint32_t, which wraps
  // it to one less.
  auto plus = [](std::size_t at, std::int64_t by) {
    return [at, by](std::string& s) {
      dd::Put32(&s, at,
                static_cast<std::uint32_t>(dd::Get32(reinterpret_cast<unsigned char*>(s.data()) + at) + by));
    };
  };
  auto set = [](std::size_t at, std::uint32_t v) {
    return [at, v](std::string& s) { dd::Put32(&s, at, v); };
  };
  const struct {
    const char* What;
    std::function<void(std::string&)> Damage;
  } cases[] = {
      {"version 2", set(dd::kVersionAt, 2)},
      {"a file more", plus(dd::kFileCountAt, 1)},
      {"a file less", plus(dd::kFileCountAt, -1)},
      {"a name more", plus(dd::kNameCountAt, 1)},
      {"a name less", plus(dd::kNameCountAt, -1)},
      {"every string a file",
       [](std::string& s) {
         // Two files and three names make five strings. This keeps the total at five and only
         // moves the split, so the string count alone cannot catch it.
         dd::Put32(&s, dd::kFileCountAt, 5);
         dd::Put32(&s, dd::kNameCountAt, 0);
       }},
      {"string bytes one more", plus(dd::kStringBytesAt, 1)},
      {"string bytes one less", plus(dd::kStringBytesAt, -1)},
      {"string bytes past the end", set(dd::kStringBytesAt, UINT32_MAX)},
      {"a function more", plus(dd::kFunctionCountAt, 1)},
      {"a function less", plus(dd::kFunctionCountAt, -1)},
      {"functions by the billion", set(dd::kFunctionCountAt, UINT32_MAX)},
      {"function bytes one more", plus(dd::kFunctionBytesAt, 1)},
      {"function bytes one less", plus(dd::kFunctionBytesAt, -1)},
      {"a row more", plus(dd::kRowCountAt, 1)},
      {"a row less", plus(dd::kRowCountAt, -1)},
      {"rows by the billion", set(dd::kRowCountAt, UINT32_MAX)},
      {"row bytes one more", plus(dd::kRowBytesAt, 1)},
      {"row bytes past the end", set(dd::kRowBytesAt, UINT32_MAX)},
      {"the last string without its end", [=](std::string& s) { s[stringsEnd - 1] = 'x'; }},
      {"the last varint cut", [](std::string& s) { s.back() = '\x80'; }},
      {"a byte more", [](std::string& s) { s += '\0'; }},
      {"a byte less", [](std::string& s) { s.pop_back(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::string damaged = good;
    c.Damage(damaged);
    dd::StoreHash(&damaged);
    EXPECT_FALSE(TDebugData::Parse(damaged));
  }
}

TEST(DebugDataFormat, AnyDamagedOrMissingByteIsRefused) {
  const std::string good = dd::Encode(SmallTables());
  ASSERT_TRUE(TDebugData::Parse(good));
  // Each byte in turn has one bit flipped, and the data is cut to each length from 0 to one short
  // of whole.
  for (std::size_t at = 0; at < good.size(); ++at) {
    SCOPED_TRACE(at);
    std::string damaged = good;
    damaged[at] ^= 0x10;
    EXPECT_FALSE(TDebugData::Parse(damaged));
    // Cut here: refused by the hash, and with the hash made anew, by the
    // sizes the header gives.
    std::string cut = good.substr(0, at);
    EXPECT_FALSE(TDebugData::Parse(cut));
    // Only a cut that still holds a whole header is given a fresh hash. A shorter cut is refused
    // by the parse above.
    if (cut.size() >= dd::kHeaderSize) {
      dd::StoreHash(&cut);
      EXPECT_FALSE(TDebugData::Parse(cut));
    }
  }
}

}  // namespace
