// API tokens: only HMACs are kept, a token is checked exactly, and the file (made and changed by
// the token commands) stays readable by its owner only.
#include "http/tokens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "http/token_file.h"
#include "platform/private_file.h"
#include "tests/support/process.h"

namespace telmira::http {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Checks API tokens at two levels. The Tokens tests work on a TokenTable in memory: Add returns
// the token's text, Verify finds its entry, and Format and Parse turn the table into text and
// back. The TokenFile tests run the token commands on a file in a temporary directory while a
// FileTokenSource reads the same path. That source takes its time from a variable of the test,
// which is moved on by a second before a change is looked for.
TEST(Tokens, OnlyTheExactTokenIsAccepted) {
  TokenTable table;
  std::string error;
  const std::string token = table.Add("app", kRightBoth, 1, error);
  // The prefix tlm_, an id of 12 characters, an underscore and a secret of 64, so the secret
  // begins at offset 17.
  ASSERT_EQ(token.size(), 4u + 12 + 1 + 64);
  ASSERT_NE(table.Verify(token), nullptr);
  EXPECT_EQ(table.Verify(token)->name, "app");
  std::string otherDigit = token;
  otherDigit.back() = otherDigit.back() == 'a' ? 'b' : 'a';
  std::string otherId = token;
  // Offset 4 is the first character of the id; length and secret stay as they were.
  otherId[4] = otherId[4] == 'a' ? 'b' : 'a';
  // In order: another secret, another id, one character short, one too many, the id without a
  // secret, a foreign prefix, nothing, and a leading blank.
  for (const std::string& wrong :
       {otherDigit, otherId, token.substr(0, token.size() - 1), token + "0",
        "tlm_" + token.substr(4, 12), "xyz_" + token.substr(4), std::string(), " " + token}) {
    EXPECT_EQ(table.Verify(wrong), nullptr) << wrong;
  }
}

TEST(Tokens, FileHoldsNoSecretAndReadsBack) {
  TokenTable table;
  std::string error;
  const std::string a = table.Add("app-1", kRightSend, 1798000000, error);
  const std::string b = table.Add("monitor", kRightRead, 1798000001, error);
  const std::string text = table.Format();
  // The id may stand in the file; the secret from offset 17 on may not.
  EXPECT_THAT(text, Not(HasSubstr(a.substr(17))));
  EXPECT_THAT(text, Not(HasSubstr(b.substr(17))));
  const auto again = TokenTable::Parse(text, error);
  ASSERT_TRUE(again) << error;
  ASSERT_NE(again->Verify(a), nullptr);
  EXPECT_EQ(again->Verify(a)->rights, kRightSend);
  EXPECT_EQ(again->Verify(b)->rights, kRightRead);
  EXPECT_EQ(again->Format(), text);
}

TEST(Tokens, AddRefusesBadNamesAndRights) {
  TokenTable table;
  std::string error;
  // This one has to succeed, or the second app in the loop below would not be a duplicate.
  EXPECT_FALSE(table.Add("app", kRightRead, 1, error).empty());
  for (const char* name : {"", "app", "a b", "a/b", "ü"}) {
    // Emptied in each round, so a message left by the name before cannot pass for this one's.
    error.clear();
    EXPECT_TRUE(table.Add(name, kRightRead, 1, error).empty()) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
  // The name is free here, so it is the rights of 0 that are refused.
  EXPECT_TRUE(table.Add("other", 0, 1, error).empty());
  EXPECT_EQ(ParseRights("write"), std::nullopt);
}

TEST(Tokens, BrokenLinesAreRefusedByNumber) {
  TokenTable table;
  std::string error;
  table.Add("app", kRightSend, 1, error);
  const std::string good = table.Format();
  // Drops whatever Format writes ahead of the entry; what is left ends in a newline, which the
  // extra-field case below cuts off first.
  const std::string line = good.substr(good.find("v1 "));
  // An unknown version, a field too many, an unknown right (the 5 characters of " send" give way
  // to " write") and too few fields.
  for (const std::string& broken :
       {std::string("v2") + line.substr(2), line.substr(0, line.size() - 1) + " extra\n",
        line.substr(0, line.find(" send")) + " write" + line.substr(line.find(" send") + 5),
        std::string("v1 abc\n")}) {
    EXPECT_FALSE(TokenTable::Parse("# comment\n" + broken, error)) << broken;
    EXPECT_EQ(error, "line 2 is not a token entry");
  }
}

class TokenFile : public ::testing::Test {
 protected:
  // Clears both outputs first, so a check sees the last command alone. The results used below are
  // 0 for done, 1 for a command that was refused and 2 for a wrong call.
  int Run(std::vector<std::string> args) {
    out.clear();
    err.clear();
    return RunTokenCommand(args, *files, path, 1798000000, out, err);
  }
  testing::TempDir dir;
  // Built from dir, which therefore has to be declared first. No file is there until a command
  // makes it.
  std::string path = (dir / "tokens").string();
  std::unique_ptr<platform::PrivateFiles> files = platform::MakePrivateFiles();
  std::string out, err;
};

TEST_F(TokenFile, AddListRevokeAndTheServiceSeesEachChange) {
  std::int64_t nowMs = 0;
  std::vector<std::string> logged;
  FileTokenSource source(
      *files, path, [&] { return nowMs; },
      [&](const std::string& line) { logged.push_back(line); });
  EXPECT_EQ(source.Load(), std::nullopt);  // no file yet: no tokens
  EXPECT_TRUE(source.Tokens()->Entries().empty());

  ASSERT_EQ(Run({"add", "app", "send"}), 0) << err;
  // The command prints the token and a newline, which is cut off here; the notice to the user goes
  // to err.
  const std::string token = out.substr(0, out.size() - 1);
  EXPECT_THAT(err, HasSubstr("shown this once"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask leaves out the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THAT(testing::ReadFile(path), Not(HasSubstr(token.substr(17))));

  // The source has already answered with no tokens at time 0; a second later it must have found
  // the new file.
  nowMs += 1000;
  ASSERT_NE(source.Tokens()->Verify(token), nullptr);

  ASSERT_EQ(Run({"list"}), 0);
  // 1798000000, the time Run passes, is 2026-12-23 04:26:40 UTC.
  EXPECT_THAT(out, HasSubstr("send    2026-12-23T"));
  EXPECT_THAT(out, HasSubstr("  app\n"));
  EXPECT_THAT(out, Not(HasSubstr(token.substr(17))));

  EXPECT_EQ(Run({"add", "app", "read"}), 1);
  EXPECT_THAT(err, HasSubstr("there is a token named app already"));
  EXPECT_EQ(Run({"add", "x", "write"}), 2);
  EXPECT_EQ(Run({"revoke", "nobody"}), 1);
  EXPECT_EQ(Run({"frobnicate"}), 2);
  EXPECT_THAT(err, HasSubstr("usage: telmiractl token add NAME send|read|both"));

  ASSERT_EQ(Run({"revoke", "app"}), 0);
  nowMs += 1000;
  EXPECT_EQ(source.Tokens()->Verify(token), nullptr);
  // A missing file at the start, an added token and a revoked one are all normal, so none of them
  // is logged.
  EXPECT_TRUE(logged.empty());
}

TEST_F(TokenFile, FileOthersCanReadIsRefusedAndNoTokenHolds) {
  ASSERT_EQ(Run({"add", "app", "both"}), 0);
  const std::string token = out.substr(0, out.size() - 1);
  std::int64_t nowMs = 0;
  std::vector<std::string> logged;
  FileTokenSource source(
      *files, path, [&] { return nowMs; },
      [&](const std::string& line) { logged.push_back(line); });
  ASSERT_EQ(source.Load(), std::nullopt);
  // The token holds while the mode is right, so its refusal further down comes from the change to
  // the file.
  ASSERT_NE(source.Tokens()->Verify(token), nullptr);

  ::chmod(path.c_str(), 0644);
  EXPECT_EQ(Run({"list"}), 1);
  EXPECT_THAT(err, HasSubstr("others than its owner may read or write it"));
  // The service stops trusting the file: a file others could change cannot vouch for a token.
  testing::WriteFile(path, testing::ReadFile(path) + "\n");
  ::chmod(path.c_str(), 0644);
  nowMs += 1000;
  EXPECT_EQ(source.Tokens()->Verify(token), nullptr);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], HasSubstr("no token is accepted until it is mended"));

  // The old file has to go first, since a link cannot be created over an existing name.
  std::filesystem::remove(path);
  std::filesystem::create_symlink("/etc/hostname", path);
  EXPECT_EQ(Run({"list"}), 1);
  EXPECT_THAT(err, HasSubstr("symbolic link"));
}

}  // namespace
}  // namespace telmira::http
