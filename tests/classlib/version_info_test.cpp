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
  EXPECT_FALSE(info->String("CompanyName"));
}

TEST(VersionInfo, MalformedLinesAreNamed) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"FileVersion = 1.2.3\n", "version block, line 1: bad value for 'FileVersion'"},
      {"# c\n\nFileVersion = 1.2.3.70000\n", "version block, line 3: bad value for 'FileVersion'"},
      {"FileVersion = 1.2.3.4\n  # c\nTranslation = 0x1409\n",
       "version block, line 3: bad value for 'Translation'"},
      {"\nSpeed = 3\nFileFlags = 0\n", "version block, line 2: unknown entry 'Speed'"},
      {"FileFlags = 0\r\n\r\nString Name = unquoted\r\n",
       "version block, line 3: bad value for 'String Name'"},
      {"FileFlags = 0\nFileType\n", "version block, line 2: expected 'name = value'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(classlib::ParseVersionInfo(c.text, &error));
    EXPECT_EQ(error, c.error);
  }
}
