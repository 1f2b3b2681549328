// POSIX only: undoing the terminal's parity marking (PARMRK) of received bytes. Used by
// serial_port.cpp and its tests.
#pragma once

#include <cstddef>
#include <string>

namespace telmira::platform {

// Line-error flags of a cluster, with the values of the Windows communication error mask so that
// the flags mean the same on both systems.
constexpr int kLineErrorFrame = 0x0008;  // a byte with a framing (or parity) error
constexpr int kLineErrorBreak = 0x0010;  // a break condition

// Undoes the PARMRK marking across reads: a mark may be split between two reads.
class LineMarkDecoder {
 public:
  // Appends the bytes of `data` to `out`; returns the line-error flags seen in them.
  int Feed(const char* data, std::size_t size, std::string& out) {
    int flags = 0;
    for (std::size_t i = 0; i < size; ++i) {
      char c = data[i];
      switch (state_) {
        case State::Plain:
          if (c == '\xFF') {
            state_ = State::AfterFF;
          } else {
            out.push_back(c);
          }
          break;
        case State::AfterFF:
          if (c == '\xFF') {
            out.push_back(c);
            state_ = State::Plain;
          } else if (c == '\0') {
            state_ = State::AfterFF00;
          } else {
            // Not a mark the line discipline writes; keep both bytes.
            out.push_back('\xFF');
            out.push_back(c);
            state_ = State::Plain;
          }
          break;
        case State::AfterFF00:
          if (c == '\0') {
            flags |= kLineErrorBreak;
          } else {
            flags |= kLineErrorFrame;
            out.push_back(c);
          }
          state_ = State::Plain;
          break;
      }
    }
    return flags;
  }

 private:
  enum class State { Plain, AfterFF, AfterFF00 };
  State state_ = State::Plain;
};

}  // namespace telmira::platform
