// Win32 implementation of the program's message boxes: MessageBoxW for the plain information box,
// and for the plug-ins' message dialog a modal dialog built at run time from a template, so that
// any button set can be shown.
#include "platform/ui.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dialog_buttons.h"
#include "platform/win32/starter_console.h"
#include "platform/win32/windows_api.h"

namespace telmira::platform {
namespace {

// The program's line ends (CR LF, a lone CR or LF) as the system's CR LF.
std::wstring ForBox(std::string_view cp1251) {
  std::string text;
  text.reserve(cp1251.size() + 16);
  for (std::size_t i = 0; i < cp1251.size(); ++i) {
    const char c = cp1251[i];
    if (c == '\r' || c == '\n') {
      text += "\r\n";
      if (c == '\r' && i + 1 < cp1251.size() && cp1251[i + 1] == '\n') ++i;
    } else {
      text.push_back(c);
    }
  }
  return win32::WideFromCp1251(text);
}

struct Button {
  const wchar_t* name;
  int code;
};

// The labels of the buttons, with their keyboard accelerators, by answer code.
const wchar_t* Label(int code) {
  static const wchar_t* const kLabels[] = {L"&Help",  L"OK",         L"Cancel",     L"&Abort",
                                           L"&Retry", L"&Ignore",    L"&Yes",       L"&No",
                                           L"&All",   L"N&o to All", L"Yes to &All"};
  return code >= 0 && code <= 10 ? kLabels[code] : L"OK";
}

std::vector<Button> ButtonsOf(int buttonSet) {
  std::vector<Button> buttons;
  for (int code : DialogButtons(buttonSet)) buttons.push_back({Label(code), code});
  return buttons;
}

// The answer when the dialog cannot be shown, is closed without a button (Esc, the close box) or
// the application is terminating.
int SafeDefault(const std::vector<Button>& buttons) {
  std::vector<int> codes;
  for (const Button& button : buttons) codes.push_back(button.code);
  return SafeDialogAnswer(codes);
}

// Builds a DLGTEMPLATE with its items in memory (the layout that DialogBoxIndirect reads).
class DialogTemplate {
 public:
  void Begin(DWORD style, short cx, short cy, const std::wstring& caption, WORD itemCount) {
    Dword(style);
    Dword(0);  // extended style
    Word(itemCount);
    Word(0), Word(0), Word(static_cast<WORD>(cx)), Word(static_cast<WORD>(cy));
    Word(0);  // no menu
    Word(0);  // the standard dialog class
    Text(caption);
    Word(8);  // font size (DS_SETFONT)
    Text(L"MS Shell Dlg");
  }

  // `controlClass` is the atom of a predefined class: 0x0080 button, 0x0082 static.
  void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD controlClass,
            const std::wstring& title) {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);
    Word(static_cast<WORD>(x)), Word(static_cast<WORD>(y));
    Word(static_cast<WORD>(cx)), Word(static_cast<WORD>(cy));
    Word(id);
    Word(0xFFFF), Word(controlClass);
    Text(title);
    Word(0);  // no creation data
  }

  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

 private:
  void Word(WORD value) {
    bytes_.push_back(static_cast<unsigned char>(value & 0xFF));
    bytes_.push_back(static_cast<unsigned char>(value >> 8));
  }
  void Dword(DWORD value) {
    Word(static_cast<WORD>(value & 0xFFFF));
    Word(static_cast<WORD>(value >> 16));
  }
  void Text(const std::wstring& text) {
    for (wchar_t c : text) Word(static_cast<WORD>(c));
    Word(0);
  }

  std::vector<unsigned char> bytes_;  // DWORD-aligned: std::vector's storage is
};

constexpr WORD kTextId = 90;
constexpr WORD kIconId = 91;
constexpr WORD kFirstButtonId = 100;  // button ids are 100 + the answer code
constexpr UINT_PTR kTerminationCheck = 1;

