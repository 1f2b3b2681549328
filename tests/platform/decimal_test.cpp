// The one reader of numbers in text, and the settings readers built on it.
#include "platform/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "platform/handheld_settings.h"
#include "platform/tcp.h"

namespace telmira::platform {
namespace {

TEST(ParseDecimal, WholeTextDigitsWithinTheRange) {
  struct Row {
    const char* text;
    std::uint64_t min;
    std::uint64_t max;
    std::optional<std::uint64_t> value;
  };
  const Row rows[] = {
      {"0", 0, 255, 0},
      {"255", 0, 255, 255},
      {"00255", 0, 255, 255},
      {"256", 0, 255, std::nullopt},
      {"0", 1, 255, std::nullopt},
      {"", 0, 255, std::nullopt},
      {"+1", 0, 255, std::nullopt},
      {"-1", 0, 255, std::nullopt},
      {" 1", 0, 255, std::nullopt},
      {"1 ", 0, 255, std::nullopt},
      {"1a", 0, 255, std::nullopt},
      {"1F", 0, 255, std::nullopt},  // hex digits are no decimal digits
      {"4294967295", 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"4294967296", 0, 0xFFFFFFFFu, std::nullopt},
      // Far past 64 bits: refused, never wrapped round into the range.
      {"18446744073709551615", 0, UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", 0, UINT64_MAX, std::nullopt},
      {"36893488147419103233", 0, UINT64_MAX, std::nullopt},
      {"5", 0, 0, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ParseDecimal(row.text, row.min, row.max), row.value) << row.text;
  }
  EXPECT_EQ(ParseDigits("fF", 16, 255), 255u);
  EXPECT_EQ(ParseDigits("100", 16, 255), std::nullopt);
  EXPECT_EQ(ParseDigits("g", 16, 255), std::nullopt);
  EXPECT_EQ(LeadingDigits("500 x"), 3u);
  EXPECT_EQ(LeadingDigits("x5"), 0u);
}

TEST(ParseDecimal, SettingsReadersKeepTheirOwnRules) {
  EXPECT_EQ(ParseTimeLimitSeconds("86400"), std::chrono::seconds(86400));
  for (const char* refused : {"0", "86401", "", "1s", "-5", "99999999999999999999"}) {
    EXPECT_EQ(ParseTimeLimitSeconds(refused), std::nullopt) << refused;
  }
  ASSERT_TRUE(ParseIpv4Address("192.168.55.101"));
  EXPECT_EQ(FormatIpv4Address(*ParseIpv4Address("010.0.0.255")), "10.0.0.255");
  for (const char* refused :
       {"0001.2.3.4", "256.1.1.1", "1.2.3", "1.2.3.4 ", "1..2.3", "a.b.c.d", "1.2.3.4.5"}) {
    EXPECT_EQ(ParseIpv4Address(refused), std::nullopt) << refused;
  }
}

}  // namespace
}  // namespace telmira::platform
