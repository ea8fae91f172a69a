// The crash reporter's settings record embedded in the test program, with
// some of its lines replaced: SettingsWith({"MailAsSmtpServer = false"}).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "classlib/resources.h"
#include "crashreport/settings.h"

inline crashreport::TCrashSettings SettingsWith(const std::vector<std::string>& lines) {
  std::string text(classlib::FindResource("TCRASHSETTINGS").value_or(""));
  for (const std::string& line : lines) {
    std::string name = line.substr(0, line.find(' '));
    std::size_t at = text.find("\n" + name + " ");
    EXPECT_NE(at, std::string::npos) << name;
    if (at == std::string::npos) continue;
    text.replace(at + 1, text.find('\n', at + 1) - at - 1, line);
  }
  std::string error;
  std::optional<crashreport::TCrashSettings> settings = crashreport::ParseSettings(text, "test", &error);
  EXPECT_TRUE(settings) << error;
  return *settings;
}
