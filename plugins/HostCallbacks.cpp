// The host callbacks a plug-in receives in PlgInit: modem commands, log lines, dialogs, files and
// the result text. The C entry points never let an exception out towards the plug-in.
#include <exception>

#include "plugins/PlgInitTELMIRA.h"
#include "text/FileNames.h"
#include "text/LogFiles.h"
#include "text/charset.h"
#include "text/string_helpers.h"

namespace telmira {

void TPlugInHost::WriteErrorLog(std::string_view text) {
  std::string line = ComposeLogLine(platform_.clock.Now(), false, {}, text);
  if (program_.LogFile().empty()) {
    program_.SetLogFile(program_.DefaultLogFile());
  }
  const std::string logFile = program_.LogFile();
  platform::AppendOutcome outcome = platform_.files.AppendLogLine(logFile, line);
  using Status = platform::AppendOutcome::Status;
  std::string failure;
  switch (outcome.status) {
    case Status::kOk:
      return;
    case Status::kOpenFailed:
      failure = "Open Error Log-file: " + logFile;
      break;
    case Status::kShortWrite:
      failure = "Write Error Log-file: " + logFile;
      break;
    case Status::kWriteFailed:
      failure = "Write Error Log-file: " + ExternalTextToCp1251(outcome.message);
      break;
  }
  // Told once per run and file, as the program's own log lines are.
  TellLogFailure(platform_.ui, program_.LogFailuresTold(), program_.Quiet(), logFile, failure);
}

const char* TPlugInHost::HostSendCommand(const char* command) {
  try {
    if (command == nullptr) throw std::invalid_argument("no command text");
    program_.SendCommand(command);
    if (!program_.Failed() && !program_.LastAnswer().empty()) {
      sendCommandAnswer_ = program_.LastAnswer();
    } else {
      sendCommandAnswer_ = program_.LastError();
      if (sendCommandAnswer_.empty()) return nullptr;
    }
    return sendCommandAnswer_.c_str();
  } catch (...) {
    program_.SetLastError("TELMIRA(86) " + ExternalTextToCp1251(FailureText()));
    return nullptr;
  }
}

std::int32_t TPlugInHost::HostMessageDlg(const char* text, std::int32_t kind,
                                         std::int32_t buttons) {
  // Only the low bytes of the kind and of the button set count.
  return platform_.ui.ShowDialog(text == nullptr ? "" : text, kind & 0xFF, buttons & 0xFF);
}

void TPlugInHost::HostWriteFile(const char* fileName, const char* text) {
  if (fileName == nullptr || *fileName == '\0') return;
  const std::string name = fileName;
  // The new content replaces the old in one step (a temporary file renamed over it), so a reader
  // never sees half a file; a failure anywhere in that step leaves the old file and is reported as
  // the open failure.
  platform::Status written =
      platform_.files.Replace(name, text == nullptr ? std::string_view() : std::string_view(text));
  if (!written) WriteErrorLog("Error Open the file: " + name);
}

void TPlugInHost::SetRetResult(const char* text) {
  try {
    if (text == nullptr) throw std::invalid_argument("no text (null address)");
    plugInResult_ = text;
  } catch (...) {
    WriteErrorLog("Error in SetRetResult: " + ExternalTextToCp1251(FailureText()));
  }
}

// The C entry points. Without a live host they do nothing (and answer null or "Cancel").
extern "C" {

const char* TELMIRA_REGISTER TelmiraHostSendCommandEntry(const char* command) {
  try {
    TPlugInHost* host = ActivePlugInHost();
    return host != nullptr ? host->HostSendCommand(command) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

void TELMIRA_STDCALL TelmiraWriteErrorLogEntry(const char* text) {
  try {
    if (TPlugInHost* host = ActivePlugInHost()) host->WriteErrorLog(text == nullptr ? "" : text);
  } catch (...) {
    // Nothing can report a log line that failed to be written.
  }
}

int32_t TELMIRA_STDCALL TelmiraHostMessageDlgEntry(const char* text, int32_t kind,
                                                   int32_t buttons) {
  try {
    TPlugInHost* host = ActivePlugInHost();
    return host != nullptr ? host->HostMessageDlg(text, kind, buttons) : TELMIRA_ANSWER_CANCEL;
  } catch (...) {
    return TELMIRA_ANSWER_CANCEL;
  }
}

void TELMIRA_STDCALL TelmiraHostWriteFileEntry(const char* fileName, const char* text) {
  try {
    if (TPlugInHost* host = ActivePlugInHost()) host->HostWriteFile(fileName, text);
  } catch (...) {
    try {
      if (TPlugInHost* host = ActivePlugInHost())
        host->WriteErrorLog("Error Write the file: " + FailureText());
    } catch (...) {
    }
  }
}

void TELMIRA_STDCALL TelmiraSetRetResultEntry(const char* text) {
  try {
    if (TPlugInHost* host = ActivePlugInHost()) host->SetRetResult(text);
  } catch (...) {
  }
}

}  // extern "C"

}  // namespace telmira
