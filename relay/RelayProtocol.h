// The relay's wire protocol between the PC (always the client) and the handheld (always the
// server).
//
// Each request uses a connection of its own: connect, one request block, one answer block, close.
// A block is exactly RELAY_BLOCK_SIZE bytes: a text of at most 254 single-byte characters without a
// byte 0, then byte 0 as terminator and padding. There is no length field and no version field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace telmira {

inline constexpr std::uint16_t RELAY_PORT = 27020;
inline constexpr std::size_t RELAY_BLOCK_SIZE = 255;  // 255, not 256
// The longest text a block can carry: the last byte is always the terminator.
inline constexpr std::size_t RELAY_MAX_TEXT = RELAY_BLOCK_SIZE - 1;

using RelayBlock = std::array<unsigned char, RELAY_BLOCK_SIZE>;

// The complete set of answers the handheld sends, exact as they stand (note the lower-case
// "error").
inline constexpr std::string_view kAnswerSendSuccess = "Send success";
inline constexpr std::string_view kAnswerErrorSending = "Error sending message";
inline constexpr std::string_view kAnswerErrorOpeningSms = "error opening SMS handle";
inline constexpr std::string_view kAnswerExiting = "Exiting!";
inline constexpr std::string_view kAnswerNoData = "No data to send";
// A request that is neither a send request nor the stop request (a browser's "GET / HTTP/1.1", a
// probe's banner): nothing is sent and the server goes on.
inline constexpr std::string_view kAnswerMalformed = "Malformed request";

// The separator between number and message in a send request (byte 0x7C).
inline constexpr char kRelaySeparator = '|';

// The block carrying `text`: the text, then bytes 0 up to the block's end. Gives nothing when the
// text is longer than RELAY_MAX_TEXT or holds a byte 0 (the receiver would cut it there).
std::optional<RelayBlock> BuildRelayBlock(std::string_view text);

// The text of the bytes received for a block: the bytes up to the first byte 0, or all of them when
// none of them is 0.
std::string ReadBlockText(std::span<const unsigned char> received);

// A request as the handheld reads it. The empty text (the PC's block of 255 bytes 0) is the stop
// request; a text with "|" is a send request, whose first "|" separates the number (possibly
// empty) from the message (possibly empty, possibly holding further "|"); any other text is
// malformed, so that whatever reaches the port by chance cannot end the server.
struct RelayRequest {
  bool stop = true;
  bool malformed = false;
  std::string number;
  std::string message;
};
RelayRequest ParseRelayRequest(std::string_view text);

// An optional "+", then one or more digits: the only numbers the relay server's sending services
// pass on (a request's number comes from whoever reached the port; anything else could be read as
// an option, a list or a file name by what sends it).
bool IsPhoneNumber(std::string_view number);

// The text of a send request: number, "|", message (not limited here; BuildRelayBlock refuses what
// does not fit).
std::string MakeSendRequestText(std::string_view number, std::string_view message);

}  // namespace telmira
