// The Windows command line split by the program's own rule (portable, so tested natively).
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace telmira::platform {
namespace {

struct Row {
  const char16_t* line;
  std::vector<std::u16string> args;
};

class SplitCommandLineTest : public ::testing::TestWithParam<Row> {};

TEST_P(SplitCommandLineTest, GivesTheArguments) {
  EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SplitCommandLineTest,
    ::testing::Values(
        Row{u"", {}}, Row{u"   \t ", {}},
        Row{u"telmira.exe -P COM1 +79261234567 hello",
            {u"telmira.exe", u"-P", u"COM1", u"+79261234567", u"hello"}},
        // Blanks and every control character separate; runs of them count once.
        Row{u" a\t\tb\r\nc\x01"
            u"d ",
            {u"a", u"b", u"c", u"d"}},
        // Quotes group and are removed, also in the middle of a word.
        Row{u"\"C:\\Program Files\\telmira.exe\" \"hello world\"",
            {u"C:\\Program Files\\telmira.exe", u"hello world"}},
        Row{u"a\"b c\"d", {u"ab cd"}},
        // An argument that is only quotes is dropped; one with text beside them is not.
        Row{u"x \"\" y \"\"\"\" z", {u"x", u"y", u"z"}}, Row{u"x \"\"y", {u"x", u"y"}},
        // Backslashes are ordinary characters: no escaping of quotes as the C runtime does.
        Row{u"a\\\"b c\\\" d", {u"a\\b c\\", u"d"}},
        // An unclosed quote runs to the end.
        Row{u"a \"b c", {u"a", u"b c"}},
        // Cyrillic stays as it is (UTF-16).
        Row{u"\x041F\x0440\x0438\x0432\x0435\x0442 !",
            {u"\x041F\x0440\x0438\x0432\x0435\x0442", u"!"}}));

}  // namespace
}  // namespace telmira::platform
