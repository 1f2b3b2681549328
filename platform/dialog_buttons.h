// Platform layer: the button sets of the plug-ins' message dialog, the same on every system
// (portable, no system header).
#pragma once

#include <type_traits>
#include <vector>

namespace telmira::platform {

// The answer codes of the buttons.
inline constexpr int kAnswerHelp = 0, kAnswerOk = 1, kAnswerCancel = 2, kAnswerAbort = 3,
                     kAnswerRetry = 4, kAnswerIgnore = 5, kAnswerYes = 6, kAnswerNo = 7,
                     kAnswerAll = 8, kAnswerNoToAll = 9, kAnswerYesToAll = 10;

// The buttons of a set code, as answer codes in the order they are shown: 0 to 10 one button each,
// 11 to 15 the combined sets; a code the dialog does not know shows OK.
inline std::vector<int> DialogButtons(int buttonSet) {
  static const int kSingle[] = {kAnswerYes,     kAnswerNo,       kAnswerOk,     kAnswerCancel,
                                kAnswerAbort,   kAnswerRetry,    kAnswerIgnore, kAnswerAll,
                                kAnswerNoToAll, kAnswerYesToAll, kAnswerHelp};
  if (buttonSet >= 0 && buttonSet <= 10) return {kSingle[buttonSet]};
  switch (buttonSet) {
    case 11:
      return {kAnswerYes, kAnswerNo, kAnswerCancel};
    case 12:
      return {kAnswerYes, kAnswerNo, kAnswerCancel, kAnswerNoToAll, kAnswerYesToAll};
    case 13:
      return {kAnswerOk, kAnswerCancel};
    case 14:
      return {kAnswerAbort, kAnswerRetry, kAnswerIgnore};
    case 15:
      return {kAnswerAbort, kAnswerIgnore};
    default:
      return {kAnswerOk};
  }
}

// The answer when nobody can be asked: the button that does least, Cancel, else No, else Abort,
// else the set's first button.
inline int SafeDialogAnswer(const std::vector<int>& buttons) {
  for (int preferred : {kAnswerCancel, kAnswerNo, kAnswerAbort}) {
    for (int button : buttons) {
      if (button == preferred) return preferred;
    }
  }
  return buttons.empty() ? kAnswerOk : buttons.front();
}

// A button of the dialog: its label as the system shows it, and its answer code.
template <typename Char>
struct DialogButton {
  const Char* name;
  int code;
};

// The buttons of a set code, in the order they are shown, with the labels `labelOf(code)` gives.
template <typename LabelOf>
auto ButtonsOf(int buttonSet, LabelOf labelOf) {
  using Char = std::remove_const_t<std::remove_pointer_t<decltype(labelOf(0))>>;
  std::vector<DialogButton<Char>> buttons;
  for (int code : DialogButtons(buttonSet)) buttons.push_back({labelOf(code), code});
  return buttons;
}

// The answer when the dialog cannot be shown, is closed without a button (Esc, the close box) or
// the application is terminating.
template <typename Char>
int SafeDefault(const std::vector<DialogButton<Char>>& buttons) {
  std::vector<int> codes;
  for (const DialogButton<Char>& button : buttons) codes.push_back(button.code);
  return SafeDialogAnswer(codes);
}

// The button's name as the terminal shows it.
inline const char* DialogButtonName(int answer) {
  static const char* const kNames[] = {"Help", "OK", "Cancel", "Abort",     "Retry",     "Ignore",
                                       "Yes",  "No", "All",    "No to all", "Yes to all"};
  return answer >= 0 && answer <= 10 ? kNames[answer] : "OK";
}

}  // namespace telmira::platform
