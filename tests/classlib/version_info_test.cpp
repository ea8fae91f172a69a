/*
 * Checks ParseVersionInfo: a well-formed block yields its version numbers, the translation's
 * language and code page, and its quoted strings, while each kind of malformed line fails with an
 * error naming the line, the entry and the problem.
 */
#include "classlib/version_info.h"

#include <gtest/gtest.h>

TEST(VersionInfo, ParsesTheBlock) {
  std::string error;
  auto info = classlib::ParseVersionInfo(
      "# block\nFileVersion = 1.2.3.4\nProductVersion = 0.0.0.0\nFileFlags = 0\nFileType = VFT_APP\n"
      "FileOS = VOS__WINDOWS32\nTranslation = 0x1409 0x04E4\nString ProductVersion = \"0.00\"\n"
      "String Comments = \"\"\n",
      &error);
  ASSERT_TRUE(info) << error;
  EXPECT_EQ(info->FileVersion, (std::array<std::uint16_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(info->Language, 0x1409);
  EXPECT_EQ(info->CodePage, 0x04E4);
  EXPECT_EQ(info->String("ProductVersion"), "0.00");
  EXPECT_EQ(info->String("Comments"), "");
  // An entry absent from the block gives an empty optional, unlike Comments, which is present with
  // empty text.
  EXPECT_FALSE(info->String("CompanyName"));
}

TEST(VersionInfo, MalformedLinesAreNamed) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"FileVersion = 1.2.3\n", "VERSIONINFO, line 1: FileVersion: expected '.'"},
      {"# c\n\nFileVersion = 1.2.3.70000\n",
       "VERSIONINFO, line 3: FileVersion: value 70000 outside 0..65535"},
      {"FileVersion = 1.2.3.4\n  # c\nTranslation = 0x1409\n",
       "VERSIONINFO, line 3: Translation: expected a whole number"},
      {"\nSpeed = 3\nFileFlags = 0\n", "VERSIONINFO, line 2: Speed: unknown entry"},
      {"FileFlags = 0\r\n\r\nString Name = unquoted\r\n",
       "VERSIONINFO, line 3: String Name: expected a text in double quotes"},
      {"FileFlags = 0\nFileType\n", "VERSIONINFO, line 2: FileType: expected 'Name = value'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(classlib::ParseVersionInfo(c.text, &error));
    EXPECT_EQ(error, c.error);
  }
}
