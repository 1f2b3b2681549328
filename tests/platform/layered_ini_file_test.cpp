// The INI file of an installed telmira: the user's own over the system-wide defaults.
#include "platform/layered_ini_file.h"

#include <gtest/gtest.h>

#include "tests/support/fake_telmira_services.h"

namespace telmira {
namespace {

using testing::FakeIniFile;

// Checks how a layered INI file splits reads and writes between a user's file and a defaults file,
// using two fakes. Layers fills both fakes, keeps a raw pointer to each and hands their ownership
// to ini, so the test can still inspect either text after a write. Those pointers are usable only
// while ini holds the fakes.
struct Layers {
  Layers(std::string ownText, std::string defaultsText) {
    auto ownFile = std::make_unique<FakeIniFile>();
    auto defaultsFile = std::make_unique<FakeIniFile>();
    ownFile->text = std::move(ownText);
    defaultsFile->text = std::move(defaultsText);
    // Taken before the moves below, which leave ownFile and defaultsFile null.
    own = ownFile.get();
    defaults = defaultsFile.get();
    ini = std::make_unique<platform::LayeredIniFile>(std::move(ownFile), std::move(defaultsFile));
  }
  FakeIniFile* own;
  FakeIniFile* defaults;
  std::unique_ptr<platform::LayeredIniFile> ini;
};

TEST(LayeredIniFile, KeysFallBackSectionsAreReplacedWritesStayTheUsers) {
  const std::string system =
      "[SETTINGS]\nLOGFILE=/var/log/telmira/telmira.log\n"
      "[INIT-MODEM]\n1=ATZ\n2=AT+CFUN=1\n";
  Layers plain("", system);
  EXPECT_EQ(plain.ini->ReadString("SETTINGS", "LOGFILE", "x"), "/var/log/telmira/telmira.log");
  EXPECT_EQ(plain.ini->ReadString("SETTINGS", "OTHER", "x"), "x");
  EXPECT_EQ(plain.ini->ReadSectionValues("INIT-MODEM"),
            (std::vector<std::string>{"1=ATZ", "2=AT+CFUN=1"}));

  // The user's key wins, an empty value included; the user's section replaces the system's whole.
  Layers own("[SETTINGS]\nLOGFILE=\n[INIT-MODEM]\n1=ATE0\n", system);
  EXPECT_EQ(own.ini->ReadString("SETTINGS", "LOGFILE", "x"), "");
  EXPECT_EQ(own.ini->ReadSectionValues("INIT-MODEM"), std::vector<std::string>{"1=ATE0"});

  // The user's text is empty here, so the write has to add both section and key there; the next
  // read then finds that value ahead of the system's.
  EXPECT_TRUE(plain.ini->WriteString("SETTINGS", "LOGFILE", "/home/u/sms.log"));
  EXPECT_EQ(plain.ini->ReadString("SETTINGS", "LOGFILE", "x"), "/home/u/sms.log");
  EXPECT_EQ(plain.defaults->text, system);
  EXPECT_NE(plain.own->text.find("LOGFILE=/home/u/sms.log"), std::string::npos);
}

}  // namespace
}  // namespace telmira
