// The .chm reader on the project's built books and on damaged copies of them.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "chm_book.h"
#include "chm_file.h"
#include "sitemap.h"

namespace htmlhelp {
namespace {

// QUORVIK_HELP_DIR is set by the build and points at the directory that holds the built books.
std::string bookPath(const char* name) { return std::string(QUORVIK_HELP_DIR) + "/" + name; }

// Reads the whole file as raw bytes. If the file cannot be opened the stream is in a failed state
// and the result is empty, which the size check at its use catches.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ChmBook, Context100OpensTheMainWindowTopic) {
  std::string error;
  auto book = ChmBook::open(bookPath("Quorvik.chm"), &error);
  ASSERT_TRUE(book) << error;
  // Context 100 must map to a topic, while 101 has no mapping and gives an empty optional.
  auto topic = book->topicForContext(100);
  ASSERT_TRUE(topic);
  EXPECT_EQ(*topic, "/main_window.htm");
  auto html = book->file().read(*topic);
  ASSERT_TRUE(html);
  // Checking the title shows that read returns the topic's own bytes, not just that the object
  // exists.
  EXPECT_NE(html->find("<title>The Quorvik window</title>"), std::string::npos);
  EXPECT_FALSE(book->topicForContext(101));
}

TEST(ChmBook, SystemDataOfBothBooks) {
  struct Case {
    const char* file;
    const char* title;
    const char* contents;
    const char* index;
    const char* default_topic;
  } cases[] = {
      {"Quorvik.chm", "Quorvik Help", "/Quorvik.hhc", "/Quorvik.hhk", "/welcome.htm"},
      {"VIEWHLP.CHM", "Using the Help Viewer", "/viewhlp.hhc", "/viewhlp.hhk", "/overview.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string error;
    auto book = ChmBook::open(bookPath(c.file), &error);
    ASSERT_TRUE(book) << error;
    EXPECT_EQ(book->title(), c.title);
    EXPECT_EQ(book->contentsFile(), c.contents);
    EXPECT_EQ(book->indexFile(), c.index);
    EXPECT_EQ(book->defaultTopic(), c.default_topic);
    EXPECT_EQ(book->locale(), 0x409u);
    EXPECT_EQ(book->codePage(), 1252);
    // Every contents and index entry names a topic inside the book.
    for (const auto& e : book->contents()) {
      // Contents headings have an empty local and are skipped, but index entries are checked
      // unconditionally, so each one needs a resolvable target.
      if (!e.local.empty()) {
        EXPECT_NE(book->resolveTarget(e.local), "") << e.local;
      }
    }
    auto index = book->index();
    // More than 10 entries are required so the loop below cannot pass by having nothing to check.
    EXPECT_GT(index.size(), 10u);
    for (const auto& e : index) {
      EXPECT_NE(book->resolveTarget(e.local), "") << e.name;
    }
  }
}

TEST(ChmBook, ContentsNesting) {
  auto book = ChmBook::open(bookPath("Quorvik.chm"), nullptr);
  ASSERT_TRUE(book);
  // contents() is a flat list in which level gives the depth. Entry 1 is a heading at level 0,
  // entry 2 is its child at level 1, and by entry 5 the list is back at the top level.
  auto toc = book->contents();
  ASSERT_EQ(toc.size(), 7u);
  EXPECT_EQ(toc[1].name, "Using Quorvik");  // heading without a topic
  EXPECT_EQ(toc[1].local, "");
  EXPECT_EQ(toc[1].level, 0);
  EXPECT_EQ(toc[2].name, "The Quorvik window");
  EXPECT_EQ(toc[2].level, 1);
  EXPECT_EQ(toc[5].level, 0);
}

TEST(ChmBook, ResolvesStoredTargetForms) {
  auto book = ChmBook::open(bookPath("Quorvik.chm"), nullptr);
  ASSERT_TRUE(book);
  // The forms covered are a bare name, a name in another letter case, absolute Unix and Windows
  // build paths reduced to the topic's name, and the two store-URL forms with any fragment
  // dropped. An unknown topic and an empty string both give "".
  const std::pair<const char*, const char*> cases[] = {
      {"main_window.htm", "/main_window.htm"},
      {"/MAIN_WINDOW.HTM", "/main_window.htm"},
      {"/tmp/build/help/main_window.htm", "/main_window.htm"},
      {"C:\\Build\\help\\main_window.htm", "/main_window.htm"},
      {"mk:@MSITStore:Quorvik.chm::/errors.htm#report", "/errors.htm"},
      {"ms-its:Quorvik.chm::/dragging.htm", "/dragging.htm"},
      {"/tmp/nothing.htm", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(book->resolveTarget(in), out) << in;
}

TEST(Sitemap, TolerantOfLooseMarkup) {
  // The markup mixes unquoted and single-quoted values, entities, an unterminated quote, an entry
  // with only keywords, a commented-out entry and an object of another type. Only the five sitemap
  // entries outside the comment count.
  const char* html = R"(<html><body><ul>
    <LI><OBJECT type=text/sitemap>
      <param name=Name value=Unquoted>
      <param name=Local value=a.htm>
    </OBJECT>
    <li> <object TYPE='text/sitemap'><PARAM NAME='Name' VALUE='Single &amp; quoted'><param name="Local" value="b.htm#x"></object>
    <UL>
      <li><object type="text/sitemap"><param name="Name" value="Never closed><param name="Local" value="c.htm"></object>
      <li><object type="text/sitemap"><param name="Name" value="Keyworded"><param name="Keyword" value="k1"><param name="Keyword" value="k2">
    </UL>
    <!-- <li><object type="text/sitemap"><param name="Name" value="commented out"></object> -->
    <li><object type="text/site properties"><param name="Name" value="not an entry"></object>
    <li><object type="text/sitemap"><param name="Name" value="After &#233;"><param name="Local" value="d.htm">
  )";
  auto entries = parseSitemap(html);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].name, "Unquoted");
  EXPECT_EQ(entries[0].local, "a.htm");
  EXPECT_EQ(entries[1].name, "Single & quoted");
  EXPECT_EQ(entries[1].local, "b.htm#x");
  // The unterminated quote around "Never closed" still yields that name and does not swallow the
  // Local parameter after it.
  EXPECT_EQ(entries[2].name, "Never closed");
  EXPECT_EQ(entries[2].local, "c.htm");
  EXPECT_EQ(entries[2].level, 1);
  EXPECT_EQ(entries[3].keywords, (std::vector<std::string>{"k1", "k2"}));
  // The numeric entity becomes the single byte with its value (233 = 0xE9), not a multi-byte UTF-8
  // sequence.
  EXPECT_EQ(entries[4].name, "After \xe9");
  EXPECT_EQ(entries[4].level, 0);
}

TEST(Sitemap, CapsDepthAndCount) {
  std::string deep;
  // There are 1000 unclosed lists, so the single entry's level must stop at the default max_level
  // and not reach 1000.
  for (int i = 0; i < 1000; ++i) deep += "<ul>";
  deep += R"(<li><object type="text/sitemap"><param name="Name" value="deep"></object>)";
  auto entries = parseSitemap(deep);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, SitemapLimits{}.max_level);

