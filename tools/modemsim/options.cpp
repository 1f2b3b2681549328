// The command line of modemsim.
#include "tools/modemsim/options.h"

#include <optional>

#include "platform/decimal.h"

namespace telmira::modemsim {

// Turns two kinds of text into structs: the program's arguments into a CommandLine, and a line
// from the control FIFO into a ControlCommand. Both parsers return false with a sentence for the
// user in `error` at the first thing they can't accept, and may leave `out` partly filled then, so
// it is meaningful only after true. They share the helpers for numbers, part lists, phone numbers
// and report statuses, which keeps the limits the same on both ways in. ParseCommandLine writes
// options into `out` from left to right and fills in the --realistic values only after the last
// one.
const char* const kUsage =
    "usage: modemsim [options]        simulate a GSM modem on a new pseudo-terminal\n"
    "       modemsim show FILE        show an outbox file readably\n"
    "       modemsim --help | --version\n"
    "\n"
    "The first line of standard output is the pseudo-terminal's device path; give it to\n"
    "telmira -P. The modem answers AT commands in PDU mode and ends on SIGINT or SIGTERM.\n"
    "\n"
    "  --outbox FILE          append one JSON line per accepted SMS (and per joined message)\n"
    "  --transcript FILE      append every command and answer\n"
    "  -v, --verbose          write the transcript to standard error as well\n"
    "  --exit-after-sms N     end after N accepted SMS\n"
    "Timing of a real modem:\n"
    "  --realistic            --baud 115200 --delay 30 --network-delay 1500, unless given\n"
    "  --baud N               bytes take 10 bits each at N bit/s, in both directions\n"
    "  --network-delay MS     wait MS more before +CMGS (the network takes the SMS)\n"
    "Faults (commands are counted from 1: every AT line and every PDU ended by Ctrl-Z):\n"
    "  --delay MS             wait MS before every answer\n"
    "  --late-at N=MS         answer the N-th command MS later still (the answers behind\n"
    "                         it wait for it, as a real modem's do)\n"
    "  --error-at N[=TEXT]    answer the N-th command with TEXT (default: the error text)\n"
    "  --error-on CMD         answer every command starting with CMD (any case) with the\n"
    "                         error text; CMD PDU means every PDU submission\n"
    "  --fail-pdu N[=TEXT]    answer the N-th PDU submission with TEXT (default: error text)\n"
    "  --error-text TEXT      the error text, default ERROR (for example \"+CMS ERROR: 500\")\n"
    "  --silent               never answer (nor echo)\n"
    "  --silent-from N        stop answering from the N-th command on\n"
    "  --hangup-after N       close the pseudo-terminal after answering the N-th command\n"
    "  --urc-after N          send an unsolicited result code after the N-th answer\n"
    "  --urc TEXT             that code, default +CMTI: \"SM\",1\n"
    "  --urc-delay MS         how long after the answer, default 0\n"
    "  --split MS             write answers in pieces MS apart\n"
    "  --split-final MS       cut the final code of every answer in two, MS apart\n"
    "  --urc-flood N          N unsolicited codes before and after every answer\n"
    "  --ignore-ate0          keep echoing after ATE0 (the PDU too)\n"
    "  --cmgs-without-ok      answer a PDU with +CMGS and no OK behind it\n"
    "  --ok-to-everything     answer OK to every line, AT+CMGS= and the PDU typed after it\n"
    "Received messages and status reports (AT+CNMI chooses how they are announced):\n"
    "  --incoming NUMBER TEXT an SMS from NUMBER, in the storage at start (long ones in\n"
    "                         parts, UCS2 when the GSM alphabet lacks a character)\n"
    "  --incoming-parts LIST  deliver only these parts of the last --incoming, in this\n"
    "                         order (3,1: the third, then the first)\n"
    "  --incoming-after N     the --incoming messages arrive after the N-th answer\n"
    "  --storage N            the storage holds N messages (default 20); when it is full\n"
    "                         the network keeps new ones until a message is deleted\n"
    "  --report-delay MS      a submission that asks for a status report gets it MS after\n"
    "                         its +CMGS (default 1000)\n"
    "  --report-status [N=]S  the status of every (or the N-th) report: delivered,\n"
    "                         expired, rejected or a TP-ST number\n"
    "  --control FIFO         read commands from this FIFO (made when missing), a line each:\n"
    "                           incoming [--ucs2] [--16bit] [--parts LIST] NUMBER TEXT\n"
    "                           report REFERENCE STATUS NUMBER\n"
    "                           pdu HEX   (an SMS-DELIVER or a status report, SMSC first)\n";

namespace {

// The ceiling of 999999999 fits a 32-bit int, so the cast back keeps the value. `min` must not be
// negative: converted to an unsigned type it would become a huge lower bound.
std::optional<int> Number(const std::string& text, int min) {
  auto value = platform::ParseDecimal(text, static_cast<std::uint64_t>(min), 999999999);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// A comma list of part numbers from 1.
bool PartList(const std::string& text, std::vector<int>& out) {
  // Replaces whatever list was there. Order and repeats are kept, since the list is a delivery
  // order: "3,1" gives 3, then 1. After a false return, `out` holds the parts in front of the bad
  // one.
  out.clear();
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    // A count of npos makes substr take the rest, so the last piece needs no branch of its own.
    // For "3,1" the first pass takes one character at 0, the second everything from 2.
    std::optional<int> n =
        Number(text.substr(start, comma == std::string::npos ? comma : comma - start), 1);
    // The part number of a concatenated SMS is a single octet, hence 255.
    if (!n || *n > 255) return false;
    out.push_back(*n);
    if (comma == std::string::npos) return true;
    // With a comma at the very end, `start` equals the size; substr allows that and gives an empty
    // piece, which goes through Number like the others.
    start = comma + 1;
  }
}

// The loop alone would accept an empty string and a lone "+", so both are refused first. A plus is
// allowed only at index 0: "+4912" passes, "49+12" does not. The length is not limited here.
bool ValidNumber(const std::string& number) {
  if (number.empty() || number == "+") return false;
  for (std::size_t i = 0; i < number.size(); ++i) {
    if (!(number[i] >= '0' && number[i] <= '9') && !(number[i] == '+' && i == 0)) return false;
  }
  return true;
}

}  // namespace

// The words are matched exactly, in lower case; other text must be a number that fits the one
// octet of TP-ST. The command line and the control FIFO both come through here, so they take the
// same statuses.
std::optional<int> ReportStatus(const std::string& text) {
  if (text == "delivered") return kReportDelivered;
  if (text == "expired") return kReportExpired;
  if (text == "rejected") return kReportRejected;
  std::optional<int> n = Number(text, 0);
  if (!n || *n > 255) return std::nullopt;
  return n;
}

// The first word picks the kind, and each branch then reads its own words in a fixed order with
// the same cursor `at`.
bool ParseControl(const std::string& raw, ControlCommand& out, std::string& error) {
  // A copy, because carriage returns and blanks are cut off its end. A message text can therefore
  // not end in a typed blank, but an escaped line break at the end stays.
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  // Words up to the text, which keeps its blanks.
  std::size_t at = 0;
  // Leaves `at` on the blank behind the word, not past it; the incoming branch counts on that to
  // find where the text starts. At the end of the line it gives an empty string, which the callers
  // use to notice missing or surplus words.
  auto word = [&]() {
    while (at < line.size() && line[at] == ' ') ++at;
    std::size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    std::string w = line.substr(at, end - at);
    at = end;
    return w;
  };
  const std::string command = word();
  // Reset so that a struct used for several lines carries no flags, parts or text over from the
  // one before.
  out = ControlCommand{};
  if (command == "incoming") {
    out.kind = ControlCommand::Kind::Incoming;
    std::string w = word();
    // The options may come in any order; the first word that is none of them ends the loop and
    // stays in `w` as the sender number.
    for (;; w = word()) {
      if (w == "--ucs2") {
        out.sms.ucs2 = true;
      } else if (w == "--16bit") {
        out.sms.wideReference = true;
      } else if (w == "--parts") {
        const std::string list = word();
        if (!PartList(list, out.sms.parts)) {
          error = "--parts needs part numbers from 1 with commas, not \"" + list + "\"";
          return false;
        }
      } else {
        break;
      }
    }
    if (!ValidNumber(w)) {
      error = "incoming needs a sender number (digits, a + in front), not \"" + w + "\"";
      return false;
    }
    out.sms.sender = w;
    // Just one blank is dropped, so further ones belong to the text: with three blanks behind the
    // number the text starts with two. With nothing behind the number the text is empty, which is
    // accepted.
    if (at < line.size()) ++at;  // the blank behind the number
    const std::string text = line.substr(at);
    // Both characters of an escape are consumed at once, so two backslashes and an n become one
    // backslash and an n, not a line break. A backslash before another character, or at the very
    // end, is kept as it is.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\')) {
        out.sms.text.push_back(text[i + 1] == 'n' ? '\n' : '\\');
        ++i;
      } else {
        out.sms.text.push_back(text[i]);
      }
    }
    return true;
  }
  if (command == "report") {
    out.kind = ControlCommand::Kind::Report;
    // Declarators in one declaration are initialised from left to right, so the two words come in
    // the order of the line. As arguments of one function call they would have no such order.
    const std::string reference = word(), status = word();
    out.number = word();
    std::optional<int> r = Number(reference, 0);
    std::optional<int> st = ReportStatus(status);
    // The reference is one octet, as in the SMS standard, so it ends at 255. The last word() call
    // must come up empty, which refuses anything typed behind the number.
    if (!r || *r > 255 || !st || !ValidNumber(out.number) || !word().empty()) {
      error = "report needs REFERENCE (0-255) STATUS (delivered, expired, rejected, 0-255) NUMBER";
      return false;
    }
    out.reference = *r;
    out.status = *st;
    return true;
  }
  if (command == "pdu") {
    out.kind = ControlCommand::Kind::Pdu;
    out.pduHex = word();
    // Exactly one word is required; whether it is valid hex is not looked at here.
    if (out.pduHex.empty() || !word().empty()) {
      error = "pdu needs one PDU in hex";
      return false;
    }
    return true;
  }
  // A blank line ends up here too, with an empty command name in the error.
  error = "unknown control command \"" + command + "\" (incoming, report or pdu)";
  return false;
}

