// What the pool's modem workers read from and write to a modem, apart from sending it: the answers
// to the health checks, the message references of +CMGS, which refusals another attempt may cure,
// the validity period byte, the user data of a UTF-8 text, and the rate limit. Pure: no port, no
// clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "pdu/optimal_user_data.h"

namespace telmira::service {

// The received signal strength of "+CSQ: <rssi>,<ber>" (TS 27.007 8.5): 0..31, 99 when the modem
// does not know it; none when the answer holds no such line.
std::optional<int> ParseSignalQuality(std::string_view answer);

// The registration of "+CREG: [<n>,]<stat>" (TS 27.007 7.2) in words: "home" (1), "roaming" (5),
// "searching" (2), "denied" (3), "unregistered" (0), "unknown" (4); none without such a line.
std::optional<std::string> ParseRegistration(std::string_view answer);
// The network operator of "+COPS: <mode>[,<format>,"<oper>"[,<AcT>]]" (TS 27.007 7.3) as the
// modem names it (long or short name, or the numeric code); none when the answer names none (a
// modem not registered answers "+COPS: 0").
std::optional<std::string> ParseOperator(std::string_view answer);
// Whether a modem so registered can send: home or roaming.
bool CanSend(std::string_view registration);

// The message reference of "+CMGS: <mr>" (TS 27.005 3.5.1), 0..255; none without such a line.
std::optional<int> ParseMessageReference(std::string_view answer);

// The number of "+CMS ERROR: <n>", none without one.
std::optional<int> ParseCmsErrorCode(std::string_view answer);

// Whether a refusal with this +CMS ERROR code is worth another attempt (on this or another modem
// of the group): the temporary network causes of TS 24.011 E.2 and TS 27.005 3.2.5 (congestion,
// network out of order, resources unavailable, no network service, network time-out, memory
// failure, unknown error). A refusal of the number or the PDU itself is final.
bool IsTemporaryCmsError(int code);

// The relative validity period octet of TS 23.040 9.2.3.12.1 closest above `minutes` (5 minutes
// up to 63 weeks); 24 hours for none.
std::uint8_t ValidityPeriodOctet(std::optional<int> minutes);

// The user data of a UTF-8 text as the codec takes it, in the coding that costs least.
using SmsUserData = OptimalUserData;
SmsUserData EncodeUserData(std::string_view utf8);

// At most `perMinute` messages in any 60 seconds (0: no limit). Times are monotonic milliseconds.
class RateLimiter {
 public:
  explicit RateLimiter(int perMinute = 0) : perMinute_(perMinute) {}
  // How long to wait from `now` before the next message may go: 0 when it may go at once.
  std::int64_t WaitBeforeNext(std::int64_t nowMs);
  // A message went at `nowMs`.
  void Record(std::int64_t nowMs);

 private:
  int perMinute_;
  std::deque<std::int64_t> recent_;  // the times of the messages of the last minute
};

}  // namespace telmira::service
