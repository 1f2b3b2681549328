// The usage text, shown when the program is started with fewer than two arguments, and the help.
#include "app/UsageText.h"

#include <algorithm>

#include "app/Options.h"
#include "text/charset.h"

namespace telmira {
namespace {

// Written here in UTF-8 for the reader; the program holds it as Windows-1251.
constexpr const char* kUsageLines[] = {
    "ОТПРАВКА SMS СОБЩЕНИЙ ИЗ КОМАНДНОЙ СТРОКИ ЧЕРЕЗ МОДЕМ МОБИЛЬНОГО ТЕЛЕФОНА",
    "",
    "Вызов:",
    "   TELMIRA   [опции] <Телефон>|<Файл со списком> <Сообщение>|= <Файл с сообщением>",
    "Где:",
    " [опции]",
    "   [-P|/P <COMPORT>] - COM-порт подключения телефона, например: -P COM1 (запоминается)",
    "   [-S|/S <SPEED>] - скорость обмена с COM-портом, например: -S 115200 (запоминается)",
    "   [-SC|/SC <SMCA>] - номер центра SMS сообщений, например: -SC +79262909090 (не обязателен)",
    "   [-Q|/Q] - \"тихий режим\" без вывода сообщений об ошибках и результате отправки",
    "   [-N|/N] - делить длинные сообщения на короткие SMS (если нет поддержики длинных SMS)",
    "   [-D|/D] - режим отладки с протоколирование всей информации в лог-файл",
    "   [-E|/E <File>] - эмуляция COM-порта, вывод данных в файл <File>",
    "   [-LF|/LF <LogFile>] - путь к LOG-файлу (запоминается)",
    "   [-L|/L] - результат отправки записывать в Log-файл заданный ключом -LF",
    "   [-M|/M <Mark>] - \"метка\" в лог-файле в первой колонке всех выводимых строк",
    "   [-T|/T] - транслитерация сообщения в латиницу",
    "   [-W|/W <Wait Timeout>] - максимальное время работы программы в секундах (запоминается)",
    "   [-A|/A <pAuse Timeout>] - время ожидания в секундах после отправки SMS",
    "   [-PD|/PD] - сообщение содержит данные в PDU-формате (в HEX-формате)",
    "   [-IH|/IH] - заголовок помещен в данные в PDU-формате (HEX-формат с длиной)",
    "   [-HD|/HD <HEADER>] - заголовок сообщения в PDU-формате (HEX-формат без длины)",
    "   [-F|/F] - сообщение с выводом на экран (Flash-SMS)",
    "   [-BD|/BD] - файл с сообщением содержит двоичные данные (например картинка)",
    " <Телефон> - номер телефона или список номеров через запятую без пробелов",
    " <Файл со списком> - путь к файлу со списком телефонов через запятую или с новой строки",
    " <Сообщение> - текст сообщения",
    " = <Файл с сообщением> - путь к файлу с сообщением",
    "",
    "Примеры:",
    " TELMIRA -P COM1 +79261234567 \"Привет!\"",
    " TELMIRA -P COM3 -Q -LF \"C:\\Log.txt\" -L -M Serv1 \"C:\\Phones.txt\" = \"C:\\Message.txt\"",
};

constexpr const char* kHelpHead =
    "Usage: telmira [OPTION]... RECIPIENTS MESSAGE...\n"
    "  or:  telmira [OPTION]... RECIPIENTS = FILE\n"
    "Send an SMS through a GSM modem or mobile phone on a serial port (AT commands, PDU mode).\n"
    "\n"
    "RECIPIENTS is a comma list of numbers without blanks (+79261234567,89262909090) or a file\n"
    "of numbers, one a line or comma-separated. MESSAGE is the rest of the command line (\\n is a\n"
    "line break); \"= FILE\" reads the message from FILE, \"= -\" from standard input.\n"
    "\n"
    "Options (any case; \"/\" in front works as \"-\" does for the options below):\n";

constexpr const char* kHelpTail =
    "      --help       show this help and exit\n"
    "      --version    show the version and exit\n"
    "An unknown option is told on standard error and ignored.\n"
    "\n"
    "Exit status:\n"
    "  200  every message of the run was accepted by the modem\n"
    "    0  not everything was sent (the reason is on standard error), or the help or version\n"
    "  130  interrupted (SIGINT); 143 ended (SIGTERM)\n"
    "\n"
    "Examples:\n"
    "  telmira -P /dev/ttyUSB0 +79261234567 \"Hello\"\n"
    "  telmira -P /dev/ttyUSB0 -Q -LF /var/log/sms.log -L -M Serv1 phones.txt = message.txt\n"
    "  df -h / | telmira -FA -P /dev/ttyUSB0 -W 60 +79261234567 = -\n"
    "\n"
    "Files:\n"
    "  ~/.config/telmira/settings   the remembered values of -P, -S, -W and -LF\n"
    "                               ($XDG_CONFIG_HOME/telmira/settings when that is set)\n"
    "  ~/.config/telmira/ports      the port map: lines such as COM3=/dev/ttyUSB0\n"
    "  telmira.INI, telmira.log     beside the program; an installed program keeps them in\n"
    "                               ~/.config/telmira/telmira.INI (over /etc/telmira/telmira.INI)\n"
    "                               and ~/.local/state/telmira/telmira.log\n"
    "\n"
    "See also: telmira(1), modemsim(1), pdutool(1)\n";

}  // namespace

std::string HelpText() {
  std::string text = kHelpHead;
  for (const OptionSpec& option : OptionTable()) {
    std::string left = std::string("  -") + UpperCaseAscii(option.name);
    if (option.valueName != nullptr) left += std::string(" ") + option.valueName;
    left.resize(std::max<std::size_t>(left.size() + 1, 19), ' ');
    text += left + option.help + "\n";
  }
  return text + kHelpTail;
}

std::string UsageText() {
  std::string text;
  for (const char* line : kUsageLines) {
    if (!text.empty()) text += "\r\n";
    text += Utf8ToCp1251(line);
  }
  return text;
}

}  // namespace telmira
