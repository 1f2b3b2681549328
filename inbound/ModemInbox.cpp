// Reading a modem's storage (TS 27.005 3.4.2 AT+CMGL, 3.5.4 AT+CMGD, 3.4.1 AT+CNMI in PDU mode).
#include "inbound/ModemInbox.h"

#include <algorithm>
#include <exception>

#include "pdu/sms_decoder.h"

namespace telmira::inbound {
namespace {

// The AT+CNMI forms tried in turn: every form keeps messages (<mt> 1) and reports (<ds> 2) in
// the storage, so that nothing is only on the line while the service is not reading it.
constexpr const char* kIndicationForms[] = {"AT+CNMI=2,1,0,2,0", "AT+CNMI=1,1,0,2,0"};

bool EndsOk(const std::string& answer) {
  // The final result code is the last line that is not empty.
  std::size_t end = answer.find_last_not_of("\r\n");
  if (end == std::string::npos) return false;
  std::size_t start = answer.find_last_of("\r\n", end);
  start = start == std::string::npos ? 0 : start + 1;
  return answer.compare(start, end + 1 - start, "OK") == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<int> Number(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// FNV-1a, 64 bits, as 16 hex digits.
std::string Fingerprint(const std::vector<std::string>& pdus) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const std::string& pdu : pdus) {
    for (char c : pdu + ",") {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3ULL;
    }
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) out[static_cast<std::size_t>(i)] = kDigits[hash & 15];
  return out;
}

std::int64_t DaysFromCivil(int year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::int64_t> TimestampSeconds(std::string_view raw) {
  // TS 23.040 9.2.3.11: seven octets of swapped semi-octets; the zone in quarter hours, its sign
  // in bit 3 of the tens digit.
  if (raw.size() != 14) return std::nullopt;
  int fields[7];
  for (int i = 0; i < 7; ++i) {
    const char low = raw[static_cast<std::size_t>(2 * i)];
    const char high = raw[static_cast<std::size_t>(2 * i + 1)];
    if (low < '0' || low > '9') return std::nullopt;
    int tens = high >= '0' && high <= '9' ? high - '0'
                                          : (high >= 'A' && high <= 'F' ? high - 'A' + 10 : -1);
    if (tens < 0 || (i < 6 && tens > 9)) return std::nullopt;
    fields[i] =
        i == 6 ? ((tens & 7) * 10 + (low - '0')) * ((tens & 8) ? -1 : 1) : tens * 10 + (low - '0');
  }
  const int month = fields[1], day = fields[2];
  if (month < 1 || month > 12 || day < 1 || day > 31 || fields[3] > 23 || fields[4] > 59 ||
      fields[5] > 59) {
    return std::nullopt;
  }
  const std::int64_t local = DaysFromCivil(2000 + fields[0], month, day) * 86400 +
                             fields[3] * 3600 + fields[4] * 60 + fields[5];
  return local - static_cast<std::int64_t>(fields[6]) * 15 * 60;
}

ModemInbox::ModemInbox(CommandLine& line, InboxSink& sink, InboxOptions options,
                       std::function<std::int64_t()> nowSeconds)
    : line_(line),
      sink_(sink),
      options_(std::move(options)),
      now_(std::move(nowSeconds)),
      joiner_(options_.partTimeoutSeconds, options_.maxWaitingMessages) {}

bool ModemInbox::Announces(std::string_view line) {
  for (std::string_view code : {"+CMTI:", "+CDSI:", "+CMT:", "+CDS:"}) {
    if (line.substr(0, code.size()) == code) return true;
  }
  return false;
}

bool ModemInbox::SetUp(std::string& error) {
  // All three storages the SIM's; a modem that has no such choice keeps its own.
  if (std::optional<std::string> a = line_.Exchange("AT+CPMS=\"SM\",\"SM\",\"SM\"");
      a && EndsOk(*a)) {
    std::size_t at = a->find("+CPMS:");
    if (at != std::string::npos) {
      std::string fields = a->substr(at + 6, a->find_first_of("\r\n", at) - at - 6);
      std::size_t comma = fields.find(',');
      std::size_t next = fields.find(',', comma + 1);
      if (comma != std::string::npos) {
        capacity_ =
            Number(fields.substr(comma + 1, next == std::string::npos ? next : next - comma - 1))
                .value_or(0);
      }
    }
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (const char* form : kIndicationForms) {
      std::optional<std::string> a = line_.Exchange(form);
      if (!a) {
        error = "the modem did not answer " + std::string(form);
        return false;
      }
      if (EndsOk(*a)) return true;
    }
    // Some modems route status reports only with the phase 2+ message service.
    if (attempt == 0) {
      std::optional<std::string> a = line_.Exchange("AT+CSMS=1");
      if (!a || !EndsOk(*a)) break;
    }
  }
  error = "the modem takes no AT+CNMI setting that keeps messages and reports in its storage";
  return false;
}

std::vector<ModemInbox::Entry> ModemInbox::ParseList(const std::string& answer) {
  std::vector<Entry> out;
  const std::vector<std::string> lines = Lines(answer);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("+CMGL:", 0) != 0) continue;
    // +CMGL: <index>,<stat>,[<alpha>],<length>; the alpha may hold commas, the length is last.
    const std::string fields = lines[i].substr(6);
    const std::size_t first = fields.find(',');
    const std::size_t second = fields.find(',', first == std::string::npos ? first : first + 1);
    const std::optional<int> index = Number(fields.substr(0, first));
    const std::optional<int> status =
        first == std::string::npos
            ? std::nullopt
            : Number(fields.substr(first + 1,
                                   second == std::string::npos ? second : second - first - 1));
    if (!index || !status || i + 1 >= lines.size()) continue;
    // The PDU is the next line; an unsolicited code that came in between is no PDU, and the
    // message is read at the next listing instead.
    const std::string& pdu = lines[i + 1];
    if (pdu.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) continue;
    out.push_back({*index, *status, pdu});
    ++i;
  }
  return out;
}

void ModemInbox::Delete(const std::vector<std::int64_t>& indexes, PollResult& result) {
  std::vector<std::int64_t> unique(indexes);
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  for (std::int64_t index : unique) {
    fed_.erase(index);
    std::optional<std::string> a = line_.Exchange("AT+CMGD=" + std::to_string(index));
    if (a && EndsOk(*a)) {
      ++result.deleted;
    } else {
      result.events.push_back("could not delete message " + std::to_string(index) +
                              " from the storage: " + (a ? Lines(*a).back() : "no answer"));
    }
  }
}

void ModemInbox::Report(const Entry& entry, const SmsPdu& pdu, PollResult& result) {
  ReceivedReport r;
  r.modem = options_.modem;
  r.reference = pdu.messageReference.value_or(0);
  r.recipient = pdu.address.number;
  r.status = pdu.status ? pdu.status->value : 0;
  r.state = pdu.status ? OutcomeName(pdu.status->outcome) : "failed";
  r.meaning = pdu.status ? pdu.status->meaning : "";
  if (std::optional<std::int64_t> s = TimestampSeconds(pdu.dischargeTimeRaw)) {
    r.dischargedMs = *s * 1000;
  }
  bool matched = false;
  try {
    matched = sink_.StoreReport(r);
  } catch (const std::exception& e) {
    result.events.push_back("status report " + std::to_string(entry.index) +
                            " not stored, kept in the modem: " + e.what());
    throw;
  }
  ++result.reports;
  result.events.push_back("status report for reference " + std::to_string(r.reference) + ": " +
                          r.state + ", " + r.meaning + (matched ? "" : " (no message matches)"));
  Delete({entry.index}, result);
}

bool ModemInbox::Store(const AssembledMessage& m, PollResult& result) {
  if (m.duplicate) {
    result.events.push_back("a part received again, already stored");
    Delete(m.tags, result);
    return true;
  }
  ReceivedSms sms;
  sms.modem = options_.modem;
  sms.sender = m.sender;
  sms.text = m.text;
  sms.parts = m.total;
  sms.complete = m.complete;
  std::vector<std::string> pdus;
  for (std::int64_t tag : m.tags) {
    auto fed = fed_.find(tag);
    if (fed == fed_.end()) continue;
    pdus.push_back(fed->second.pdu);
    if (sms.smsc.empty()) sms.smsc = fed->second.smsc;
  }
  std::sort(pdus.begin(), pdus.end());
  pdus.erase(std::unique(pdus.begin(), pdus.end()), pdus.end());
  sms.key = Fingerprint(pdus);
  // DecodePdu writes the stamp as "YY/MM/DD hh:mm:ss +hh:mm"; the parts keep their raw form.
  for (std::int64_t tag : m.tags) {
    auto fed = fed_.find(tag);
    if (fed == fed_.end()) continue;
    const PduDecodeResult d = DecodePdu(fed->second.pdu);
    if (d.ok() && d.pdu.timestamp == m.timestamp) {
      if (std::optional<std::int64_t> s = TimestampSeconds(d.pdu.timestampRaw)) {
        sms.sentTimeMs = *s * 1000;
      }
      break;
    }
  }
  try {
    sink_.StoreMessage(sms);
  } catch (const std::exception& e) {
    result.events.push_back("message from " + sms.sender +
                            " not stored, kept in the modem: " + e.what());
    // Read again at the next poll, as a new message.
    for (std::int64_t tag : m.tags) fed_.erase(tag);
    joiner_.Retract(m);
    return false;
  }
  ++result.messages;
  std::string what = "message from " + sms.sender;
  if (m.total > 1) {
    what += ", " + std::to_string(m.parts.size()) + " of " + std::to_string(m.total) + " parts";
  }
  result.events.push_back(what + (m.complete ? "" : " (incomplete: the other parts never came)"));
  Delete(m.tags, result);
  return true;
}

PollResult ModemInbox::Poll() {
  PollResult result;
  const std::int64_t now = now_();
  std::optional<std::string> answer = line_.Exchange("AT+CMGL=4");
  if (!answer || !EndsOk(*answer)) {
    result.events.push_back("could not list the storage: " + (answer && !Lines(*answer).empty()
                                                                  ? Lines(*answer).back()
                                                                  : std::string("no answer")));
    return result;
  }
  result.listed = true;
  const std::vector<Entry> entries = ParseList(*answer);
  try {
    for (const Entry& entry : entries) {
      if (fed_.count(entry.index) != 0 && fed_[entry.index].pdu == entry.pdu) continue;
      // Messages this modem keeps as sent or to send are not ours to take.
      if (entry.status == 2 || entry.status == 3) continue;
      const PduDecodeResult d = DecodePdu(entry.pdu, true);
      if (!d.ok() || d.pdu.type == SmsMessageType::Submit) {
        // Kept as it came, so that nothing is lost, and out of the storage, so that it cannot
        // fill it.
        ReceivedSms bad;
        bad.modem = options_.modem;
        bad.text = "(a PDU that cannot be read: " + (d.ok() ? "an SMS-SUBMIT" : d.error) + ") " +
                   entry.pdu;
        bad.key = Fingerprint({entry.pdu});
        sink_.StoreMessage(bad);
        ++result.messages;
        result.events.push_back("message " + std::to_string(entry.index) +
                                " cannot be read, stored as it is: " + d.error);
        Delete({entry.index}, result);
        continue;
      }
      if (d.pdu.type == SmsMessageType::StatusReport) {
        Report(entry, d.pdu, result);
        continue;
      }
      fed_[entry.index] = {entry.pdu, d.pdu.smsc ? d.pdu.smsc->number : ""};
      for (const AssembledMessage& m : joiner_.Add(PartOf(d.pdu, entry.index), now)) {
        if (!Store(m, result)) return result;
      }
    }
    for (const AssembledMessage& m : joiner_.Expire(now)) {
      if (!Store(m, result)) return result;
    }
    // A storage full of parts that wait for others would take no new message: give them out.
    if (capacity_ > 0 && static_cast<int>(entries.size()) >= capacity_ && joiner_.waiting() > 0) {
      result.events.push_back("the storage is full: parts waiting for the rest are stored now");
      for (const AssembledMessage& m : joiner_.Flush()) {
        if (!Store(m, result)) return result;
      }
    }
  } catch (const std::exception& e) {
    // A report or an unreadable PDU the sink could not take: it stays in the modem.
    result.events.push_back(std::string("storing stopped: ") + e.what());
  }
  return result;
}

}  // namespace telmira::inbound