struct DialogState {
  std::vector<Button> buttons;
  LPCWSTR icon = nullptr;
  EventLoop* loop = nullptr;
};

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<DialogState*>(::GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      state = reinterpret_cast<DialogState*>(lParam);
      if (state->icon != nullptr) {
        ::SendDlgItemMessageW(dialog, kIconId, STM_SETICON,
                              reinterpret_cast<WPARAM>(::LoadIconW(nullptr, state->icon)), 0);
      }
      if (state->loop != nullptr) ::SetTimer(dialog, kTerminationCheck, 100, nullptr);
      ::SetForegroundWindow(dialog);
      return TRUE;  // the focus goes to the first button, the default one
    }
    case WM_TIMER:
      if (wParam == kTerminationCheck && state != nullptr && state->loop != nullptr &&
          state->loop->Terminating()) {
        ::EndDialog(dialog, SafeDefault(state->buttons));
      }
      return TRUE;
    case WM_COMMAND: {
      if (state == nullptr) return FALSE;
      const WORD id = LOWORD(wParam);
      if (id == IDCANCEL) {
        ::EndDialog(dialog, SafeDefault(state->buttons));
        return TRUE;
      }
      for (const Button& button : state->buttons) {
        if (id == kFirstButtonId + button.code) {
          ::EndDialog(dialog, button.code);
          return TRUE;
        }
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

class BoxUi final : public Ui {
 public:
  explicit BoxUi(EventLoop* loop) : loop_(loop) {}

  void SetTitle(std::string_view cp1251Title) override {
    title_ = win32::WideFromCp1251(cp1251Title);
  }

  void ShowMessage(std::string_view cp1251Text) override {
    ::MessageBoxW(nullptr, ForBox(cp1251Text).c_str(), title_.c_str(),
                  MB_OK | MB_ICONINFORMATION | MB_TASKMODAL | MB_SETFOREGROUND);
  }

  int ShowDialog(std::string_view cp1251Text, int kind, int buttonSet) override {
    static const wchar_t* const kCaptions[] = {L"Warning", L"Error", L"Information",
                                               L"Confirmation"};
    static const LPCWSTR kIcons[] = {
        MAKEINTRESOURCEW(32515), MAKEINTRESOURCEW(32513), MAKEINTRESOURCEW(32516),
        MAKEINTRESOURCEW(32514)};  // IDI_WARNING, IDI_ERROR, IDI_INFORMATION, IDI_QUESTION
    DialogState state;
    state.buttons = ButtonsOf(buttonSet);
    state.loop = loop_;
    const bool known = kind >= 0 && kind <= 3;
    state.icon = known ? kIcons[kind] : nullptr;
    const std::wstring caption = known ? std::wstring(kCaptions[kind]) : title_;
    const std::wstring text = ForBox(cp1251Text);

    // Layout in dialog units: about 4 per character and 8 per line of the dialog font.
    std::size_t longest = 0, lineCount = 0;
    std::vector<std::size_t> lines;
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t end = text.find(L"\r\n", start);
      if (end == std::wstring::npos) end = text.size();
      lines.push_back(end - start);
      longest = std::max(longest, end - start);
      start = end + 2;
    }
    const int textWidth = std::clamp(static_cast<int>(longest) * 4 + 8, 120, 320);
    for (std::size_t length : lines) {
      lineCount += std::max<std::size_t>(1, (length * 4 + textWidth - 1) / textWidth);
    }
    const int textHeight = std::max(20, static_cast<int>(lineCount) * 9 + 4);
    const int iconWidth = state.icon != nullptr ? 32 : 0;
    const int buttonsWidth = static_cast<int>(state.buttons.size()) * 54 - 4;
    const int width = std::max(iconWidth + textWidth + 14, buttonsWidth + 14);
    const int height = 7 + textHeight + 8 + 14 + 7;

    DialogTemplate dialog;
    dialog.Begin(DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU,
                 static_cast<short>(width), static_cast<short>(height), caption,
                 static_cast<WORD>(state.buttons.size() + 1 + (state.icon != nullptr ? 1 : 0)));
    if (state.icon != nullptr) dialog.Item(SS_ICON, 7, 7, 20, 20, kIconId, 0x0082, L"");
    dialog.Item(SS_LEFT | SS_NOPREFIX, static_cast<short>(7 + iconWidth), 7,
                static_cast<short>(textWidth), static_cast<short>(textHeight), kTextId, 0x0082,
                text);
    int x = (width - buttonsWidth) / 2;
    for (std::size_t i = 0; i < state.buttons.size(); ++i) {
      const DWORD style = WS_TABSTOP | (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
      dialog.Item(style, static_cast<short>(x), static_cast<short>(height - 7 - 14), 50, 14,
                  static_cast<WORD>(kFirstButtonId + state.buttons[i].code), 0x0080,
                  state.buttons[i].name);
      x += 54;
    }
    // The dialog's own loop dispatches the thread's messages: port events and the watchdog go on.
    const INT_PTR answer =
        ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), dialog.get(), nullptr, &DialogProc,
                                  reinterpret_cast<LPARAM>(&state));
    if (answer < 0) return SafeDefault(state.buttons);  // no display: nobody can be asked
    return static_cast<int>(answer);
  }

  // To the console of whoever started the program, or its redirected standard error; dropped when
  // it has neither (started from the desktop).
  void ShowDiagnostic(std::string_view cp1251Line) override {
    win32::WriteToStarter(win32::StarterStream::Error, ForBox(cp1251Line) + L"\r\n");
  }

  bool DiagnosticsOnTerminal() override {
    return win32::StarterIsConsole(win32::StarterStream::Error);
  }

 private:
  std::wstring title_;
  EventLoop* loop_;
};

}  // namespace

std::unique_ptr<Ui> MakeTerminalUi() { return std::make_unique<BoxUi>(nullptr); }

std::unique_ptr<Ui> MakeTerminalUi(EventLoop& loop) { return std::make_unique<BoxUi>(&loop); }

}  // namespace telmira::platform