// Unlike ParseControl this does not reset `out`: options that aren't given keep what the caller
// passed in, so it should be a fresh CommandLine.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error) {
  // "show" counts only as the first argument. Further back it is treated as an option and reported
  // as unknown.
  if (!args.empty() && args[0] == "show") {
    if (args.size() != 2) {
      error = "modemsim show needs one outbox file";
      return false;
    }
    out.mode = CommandLine::Mode::Show;
    out.showFile = args[1];
    return true;
  }
  // These remember that an option was given, because its value can't tell: --delay 0 is a legal
  // choice and must not be taken for the default by --realistic.
  bool realistic = false, delayGiven = false, baudGiven = false, networkGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    // Only long options are split, and at the first equals sign, so the value may hold more of
    // them: --error-at=3=BUSY becomes the name --error-at and the value 3=BUSY.
    if (name.rfind("--", 0) == 0) {
      std::size_t eq = name.find('=');
      if (eq != std::string::npos) {
        inlineValue = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
    }
    // Takes the value behind the equals sign or else the next argument. In the second case it
    // moves the loop's own `i`, so that the value isn't read as an option in the next pass. The
    // next argument is taken even when it starts with a dash.
    auto value = [&](std::string& into) {
      if (inlineValue) {
        into = *inlineValue;
        return true;
      }
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    // Writes to `into` only when the number is good, so a default survives a bad value.
    auto number = [&](int& into, int min) {
      std::string text;
      if (!value(text)) return false;
      std::optional<int> parsed = Number(text, min);
      if (!parsed) {
        error = name + " needs a number of at least " + std::to_string(min) + ", not " + text;
        return false;
      }
      into = *parsed;
      return true;
    };
    // N or N=TEXT.
    auto numbered = [&](std::map<int, std::string>& into) {
      // "3=BUSY" stores BUSY under 3, while "3" and "3=" both store an empty text. Giving the same
      // N again replaces the earlier entry.
      std::string text;
      if (!value(text)) return false;
      std::size_t eq = text.find('=');
      // Without an equals sign `eq` is npos, and substr then hands over the whole text as the
      // number.
      std::optional<int> n = Number(text.substr(0, eq), 1);
      if (!n) {
        error = name + " needs N or N=TEXT with N from 1, not " + text;
        return false;
      }
      into[*n] = eq == std::string::npos ? "" : text.substr(eq + 1);
      return true;
    };
    int n = 0;
    std::string text;
    ModemOptions& m = out.modem;
    // Returns at once, so arguments behind it are not checked, but a mistake in front of it has
    // already been reported.
    if (name == "-h" || name == "--help") {
      out.mode = CommandLine::Mode::Help;
      return true;
    } else if (name == "--version") {
      out.mode = CommandLine::Mode::Version;
      return true;
    } else if (name == "-v" || name == "--verbose") {
      out.verbose = true;
    } else if (name == "--outbox") {
      if (!value(out.outbox)) return false;
    } else if (name == "--transcript") {
      if (!value(out.transcript)) return false;
    } else if (name == "--exit-after-sms") {
      if (!number(n, 1)) return false;
      m.exitAfterSms = n;
    } else if (name == "--delay") {
      if (!number(m.delayMs, 0)) return false;
      delayGiven = true;
    } else if (name == "--realistic") {
      realistic = true;
    } else if (name == "--baud") {
      if (!number(out.baud, 50)) return false;
      baudGiven = true;
    } else if (name == "--network-delay") {
      if (!number(m.networkDelayMs, 0)) return false;
      networkGiven = true;
    } else if (name == "--split-final") {
      if (!number(m.splitFinalMs, 0)) return false;
    } else if (name == "--urc-flood") {
      if (!number(m.urcFlood, 0)) return false;
    } else if (name == "--ignore-ate0") {
      m.ignoreEcho = true;
    } else if (name == "--cmgs-without-ok") {
      m.cmgsWithoutOk = true;
    } else if (name == "--ok-to-everything") {
      m.okToEverything = true;
    } else if (name == "--error-at") {
      if (!numbered(m.errorAt)) return false;
    } else if (name == "--late-at") {
      if (!value(text)) return false;
      const std::size_t eq = text.find('=');
      // Both halves must be numbers here, so numbered() doesn't fit. A missing equals sign empties
      // both results and leads to the same error as a bad number; "2=500" sets 500 ms for command
      // 2.
      std::optional<int> nth =
          eq == std::string::npos ? std::nullopt : Number(text.substr(0, eq), 1);
      std::optional<int> ms =
          eq == std::string::npos ? std::nullopt : Number(text.substr(eq + 1), 0);
      if (!nth || !ms) {
        error = "--late-at needs N=MS with N from 1, not " + text;
        return false;
      }
      m.lateAt[*nth] = *ms;
    } else if (name == "--error-on") {
      if (!value(text)) return false;
      // May be given several times; the entries add up in the order given.
      m.errorOn.push_back(text);
    } else if (name == "--fail-pdu") {
      if (!numbered(m.failPdu)) return false;
    } else if (name == "--error-text") {
      if (!value(m.errorText)) return false;
    } else if (name == "--silent") {
      // The same field as --silent-from, so whichever of the two comes last on the command line
      // wins.
      m.silentFrom = 1;
    } else if (name == "--silent-from") {
      if (!number(n, 1)) return false;
      m.silentFrom = n;
    } else if (name == "--hangup-after") {
      if (!number(n, 1)) return false;
      m.hangupAfter = n;
    } else if (name == "--urc-after") {
      if (!number(n, 1)) return false;
      m.urcAfter.insert(n);
    } else if (name == "--urc") {
      if (!value(m.urc)) return false;
    } else if (name == "--urc-delay") {
      if (!number(m.urcDelayMs, 0)) return false;
    } else if (name == "--split") {
      if (!number(m.splitMs, 0)) return false;
    } else if (name == "--incoming") {
      IncomingSms sms;
      // The only option with two values: the number may follow an equals sign, but the text is
      // always an argument of its own. The text is stored as given, without the backslash escapes
      // that ParseControl resolves.
      if (!value(sms.sender)) return false;
      if (i + 1 >= args.size()) {
        error = "--incoming needs a NUMBER and a TEXT";
        return false;
      }
      sms.text = args[++i];
      if (!ValidNumber(sms.sender)) {
        error = "--incoming needs a sender number (digits, a + in front), not " + sms.sender;
        return false;
      }
      m.incoming.push_back(sms);
    } else if (name == "--incoming-parts") {
      if (!value(text)) return false;
      // The list is written into the latest --incoming, so one must exist already: back() on an
      // empty vector is undefined. Given twice for the same SMS, the second list replaces the
      // first.
      if (m.incoming.empty()) {
        error = "--incoming-parts belongs behind an --incoming";
        return false;
      }
      if (!PartList(text, m.incoming.back().parts)) {
        error = "--incoming-parts needs part numbers from 1 with commas, not " + text;
        return false;
      }
    } else if (name == "--incoming-after") {
      if (!number(m.incomingAfter, 1)) return false;
    } else if (name == "--storage") {
      if (!number(m.storageSize, 1)) return false;
      if (m.storageSize > 255) {
        error = "--storage holds at most 255 messages";
        return false;
      }
    } else if (name == "--report-delay") {
      if (!number(m.reportDelayMs, 0)) return false;
    } else if (name == "--report-status") {
      if (!value(text)) return false;
      std::size_t eq = text.find('=');
      // 0 stands for every report, which is free for this because a given N starts at 1. "expired"
      // thus sets the general status, and "2=expired" only that of the second report.
      std::optional<int> nth =
          eq == std::string::npos ? std::optional<int>(0) : Number(text.substr(0, eq), 1);
      std::optional<int> status =
          ReportStatus(eq == std::string::npos ? text : text.substr(eq + 1));
      if (!nth || !status) {
        error =
            "--report-status needs delivered, expired, rejected or 0-255, optionally N= in "
            "front, not " +
            text;
        return false;
      }
      if (*nth == 0) {
        m.reportStatus = *status;
      } else {
        m.reportStatusAt[*nth] = *status;
      }
    } else if (name == "--control") {
      if (!value(out.control)) return false;
    } else {
      // `i` has not moved, as no value was taken, so the message shows the argument just as typed,
      // with any value attached.
      error = "unknown option " + args[i];
      return false;
    }
    // Runs after the flag has been set, which does no harm as the parse fails anyway. A new option
    // without a value must be added to this list, or a value attached to it would be ignored
    // silently.
    if (inlineValue &&
        (name == "-v" || name == "--verbose" || name == "--silent" || name == "--realistic" ||
         name == "--ignore-ate0" || name == "--cmgs-without-ok" || name == "--ok-to-everything")) {
      error = name + " takes no value";
      return false;
    }
  }
  // Has to wait for the end of the loop so that the order of options doesn't matter: --realistic
  // --baud 9600 and the reverse both give 9600 with delays of 30 and 1500 ms.
  if (realistic) {
    if (!baudGiven) out.baud = 115200;
    if (!delayGiven) out.modem.delayMs = 30;
    if (!networkGiven) out.modem.networkDelayMs = 1500;
  }
  return true;
}

}  // namespace telmira::modemsim
