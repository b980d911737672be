/*
 * Parses zr7v-cli's arguments into TCliOptions in two passes. The first walks the arguments once,
 * setting flags, taking the value after -o, --trace, --log and --device, and collecting every
 * other argument as a word; "--" makes all later arguments words, and -h/--help or --version put
 * their command in front. The second takes the first word as the command, finds its row in the
 * rule table and checks the remaining words and options against that row and against each other,
 * stopping at the first conflict with its message. CliUsageText is the text shown with usage
 * errors and by help.
 */
#include "CliOptions.h"

#include "UsbUnit.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// One row per command: how many file words it needs and which option groups it accepts.
struct TCommandRule {
    std::string_view Name;
    std::size_t Files;     // file arguments the command takes
    bool Device;           // talks to the device (--wait, --repeat, --trace apply)
    bool Output;           // -o allowed
    // Only make requires -o; read allows it without requiring it.
    bool OutputRequired;
};

// Looked up by exact name; help and version need no further rule, since parsing returns right
// after finding them.
constexpr std::array<TCommandRule, 11> Rules{{
    {"info", 0, true, false, false},
    {"read", 0, true, true, false},
    {"write", 1, true, false, false},
    {"flash", 1, true, false, false},
    {"diff", 1, true, false, false},
    {"verify", 1, true, false, false},
    {"list", 0, false, false, false},
    {"show", 1, false, false, false},
    {"make", 1, false, true, true},
    {"help", 0, false, false, false},
    {"version", 0, false, false, false},
}};

// Takes the next argument as the value of the option at args[i] and moves i onto it; a missing or
// empty value and a second use of the same option are errors.
bool TakeValue(const std::vector<std::string>& args, std::size_t& i, std::optional<std::string>& target,
               std::string& error)
{
    const std::string& name = args[i];
    if (i + 1 >= args.size() || args[i + 1].empty()) {
        error = "Параметру " + name + " нужно имя файла.";
        return false;
    }
    if (target) {
        error = "Параметр " + name + " указан дважды.";
        return false;
    }
    // Because ++i makes the caller's loop skip the value, a value starting with '-', such as "-"
    // for standard output in "-o -", is taken as the value and not as an option.
    target = args[++i];
    return true;
}

} // namespace

bool ParseCliOptions(const std::vector<std::string>& args, TCliOptions& options, std::string& error)
{
    // Options are reset first, so nothing from an earlier parse carries into this one.
    options = TCliOptions{};
    std::vector<std::string> words;
    bool onlyWords = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" is a file name and an empty argument is a word, so both land in the word
        // list.
        if (onlyWords || a.empty() || a[0] != '-' || a == "-") {
            words.push_back(a);
        } else if (a == "--") {
            onlyWords = true;
        } else if (a == "--json") {
            options.Json = true;
        } else if (a == "--wait") {
            options.Wait = true;
        } else if (a == "--repeat") {
            options.Repeat = true;
        } else if (a == "--all") {
            options.All = true;
        } else if (a == "--identify") {
            options.Identify = true;
        } else if (a == "--device") {
            std::string why;
            // The selector is checked as it is read; the message quotes the value when there is
            // one, or ends plainly when --device is the last argument.
            if (i + 1 >= args.size() || !TUnitSelector::Parse(args[i + 1], why)) {
                error = "Параметру --device нужно имя устройства: путь порта (1-4.2) или шина:устройство (001:007)" +
                        (i + 1 < args.size() ? ", а не \"" + args[i + 1] + "\"." : std::string("."));
                return false;
            }
            // Unlike -o, --device may repeat; each value adds one more unit to Devices.
            options.Devices.push_back(args[++i]);
        } else if (a == "-o" || a == "--output") {
            if (!TakeValue(args, i, options.Output, error))
                return false;
        } else if (a == "--trace") {
            if (!TakeValue(args, i, options.Trace, error))
                return false;
        } else if (a == "--log") {
            if (!TakeValue(args, i, options.Log, error))
                return false;
        } else if (a == "-h" || a == "--help") {
            // Put in front so -h anywhere wins: "write x.zr7v -h" parses as help, and the other
            // words are ignored.
            words.insert(words.begin(), "help");
        } else if (a == "--version") {
            words.insert(words.begin(), "version");
        } else {
            error = "Неизвестный параметр " + a + ".";
            return false;
        }
    }
    // Options alone, e.g. "zr7v-cli --json", leave no command.
    if (words.empty()) {
        error = "Не указана команда.";
        return false;
    }
    options.Command = words.front();
    const auto rule = std::find_if(Rules.begin(), Rules.end(),
                                   [&](const TCommandRule& r) { return r.Name == options.Command; });
    if (rule == Rules.end()) {
        error = "Неизвестная команда " + options.Command + ".";
        return false;
    }
    // help and version skip every check below, so extra words or device options after them are
    // accepted.
    if (rule->Name == "help" || rule->Name == "version")
        return true;
    // Every word after the command counts as a file; each rule takes none or exactly one, so "diff
    // a b" fails with two.
    options.Files.assign(words.begin() + 1, words.end());
    if (options.Files.size() != rule->Files) {
        error = "Команде " + options.Command + (rule->Files == 0 ? " не нужны имена файлов." : " нужно одно имя файла.");
        return false;
    }
    // -o on a command whose rule forbids it, e.g. "info -o x", is refused, not ignored.
    if (options.Output && !rule->Output) {
        error = "Команда " + options.Command + " не сохраняет файл: параметр -o не к ней.";
        return false;
    }
    if (!options.Output && rule->OutputRequired) {
        error = "Команде " + options.Command + " нужен параметр -o ФАЙЛ.";
        return false;
    }
    if ((options.Wait || options.Repeat || options.Trace || options.Log) && !rule->Device) {
        error = "Параметры --wait, --repeat, --trace и --log относятся только к командам, работающим с устройством.";
        return false;
    }
    if ((!options.Devices.empty() || options.All) && !rule->Device) {
        error = "Параметры --device и --all относятся только к командам, работающим с устройством.";
        return false;
    }
    if (options.All && !options.Devices.empty()) {
        error = "Укажите либо --all, либо --device.";
        return false;
    }
    if (options.Identify && rule->Name != "list") {
        error = "Параметр --identify относится только к команде list.";
        return false;
    }
    // A single -o file cannot take the results of several units, so it is refused with --all or
    // with two or more --device values.
    if (options.Output && (options.All || options.Devices.size() > 1)) {
        error = "С несколькими устройствами каждое записало бы тот же файл -o.";
        return false;
    }
    // Comparing optionals is false when Trace or Output is unset, so only equal path texts clash
    // here; other spellings of one file are not caught at this point.
    if (options.Log && (options.Log == options.Trace || options.Log == options.Output)) {
        error = "Журнал --log не может быть тем же файлом, что -o или --trace.";
        return false;
    }
    if (options.Repeat && options.Output) {
        error = "С параметром --repeat каждое устройство записало бы тот же файл -o.";
        return false;
    }
    // With --json the report occupies standard output, so an image sent there by "-o -" would mix
    // into it.
    if (options.Json && options.Output == "-") {
        error = "С параметром --json стандартный вывод занят отчётом: файл -o - туда не поместится.";
        return false;
    }
    // flash needs a named firmware file; verify still accepts "-" for either kind of file.
    if (options.Command == "flash" && options.Files[0] == "-") {
        error = "Команде flash нужно имя файла прошивки: стандартный ввод не подходит.";
        return false;
    }
    if (options.Repeat)
        options.Wait = true;  // every unit after the first is one to wait for
    return true;
}

