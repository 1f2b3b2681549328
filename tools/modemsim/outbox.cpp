// The simulated network's outbox lines and their readable view.
#include "tools/modemsim/outbox.h"

#include <optional>
#include <string_view>

#include "pdu/gsm_alphabet.h"
#include "pdu/sms_decoder.h"
#include "pdu/sms_report.h"

namespace telmira::modemsim {
namespace {

// Writes JSON lines for submitted SMS and for long messages joined from their parts, and turns
// such lines back into readable text. OutboxWriter::Add decodes a PDU, builds its line with
// JsonObjectText and collects the parts of long messages in pending_; Incomplete then writes out
// those still lacking parts. ShowOutbox goes the other way, reading each line with FlatJson and
// printing it by its kind. The member names written by Add and MessageLine must match those
// ShowOutbox asks for, because a missing one just reads as empty.
std::string AlphabetName(const SmsPdu& pdu) {
  std::string name;
  switch (pdu.dcs.alphabet) {
    case SmsAlphabet::Gsm7:
      name = "GSM 7-bit";
      break;
    case SmsAlphabet::EightBit:
      name = "8-bit";
      break;
    case SmsAlphabet::Ucs2:
      name = "UCS2";
      break;
  }
  // The class is optional, so its presence is tested first; a message without a class is not
  // flash.
  if (pdu.dcs.messageClass && *pdu.dcs.messageClass == 0) name += ", flash";
  return name;
}

// One JSON object written member by member; values are JSON text already. Built by appending, so
// no chain of temporaries is made for every line.
class JsonObjectText {
 public:
  // The text starts as a lone brace, so a size of 1 means that no member has been written and no
  // comma is due. The name is not escaped and must be plain text.
  JsonObjectText& Add(const char* name, const std::string& jsonValue) {
    text_.append(text_.size() == 1 ? "\"" : ",\"").append(name).append("\":").append(jsonValue);
    return *this;
  }
  // Callable only on an rvalue, since it moves the buffer out and leaves the object spent; callers
  // write std::move(line).Close().
  std::string Close() && {
    text_.push_back('}');
    return std::move(text_);
  }

 private:
  std::string text_ = "{";
};

std::string JoinNumbers(const std::string& joined, int number) {
  std::string out = joined;
  if (!out.empty()) out.push_back(',');
  out.append(std::to_string(number));
  return out;
}

// A flat reader of one outbox line: the top-level strings, numbers and literals of a JSON object;
// nested objects and arrays are stepped over.
class FlatJson {
 public:
  // Gives nothing if the line isn't an object of the expected shape. Strings come back unescaped
  // and numbers and literals as written, so true and "true" look the same to the caller. A
  // repeated key keeps its last value, and text behind the closing brace is not looked at.
  static std::optional<std::map<std::string, std::string>> Parse(std::string_view text) {
    FlatJson reader(text);
    std::map<std::string, std::string> fields;
    reader.SkipBlanks();
    if (!reader.Take('{')) return std::nullopt;
    reader.SkipBlanks();
    // Needed because the loop insists on a key, which an empty object lacks.
    if (reader.Take('}')) return fields;
    for (;;) {
      reader.SkipBlanks();
      std::optional<std::string> key = reader.String();
      if (!key) return std::nullopt;
      reader.SkipBlanks();
      if (!reader.Take(':')) return std::nullopt;
      reader.SkipBlanks();
      std::optional<std::string> value = reader.Value();
      if (!value) return std::nullopt;
      fields[*key] = *value;
      reader.SkipBlanks();
      // After a comma a key must follow, so a comma just before the closing brace is refused.
      if (reader.Take(',')) continue;
      if (reader.Take('}')) return fields;
      return std::nullopt;
    }
  }

 private:
  explicit FlatJson(std::string_view text) : text_(text) {}

  void SkipBlanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r'))
      ++pos_;
  }
  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::optional<unsigned> Hex4() {
    // Checked once for all four digits, so the loop can read without further tests. A bad digit
    // leaves `pos_` part of the way through, which doesn't matter because the whole parse ends
    // then.
    if (pos_ + 4 > text_.size()) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<unsigned>(c - 'A' + 10);
      else
        return std::nullopt;
    }
    return value;
  }