  std::string many;
  for (int i = 0; i < 50; ++i) many += R"(<object type="text/sitemap"><param name="Name" value="x">)";
  // With SitemapLimits{10, 4} the result stops at 10 of the 50 entries.
  EXPECT_EQ(parseSitemap(many, SitemapLimits{10, 4}).size(), 10u);
}

// Damaged copies of the real book, and the real book read with small limits:
// each is refused with its reason, or opens as a book whose every read either
// fails cleanly or stays within the limits; never a crash or a read outside
// the bytes.
TEST(ChmBook, DamagedInputsAndSmallLimits) {
  const std::string good = readBytes(bookPath("Quorvik.chm"));
  // The file must be larger than 0x1000 so the cuts at 0x50 and 0x400 and the overwrite from 0xe0
  // to 0x10e0 all fall inside it.
  ASSERT_GT(good.size(), 0x1000u);
  const std::optional<std::uint64_t> content =
      ChmFile::fromMemory(good, nullptr)->fileOffset("::DataSpace/Storage/MSCompressed/Content");
  // The offset must lie more than 0x100 bytes from either end, so that the cut at at - 20, the
  // midpoint cut and the bit flip at at + 1 all fall inside real data.
  ASSERT_TRUE(content && *content > 0x100 && *content < good.size() - 0x100);
  const auto at = static_cast<std::size_t>(*content);
  // s is taken by value, so good stays intact; v is written in host byte order.
  auto put32 = [](std::string s, std::size_t at, std::uint32_t v) {
    std::memcpy(&s[at], &v, 4);
    return s;
  };
  // Bit 6 of the compressed section's second byte is part of the first
  // block's type (LZX reads 16-bit little-endian words from the top bit):
  // flipped, it turns any valid type (1-3) into an invalid one (5-7).
  std::string flipped = good;
  flipped[at + 1] = static_cast<char>(flipped[at + 1] ^ 0x40);
  // The member pointer chooses which ChmLimits field to lower while the others keep their
  // defaults, as in limits(&ChmLimits::max_objects, 5).
  auto limits = [](std::size_t ChmLimits::*field, std::size_t value) {
    ChmLimits l;
    l.*field = value;
    return l;
  };
  const char* const no_directory = "the file is damaged (its directory cannot be read)";
  const char* const past_end = "the file is damaged (objects it lists lie past its end)";
  // A null error means the book must open. "Cut by the last byte" shows that even one missing byte
  // is reported as past the end. The last case opens with a 1000-byte object limit because the
  // system data fits, and larger objects must then fail one by one in the read loop.
  struct Case {
    const char* what;
    std::string bytes;
    ChmLimits limits;
    const char* error;  // what the refusal says; null when the book opens
  } cases[] = {
      {"empty", "", {}, "the file is not a compiled help file"},
      {"signature only", "ITSF", {}, no_directory},
      {"truncated header", good.substr(0, 0x50), {}, no_directory},
      {"truncated directory", good.substr(0, 0x400), {}, no_directory},
      {"cut inside the system objects", good.substr(0, at - 20), {}, past_end},
      {"cut in the compressed section", good.substr(0, (at + good.size()) / 2), {}, past_end},
      {"cut by the last byte", good.substr(0, good.size() - 1), {}, past_end},
      {"zeroed header",
       std::string(0x60, '\0') + good.substr(0x60),
       {},
       "the file is not a compiled help file"},
      {"garbage directory",
       good.substr(0, 0xe0) + std::string(0x1000, '\xa5') + good.substr(0x10e0),
       {},
       no_directory},
      {"huge chunk count", put32(good, 0x78 + 0x2c, 0xffffffffu), {}, no_directory},
      {"huge chunk size", put32(good, 0x78 + 0x10, 0x7fffffffu), {}, no_directory},
      {"content offset past end", put32(good, 0x58, 0x7fffffffu), {}, no_directory},
      {"flipped bit in the compressed section",
       flipped,
       {},
       "the file is damaged (object \"/#IVB\" cannot be decompressed)"},
      {"zeroed compressed section",
       good.substr(0, at) + std::string(good.size() - at, '\0'),
       {},
       "the file is damaged (object \"/#IVB\" cannot be decompressed)"},
      {"larger than the file limit", good, limits(&ChmLimits::max_file_bytes, 1000),
       "the file is too large to be a help file"},
      {"more objects than the limit", good, limits(&ChmLimits::max_objects, 5),
       "the file is damaged (too many objects)"},
      {"system data larger than the object limit", good, limits(&ChmLimits::max_object_bytes, 64),
       "the file is damaged (object \"/#SYSTEM\" is larger than 64 bytes)"},
      {"topics larger than the object limit", good, limits(&ChmLimits::max_object_bytes, 1000), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto book = ChmBook::fromMemory(c.bytes, &error, c.limits);
    if (!book) {
      // If the book was refused but should have opened, the comparison is against "(opens)", so
      // the failure message shows the actual error.
      EXPECT_EQ(error, c.error ? c.error : "(opens)");
      continue;
    }
    EXPECT_EQ(c.error, nullptr) << "opened";
    // Every object that reads successfully must fit max_object_bytes, and every failed read must
    // give a non-empty reason.
    for (const std::string& name : book->file().objects()) {
      std::string why;
      if (auto bytes = book->file().read(name, &why))
        EXPECT_LE(bytes->size(), c.limits.max_object_bytes) << name;
      else
        EXPECT_NE(why, "") << name;
    }
    (void)book->topicForContext(100);
    (void)book->contents();
  }
}

// chmcmd writes "first listing chunk = 1" into books with several listing
// chunks; libmspack then silently skips chunk 0 (and #SYSTEM with it).
TEST(ChmFile, RepairsTheFirstListingChunkField) {
  // Builds a minimal file: "ITSF" at 0, the value at 0x48 giving where "ITSP" starts (0x78), and
  // three 0x100-byte "PMGL" chunks starting at 0x78 + 0x54 = 0xcc, each with its previous-chunk
  // field at +0x0c. The header stores the chunk size at +0x10, the first-chunk field at +0x20 and
  // the chunk count 3 at +0x2c.
  const std::uint32_t chunk_size = 0x100, itsp = 0x78, chunks = itsp + 0x54;
  auto make = [&](std::uint32_t first, std::uint32_t prev0, std::uint32_t prev1, std::uint32_t prev2) {
    std::string b(chunks + 3 * chunk_size, '\0');
    auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
    b.replace(0, 4, "ITSF");
    put(0x48, itsp);
    b.replace(itsp, 4, "ITSP");
    put(itsp + 0x08, 0x54);
    put(itsp + 0x10, chunk_size);
    put(itsp + 0x20, first);
    put(itsp + 0x2c, 3);
    const std::uint32_t prevs[] = {prev0, prev1, prev2};
    for (std::uint32_t i = 0; i < 3; ++i) {
      b.replace(chunks + i * chunk_size, 4, "PMGL");
      put(chunks + i * chunk_size + 0x0c, prevs[i]);
    }
    return b;
  };
  // Takes b by value, repairs it, and returns the first-chunk field read back from 0x78 + 0x20.
  auto firstAfterRepair = [](std::string b) {
    repairCompilerFaults(b);
    std::uint32_t v;
    std::memcpy(&v, &b[0x78 + 0x20], 4);
    return v;
  };
  // The previous-chunk fields are none, 0 and 1, so chunk 0 heads the chain and the field must
  // become 0 whether 1, 2 or 0 was written.
  EXPECT_EQ(firstAfterRepair(make(1, 0xffffffffu, 0, 1)), 0u);  // chain 0 -> 1 -> 2
  EXPECT_EQ(firstAfterRepair(make(2, 0xffffffffu, 0, 1)), 0u);
  EXPECT_EQ(firstAfterRepair(make(0, 0xffffffffu, 0, 1)), 0u);
  // Chunks 0 and 1 name each other as previous, so no chunk heads the chain; the field stays 2,
  // and the walk must still end.
  EXPECT_EQ(firstAfterRepair(make(2, 1, 0, 1)), 2u);            // a cycle: left alone, and no hang
  // Chunk 1 names chunk 7 as previous, but there are only 3 chunks.
  EXPECT_EQ(firstAfterRepair(make(1, 0xffffffffu, 7, 1)), 1u);  // prev out of range: left alone
  // The chunks start at 0xcc, so chunk 0 ends at 0x1cc and chunk 1 is cut at 0x200, part way
  // through; the field stays 1.
  std::string truncated = make(1, 0xffffffffu, 0, 1).substr(0, 0x200);
  EXPECT_EQ(firstAfterRepair(truncated), 1u);
}

// Reads cut from cached reset intervals give the bytes libmspack extracts for
// each object on its own, in any order (backwards, jumping far ahead, across
// interval ends), also when the cache is too small to keep much.
TEST(ChmFile, CachedReadsMatchDirectExtraction) {
  ChmLimits direct;
  // A cache limit of 0 gives the reference reads, each object extracted on its own.
  direct.max_cache_bytes = 0;
  ChmLimits tiny;
  tiny.max_cache_bytes = 2 * 0x10000;  // two reset intervals of the books here
  // QUORVIK_BIG_BOOK is set by the build, and that book has many more reset intervals than a cache
  // of two can hold.
  for (const std::string& path : {bookPath("Quorvik.chm"), std::string(QUORVIK_BIG_BOOK)}) {
    SCOPED_TRACE(path);
    auto reference = ChmFile::open(path, nullptr, direct);
    ASSERT_TRUE(reference);
    std::vector<std::string> names = reference->objects();
    ASSERT_GT(names.size(), 10u);
    // Alternate between the far end and the start of the list.
    std::vector<std::string> order;
    // The order alternates from both ends of the list: for names a, b, c, d, e it is e, a, d, b,
    // c.
    for (std::size_t lo = 0, hi = names.size(); lo < hi;) {
      order.push_back(names[--hi]);
      if (lo < hi) order.push_back(names[lo++]);
    }
    for (const ChmLimits& limits : {ChmLimits{}, tiny}) {
      auto cached = ChmFile::open(path, nullptr, limits);
      ASSERT_TRUE(cached);
      for (const std::string& name : order) {
        auto expected = reference->read(name);
        ASSERT_TRUE(expected) << name;
        // The optionals are compared whole, so a failed cached read shows as a mismatch instead of
        // being skipped.
        EXPECT_EQ(cached->read(name), expected) << name;
      }
    }
  }
}

TEST(ChmFile, MissingFileNamesTheReason) {
  std::string error;
  EXPECT_FALSE(ChmFile::open(bookPath("no-such-book.chm"), &error));
  // The error must be exactly the system's text for a missing file, with nothing added.
  EXPECT_EQ(error, std::strerror(ENOENT));
}

}  // namespace
}  // namespace htmlhelp
