// RunState: the settings and run-time values of one TELMIRA run, filled by the front end and read
// by the modem link, the log writers and the plug-in host. Texts are Windows-1251.
#pragma once

#include <cstdint>
#include <string>

namespace telmira {

struct RunState {
  // Settings from the options and the remembered values.
  std::string ComPort;               // -P (upper-cased) or COMPORT
  std::int32_t BaudRate = 115200;    // -S, then SPEED
  std::string SmscNumber;            // -SC, upper-cased; empty: the modem's own
  std::uint32_t WaitTimeout = 0;     // seconds; WAIT, else 180 (LoadWaitTimeout)
  std::uint32_t PauseAfterSend = 0;  // seconds after an accepted submission (-A)
  std::string LogFile;               // empty: no log lines are written
  std::string Mark;                  // -M
  bool MarkGiven = false;
  std::string EmulationFile;  // -E, upper-cased
  bool Emulating = false;
  bool Quiet = false;         // -Q
  bool SplitLong = false;     // -N
  bool DebugLog = false;      // -D
  bool DebugShow = false;     // -DD
  bool LogResults = false;    // -L
  bool Translit = false;      // -T
  bool PduData = false;       // -PD, or a -BD message file
  bool BinaryData = false;    // -BD
  bool HeaderInData = false;  // -IH
  bool HeaderGiven = false;   // -HD
  std::string UserHeader;     // -HD value, upper-cased hex
  bool Flash = false;         // -F
  bool StatusReport = false;  // -R: ask the network for a status report of every part
  bool Ucs2 = false;          // the message holds Cyrillic letters
  int UserDataLength = 0;     // of the piece being submitted, in the codec's units

  // Fast answers (-FA, or SETTINGS/FASTANSWERS=1) and the wait in ms after the port opens then
  // (SETTINGS/OPENWAIT).
  bool FastAnswers = false;
  std::uint32_t OpenWaitMs = 0;

  // Run-time values of the modem dialogue.
  std::string LastError;
  std::string LastAnswer;
  bool Failed = false;
  bool AnswerReceived = false;
};

}  // namespace telmira
