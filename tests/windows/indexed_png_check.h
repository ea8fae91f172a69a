// Checks of a mailed screenshot: an 8-bit indexed PNG (colour type 3) of the
// given size.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

inline std::uint32_t BigEndian32(const std::string& data, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
  return value;
}

inline void ExpectIndexedPng(const std::string& png, int width, int height) {
  ASSERT_GE(png.size(), 33u) << "no PNG";
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(BigEndian32(png, 16), static_cast<std::uint32_t>(width));
  EXPECT_EQ(BigEndian32(png, 20), static_cast<std::uint32_t>(height));
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[25], 3) << "colour type";
}
