// Drives VARNOK Test.exe from outside, as a person at the window would, through the standard
// window messages only: finds the dialog by its caption, presses buttons by control id
// (WM_COMMAND / BN_CLICKED), types into edits (WM_SETTEXT), chooses combo box items (CB_SETCURSEL
// and CBN_SELCHANGE), reads edits and combo boxes (WM_GETTEXT), check boxes (BM_GETCHECK) and the
// log list (LB_GETTEXT), and answers message boxes. Run under wine with COM1 mapped to the
// emulator, whose console it drives for the card search.
//
//   bench_driver.exe PROGRAM CONSOLE-INPUT CONSOLE-OUTPUT
//
// It starts PROGRAM (the path of VARNOK Test.exe), checks the window's defaults, the About box,
// the closed-port message, opening the port, the walk of bench_script.h with its exact log
// records, a card search with a card arriving late, closing the port and the closed-port message
// again, then closes the window and waits for the program to end. Prints the time from the start
// to the shown window. Exit status: 0 when every check held, 1 otherwise, 2 for bad usage.
#include <cwchar>
#include <string>
#include <vector>

#include "bench_script.h"
#include "wine_harness.h"

namespace {

using namespace std::chrono_literals;
using wine_harness::Narrow;
using wine_harness::WaitFor;
using wine_harness::Wide;

constexpr wchar_t kCaption[] = L"VARNOK Test V1.00";
constexpr wchar_t kAppName[] = L"VARNOK Test";
// The static control of a message box that holds its text.
constexpr int kMessageBoxText = 0xFFFF;
constexpr auto kAnswerLimit = 20s;

HWND g_dialog = nullptr;
DWORD g_process = 0;

HWND Control(int id) {
    return GetDlgItem(g_dialog, id);
}

std::string TextOf(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) {
        return "<no answer>";
    }
    std::wstring text(length + 1, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, 5000, &got);
    text.resize(got);
    return Narrow(text);
}

std::string Text(int id) {
    return TextOf(Control(id));
}

void Type(int id, const std::string& text) {
    const std::wstring wide = Wide(text);
    DWORD_PTR result = 0;
    SendMessageTimeoutW(Control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()),
                        SMTO_ABORTIFHUNG, 5000, &result);
}

// A user's choice of an item: the selection, then the notification the control sends for it.
void Choose(int id, int index) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(Control(id), CB_SETCURSEL, static_cast<WPARAM>(index), 0, SMTO_ABORTIFHUNG,
                        5000, &result);
    PostMessageW(g_dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(Control(id)));
}

int Selection(int id) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(Control(id), CB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    return static_cast<int>(static_cast<LRESULT>(result));
}

bool Checked(int id) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(Control(id), BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    return result == BST_CHECKED;
}

bool Enabled(int id) {
    return IsWindowEnabled(Control(id)) != FALSE;
}

// Posted, as a click is: the driver goes on while the program handles it (and shows its boxes).
void Click(int id) {
    PostMessageW(g_dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(Control(id)));
}

std::vector<std::string> LogLines() {
    const HWND list = Control(1026);
    DWORD_PTR count = 0;
    SendMessageTimeoutW(list, LB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 5000, &count);
    std::vector<std::string> lines;
    for (DWORD_PTR i = 0; i < count; ++i) {
        DWORD_PTR length = 0;
        SendMessageTimeoutW(list, LB_GETTEXTLEN, i, 0, SMTO_ABORTIFHUNG, 5000, &length);
        std::wstring line(length + 1, L'\0');
        DWORD_PTR got = 0;
        SendMessageTimeoutW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()),
                            SMTO_ABORTIFHUNG, 5000, &got);
        line.resize(got);
        lines.push_back(Narrow(line));
    }
    return lines;
}

// Waits until the log list holds `count` lines (and the handler that wrote them has returned).
bool WaitForLines(std::size_t count) {
    const bool reached = WaitFor([count] { return LogLines().size() >= count; }, kAnswerLimit);
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(g_dialog, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
    return reached;
}

// "yy-mm-dd  hh:mm:ss", the hour 01 to 12.
bool IsTimeStamp(const std::string& text) {
    static const char kForm[] = "00-00-00  00:00:00";
    if (text.size() != sizeof kForm - 1) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if ((kForm[i] == '0') != digit || (!digit && text[i] != kForm[i])) {
            return false;
        }
    }
    const int hour = (text[10] - '0') * 10 + (text[11] - '0');
    return hour >= 1 && hour <= 12;
}

const std::string kSeparator(101, '=');

