#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/ServiceConfig.h"

namespace telmira::service {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ServiceConfig, ReadsTheServiceAndEveryModemWithItsOwnInitialisation) {
  ServiceConfig config;
  std::string error;
  ASSERT_TRUE(ParseServiceConfig(
      "; the service\r\n"
      "[SERVICE]\r\nQUEUE = postgresql:///telmira?host=/run/postgresql\r\nANSWERTIMEOUT=5\r\n"
      "POLL=2\r\nREPORT=yes\r\nINBOXPOLL=7\r\nPARTTIMEOUT=600\r\n"
      "HTTP=0.0.0.0:8443\r\nTLSCERT=/etc/c.pem\r\nTLSKEY=/etc/k.pem\r\nINSECUREHTTP=No\r\n"
      "TOKENS=/srv/tokens\r\nHOOK= /usr/local/bin/on-sms  one\ttwo \r\n"
      "[MODEM gsm1]\r\nPORT=/dev/serial/by-id/usb-modem-if00\r\nSPEED=9600\r\nSMSC=+79168999100\r\n"
      "RATE=20\r\nGROUP=alerts, otp\r\n"
      "[INIT-MODEM gsm1]\r\n1=ATZ\r\n2=ATE0\r\n3=AT+CMEE=1\r\n"
      "[modem gsm2]\r\nport=/dev/ttyUSB1\r\n",
      config, error))
      << error;
  EXPECT_EQ(config.queueUrl, "postgresql:///telmira?host=/run/postgresql");
  EXPECT_EQ(config.timing.answerTimeout, std::chrono::seconds(5));
  EXPECT_EQ(config.timing.poll, std::chrono::seconds(2));
  EXPECT_EQ(config.timing.checkInterval, std::chrono::seconds(60));
  EXPECT_TRUE(config.timing.report);
  EXPECT_EQ(config.timing.inboxPoll, std::chrono::seconds(7));
  EXPECT_EQ(config.timing.partTimeout, std::chrono::seconds(600));
  EXPECT_EQ(config.httpListen, "0.0.0.0:8443");
  EXPECT_EQ(config.httpTlsCertificate, "/etc/c.pem");
  EXPECT_EQ(config.httpTlsKey, "/etc/k.pem");
  EXPECT_FALSE(config.httpInsecure);
  EXPECT_EQ(config.httpTokens, "/srv/tokens");
  EXPECT_THAT(config.timing.hook, ElementsAre("/usr/local/bin/on-sms", "one", "two"));
  ASSERT_EQ(config.modems.size(), 2u);
  const ModemConfig& first = config.modems[0];
  EXPECT_EQ(first.name, "gsm1");
  EXPECT_EQ(first.port, "/dev/serial/by-id/usb-modem-if00");
  EXPECT_EQ(first.speed, 9600u);
  EXPECT_EQ(first.smsc, "+79168999100");
  EXPECT_EQ(first.ratePerMinute, 20);
  EXPECT_THAT(first.groups, ElementsAre("alerts", "otp"));
  EXPECT_THAT(first.initCommands, ElementsAre("ATZ", "ATE0", "AT+CMEE=1"));
  const ModemConfig& second = config.modems[1];
  EXPECT_EQ(second.name, "gsm2");
  EXPECT_EQ(second.speed, 115200u);
  EXPECT_THAT(second.initCommands, ElementsAre("ATZ", "ATE0"));
  EXPECT_TRUE(second.groups.empty());
}

TEST(ServiceConfig, RefusesWhatItCannotUseAndKeepsTheConfigurationItHad) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"[MODEM a]\nSPEED=115200\n", "[MODEM a] PORT: the modem's device is missing"},
      {"[MODEM a]\nPORT=/dev/x\nSPEED=11520x\n", "[MODEM a] SPEED: 11520x is not a speed"},
      {"[MODEM a]\nPORT=/dev/x\nRATE=-1\n", "RATE: -1 is not a number of messages per minute"},
      {"[MODEM a]\nPORT=/dev/x\nSMSC=+7916a\n", "SMSC: +7916a is not a phone number"},
      {"[MODEM a b]\nPORT=/dev/x\n", "the modem's name may hold"},
      {"[MODEM a]\nPORT=/dev/x\n[MODEM b]\nPORT=/dev/x\n", "have the same port /dev/x"},
      {"[INIT-MODEM c]\n1=ATZ\n", "[INIT-MODEM c]: no [MODEM c] section"},
      {"[SERVICE]\nANSWERTIMEOUT=0\n", "[SERVICE] ANSWERTIMEOUT: 0 is not a number of seconds"},
      {"[SERVICE]\nPOLL=soon\n", "[SERVICE] POLL: soon is not"},
      {"[MODEMS]\n", "[MODEMS]: not a section of this file"},
      {"[SERVICE]\nINSECUREHTTP=maybe\n", "[SERVICE] INSECUREHTTP: maybe is not yes or no"},
      {"[SERVICE]\nREPORT=1\n", "[SERVICE] REPORT: 1 is not yes or no"},
      {"[SERVICE]\nPARTTIMEOUT=0\n", "[SERVICE] PARTTIMEOUT: 0 is not a number of seconds"},
  };
  for (const Case& c : cases) {
    ServiceConfig config;
    config.queueUrl = "sqlite:/kept.db";
    std::string error;
    EXPECT_FALSE(ParseServiceConfig(c.text, config, error)) << c.text;
    EXPECT_THAT(error, HasSubstr(c.error)) << c.text;
    EXPECT_EQ(config.queueUrl, "sqlite:/kept.db") << c.text;
    EXPECT_TRUE(config.modems.empty()) << c.text;
  }
}

TEST(ServiceConfig, NamesAModemOfTheCommandLineAfterItsDevice) {
  struct Case {
    const char* device;
    const char* name;
  };
  const Case cases[] = {
      {"/dev/ttyUSB0", "ttyUSB0"},
      {"/dev/pts/3", "pts3"},
      {"/dev/serial/by-id/usb-Maker_Modem_123-if00", "usb-Maker_Modem_123-if00"},
      {"COM5", "COM5"},
      {"/tmp/my modem", "my_modem"},
  };
  for (const Case& c : cases) {
    const ModemConfig modem = ModemForDevice(c.device);
    EXPECT_EQ(modem.name, c.name);
    EXPECT_EQ(modem.port, c.device);
  }
  ServiceConfig config;
  std::string error;
  ASSERT_TRUE(AddModem(config, ModemForDevice("/dev/pts/3"), error));
  EXPECT_FALSE(AddModem(config, ModemForDevice("/dev/pts/3"), error));
  EXPECT_EQ(error, "two modems are named pts3");
}

TEST(ServiceConfig, HidesThePasswordOfAQueueUrl) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"sqlite:/var/lib/telmira/queue.db", "sqlite:/var/lib/telmira/queue.db"},
      {"postgresql://telmira:s3cret@db.example:5432/sms",
       "postgresql://telmira:***@db.example:5432/sms"},
      {"postgresql://telmira@db/sms", "postgresql://telmira@db/sms"},
      {"postgresql://u:p@ss@db/sms", "postgresql://u:***@db/sms"},
      {"postgresql:///sms?host=/tmp&password=abc&sslmode=off",
       "postgresql:///sms?host=/tmp&password=***&sslmode=off"},
      {"postgres://db/sms?PASSWORD=x", "postgres://db/sms?PASSWORD=***"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactQueueUrl(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace telmira::service
