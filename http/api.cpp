/*
 * Answers the HTTP requests of the SMS gateway: the status page, the JSON API, a plain-text
 * sending form and the metrics. Screen judges a request by its target and headers and returns an
 * answer only to refuse it; Handle repeats the credential and rights checks and passes the request
 * to Route, which picks the resource. Request bodies and form fields become OutgoingMessage
 * entries for the queue, and the queue's records go back as JSON or metrics text. Only Screen
 * charges a token's request allowance, so a request has to pass it before Handle for the rate
 * limit to hold. The allowances and the answer counts are shared between calls, each under its own
 * mutex.
 */
#include "http/api.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "http/status_page.h"
#include "text/charset.h"

namespace telmira::http {
namespace {

using nlohmann::json;
using platform::HttpRequest;
using platform::HttpResponse;

// Civil date from days since 1970 and back (the proleptic Gregorian calendar).
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 from 1970-01-01 to 0000-03-01. With years that start in March a leap day is the
  // last day of its year, so the formulas below need no case for it.
  z += 719468;
  // Division cuts towards zero, so a negative z is lowered first to round down: z = -1 gives era
  // -1 and day 146096 of that era, not era 0 with a negative day. An era is 400 years, or 146097
  // days.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365, which keeps the year within 0 to 399. The last
  // day of an era, 146096, gives (146096 - 100 + 4 - 1) / 365 = 399; without the corrections it
  // would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March = 0; each five months from March on have 153 days. Day 0 of 1970
  // arrives here with doy 306, so mp = 1532 / 153 = 10, which is January, and d = 306 - 306 + 1 =
  // 1.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February end the March-based year but belong to the next civil one: 1969 becomes
  // 1970 for 1 January 1970.
  y += m <= 2;
}

// The inverse of CivilFromDays, with the same March-based years. It does not check the day: 30
// February 2026 simply counts on to the day number of 2 March, which ParseUtc uses to detect such
// dates.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

HttpResponse Json(int status, const json& body) {
  HttpResponse response;
  response.status = status;
  // A text of the store or of a request that is not UTF-8 must not end the answer in an exception.
  response.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return response;
}

// The error shape of the JSON routes: "error" holds the reason, and "field" names the faulty part
// of the request and is left out when there is none.
HttpResponse Error(int status, const std::string& text, const std::string& field = {}) {
  json body = {{"error", text}};
  if (!field.empty()) body["field"] = field;
  return Json(status, body);
}

HttpResponse PlainText(int status, const std::string& text) {
  HttpResponse response;
  response.status = status;
  response.contentType = "text/plain; charset=utf-8";
  response.body = text;
  return response;
}

// The same answer for missing, malformed and unknown credentials, so it does not tell which check
// failed. The form gets plain text, the other routes JSON.
HttpResponse Unauthorized(bool sendsmsForm) {
  HttpResponse response = sendsmsForm ? PlainText(401, "Authorization failed for sendsms")
                                      : Error(401, "a valid API token is needed");
  response.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"telmira\"");
  return response;
}

// The paths RightNeeded opens without a token for GET and HEAD. PageFile sends any path it does
// not know to its last branch, so a path added here needs a branch there too.
bool IsPagePath(const std::string& path) {
  return path == "/" || path == "/status.css" || path == "/status.js" || path == "/favicon.ico";
}

HttpResponse PageFile(const std::string& path) {
  HttpResponse response;
  // Leaves early with an empty 204, before the policy and cache headers of the real files are
  // added.
  if (path == "/favicon.ico") {
    response.status = 204;
    response.contentType = "image/x-icon";
    return response;
  }
  if (path == "/") {
    response.contentType = "text/html; charset=utf-8";
    response.body = std::string(kStatusPageHtml);
  } else if (path == "/status.css") {
    response.contentType = "text/css; charset=utf-8";
    response.body = std::string(kStatusPageCss);
  } else {
    response.contentType = "text/javascript; charset=utf-8";
    response.body = std::string(kStatusPageJs);
  }
  // Nothing but the page's own files and the API of this server.
  response.headers.emplace_back("Content-Security-Policy",
                                "default-src 'none'; script-src 'self'; style-src 'self'; "
                                "connect-src 'self'; img-src 'self'; form-action 'self'; "
                                "frame-ancestors 'none'; base-uri 'none'");
  // A browser may keep the file but has to ask the server again before using its copy.
  response.headers.emplace_back("Cache-Control", "no-cache");
  return response;
}

