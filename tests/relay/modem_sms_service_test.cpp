// The modem SMS service: the optimal encoding as a pure function, and whole messages through the
// modem link to modemsim over a real pseudo-terminal.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "programs/gantrel/ModemSmsService.h"
#include "tests/support/modemsim_process.h"
#include "tests/support/process.h"

namespace telmira {
namespace {

using testing::ModemsimProcess;
using testing::TempDir;

TEST(EncodeOptimal, GsmSevenBitWhenEveryCharacterHasASeptetElseUcs2) {
  struct Case {
    std::u16string text;
    bool ucs2;
    std::string data;
  } cases[] = {
      {u"Hello", false, "Hello"},
      {u"", false, ""},
      // The codec maps Windows-1251 text to septets itself: @ $ _ § have their own septets, the
      // extension characters (€ is 0x88 in Windows-1251) go as escape pairs.
      {u"@$_\u00A7", false, "@$_\xA7"},
      {u"\u20AC[~", false, "\x88[~"},
      // A character of the GSM alphabet that Windows-1251 lacks goes as UCS2: it arrives as
      // written.
      {u"caf\u00E9", true,
       std::string("\x00"
                   "c\x00"
                   "a\x00"
                   "f\x00\xE9",
                   8)},
      {u"a\nb\rc", false, "a\nb\rc"},
      // One character without a septet makes the whole text UCS2, big-endian.
      {u"Привет", true, "\x04\x1F\x04\x40\x04\x38\x04\x32\x04\x35\x04\x42"},
      {u"price 5$ ç", true,
       std::string("\x00p\x00r\x00i\x00"
                   "c\x00"
                   "e\x00 \x00"
                   "5\x00$\x00 \x00\xE7",
                   20)},
  };
  for (const Case& c : cases) {
    const OptimalUserData encoded = EncodeOptimal(c.text);
    EXPECT_EQ(encoded.ucs2, c.ucs2) << ::testing::PrintToString(c.data);
    EXPECT_EQ(encoded.data, c.data);
    EXPECT_EQ(encoded.length, static_cast<int>(c.data.size()));
  }
}

// The modem service on the system's serial port, driving modemsim.
class ModemSmsServiceTest : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& faults = {}) {
    modem_ = std::make_unique<ModemsimProcess>(dir_.path(), faults);
    ini_ = platform::MakeSystemIniFile((dir_ / "gantrel.INI").string());
    ModemLink link{*files_, *clock_, *loop_, *ini_, (dir_ / "gantrel").string(), [this] {
                     return platform::MakeSystemSerialPort(*loop_);
                   }};
    auto service = MakeModemSmsService(std::move(link), ModemSettings{modem_->device(), 115200});
    ASSERT_TRUE(service) << service.error().message;
    service_ = std::move(service.value());
  }

  std::uint32_t Send(const std::u16string& number, const std::u16string& text) {
    auto handle = service_->Open();
    EXPECT_TRUE(handle);
    return handle.value()->SendMessage(platform::SmsSubmission{number, text, true});
  }

  TempDir dir_;
  std::unique_ptr<platform::EventLoop> loop_ = platform::MakeSystemEventLoop(false);
  std::unique_ptr<platform::Files> files_ = platform::MakeSystemFiles();
  std::unique_ptr<platform::Clock> clock_ = platform::MakeSystemClock();
  std::unique_ptr<platform::IniFile> ini_;
  std::unique_ptr<ModemsimProcess> modem_;
  std::unique_ptr<platform::SmsService> service_;
};

TEST_F(ModemSmsServiceTest, LatinTextGoesAsGsmSevenBit) {
  Start();
  EXPECT_NE(Send(u"+79261234567", u"Hello, world"), 0u);
  const auto sms = modem_->Outbox();
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_NE(sms[0].find("\"+79261234567\""), std::string::npos) << sms[0];
  EXPECT_NE(sms[0].find("GSM 7-bit"), std::string::npos) << sms[0];
  EXPECT_NE(sms[0].find("Hello, world"), std::string::npos) << sms[0];
}

TEST_F(ModemSmsServiceTest, GsmCharactersAndExtensionPairsArriveAsWritten) {
  Start();
  // 153 septets fit into the first part: the euro sign's escape pair must not be split there.
  const std::u16string text = std::u16string(152, u'a') + u"\u20AC{@$_}";
  EXPECT_NE(Send(u"+79261234567", text), 0u);
  const auto joined = modem_->Outbox("message");
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_NE(joined[0].find(std::string(152, 'a') + "\u20ac{@$_}"), std::string::npos) << joined[0];
}

TEST_F(ModemSmsServiceTest, CyrillicTextGoesAsUcs2ToAnInternationalNumber) {
  Start();
  EXPECT_NE(Send(u"79261234567", u"Привет, мир"), 0u);  // international although without "+"
  const auto sms = modem_->Outbox();
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_NE(sms[0].find("UCS2"), std::string::npos) << sms[0];
  EXPECT_NE(sms[0].find("Привет, мир"), std::string::npos) << sms[0];
  EXPECT_NE(sms[0].find("\"+79261234567\""), std::string::npos) << sms[0];
}

TEST_F(ModemSmsServiceTest, LongTextIsConcatenated) {
  Start();
  const std::u16string text(200, u'x');
  EXPECT_NE(Send(u"+79261234567", text), 0u);
  EXPECT_EQ(modem_->Outbox().size(), 2u);
  const auto joined = modem_->Outbox("message");
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_NE(joined[0].find(std::string(200, 'x')), std::string::npos) << joined[0];
}

TEST_F(ModemSmsServiceTest, RefusedSubmissionIsNotTakenAndTheNextMessageStillGoes) {
  Start({"--fail-pdu", "1"});
  EXPECT_EQ(Send(u"+79261234567", u"first"), 0u);
  EXPECT_NE(Send(u"+79261234567", u"second"), 0u);
  const auto sms = modem_->Outbox();
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_NE(sms[0].find("second"), std::string::npos);
}

TEST_F(ModemSmsServiceTest, ANumberThatIsNotOneNeverReachesTheModem) {
  Start();
  for (const char16_t* number : {u"", u"+", u"-P", u"+7 926", u"7926abc"}) {
    EXPECT_EQ(Send(number, u"x"), 0u);
  }
  EXPECT_TRUE(modem_->Commands().empty());
}

}  // namespace
}  // namespace telmira
