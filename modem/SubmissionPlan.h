// The commands of one SMS submission, apart from sending them. Pure: no port, no clock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pdu/Text2pdu.h"

namespace telmira {

// The plan comes in two steps because the PDUs are built between them: the modem is prepared
// first, then the codec builds the parts (it may wait out minute 00, or refuse the message after
// the modem was prepared), then the parts go.

// The commands that prepare the modem, in the order they are sent: each initialisation command
// with CR, "AT+CMGF=0\r" (PDU mode) and, when an SMS centre is given, "AT+CSCA=\"<number>\"\r".
std::vector<std::string> PlanPreparation(const std::vector<std::string>& initCommands,
                                         std::string_view smscNumber);

// The two commands of each part in turn: "AT+CMGS=<TPDU length>\r" (TS 27.005 3.5.1), then the
// PDU followed by Ctrl-Z.
std::vector<std::string> PlanParts(const PduList& parts);

}  // namespace telmira