// Counts the digits without the optional plus sign, so "+" alone has 0 digits and is refused, as
// is an empty string.
bool ValidNumber(const std::string& number) {
  const std::size_t start = !number.empty() && number[0] == '+' ? 1 : 0;
  const std::size_t digits = number.size() - start;
  return digits >= 1 && digits <= 20 &&
         std::all_of(number.begin() + static_cast<std::ptrdiff_t>(start), number.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// An empty name passes: it is within the length and has no character to fail the test.
bool ValidGroup(const std::string& group) {
  return group.size() <= 64 && std::all_of(group.begin(), group.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
         });
}

// At most 18 digits always fit in 64 bits, so stoll cannot overflow and throw. "007" gives 7; "0",
// a sign or a space gives no id. ListMessages reads its limit with this as well.
std::optional<std::int64_t> ParseId(const std::string& text) {
  if (text.empty() || text.size() > 18 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::int64_t id = std::stoll(text);
  if (id <= 0) return std::nullopt;
  return id;
}

// A refusal of one field of the body.
struct FieldError {
  // The path to the fault within the body, such as "messages[2].to[0]"; it becomes "field" in the
  // error answer.
  std::string field;
  std::string text;
};

// "messages[2]" and "text" give "messages[2].text"; a single message has an empty prefix and gives
// plain "text".
std::string Join(const std::string& prefix, const std::string& field) {
  return prefix.empty() ? field : prefix + "." + field;
}

// One message object of the body (one or many recipients), appended to `out`.
std::optional<FieldError> ParseMessage(const json& object, const std::string& prefix,
                                       const ApiOptions& options,
                                       std::vector<OutgoingMessage>& out) {
  if (!object.is_object()) return FieldError{prefix.empty() ? "body" : prefix, "not an object"};
  static const char* const known[] = {"to",    "text",     "flash",     "report",
                                      "group", "priority", "not_before"};
  // Unknown names are refused instead of skipped; otherwise a misspelt "not_befor" would go
  // unnoticed and the message would lose its start time.
  for (const auto& item : object.items()) {
    if (std::find_if(std::begin(known), std::end(known),
                     [&](const char* k) { return item.key() == k; }) == std::end(known)) {
      return FieldError{Join(prefix, item.key()), "unknown field"};
    }
  }
  OutgoingMessage message;
  const auto text = object.find("text");
  if (text == object.end()) return FieldError{Join(prefix, "text"), "missing"};
  if (!text->is_string()) return FieldError{Join(prefix, "text"), "not a string"};
  message.text = text->get<std::string>();
  if (message.text.empty()) return FieldError{Join(prefix, "text"), "empty"};
  // Counts bytes of UTF-8, not characters: a Cyrillic letter uses two of them.
  if (message.text.size() > options.maxTextBytes) {
    return FieldError{Join(prefix, "text"),
                      "longer than " + std::to_string(options.maxTextBytes) + " bytes"};
  }
  // A flag that is absent keeps the default of OutgoingMessage; 0, 1 or "true" in quotes is
  // refused.
  for (const char* flag : {"flash", "report"}) {
    const auto value = object.find(flag);
    if (value == object.end()) continue;
    if (!value->is_boolean()) return FieldError{Join(prefix, flag), "not true or false"};
    (std::string(flag) == "flash" ? message.flash : message.report) = value->get<bool>();
  }
  if (const auto group = object.find("group"); group != object.end()) {
    if (!group->is_string() || !ValidGroup(group->get<std::string>())) {
      return FieldError{Join(prefix, "group"),
                        "not a group name (up to 64 letters, digits, '.', '_', '-')"};
    }
    message.group = group->get<std::string>();
  }
  if (const auto priority = object.find("priority"); priority != object.end()) {
    // The type is tested before the value is read, since get would turn 1.5 into 1 instead of
    // refusing it.
    if (!priority->is_number_integer() || priority->get<std::int64_t>() < -100 ||
        priority->get<std::int64_t>() > 100) {
      return FieldError{Join(prefix, "priority"), "not a whole number from -100 to 100"};
    }
    message.priority = priority->get<int>();
  }
  if (const auto notBefore = object.find("not_before"); notBefore != object.end()) {
    std::optional<std::int64_t> when;
    if (notBefore->is_string()) when = ParseUtc(notBefore->get<std::string>());
    // The JSON parser stores a whole number without a sign as unsigned, so -5 and 1.5 leave `when`
    // empty and are refused. A string may hold either form that ParseUtc reads. A time already
    // past is not refused here.
    if (notBefore->is_number_unsigned()) when = notBefore->get<std::int64_t>();
    if (!when) {
      return FieldError{Join(prefix, "not_before"),
                        "not a time (\"2026-12-25T08:00:00Z\" or seconds since 1970)"};
    }
    message.notBefore = when;
  }
  // Read last, because every other field is shared: the finished message is copied once for each
  // recipient.
  const auto to = object.find("to");
  if (to == object.end()) return FieldError{Join(prefix, "to"), "missing"};
  std::vector<std::string> numbers;
  if (to->is_string()) {
    numbers.push_back(to->get<std::string>());
  } else if (to->is_array() && !to->empty()) {
    for (std::size_t i = 0; i < to->size(); ++i) {
      if (!(*to)[i].is_string()) {
        return FieldError{Join(prefix, "to") + "[" + std::to_string(i) + "]", "not a string"};
      }
      numbers.push_back((*to)[i].get<std::string>());
    }
  } else {
    return FieldError{Join(prefix, "to"), "not a phone number or a list of them"};
  }
  // Each recipient becomes a message of its own. When a later number is faulty, `out` already
  // holds the earlier ones, so a caller has to discard the whole list on an error.
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (!ValidNumber(numbers[i])) {
      const std::string field =
          to->is_array() ? Join(prefix, "to") + "[" + std::to_string(i) + "]" : Join(prefix, "to");
      return FieldError{field, "not a phone number (an optional + and 1 to 20 digits)"};
    }
    // `out` is shared by all objects of a batch, so the limit covers recipients, not objects. With
    // a limit of 100 and two objects of 60 numbers each, the 41st number of the second is refused.
    // The fault then names "messages", as no single "to" is too long.
    if (out.size() >= options.maxMessagesPerRequest) {
      return FieldError{prefix.empty() ? "to" : "messages",
                        "more than " + std::to_string(options.maxMessagesPerRequest) +
                            " messages in one request"};
    }
    message.to = numbers[i];
    out.push_back(message);
  }
  return std::nullopt;
}

json MessageJson(const MessageRecord& m) {
  json j = {{"id", m.id},
            {"to", m.to},
            {"text", m.text},
            {"state", m.state},
            {"flash", m.flash},
            {"report", m.report},
            {"group", m.group},
            {"priority", m.priority},
            {"attempts", m.attempts},
            {"modem", m.modem},
            {"references", m.references},
            {"report_state", m.reportState},
            {"error", m.error},
            {"created", FormatUtc(m.created)},
            {"updated", FormatUtc(m.updated)}};
  // The key is present in every answer, with null for a message that has no start time.
  j["not_before"] = m.notBefore ? json(FormatUtc(*m.notBefore)) : json(nullptr);
  return j;
}

json ModemJson(const ModemRecord& m) {
  // A signal of 99 is the +CSQ value for an unknown quality, so it is given as null and not as a
  // very strong signal.
  json j = {{"name", m.name},
            {"device", m.device},
            {"group", m.group},
            {"state", m.state},
            {"operator", m.operatorName},
            {"signal", m.signal == 99 ? json(nullptr) : json(m.signal)},
            {"sent_today", m.sentToday},
            {"sent", m.sent},
            {"failed", m.failed},
            {"delivered", m.delivered},
            {"last_error", m.lastError}};
  // Null stands for a modem with no recorded error.
  j["last_error_time"] = m.lastErrorTime ? json(FormatUtc(*m.lastErrorTime)) : json(nullptr);
  return j;
}

// The value of a label in the metrics' text format.
std::string Label(const std::string& value) {
  std::string out;
  for (char c : value) {
    // A bare quote would end the label's value and a bare line feed its whole line, so both are
    // escaped, and so is the backslash that marks an escape: a"b becomes a\"b.
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// Latin-1 bytes as UTF-8.
std::string Latin1ToUtf8(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // A byte from 0x80 up becomes two, its upper two bits in the first and its lower six in the
      // second: 0xE9 gives 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The lambda takes unsigned char because tolower is undefined for the negative values a plain char
// can hold.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string FormatUtc(std::int64_t seconds) {
  // Rounds down for times before 1970, which keeps `rest` within 0 to 86399: -1 gives day -1 and
  // second 86399, so 1969-12-31T23:59:59Z.
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const std::int64_t rest = seconds - days * 86400;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  const auto secondOfDay = static_cast<unsigned>(rest);  // 0 .. 86399
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(y), m,
                d, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
  return text;
}

std::optional<std::int64_t> ParseUtc(const std::string& text) {
  // Up to 12 digits are seconds since 1970, a length stoll always holds. "20261225" is therefore a
  // count of seconds, not a date.
  if (!text.empty() && text.size() <= 12 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::stoll(text);
  }
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':' ||
      text[19] != 'Z') {
    return std::nullopt;
  }
  // Checked before any conversion because stoi accepts leading spaces and signs, so " 8" or "+8"
  // would otherwise pass as an hour.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t n) { return std::stoi(text.substr(at, n)); };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // The day has only its lower bound tested here; the comparison after the conversion finds days
  // past the month's end. A leap second, 60, is refused.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  const std::int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // A day past the month's end (30 February) comes back as another date: refused.
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  if (y != year || m != static_cast<unsigned>(month) || d != static_cast<unsigned>(day)) {
    return std::nullopt;
  }
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

// The right a request needs, with 0 for no token at all. Whatever is not listed needs the right to
// read, unknown paths and methods included, so their 404 or 405 is given only to a caller with a
// valid token. DELETE on "/v1/messages/7" needs the right to send, GET on it the right to read.
unsigned RightNeeded(const std::string& method, const std::string& path) {
  if (IsPagePath(path) && (method == "GET" || method == "HEAD")) return 0;
  if (path == "/cgi-bin/sendsms") return kRightSend;
  if ((path == "/v1/messages" || path.rfind("/v1/messages/", 0) == 0) &&
      (method == "POST" || method == "DELETE")) {
    return kRightSend;
  }
  return kRightRead;
}

Api::Api(QueueAccess& queue, TokenSource& tokens, ApiOptions options,
         std::function<std::int64_t()> monotonicMs)
    : queue_(queue), tokens_(tokens), options_(options), monotonicMs_(std::move(monotonicMs)) {}

// Finds the caller from the form's query fields or from the Authorization header. Each kind of
// failure gives the same empty result, which Screen and Handle turn into a 401.
std::optional<Api::Caller> Api::Authenticate(const HttpRequest& request, bool sendsmsForm) {
  // The shared pointer keeps this table alive until the entry has been read, even if the source
  // moves on to another table meanwhile.
  std::shared_ptr<const TokenTable> table = tokens_.Tokens();
  if (!table) return std::nullopt;
  const TokenEntry* entry = nullptr;
  if (sendsmsForm) {
    std::string error;
    const auto target = ParseTarget(request.target, error);
    if (!target) return std::nullopt;
    const auto user = target->Field("username");
    const auto password = target->Field("password");
    if (!user || !password) return std::nullopt;
    // The form's password is the token itself. The user name is compared afterwards and has to be
    // the name of that token's entry.
    entry = table->Verify(*password);
    if (entry != nullptr && entry->name != *user) entry = nullptr;
  } else {
    const std::string& header = request.Header("authorization");
    constexpr std::string_view kBearer = "Bearer ";
    // The header needs at least one character after "Bearer ", and the scheme's case does not
    // matter: "bearer" is accepted too.
    if (header.size() <= kBearer.size() ||
        Lower(header.substr(0, kBearer.size())) != Lower(std::string(kBearer))) {
      return std::nullopt;
    }
    std::string token = header.substr(kBearer.size());
    while (!token.empty() && token.back() == ' ') token.pop_back();
    entry = table->Verify(token);
  }
  if (entry == nullptr) return std::nullopt;
  return Caller{entry->id, entry->name, entry->rights};
}

// A token bucket for each API token: it refills with time up to `burst`, and each admitted request
// takes 1. A rate of 0 or less switches the limit off.
bool Api::TakeFromBucket(const std::string& tokenId) {
  if (options_.requestsPerSecond <= 0) return true;
  const std::int64_t now = monotonicMs_();
  std::lock_guard lock(bucketsMutex_);
  auto [it, fresh] = buckets_.try_emplace(tokenId);
  Bucket& bucket = it->second;
  // A token's first request finds a full bucket, so it may send a burst at once.
  if (fresh) {
    bucket.level = options_.burst;
  } else {
    // Adds what the elapsed milliseconds earned. At 5 requests a second and a burst of 10, a level
    // of 0.5 grows by 300 * 5 / 1000 = 1.5 to 2; this request then takes 1 and leaves 1.
    bucket.level =
        std::min(options_.burst, bucket.level + static_cast<double>(now - bucket.lastMs) *
                                                    options_.requestsPerSecond / 1000.0);
  }
  // Set on a refusal as well: the time up to now is already in `level` and must not be credited
  // again. A refused request takes nothing from the level.
  bucket.lastMs = now;
  if (bucket.level < 1) return false;
  bucket.level -= 1;
  return true;
}

// The last step of an answer. Each answer has to pass here exactly once, or the metrics would
// count it twice or not at all.
HttpResponse Api::Count(HttpResponse response) {
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  std::lock_guard lock(countsMutex_);
  ++answers_[response.status];
  return response;
}

// An empty result means the request may go on to Handle. A refusal is already counted when it is
// returned.
std::optional<HttpResponse> Api::Screen(const HttpRequest& head) {
  std::string error;
  const auto target = ParseTarget(head.target, error);
  // A target that cannot be decoded still needs a path for the rights check, so its raw text up to
  // the "?" serves; without a "?" that is the whole target.
  const std::string path = target ? target->path : head.target.substr(0, head.target.find('?'));
  const unsigned needed = RightNeeded(head.method, path);
  if (needed == 0) return std::nullopt;
  const bool sendsmsForm = path == "/cgi-bin/sendsms";
  // The form's credentials are in the query: one that cannot be decoded holds none to check.
  if (sendsmsForm && !target) return Count(PlainText(400, "Malformed URL encoding, rejected"));
  const auto caller = Authenticate(head, sendsmsForm);
  if (!caller) return Count(Unauthorized(sendsmsForm));
  // Comes after the credentials, because the bucket belongs to the token, and before the rights,
  // so requests the token may not make use up its allowance too.
  if (!TakeFromBucket(caller->tokenId)) {
    HttpResponse response = sendsmsForm ? PlainText(429, "Too many requests, try again later")
                                        : Error(429, "too many requests for this token");
    response.headers.emplace_back("Retry-After", "1");
    return Count(response);
  }
  if ((caller->rights & needed) == 0) {
    return Count(sendsmsForm ? PlainText(403, "Authorization failed for sendsms")
                             : Error(403, "this token may not " + RightsText(needed)));
  }
  return std::nullopt;
}

// Checks credentials and rights again instead of relying on Screen's result, but leaves the bucket
// alone, so a request that passes both is charged once.
HttpResponse Api::Handle(const HttpRequest& request) {
  std::string error;
  const auto target = ParseTarget(request.target, error);
  const std::string path =
      target ? target->path : request.target.substr(0, request.target.find('?'));
  const unsigned needed = RightNeeded(request.method, path);
  if (needed == 0) return Count(PageFile(path));
  const bool sendsmsForm = path == "/cgi-bin/sendsms";
  const auto caller = Authenticate(request, sendsmsForm);
  if (!caller) return Count(Unauthorized(sendsmsForm));
  if ((caller->rights & needed) == 0) {
    return Count(Error(403, "this token may not " + RightsText(needed)));
  }
  // On the JSON routes a malformed target is reported only to a caller with a valid token and the
  // needed right; others have already had their 401 or 403. Route depends on this check.
  if (!target) {
    return Count(sendsmsForm ? PlainText(400, "Malformed URL encoding, rejected")
                             : Error(400, error, "target"));
  }
  // The routes do not handle a failing queue themselves: QueueUnavailable becomes a 503 here and
  // invalid_argument a 400. Other exceptions pass on to the caller of Handle.
  try {
    return Count(Route(request, *caller));
  } catch (const QueueUnavailable& e) {
    return Count(sendsmsForm ? PlainText(503, "Queue unavailable, try again later")
                             : Error(503, std::string("the queue is unavailable: ") + e.what()));
  } catch (const std::invalid_argument& e) {
    return Count(Error(400, e.what()));
  }
}

HttpResponse Api::Route(const HttpRequest& request, const Caller& caller) {
  std::string error;
  // Dereferenced without a test because Handle has already refused a target that cannot be parsed.
  const Target target = *ParseTarget(request.target, error);
  const std::string& path = target.path;
  const std::string& method = request.method;
  // HEAD takes the same way as GET, and its answer is built with the full body.
  const bool get = method == "GET" || method == "HEAD";
  auto notAllowed = [](const char* allow) {
    HttpResponse response = Error(405, "method not allowed");
    response.headers.emplace_back("Allow", allow);
    return response;
  };

  if (path == "/cgi-bin/sendsms") {
    if (!get && method != "POST") return PlainText(405, "Method not allowed");
    // Only the target is handed on, so the form's fields come from the query even for a POST.
    return SendSmsForm(target);
  }
  if (path == "/healthz") {
    if (!get) return notAllowed("GET");
    // The counts are not used; the call is there to reach the queue. If it throws
    // QueueUnavailable, Handle answers 503 instead of "ok".
    queue_.CountByState();
    return Json(200, {{"status", "ok"}});
  }
  if (path == "/metrics") {
    if (!get) return notAllowed("GET");
    return Metrics();
  }
  if (path == "/v1/whoami") {
    if (!get) return notAllowed("GET");
    return Json(200, {{"name", caller.name}, {"rights", RightsText(caller.rights)}});
  }
  if (path == "/v1/messages") {
    if (method == "POST") return PostMessages(request);
    if (get) return ListMessages(target);
    return notAllowed("GET, POST");
  }
  if (path.rfind("/v1/messages/", 0) == 0) {
    // All that follows the prefix has to be the id, so "12/x" or an empty rest is refused by
    // ParseId.
    const std::string idText = path.substr(std::string("/v1/messages/").size());
    const auto id = ParseId(idText);
    // The method is judged before the id: PUT with a bad id is answered 405, not 400.
    if (!get && method != "DELETE") return notAllowed("GET, DELETE");
    if (!id) return Error(400, "not a message id", "id");
    if (get) {
      const auto record = queue_.Find(*id);
      if (!record) return Error(404, "no such message", "id");
      return Json(200, MessageJson(*record));
    }
    std::string state;
    // Cancel reports the message's state through `state`, which goes into the answer both on
    // success and in the 409 for a message no longer queued.
    switch (queue_.Cancel(*id, state)) {
      case QueueAccess::CancelOutcome::kCancelled:
        return Json(200, {{"id", *id}, {"state", state}});
      case QueueAccess::CancelOutcome::kNotFound:
        return Error(404, "no such message", "id");
      case QueueAccess::CancelOutcome::kNotQueued:
        return Json(
            409, {{"error", "the message is no longer queued"}, {"field", "id"}, {"state", state}});
    }
    return Error(500, "unknown outcome of a cancel");
  }
  if (path == "/v1/queue") {
    if (!get) return notAllowed("GET");
    const auto counts = queue_.CountByState();
    // In the order of a message's life, which the page keeps.
    nlohmann::ordered_json states = nlohmann::ordered_json::object();
    // Goes by the queue's list of states, not by the counts, so a state without messages is still
    // shown, with 0.
    for (const std::string& state : queue_.States()) {
      const auto it = counts.find(state);
      states[state] = it == counts.end() ? 0 : it->second;
    }
    // Does not use Json, which takes the plain json type; its objects sort their keys and would
    // lose the order built above.
    HttpResponse response;
    response.body = nlohmann::ordered_json{{"states", states}}.dump();
    return response;
  }
  if (path == "/v1/inbox" || path == "/v1/modems") {
    if (!get) return notAllowed("GET");
    json list = json::array();
    if (path == "/v1/modems") {
      for (const ModemRecord& m : queue_.Modems()) list.push_back(ModemJson(m));
      return Json(200, {{"modems", list}});
    }
    // Without "since" the list starts from 1970.
    std::int64_t since = 0;
    if (const auto field = target.Field("since")) {
      const auto when = ParseUtc(*field);
      if (!when) return Error(400, "not a time", "since");
      since = *when;
    }
    // The inbox has no "limit" field of its own; the largest list size bounds it.
    for (const InboxRecord& m : queue_.Inbox(since, options_.maxListLimit)) {
      list.push_back({{"id", m.id},
                      {"from", m.from},
                      {"text", m.text},
                      {"modem", m.modem},
                      {"received", FormatUtc(m.received)}});
    }
    return Json(200, {{"messages", list}});
  }
  return Error(404, "no such resource", "path");
}

// Accepts a request whole or not at all: Submit is called once, after every message has been
// parsed, so a fault in the last one leaves nothing queued.
HttpResponse Api::PostMessages(const HttpRequest& request) {
  json body;
  try {
    body = json::parse(request.body);
  } catch (const json::exception& e) {
    return Error(400, std::string("malformed JSON: ") + e.what(), "body");
  }
  std::vector<OutgoingMessage> messages;
  if (!body.is_object()) return Error(400, "not an object", "body");
  // The presence of "messages" selects the batch form, which then allows no other key, so a "text"
  // meant for the whole batch is refused and not ignored.
  if (const auto batch = body.find("messages"); batch != body.end()) {
    if (body.size() != 1) return Error(400, "a batch holds nothing beside its messages", "body");
    if (!batch->is_array() || batch->empty()) {
      return Error(400, "not a list of messages", "messages");
    }
    // Refuses too many objects before any is parsed. ParseMessage applies the same limit again to
    // the recipients, of which one object may hold several.
    if (batch->size() > options_.maxMessagesPerRequest) {
      return Error(400,
                   "more than " + std::to_string(options_.maxMessagesPerRequest) +
                       " messages in one request",
                   "messages");
    }
    for (std::size_t i = 0; i < batch->size(); ++i) {
      if (auto fault = ParseMessage((*batch)[i], "messages[" + std::to_string(i) + "]", options_,
                                    messages)) {
        return Error(400, fault->text, fault->field);
      }
    }
  } else if (auto fault = ParseMessage(body, "", options_, messages)) {
    return Error(400, fault->text, fault->field);
  }
  const std::vector<std::int64_t> ids = queue_.Submit(messages);
  return Json(202, {{"ids", ids}});
}

HttpResponse Api::ListMessages(const Target& target) {
  std::string state;
  if (const auto field = target.Field("state")) {
    const auto states = queue_.States();
    // "state=" with no value is treated like a missing field: List gets an empty state in both
    // cases. Any other value must be one of the queue's states, and the error lists them.
    if (!field->empty() && std::find(states.begin(), states.end(), *field) == states.end()) {
      std::string known;
      for (const std::string& s : states) known += (known.empty() ? "" : ", ") + s;
      return Error(400, "not a state (" + known + ")", "state");
    }
    state = *field;
  }
  std::int64_t since = 0;
  if (const auto field = target.Field("since")) {
    const auto when = ParseUtc(*field);
    if (!when) return Error(400, "not a time (\"2026-12-25T08:00:00Z\" or seconds)", "since");
    since = *when;
  }
  std::size_t limit = options_.defaultListLimit;
  if (const auto field = target.Field("limit")) {
    // ParseId refuses 0 and anything but digits, so a limit is at least 1. One above the maximum
    // is an error and is not lowered silently.
    const auto n = ParseId(*field);
    if (!n || static_cast<std::size_t>(*n) > options_.maxListLimit) {
      return Error(400, "not a number from 1 to " + std::to_string(options_.maxListLimit), "limit");
    }
    limit = static_cast<std::size_t>(*n);
  }
  json list = json::array();
  for (const MessageRecord& m : queue_.List(state, since, limit)) list.push_back(MessageJson(m));
  return Json(200, {{"messages", list}});
}

// Takes one text for one or several receivers and answers each outcome in plain text. Nothing is
// queued until the text and all numbers have passed.
HttpResponse Api::SendSmsForm(const Target& target) {
  const std::string to = target.Field("to").value_or("");
  if (to.empty()) return PlainText(400, "Missing receiver number, rejected");
  const auto text = target.Field("text");
  if (!text || text->empty()) return PlainText(400, "Missing text, rejected");
  // Names are compared in lower case, and a missing charset counts as UTF-8. Each accepted charset
  // ends as UTF-8 in `utf8`; UTF-8 input is checked, not converted.
  const std::string charset = Lower(target.Field("charset").value_or("utf-8"));
  std::string utf8;
  if (charset == "utf-8" || charset == "utf8") {
    if (!telmira::IsValidUtf8(*text)) return PlainText(400, "Text is not valid UTF-8, rejected");
    utf8 = *text;
  } else if (charset == "iso-8859-1" || charset == "latin1" || charset == "iso8859-1") {
    utf8 = Latin1ToUtf8(*text);
  } else if (charset == "windows-1251" || charset == "cp1251") {
    utf8 = telmira::Cp1251ToUtf8(*text);
  } else {
    return PlainText(400, "Unknown charset, rejected");
  }
  // Measured after the conversion, so a text in a one-byte charset can exceed the limit although
  // its own bytes did not: each Latin-1 letter above 0x7F counts as two.
  if (utf8.size() > options_.maxTextBytes) return PlainText(400, "Text too long, rejected");
  OutgoingMessage message;
  message.text = utf8;
  message.flash = target.Field("mclass").value_or("") == "0";
  // The mask is not split into its bits: any value other than empty or "0" asks for a report.
  message.report = !target.Field("dlr-mask").value_or("").empty() &&
                   target.Field("dlr-mask").value_or("") != "0";
  std::vector<OutgoingMessage> messages;
  std::size_t start = 0;
  // Splits the receivers at spaces. For "1 2" the first round takes "1" and sets start to 2; the
  // second finds no space, takes the rest and sets start to 4, past the size of 3, which ends the
  // loop. Empty pieces from doubled or outer spaces are skipped.
  while (start <= to.size()) {
    const std::size_t space = to.find(' ', start);
    const std::string number = to.substr(start, space - start);
    start = space == std::string::npos ? to.size() + 1 : space + 1;
    if (number.empty()) continue;
    if (!ValidNumber(number)) return PlainText(400, "Invalid receiver number, rejected");
    if (messages.size() >= options_.maxMessagesPerRequest) {
      return PlainText(400, "Too many receivers, rejected");
    }
    message.to = number;
    messages.push_back(message);
  }
  // Reached with an empty list when the field held only spaces, which the test for an empty field
  // lets through.
  if (messages.empty()) return PlainText(400, "Missing receiver number, rejected");
  queue_.Submit(messages);
  return PlainText(202, "0: Accepted for delivery");
}

HttpResponse Api::Metrics() {
  std::string out;
  const auto counts = queue_.CountByState();
  out += "# HELP telmira_queue_messages Messages in the queue, by state.\n";
  out += "# TYPE telmira_queue_messages gauge\n";
  for (const std::string& state : queue_.States()) {
    // A state with no messages is written as 0, so its series does not vanish from the metrics.
    const auto it = counts.find(state);
    out += "telmira_queue_messages{state=\"" + Label(state) + "\"} " +
           std::to_string(it == counts.end() ? 0 : it->second) + "\n";
  }
  const auto modems = queue_.Modems();
  // The queue's clock, not the monotonic one of the request limits, because it is compared with
  // the error times in the queue's records.
  const std::int64_t now = queue_.Now();
  struct Family {
    const char* name;
    const char* type;
    const char* help;
    // An empty result leaves the modem out of this family, which tells "unknown" from a real 0.
    std::function<std::optional<std::int64_t>(const ModemRecord&)> value;
  };
  const Family families[] = {
      {"telmira_modem_sent_total", "counter", "Messages each modem sent.",
       [](const ModemRecord& m) { return std::optional<std::int64_t>(m.sent); }},
      {"telmira_modem_failed_total", "counter", "Messages that failed on each modem.",
       [](const ModemRecord& m) { return std::optional<std::int64_t>(m.failed); }},
      {"telmira_modem_delivered_total", "counter", "Delivery reports of success, per modem.",
       [](const ModemRecord& m) { return std::optional<std::int64_t>(m.delivered); }},
      {"telmira_modem_signal_quality", "gauge", "Signal quality (+CSQ, 0 to 31) of each modem.",
       [](const ModemRecord& m) {
         return m.signal == 99 ? std::nullopt : std::optional<std::int64_t>(m.signal);
       }},
      {"telmira_modem_last_error_age_seconds", "gauge", "Seconds since each modem's last error.",
       [now](const ModemRecord& m) {
         // An error time ahead of the clock gives 0 and not a negative age: now 100 and an error
         // at 103 make -3, raised to 0.
         return m.lastErrorTime
                    ? std::optional<std::int64_t>(std::max<std::int64_t>(0, now - *m.lastErrorTime))
                    : std::nullopt;
       }},
  };
  // The families are the outer loop because the format wants all samples of one metric together
  // under a single HELP and TYPE.
  for (const Family& family : families) {
    out += std::string("# HELP ") + family.name + " " + family.help + "\n";
    out += std::string("# TYPE ") + family.name + " " + family.type + "\n";
    for (const ModemRecord& m : modems) {
      if (const auto value = family.value(m)) {
        out += std::string(family.name) + "{modem=\"" + Label(m.name) + "\"} " +
               std::to_string(*value) + "\n";
      }
    }
  }
  out += "# HELP telmira_http_responses_total Answers of the HTTP server, by status.\n";
  out += "# TYPE telmira_http_responses_total counter\n";
  {
    // Held only while the counts are read. The present answer is not among them yet: Handle passes
    // it to Count after this text is finished.
    std::lock_guard lock(countsMutex_);
    for (const auto& [status, count] : answers_) {
      out += "telmira_http_responses_total{code=\"" + std::to_string(status) + "\"} " +
             std::to_string(count) + "\n";
    }
  }
  HttpResponse response = PlainText(200, out);
  // Replaces PlainText's type with the one that names the version of the metrics' text format.
  response.contentType = "text/plain; version=0.0.4; charset=utf-8";
  return response;
}

}  // namespace telmira::http
