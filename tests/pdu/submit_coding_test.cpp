// The choice of the SMS-SUBMIT coding from the run's flags, and the type of address of a number.
#include "pdu/submit_coding.h"

#include <gtest/gtest.h>

namespace telmira {
namespace {

TEST(ChooseSubmitCoding, FlagsInTheirOrder) {
  struct Row {
    SubmitFlags flags;  // ucs2, binary, flash, headerGiven, hexData
    std::uint8_t firstOctet;
    std::uint8_t dcs;
  };
  const Row rows[] = {
      {{}, 0x11, 0x00},
      {{.ucs2 = true}, 0x11, 0x08},
      {{.binary = true}, 0x11, 0x04},
      {{.ucs2 = true, .binary = true}, 0x11, 0x0C},
      {{.flash = true}, 0x11, 0x10},  // class 0
      {{.ucs2 = true, .flash = true}, 0x11, 0x18},
      {{.binary = true, .flash = true}, 0x11, 0x14},
      // A header or PDU data override every other flag: 8-bit data of class 1.
      {{.headerGiven = true}, 0x51, 0xF5},
      {{.ucs2 = true, .flash = true, .headerGiven = true}, 0x51, 0xF5},
      {{.hexData = true}, 0x11, 0xF5},
      {{.binary = true, .hexData = true}, 0x11, 0xF5},
      {{.headerGiven = true, .hexData = true}, 0x51, 0xF5},
  };
  for (const Row& row : rows) {
    const SubmitCoding coding = ChooseSubmitCoding(row.flags);
    EXPECT_EQ(coding.firstOctet, row.firstOctet) << int{row.dcs};
    EXPECT_EQ(coding.dcs, row.dcs) << int{row.dcs};
    EXPECT_EQ(coding.validityPeriod, 167);  // 24 hours
  }
}

TEST(ChooseAddressType, InternationalWithAPlusAnywhere) {
  EXPECT_EQ(ChooseAddressType("+79261234567"), 145);
  EXPECT_EQ(ChooseAddressType("79261234567"), 129);
  EXPECT_EQ(ChooseAddressType(" +7926"), 145);
  EXPECT_EQ(ChooseAddressType("7926+"), 145);
  EXPECT_EQ(ChooseAddressType(""), 129);
}

}  // namespace
}  // namespace telmira
