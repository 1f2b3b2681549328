// Where the HTTP server listens, from "--http ADDRESS:PORT" or the configuration's http key, and
// whether that address may be served without TLS.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace telmira::http {

struct ListenAddress {
  std::string address = "127.0.0.1";  // numeric IPv4 or IPv6, without brackets
  int port = 0;
};

// "8080", "127.0.0.1:8080", "0.0.0.0:8080", "[::1]:8080"; port 0 is any free port (the log tells
// which). Host names are refused: the service binds exactly what it is told. None with `error`
// saying why.
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& error);

// 127.0.0.0/8 and ::1.
bool IsLoopback(const std::string& address);

// Refuses (with the reason) to serve plain HTTP on an address that other hosts can reach, unless
// `insecure` says so: tokens would cross the network in the clear.
std::optional<std::string> CheckExposure(const ListenAddress& listen, bool tls, bool insecure);

}  // namespace telmira::http
