#include <gtest/gtest.h>

#include "app/PhoneList.h"
#include "tests/support/fake_telmira_services.h"

namespace telmira {
namespace {

using testing::FakeTelmira;
using Items = std::vector<std::string>;

TEST(CommaText, Split) {
  struct Row {
    std::string text;
    Items items;
  };
  const Row rows[] = {
      {"a,b", {"a", "b"}},
      {"a b", {"a", "b"}},
      {"  a ,  b  ", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {",a", {"", "a"}},
      {"\"x y\",z", {"x y", "z"}},
      {"\"q\"\"q\"", {"q\"q"}},
      {"\"open", {"open"}},
      {"", {}},
      {std::string("a\0b", 3), {"a"}},  // a NUL ends the text
      {"\xCF\xF0,1", {"\xCF\xF0", "1"}},
  };
  for (const auto& row : rows) EXPECT_EQ(SplitCommaText(row.text), row.items) << row.text;
}

TEST(CommaText, Encode) {
  EXPECT_EQ(EncodeCommaText({}), "");
  EXPECT_EQ(EncodeCommaText({""}), "\"\"");
  EXPECT_EQ(EncodeCommaText({"a", "", "b"}), "a,,b");
  EXPECT_EQ(EncodeCommaText({"+7 926", "a\"b", "c,d"}), "\"+7 926\",\"a\"\"b\",\"c,d\"");
}

TEST(ParsePhoneList, Arguments) {
  struct Row {
    std::string list;
    bool ok;
    Items recipients;
    std::string normalised;
  };
  const Row rows[] = {
      {"+79261234567", true, {"+79261234567"}, "+79261234567"},
      {"79261234567,+79262909090",
       true,
       {"79261234567", "+79262909090"},
       "79261234567,+79262909090"},
      {"+79261234567,,+79262909090",
       true,
       {"+79261234567", "", "+79262909090"},
       "+79261234567,,+79262909090"},
      {"+79261234567;+79262909090", false, {}, "+79261234567;+79262909090"},
      {"1.txt", false, {}, "1.txt"},
      // The numbers file's rule: one number written with blanks refuses the whole argument.
      {"+7 926", false, {}, "+7 926"},
      {"+7 926 123 45 67", false, {}, "+7 926 123 45 67"},
      {"79261234567 79262909090", true, {"79261234567", "79262909090"}, "79261234567,79262909090"},
  };
  for (const auto& row : rows) {
    FakeTelmira t;
    std::string list = row.list;
    Items recipients;
    EXPECT_EQ(ParsePhoneList(t.ctx, list, recipients), row.ok) << row.list;
    if (row.ok) {
      EXPECT_EQ(recipients, row.recipients);
    }
    EXPECT_EQ(list, row.normalised);
  }
}

TEST(ParsePhoneList, NumbersFiles) {
  struct Row {
    std::string content;
    bool ok;
    Items recipients;
  };
  const Row rows[] = {
      {"+79261234567\r\n+79262909090\r\n", true, {"+79261234567", "+79262909090"}},
      {"+79261234567,+79262909090", true, {"+79261234567", "+79262909090"}},
      // Blanks separate numbers, but pieces of one written number are refused, never sent to.
      {"79261234567 79262909090\n", true, {"79261234567", "79262909090"}},
      {"+7 926\n", false, {}},
      {"+79261234567\n+7 926 123 45 67\n", false, {}},
      {"+79261234567, 926\n", true, {"+79261234567", "926"}},
      // Quotes are removed within each line: two lines never join into one number.
      {"\"12345\"\n\"67890\"\n", true, {"12345", "67890"}},
      {"\"+79261234567\",\"+79262909090\"\r\n", true, {"+79261234567", "+79262909090"}},
      {"+79261234567\nabc\n", false, {}},
      {"", false, {}},      // no number at all
      {"\r\n", false, {}},  // a single empty line
      {std::string("+7\0\xFF", 4), true, {"+7"}},
  };
  for (const auto& row : rows) {
    FakeTelmira t;
    t.files.files["phones.txt"] = row.content;
    std::string list = "phones.txt";
    Items recipients;
    EXPECT_EQ(ParsePhoneList(t.ctx, list, recipients), row.ok) << row.content;
    if (row.ok) {
      EXPECT_EQ(recipients, row.recipients);
    }
    if (!row.ok && row.content.empty()) {
      EXPECT_EQ(list, "phones.txt");
    }
  }
  // The refusal names the line, as it stands in the file.
  FakeTelmira fragments;
  fragments.files.files["phones.txt"] = "+79261234567\r\n\"+7 926 123 45 67\"\r\n";
  std::string refused = "phones.txt";
  Items none;
  EXPECT_FALSE(ParsePhoneList(fragments.ctx, refused, none));
  EXPECT_EQ(refused, "\"+7 926 123 45 67\"");
  // A file that is not there or cannot be read is told with the system's reason.
  FakeTelmira missing;
  missing.files.unreadable["locked.txt"] = true;
  missing.files.files["locked.txt"] = "+79261234567";
  for (auto [name, told] :
       {std::pair<std::string, std::string>{
            "missing.txt", "File does Not exist: missing.txt (No such file or directory)"},
        {"locked.txt", "File can Not be read: locked.txt (Permission denied)"}}) {
    std::string list = name;
    Items recipients;
    std::string problem;
    EXPECT_FALSE(ParsePhoneList(missing.ctx, list, recipients, &problem));
    EXPECT_EQ(list, name);
    EXPECT_EQ(problem, told);
  }
}

}  // namespace
}  // namespace telmira
