// The terminal's parity marking undone: framing errors and breaks become flags, a doubled 0xFF one
// byte, also when a mark is split across reads.
#include "platform/posix/line_marks.h"

#include <gtest/gtest.h>

#include <string>

namespace telmira::platform {
namespace {

TEST(LineMarkDecoder, TurnsMarksIntoFlagsInEveryReadSplit) {
  struct Row {
    std::string marked;
    std::string bytes;
    int flags;
  } rows[] = {
      {"OK\r\n", "OK\r\n", 0},
      {"\xFF\xFF", "\xFF", 0},                                  // a real 0xFF
      {std::string("A\xFF\0B", 4), "AB", kLineErrorFrame},      // B arrived with a framing error
      {std::string("A\xFF\0\0C", 5), "AC", kLineErrorBreak},    // a break between A and C
      {std::string("\xFF\0\xFF", 3), "\xFF", kLineErrorFrame},  // 0xFF with a framing error
      {"\xFF"
       "A",
       "\xFF"
       "A",
       0},  // not a mark: kept as it is
  };
  for (const Row& row : rows) {
    // Every place a read could end.
    for (std::size_t cut = 0; cut <= row.marked.size(); ++cut) {
      LineMarkDecoder decoder;
      std::string out;
      int flags = decoder.Feed(row.marked.data(), cut, out);
      flags |= decoder.Feed(row.marked.data() + cut, row.marked.size() - cut, out);
      EXPECT_EQ(out, row.bytes) << "cut " << cut;
      EXPECT_EQ(flags, row.flags) << "cut " << cut;
    }
  }
}

}  // namespace
}  // namespace telmira::platform