// Lines [from, from + 5) of `lines` are `record`, one time stamp on its three middle lines.
void CheckRecord(const std::vector<std::string>& lines, std::size_t from,
                 const bench_script::Record& record, const char* step) {
    if (!CHECK(lines.size() >= from + 5, "%s: %zu log lines, not %zu", step, lines.size(),
               from + 5)) {
        return;
    }
    const std::string stamp = lines[from + 1].substr(0, 18);
    CHECK(IsTimeStamp(stamp), "%s: time stamp '%s'", step, stamp.c_str());
    const std::string expected[5] = {kSeparator, stamp + " TX:" + record.tx,
                                     stamp + " RX:" + record.rx, stamp + "    " + record.result,
                                     kSeparator};
    for (std::size_t i = 0; i < 5; ++i) {
        CHECK(lines[from + i] == expected[i], "%s: log line %zu is\n  '%s', not\n  '%s'", step,
              from + i, lines[from + i].c_str(), expected[i].c_str());
    }
}

struct FoundWindow {
    std::wstring caption;
    HWND skip = nullptr;
    HWND found = nullptr;
};

// A dialog window ("#32770") of the program with this caption, other than `skip`.
BOOL CALLBACK LookForDialog(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<FoundWindow*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t windowClass[16] = L"";
    GetClassNameW(window, windowClass, 16);
    if (process != g_process || window == search->skip || !IsWindowVisible(window) ||
        std::wcscmp(windowClass, L"#32770") != 0) {
        return TRUE;
    }
    wchar_t caption[256] = L"";
    GetWindowTextW(window, caption, 256);
    if (search->caption == caption) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindDialog(const std::wstring& caption) {
    FoundWindow search{caption, g_dialog, nullptr};
    EnumWindows(LookForDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Waits for the program's message box, checks its caption and text, and presses its OK.
void AnswerMessageBox(const std::string& text, const char* step) {
    HWND box = nullptr;
    const bool shown =
        WaitFor([&] { return (box = FindDialog(kAppName)) != nullptr; }, kAnswerLimit);
    if (!CHECK(shown, "%s: no message box \"%s\" with the caption VARNOK Test", step,
               text.c_str())) {
        return;
    }
    const std::string said = TextOf(GetDlgItem(box, kMessageBoxText));
    CHECK(said == text, "%s: the message box says '%s', not '%s'", step, said.c_str(),
          text.c_str());
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    CHECK(WaitFor([box] { return !IsWindow(box); }, kAnswerLimit), "%s: the box stays open", step);
}

void CheckDefaults() {
    const std::string zeros = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    const struct {
        int id;
        std::string text;
    } texts[] = {
        {1010, "COM1"},  {1011, "57600"},
        {1059, "9600"},  {1048, "10H（SAM1）"},
        {1061, "07 D0"}, {1017, "100"},
        {1018, "1"},     {1031, "FF FF FF FF FF FF"},
        {1029, "扇区0"}, {1030, "密钥A"},
        {1033, "0"},     {1034, "1"},
        {1037, zeros},   {1038, zeros},
        {1039, zeros},   {1070, "0x00"},
        {1071, "0x01"},  {1072, "0x02"},
        {1040, "第0块"}, {1041, "0"},
        {1045, "0"},     {1054, "00 A4 00 00 02 3F 00"},
        {1024, ""},      {1028, ""},
        {1053, ""},      {1055, ""},
        {1069, ""},
    };
    for (const auto& expected : texts) {
        const std::string shown = Text(expected.id);
        CHECK(shown == expected.text, "control %d shows '%s', not '%s'", expected.id, shown.c_str(),
              expected.text.c_str());
    }
    const struct {
        int id;
        int index;
    } selections[] = {{1010, 0}, {1011, 3}, {1059, 0}, {1048, 0}, {1029, 0},
                      {1030, 0}, {1033, 0}, {1034, 0}, {1040, 0}};
    for (const auto& expected : selections) {
        CHECK(Selection(expected.id) == expected.index, "combo box %d selects %d, not %d",
              expected.id, Selection(expected.id), expected.index);
    }
    CHECK(Checked(1057) && Checked(1058), "both LED boxes are checked");
    CHECK(!Checked(1066) && !Checked(1067) && !Checked(1068), "no card kind is checked");
    CHECK(Enabled(1037) && !Enabled(1038) && !Enabled(1039), "only block box 1 is enabled");
    CHECK(Enabled(1012) && !Enabled(1013), "打开串口 enabled, 关闭串口 disabled");
    CHECK(LogLines().empty(), "the log starts empty");
}

void CheckAboutBox() {
    PostMessageW(g_dialog, WM_SYSCOMMAND, 16, 0);
    HWND about = nullptr;
    if (!CHECK(WaitFor([&] { return (about = FindDialog(L"关于 VARNOK Test")) != nullptr; },
                       kAnswerLimit),
               "system command 16 opens no About box")) {
        return;
    }
    std::vector<std::string> texts;
    for (HWND child = GetWindow(about, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        texts.push_back(TextOf(child));
    }
    CHECK(texts.size() == 3 && texts[1] == "VARNOK Test 1.0 版" && texts[2] == "确定",
          "the About box's controls");
    PostMessageW(about, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    CHECK(WaitFor([about] { return !IsWindow(about); }, kAnswerLimit), "the About box stays");
}

void PlayScript() {
    for (const bench_script::Step& step : bench_script::kSteps) {
        for (const bench_script::Shown& typed : step.typed) {
            if (typed.text != nullptr) {
                Type(typed.id, typed.text);
            }
        }
        for (const auto& choice : step.chosen) {
            if (choice.combo != 0) {
                Choose(choice.combo, choice.index);
            }
        }
        std::size_t records = 0;
        for (const bench_script::Record& record : step.records) {
            records += record.tx != nullptr ? 1 : 0;
        }
        const std::size_t before = LogLines().size();
        Click(step.button);
        CHECK(WaitForLines(before + 5 * records), "%s: no record", step.name);
        const std::vector<std::string> lines = LogLines();
        CHECK(lines.size() == before + 5 * records, "%s: %zu new log lines, not %zu", step.name,
              lines.size() - before, 5 * records);
        for (std::size_t r = 0; r < records; ++r) {
            CheckRecord(lines, before + 5 * r, step.records[r], step.name);
        }
        for (const bench_script::Shown& shown : step.shows) {
            if (shown.text != nullptr) {
                const std::string text = Text(shown.id);
                CHECK(text == shown.text, "%s: control %d shows '%s', not '%s'", step.name,
                      shown.id, text.c_str(), shown.text);
            }
        }
    }
}

// Typing into the APDU box goes through the hex box's rules: at the end of its text a digit grows
// it by a group, other characters are dropped, and Delete deletes nothing.
void TypeIntoTheApduBox() {
    const HWND box = Control(1054);
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(box, EM_SETSEL, 20, 20, SMTO_ABORTIFHUNG, 5000, &ignored);
    for (const wchar_t typed : {L'1', L'G', L' ', L'2'}) {
        PostMessageW(box, WM_CHAR, typed, 0);
    }
    const std::string grown = "00 A4 00 00 02 3F 00 12";
    CHECK(WaitFor([&] { return Text(1054) == grown; }, kAnswerLimit),
          "typing 1 G blank 2 at the end of the APDU box gives '%s', not '%s'", Text(1054).c_str(),
          grown.c_str());
    SendMessageTimeoutW(box, EM_SETSEL, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
    PostMessageW(box, WM_KEYDOWN, VK_DELETE, 0);
    PostMessageW(box, WM_CHAR, L'F', 0);
    const std::string overwritten = "F0 A4 00 00 02 3F 00 12";
    CHECK(WaitFor([&] { return Text(1054) == overwritten; }, kAnswerLimit),
          "Delete, then F at the start of the APDU box gives '%s', not '%s'", Text(1054).c_str(),
          overwritten.c_str());
}

// The popup menu ("#32768") the program shows, or null.
BOOL CALLBACK LookForMenu(HWND window, LPARAM context) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t windowClass[16] = L"";
    GetClassNameW(window, windowClass, 16);
    if (process == g_process && IsWindowVisible(window) &&
        std::wcscmp(windowClass, L"#32768") == 0) {
        *reinterpret_cast<HWND*>(context) = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindPopupMenu() {
    HWND found = nullptr;
    EnumWindows(LookForMenu, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::string ClipboardText() {
    std::string text;
    if (!OpenClipboard(nullptr)) {
        return "<no clipboard>";
    }
    if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* characters = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = Narrow(characters);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// A right click on the log list shows its menu; its first item (复制), chosen with the keyboard,
// puts every line on the clipboard (none is selected), one a line.
void CopyLogThroughItsMenu() {
    RECT list{};
    GetWindowRect(Control(1026), &list);
    PostMessageW(g_dialog, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Control(1026)),
                 MAKELPARAM((list.left + list.right) / 2, (list.top + list.bottom) / 2));
    HWND menu = nullptr;
    if (!CHECK(WaitFor([&] { return (menu = FindPopupMenu()) != nullptr; }, kAnswerLimit),
               "a right click on the log list shows no menu")) {
        return;
    }
    // Its items are the program's to read (wine keeps a menu within its process): its first
    // item, chosen as a user does with the keyboard, must copy the log.
    PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    CHECK(WaitFor([] { return FindPopupMenu() == nullptr; }, kAnswerLimit),
          "the log list's menu stays open");
    std::string expected;
    for (const std::string& line : LogLines()) {
        expected += (expected.empty() ? "" : "\r\n") + line;
    }
    CHECK(WaitFor([&] { return ClipboardText() == expected; }, kAnswerLimit),
          "复制 put %zu characters on the clipboard, not the %zu of the log",
          ClipboardText().size(), expected.size());
}

void CardSearch(wine_harness::EmulatorConsole& console) {
    if (!CHECK(console.Say("remove", "removed"), "the emulator took no 'remove'")) {
        return;
    }
    Type(1061, bench_script::kSearchTime);
    const std::size_t before = LogLines().size();
    Click(1052);
    CHECK(WaitFor([] { return Text(1069) == "激活中...."; }, kAnswerLimit),
          "card search: the status box shows '%s', not 激活中....", Text(1069).c_str());
    CHECK(LogLines().size() == before, "card search: a record before the card came");
    CHECK(console.Say("arrive 300 mifare1k", "arrives in 300 ms"), "the emulator took no 'arrive'");
    CHECK(WaitFor([] { return Text(1069) == "激活成功"; }, kAnswerLimit),
          "card search: the status box shows '%s', not 激活成功", Text(1069).c_str());
    CHECK(WaitForLines(before + 5), "card search: no record");
    const std::vector<std::string> lines = LogLines();
    CHECK(lines.size() == before + 5, "card search: %zu new log lines", lines.size() - before);
    CheckRecord(lines, before, bench_script::kSearchRecord, "card search");
    CHECK(Text(1053) == "A1B2C3D4", "card search: the UID box shows '%s'", Text(1053).c_str());
    CHECK(Checked(1067) && !Checked(1066) && !Checked(1068), "card search: M1卡 alone checked");
    CHECK(Text(1048) == "FFH", "card search: the slot box shows '%s'", Text(1048).c_str());
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_driver PROGRAM CONSOLE-INPUT CONSOLE-OUTPUT\n");
        return 2;
    }
    wine_harness::EmulatorConsole console(argv[2], argv[3]);

    // The program, and the time until its window is shown.
    std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION program{};
    const auto started = std::chrono::steady_clock::now();
    if (!CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &program)) {
        std::fprintf(stderr, "cannot start %s: error %lu\n", Narrow(argv[1]).c_str(),
                     GetLastError());
        return 1;
    }
    g_process = program.dwProcessId;
    const bool shown = WaitFor(
        [] {
            g_dialog = FindWindowW(L"#32770", kCaption);
            return g_dialog != nullptr && IsWindowVisible(g_dialog);
        },
        60s);
    const double startMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    if (!CHECK(shown, "no window \"VARNOK Test V1.00\" within 60 s")) {
        TerminateProcess(program.hProcess, 1);
        return 1;
    }
    std::printf("start-up to a shown window: %.0f ms\n", startMs);

    CheckDefaults();
    CheckAboutBox();

    // A command while the port is closed: the transport's message, nothing logged.
    Click(1023);
    AnswerMessageBox("请先打开串口", "closed port");
    CHECK(LogLines().empty(), "closed port: the log is not empty");

    Click(1012);
    AnswerMessageBox("串口打开成功!", "open port");
    CHECK(WaitFor([] { return !Enabled(1012) && Enabled(1013); }, kAnswerLimit),
          "open port: 打开串口 still enabled, or 关闭串口 disabled");

    PlayScript();
    TypeIntoTheApduBox();
    CardSearch(console);
    CopyLogThroughItsMenu();

    Click(1013);
    CHECK(WaitFor([] { return Enabled(1012) && !Enabled(1013); }, kAnswerLimit),
          "close port: the buttons did not change");
    const std::size_t lines = LogLines().size();
    Click(1015);
    AnswerMessageBox("请先打开串口", "closed port again");
    CHECK(LogLines().size() == lines, "closed port again: a record was written");

    // Esc, as the close box does: the program ends.
    PostMessageW(g_dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    const bool ended = WaitForSingleObject(program.hProcess, 20000) == WAIT_OBJECT_0;
    CHECK(ended, "the program did not end after Cancel");
    DWORD status = 0;
    GetExitCodeProcess(program.hProcess, &status);
    CHECK(!ended || status == 0, "the program ended with status %lu", status);
    if (!ended) {
        TerminateProcess(program.hProcess, 1);
    }
    CloseHandle(program.hThread);
    CloseHandle(program.hProcess);
    std::printf("%s: %d failed checks\n", wine_harness::g_failures == 0 ? "passed" : "FAILED",
                wine_harness::g_failures);
    return wine_harness::g_failures == 0 ? 0 : 1;
}