// Returns a static literal that RunCli prints after each usage error and uses as the help
// command's text.
const char* CliUsageText()
{
    return "Использование: zr7v-cli КОМАНДА [ФАЙЛ] [ПАРАМЕТРЫ]\n"
           "\n"
           "Команды:\n"
           "  info                 опознать устройство: описание, размеры памяти, версия прошивки\n"
           "  read [-o ФАЙЛ]       прочитать конфигурацию из устройства (в файл .zr7v или как JSON)\n"
           "  write ФАЙЛ           записать файл конфигурации в устройство с верификацией\n"
           "  flash ФАЙЛ.nff       обновить прошивку устройства с верификацией\n"
           "  list [--identify]    перечислить подключенные устройства (с --identify: опознать каждое)\n"
           "  diff ФАЙЛ            сравнить файл конфигурации с конфигурацией устройства\n"
           "  verify ФАЙЛ          проверить устройство по файлу конфигурации или прошивки\n"
           "                       (.nff), ничего не записывая\n"
           "  show ФАЙЛ            показать файл конфигурации как JSON\n"
           "  make JSON -o ФАЙЛ    составить файл конфигурации из JSON\n"
           "\n"
           "Параметры:\n"
           "  --json               результат в виде JSON\n"
           "  --wait               ждать подключения устройства\n"
           "  --repeat             повторять для каждого следующего подключенного устройства\n"
           "  --device УСТРОЙСТВО  работать с этим устройством: путь порта (1-4.2) или\n"
           "                       шина:устройство (001:007); несколько раз - с каждым\n"
           "  --all                работать со всеми подключенными устройствами одновременно\n"
           "  --trace ФАЙЛ         записать все кадры обмена в файл\n"
           "  --log ФАЙЛ           дописывать в файл запись JSON о каждом устройстве\n"
           "  -o, --output ФАЙЛ    файл результата\n"
           "\n"
           "Имя файла - означает стандартный ввод (JSON для make, проект для show, write, diff,\n"
           "проект или прошивка для verify) или стандартный вывод (-o -).\n"
           "\n"
           "Коды завершения: 0 успех, 1 различия (diff, verify) или пустая память\n"
           "конфигурации (read, diff, verify), 2 ошибка в командной строке,\n"
           "3 ошибка файла, 4 устройство не найдено или недоступно, 5 ошибка устройства\n"
           "или обмена (также устройство отключено во время операции), 6 ошибка\n"
           "верификации, 7 операция отклонена устройством, 130 прервано (SIGINT),\n"
           "143 завершено (SIGTERM).\n";
}
