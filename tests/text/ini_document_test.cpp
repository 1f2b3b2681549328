/*
 * Exercises reading and editing of INI text held in memory. Lookups ignore case and trim what
 * surrounds a value, while edits must leave unrelated lines exactly as they were. Refused edits
 * are checked through both the return value and the unchanged text.
 */
#include "text/ini_document.h"

#include <gtest/gtest.h>

#include <tuple>

namespace telmira {
namespace {

TEST(IniDocument, ReadsWithPrivateProfileRules) {
  IniDocument ini(
      "; comment\r\n[Settings]\r\nLogFile = /tmp/a.log \r\n[init-modem]\r\n1=ATZ\r\n"
      "; not an entry\r\nno equals sign\r\n  3 = AT+CNMI=2,1\r\n2=\"ATE0\"\r\n[other]\r\n9=x\r\n");
  EXPECT_EQ(ini.Value("SETTINGS", "LOGFILE"), "/tmp/a.log");
  EXPECT_EQ(ini.Value("settings", "missing"), std::nullopt);
  EXPECT_EQ(ini.Value("missing", "LOGFILE"), std::nullopt);
  // Entries come in file order, not sorted by key, with the spaces around "=" and the enclosing
  // quotes removed; the comment and the line without "=" are skipped.
  EXPECT_EQ(ini.SectionValues("INIT-MODEM"),
            (std::vector<std::string>{"1=ATZ", "3=AT+CNMI=2,1", "2=ATE0"}));
  EXPECT_TRUE(ini.SectionValues("nothing").empty());
}

TEST(IniDocument, WriteKeepsTheRestOfTheFile) {
  const std::string original = "; mine\n[SETTINGS]\nLOGFILE=old\n\n[PlugIns]\nTranslit=x.plg\n";
  IniDocument ini(original);
  ini.Set("settings", "logfile", "new");
  // The entry takes the caller's spelling of the key, but the section header keeps its own.
  EXPECT_EQ(ini.Text(), "; mine\n[SETTINGS]\nlogfile=new\n\n[PlugIns]\nTranslit=x.plg\n");

  IniDocument added(original);
  added.Set("SETTINGS", "OTHER", "1");
  added.Set("INIT-MODEM", "1", "ATZ");
  added.Set("INIT-MODEM", "2", "ATE0");
  // A new key goes before the blank line that ends its section; a new section goes last, after a
  // blank line.
  EXPECT_EQ(added.Text(),
            "; mine\n[SETTINGS]\nLOGFILE=old\nOTHER=1\n\n[PlugIns]\nTranslit=x.plg\n\n"
            "[INIT-MODEM]\n1=ATZ\n2=ATE0\n");
}

TEST(IniDocument, LineBreaksCannotBecomeLinesOfTheirOwn) {
  // A log path given with a line break must not add entries or sections (here a modem command).
  const std::string original = "[SETTINGS]\nLOGFILE=old\n[INIT-MODEM]\n1=ATZ\n";
  // The break is tried in each of the three arguments, and a lone CR counts as well as LF.
  for (auto [section, key, value] :
       {std::tuple{"SETTINGS", "LOGFILE", "/x\n[INIT-MODEM]\n1=ATD123"},
        std::tuple{"SETTINGS", "LOGFILE", "/x\r"}, std::tuple{"SETTINGS", "A\nB", "v"},
        std::tuple{"NEW\r\n[INIT-MODEM]", "k", "v"}}) {
    IniDocument ini(original);
    EXPECT_FALSE(ini.Set(section, key, value)) << value;
    EXPECT_EQ(ini.Text(), original);
  }
  IniDocument ini(original);
  EXPECT_TRUE(ini.Set("SETTINGS", "LOGFILE", "/new path\twith tab"));
  EXPECT_EQ(ini.Value("SETTINGS", "LOGFILE"), "/new path\twith tab");
}

TEST(IniDocument, EmptyAndUnterminatedFiles) {
  IniDocument empty("");
  empty.Set("SETTINGS", "LOGFILE", "a");
  EXPECT_EQ(empty.Text(), "[SETTINGS]\nLOGFILE=a\n");

  IniDocument crlf("[A]\r\nk=v");  // no line end after the last line; CR LF kept for new lines
  crlf.Set("A", "n", "w");
  // The unterminated line must be ended first, or the new entry would join it as "k=vn=w".
  EXPECT_EQ(crlf.Text(), "[A]\r\nk=v\r\nn=w\r\n");
}

}  // namespace
}  // namespace telmira