  // Expects `pos_` on the opening quote and leaves it behind the closing one. Text that ends
  // before the closing quote gives nothing.
  std::optional<std::string> String() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      char e = text_[pos_++];
      switch (e) {
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'u': {
          std::optional<unsigned> unit = Hex4();
          if (!unit) return std::nullopt;
          std::uint32_t code = *unit;
          if (code >= 0xD800 && code < 0xDC00 && pos_ + 6 <= text_.size() && text_[pos_] == '\\' &&
              text_[pos_ + 1] == 'u') {
            pos_ += 2;
            std::optional<unsigned> low = Hex4();
            if (!low) return std::nullopt;
            if (*low >= 0xDC00 && *low < 0xE000) {
              code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
            } else {
              // The second escape is not the other half of a pair: the first becomes the
              // replacement character and the second is kept as a character of its own.
              AppendUtf8(out, 0xFFFD);
              code = *low;
            }
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          // Covers the quote, the backslash and the slash, which stand for themselves; an unknown
          // escape keeps just its letter.
          out.push_back(e);
          break;
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> Value() {
    if (pos_ >= text_.size()) return std::nullopt;
    char c = text_[pos_];
    if (c == '"') return String();
    if (c == '{' || c == '[') {
      // Step over the nested value, minding strings inside it.
      int depth = 0;
      while (pos_ < text_.size()) {
        char d = text_[pos_];
        // String() consumes the whole string, quotes included, so brackets inside it don't change
        // the depth. For {"a":[1]} the depth goes 1, 2, 1, 0, and the value ends at 0.
        if (d == '"') {
          if (!String()) return std::nullopt;
          continue;
        }
        ++pos_;
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') {
          if (--depth == 0) return std::string("(nested)");
        }
      }
      return std::nullopt;
    }
    std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}' && text_[pos_] != ' ')
      ++pos_;
    // Catches a value that is missing altogether, as in {"a":}. What the characters spell is not
    // checked.
    if (pos_ == start) return std::nullopt;
    return std::string(text_.substr(start, pos_ - start));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Dropping carriage returns lets CR LF count as one break. The result always ends in a line feed,
// even for an empty text.
std::string Indented(const std::string& text) {
  std::string out = "    ";
  for (char c : text) {
    if (c == '\n') {
      out += "\n    ";
    } else if (c == '\r') {
      continue;
    } else {
      out.push_back(c);
    }
  }
  return out + "\n";
}

// Absent and empty look alike, which ShowOutbox uses to leave out optional details.
std::string Get(const std::map<std::string, std::string>& fields, const std::string& name) {
  auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

}  // namespace

// Gives one line per submission, and a second one when it brings the last lacking part of a long
// message.
std::vector<std::string> OutboxWriter::Add(const Submission& submission, const std::string& time) {
  std::vector<std::string> lines;
  PduDecodeResult decoded = DecodePdu(submission.pduHex, true);
  const SmsPdu& pdu = decoded.pdu;
  JsonObjectText line;
  line.Add("kind", "\"sms\"")
      .Add("time", JsonString(time))
      .Add("reference", std::to_string(submission.reference))
      .Add("length", std::to_string(submission.announcedLength))
      .Add("number", JsonString(pdu.address.number))
      .Add("text", JsonString(pdu.text))
      .Add("binary", pdu.textIsHex ? "true" : "false")
      .Add("userDataHex", JsonString(pdu.userDataHex))
      .Add("alphabet", JsonString(AlphabetName(pdu)))
      .Add("smsc", JsonString(pdu.smsc ? pdu.smsc->number : ""))
      .Add("modemSmsc", JsonString(submission.modemSmsc));
  // Written only for concatenated messages; ShowOutbox takes a missing "parts" as a single SMS.
  if (pdu.concatenation) {
    line.Add("part", std::to_string(pdu.concatenation->sequence))
        .Add("parts", std::to_string(pdu.concatenation->total))
        .Add("partReference", std::to_string(pdu.concatenation->reference));
  }
  line.Add("pdu", JsonString(submission.pduHex)).Add("decoded", FormatPduJson(pdu));
  lines.push_back(std::move(line).Close());

  if (pdu.concatenation && pdu.concatenation->total > 1) {
    // The reference alone is too small to be unique, so the recipient and the total belong to the
    // key; parts for two recipients with the same reference stay apart.
    auto key =
        std::make_tuple(pdu.address.number, pdu.concatenation->reference, pdu.concatenation->total);
    Parts& parts = pending_[key];
    parts.total = pdu.concatenation->total;
    // Stored by sequence number, so parts may come in any order. A part sent again replaces its
    // text but adds another reference.
    parts.texts[pdu.concatenation->sequence] = pdu.textIsHex ? pdu.userDataHex : pdu.text;
    parts.references.push_back(submission.reference);
    bool complete = true;
    // Asks for every number rather than comparing counts, so a part numbered outside the range
    // can't stand in for a lacking one. With parts 1 and 3 of 3 the message keeps waiting.
    for (int sequence = 1; sequence <= parts.total; ++sequence) {
      if (parts.texts.count(sequence) == 0) complete = false;
    }
    if (complete) {
      // The line must be built before the erase, because `parts` refers into pending_. Once
      // erased, the same key can start a new message.
      lines.push_back(MessageLine(pdu.address.number, parts, time, true));
      pending_.erase(key);
    }
  }
  return lines;
}

// Meant for the end of a run: it empties pending_, so a part that comes later would start its
// message afresh, and a second call gives nothing.
std::vector<std::string> OutboxWriter::Incomplete(const std::string& time) {
  std::vector<std::string> lines;
  for (const auto& [key, parts] : pending_)
    lines.push_back(MessageLine(std::get<0>(key), parts, time, false));
  pending_.clear();
  return lines;
}

std::string OutboxWriter::MessageLine(const std::string& number, const Parts& parts,
                                      const std::string& time, bool complete) {
  std::string text;
  std::string received;
  // The text is joined in the order of this loop, so `texts` must run by ascending sequence
  // number. A lacking part leaves no mark in the text; only "received" shows it, as in "1,3" of 3
  // parts.
  for (const auto& [sequence, partText] : parts.texts) {
    text.append(partText);
    received = JoinNumbers(received, sequence);
  }
  std::string references;
  for (int reference : parts.references) references = JoinNumbers(references, reference);
  JsonObjectText line;
  line.Add("kind", "\"message\"")
      .Add("time", JsonString(time))
      .Add("number", JsonString(number))
      .Add("text", JsonString(text))
      .Add("parts", std::to_string(parts.total))
      .Add("received", JsonString(received))
      .Add("references", JsonString(references))
      .Add("complete", complete ? "true" : "false");
  return std::move(line).Close();
}

std::string ShowOutbox(const std::string& fileText) {
  std::string out;
  std::size_t start = 0;
  int count = 0;
  while (start < fileText.size()) {
    std::size_t end = fileText.find('\n', start);
    // The last line may lack its line feed; `start` then ends up past the size and the loop stops.
    if (end == std::string::npos) end = fileText.size();
    std::string line = fileText.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line == "\r") continue;
    std::optional<std::map<std::string, std::string>> fields = FlatJson::Parse(line);
    // A line that can't be read is shown with a note and the rest still follows, so one damaged
    // line doesn't hide the others.
    if (!fields) {
      out += "(not an outbox line) " + line + "\n";
      continue;
    }
    std::string kind = Get(*fields, "kind");
    if (kind == "sms") {
      // Numbers the SMS across the whole text; joined messages are not counted, as their parts
      // already were.
      ++count;
      out += Get(*fields, "time") + "  SMS " + std::to_string(count) + " to " +
             Get(*fields, "number") + "  (" + Get(*fields, "alphabet");
      if (!Get(*fields, "parts").empty())
        out += ", part " + Get(*fields, "part") + " of " + Get(*fields, "parts");
      out += ", reference " + Get(*fields, "reference");
      if (!Get(*fields, "smsc").empty()) out += ", SMS centre " + Get(*fields, "smsc");
      out += ")\n";
      // Binary data is shown as hex instead of as text.
      out += Get(*fields, "binary") == "true" ? Indented("data: " + Get(*fields, "userDataHex"))
                                              : Indented(Get(*fields, "text"));
    } else if (kind == "message") {
      bool complete = Get(*fields, "complete") == "true";
      out += Get(*fields, "time") + "  Message to " + Get(*fields, "number") + " in " +
             Get(*fields, "parts") + " parts" +
             (complete ? "" : " (incomplete: only parts " + Get(*fields, "received") + ")") + "\n";
      out += Indented(Get(*fields, "text"));
    } else {
      out += "(unknown kind) " + line + "\n";
    }
  }
  // Also printed when there were lines but none of kind "sms".
  if (count == 0) out += "(no SMS)\n";
  return out;
}

}  // namespace telmira::modemsim
