// Percent decoding, listen addresses and the rule that plain HTTP stays on loopback.
#include "http/url.h"

#include <gtest/gtest.h>

#include "http/listen.h"

namespace telmira::http {
namespace {

// Checks the parsing of percent escapes, request targets and listen addresses, mostly with tables
// of an input and its expected result. A row that must be refused has nullopt or nullptr as its
// result, and a refused address must bring an error text too. The last test turns to
// CheckExposure, which returns something when plain HTTP may not be served on an address and
// nothing when it may.
TEST(PercentDecode, Cases) {
  struct Row {
    const char* in;
    bool plusIsSpace;
    std::optional<std::string> out;
  };
  // The %00 row gives its string a length, because a literal would end at the NUL and compare as
  // empty.
  const Row rows[] = {
      {"a%20b", false, "a b"},
      {"a+b", true, "a b"},
      {"a+b", false, "a+b"},
      {"%2b%2B", true, "++"},
      {"%00", false, std::string(1, '\0')},
      {"%", false, std::nullopt},
      {"%4", false, std::nullopt},
      {"ab%4", false, std::nullopt},
      {"%g0", false, std::nullopt},
      {"%0g", false, std::nullopt},
      {"", false, ""},
  };
  for (const Row& row : rows) EXPECT_EQ(PercentDecode(row.in, row.plusIsSpace), row.out) << row.in;
}

TEST(ParseTarget, SplitsPathAndFields) {
  std::string error;
  // Fields are split before they are decoded, so the %3D in a%3Db stays part of the value. In
  // %2B1+2 the escape gives a plus and the bare plus a blank. The empty field between the two
  // ampersands does no harm.
  const auto target = ParseTarget("/cgi-bin/send%73ms?to=%2B1+2&&flag&text=a%3Db&to=3", error);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->path, "/cgi-bin/sendsms");
  EXPECT_EQ(target->Field("to"), "+1 2");  // the first of two
  EXPECT_EQ(target->Field("flag"), "");
  EXPECT_EQ(target->Field("text"), "a=b");
  EXPECT_EQ(target->Field("none"), std::nullopt);
  EXPECT_FALSE(ParseTarget("/x?to=%zz", error));
  EXPECT_EQ(error, "the query field to has a broken percent escape");
}

TEST(ListenAddress, Forms) {
  struct Row {
    const char* text;
    const char* address;  // nullptr: refused
    int port;
  };
  const Row rows[] = {
      {"8080", "127.0.0.1", 8080},
      {"127.0.0.1:1", "127.0.0.1", 1},
      {"0.0.0.0:65535", "0.0.0.0", 65535},
      {"[::1]:8443", "::1", 8443},
      {"[::]:80", "::", 80},
      {"localhost:80", nullptr, 0},
      {"1.2.3:80", nullptr, 0},
      {"1.2.3.256:80", nullptr, 0},
      {"80:", nullptr, 0},
      {":80", nullptr, 0},
      {"0", "127.0.0.1", 0},
      {"65536", nullptr, 0},
      {"[::1]8080", nullptr, 0},
      {"::1:80", nullptr, 0},
      {"", nullptr, 0},
      {"[]:80", nullptr, 0},
  };
  for (const Row& row : rows) {
    std::string error;
    const auto listen = ParseListenAddress(row.text, error);
    if (row.address == nullptr) {
      EXPECT_FALSE(listen) << row.text;
      EXPECT_FALSE(error.empty()) << row.text;
      // A refused row has no address or port to compare.
      continue;
    }
    ASSERT_TRUE(listen) << row.text << ": " << error;
    EXPECT_EQ(listen->address, row.address);
    EXPECT_EQ(listen->port, row.port);
  }
}

TEST(ListenAddress, PlainHttpOnlyOnLoopbackUnlessTold) {
  EXPECT_FALSE(CheckExposure({"127.0.0.1", 80}, false, false));
  EXPECT_FALSE(CheckExposure({"127.8.0.2", 80}, false, false));
  EXPECT_FALSE(CheckExposure({"::1", 80}, false, false));
  EXPECT_TRUE(CheckExposure({"0.0.0.0", 80}, false, false));
  EXPECT_TRUE(CheckExposure({"::", 80}, false, false));
  EXPECT_TRUE(CheckExposure({"192.168.1.5", 80}, false, false));
  // Either flag is enough by itself to allow an open address.
  EXPECT_FALSE(CheckExposure({"0.0.0.0", 80}, true, false));
  EXPECT_FALSE(CheckExposure({"0.0.0.0", 80}, false, true));
}

}  // namespace
}  // namespace telmira::http
