/*
 * Parses the listen text into a numeric address and a port, and decides whether plain HTTP may be
 * served there. Parsing splits off the address by brackets or by the last colon, then one port
 * check serves all the forms. The exposure rule works on the parsed address.
 */
#include "http/listen.h"

#include <algorithm>

namespace telmira::http {
namespace {

// Empty text is refused too, as are signs and spaces, so std::stoi below always finds a number.
bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Dotted decimal, four numbers 0..255.
bool IsIpv4(std::string_view text) {
  int parts = 0;
  std::size_t start = 0;
  // `<=` lets a trailing dot yield one more, empty part: "1.2.3." fails on it instead of passing
  // as three parts.
  while (start <= text.size()) {
    const std::size_t dot = std::min(text.find('.', start), text.size());
    const std::string_view part = text.substr(start, dot - start);
    // The length is tested before the conversion, so std::stoi cannot overflow.
    if (!AllDigits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
    ++parts;
    start = dot + 1;
  }
  return parts == 4;
}

// Hex groups and colons (a "::" at most once), as an IPv6 address is written; the server's bind
// checks it fully.
bool LooksLikeIpv6(std::string_view text) {
  return text.find(':') != std::string_view::npos && text.size() <= 45 &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                  c == ':' || c == '.';
         });
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& error) {
  ListenAddress listen;
  std::string_view port = text;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    // A closing bracket at the very end is caught before the character after it is read. For
    // "[::1]:8080" the bracket is at 4, the address is the 3 characters from 1, and the port
    // starts at 6.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = "an IPv6 address is written [ADDRESS]:PORT";
      return std::nullopt;
    }
    listen.address = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
    if (!LooksLikeIpv6(listen.address)) {
      error = "not an IPv6 address: " + listen.address;
      return std::nullopt;
    }
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    // An unbracketed "::1" splits at its last colon into ":" and "1", and is refused here with the
    // hint about brackets.
    listen.address = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (!IsIpv4(listen.address)) {
      error = "not a numeric IPv4 address: " + listen.address + " (IPv6 goes in brackets)";
      return std::nullopt;
    }
  }
  // With no colon the whole text is the port, and the address keeps its default. Five digits at
  // most keep std::stoi in range; 99999 converts and is then refused.
  if (!AllDigits(port) || port.size() > 5 || std::stoi(std::string(port)) > 65535) {
    error = "not a port from 0 to 65535: " + std::string(port);
    return std::nullopt;
  }
  listen.port = std::stoi(std::string(port));
  return listen;
}

// Compares spellings, not values: another way of writing ::1 counts as reachable from outside and
// needs TLS or `insecure`.
bool IsLoopback(const std::string& address) {
  if (address == "::1" || address == "0:0:0:0:0:0:0:1") return true;
  return IsIpv4(address) && address.rfind("127.", 0) == 0;
}

std::optional<std::string> CheckExposure(const ListenAddress& listen, bool tls, bool insecure) {
  if (tls || insecure || IsLoopback(listen.address)) return std::nullopt;
  return "refusing to serve plain HTTP on " + listen.address +
         ", which other hosts can reach: give --tls-cert and --tls-key, or --insecure-http";
}

}  // namespace telmira::http
