// One walk through the bench program's panels against the emulator's default cards, with what each
// click must show and log. The Windows test driver (bench_driver.cpp) plays it on VARNOK Test.exe
// under wine; the Linux program's tests (tests/testtool/bench_script_test.cpp) play the same
// steps on varnok-test, so that both programs are held to the same records.
//
// Frames are written out from the protocol: STX, LEN (2 bytes), body, BCC (XOR of the body), ETX.
// Emulator defaults: Mifare Classic 1K UID A1 B2 C3 D4 with factory keys in the field, a T=0 SAM
// in slot 10, version text "VARNOK-SIM V1.0".
//
// Each step's records are checked whole, the time stamps aside.
#ifndef VARNOK_WINTEST_BENCH_SCRIPT_H
#define VARNOK_WINTEST_BENCH_SCRIPT_H

namespace bench_script {

// A log record without its time stamps: the dump after " TX:" and " RX:", and the result line's
// text after the four blanks (caption and word).
struct Record {
    const char* tx;
    const char* rx;
    const char* result;
};

// A text that an edit, label or combo box shows.
struct Shown {
    int id;
    const char* text;
};

struct Step {
    const char* name;
    // Before the click: texts typed into edits (the whole text replaced), and combo box items
    // chosen by the user (a selection change follows), in this order.
    Shown typed[2];
    struct Choice {
        int combo;
        int index;
    } chosen[1];
    int button;         // the button clicked
    Record records[2];  // what the click logs, in order ({nullptr...} ends)
    Shown shows[4];     // what the window shows afterwards ({0, nullptr} ends)
};

// Control ids (template 102).
inline constexpr int kVersionButton = 1023;
inline constexpr int kVersionEdit = 1024;
inline constexpr int kActivateMifareButton = 1027;
inline constexpr int kActivateEdit = 1028;
inline constexpr int kAuthenticateButton = 1032;
inline constexpr int kStartBlockCombo = 1033;
inline constexpr int kReadBlocksButton = 1035;
inline constexpr int kWriteBlocksButton = 1036;
inline constexpr int kBlockEdit1 = 1037;
inline constexpr int kValueBlockCombo = 1040;
inline constexpr int kValueEdit = 1041;
inline constexpr int kReadValueButton = 1042;
inline constexpr int kIncrementButton = 1043;
inline constexpr int kOperandEdit = 1045;
inline constexpr int kSetValueButton = 1046;
inline constexpr int kSlotPowerOnButton = 1047;
inline constexpr int kUidEdit = 1053;
inline constexpr int kSendApduButton = 1056;
inline constexpr int kResponseEdit = 1055;
inline constexpr int kBlockAddr1 = 1070;

inline constexpr const char* kBlockBytes = "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10";

// With the port open, in this order.
inline constexpr Step kSteps[] = {
    {"module version",
     {},
     {{0, 0}},
     kVersionButton,
     {{"02 00 02 31 11 20 03 ",
       // 16 bytes the driver does not read (the emulator's serial number, "VNK-SIM-00000001"),
       // the text's length, the text
       "02 00 22 00 00 56 4E 4B 2D 53 49 4D 2D 30 30 30 30 30 30 30 31 0F 56 41 52 4E 4F 4B 2D 53 "
       "49 4D 20 56 31 2E 30 26 03 ",
       "获取模块信息 成功"}},
     {{kVersionEdit, "VARNOK-SIM V1.0"}}},
    {"contact slot 10 powered up",
     {},
     {{0, 0}},
     kSlotPowerOnButton,
     {{"02 00 05 32 22 00 00 10 00 03 ",
       "02 00 14 00 00 00 3B 6D 00 00 80 31 80 65 B0 89 40 01 F2 83 00 90 00 9B 03 ",
       "SAM卡座上电 成功"}},
     {{kResponseEdit, "T=0\r\n3B 6D 00 00 80 31 80 65 B0 89 40 01 F2 83 00 90 00 "}}},
    {"APDU to slot 10 (SELECT 3F00)",
     {},
     {{0, 0}},
     kSendApduButton,
     // A T=0 card answers 61 09: nine bytes wait for GET RESPONSE.
     {{"02 00 0A 32 26 10 00 A4 00 00 02 3F 00 9D 03 ", "02 00 04 00 00 61 09 68 03 ",
       "APDU指令执行 成功"}},
     {{kResponseEdit, "61 09 "}}},
    {"Mifare card activated",
     {},
     {{0, 0}},
     kActivateMifareButton,
     {{"02 00 04 32 24 00 00 16 03 ", "02 00 0C 00 00 1A 04 A1 B2 C3 D4 03 00 04 08 15 03 ",
       "非接触卡激活 成功"}},
     {{kActivateEdit, "UID=A1B2C3D4"}, {kUidEdit, "A1B2C3D4"}}},
    {"sector 0 authenticated with key A",
     {},
     {{0, 0}},
     kAuthenticateButton,
     {{"02 00 0E 02 46 60 A1 B2 C3 D4 FF FF FF FF FF FF 00 20 03 ", "02 00 02 00 00 00 03 ",
       "密钥验证成功"}},
     {}},
    {"block 1 written",
     {{kBlockEdit1, kBlockBytes}},
     {{kStartBlockCombo, 1}},
     kWriteBlocksButton,
     {{"02 00 13 02 48 01 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 5B 03 ",
       "02 00 02 00 00 00 03 ", "数据块01写入 成功"}},
     {{kBlockAddr1, "0x01"}, {kBlockEdit1, kBlockBytes}}},
    {"block 1 read back",
     {{kBlockEdit1, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}},
     {{0, 0}},
     kReadBlocksButton,
     {{"02 00 03 02 47 01 44 03 ",
       "02 00 12 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 10 03 ",
       "数据块01读取 成功"}},
     {{kBlockEdit1, kBlockBytes}}},
    {"block 2 made a value block of 100",
     {{kOperandEdit, "100"}},
     {{kValueBlockCombo, 2}},
     kSetValueButton,
     {{"02 00 07 02 50 02 64 00 00 00 34 03 ", "02 00 02 00 00 00 03 ", "设置值块操作 成功"}},
     {}},
    {"value of block 2 increased by 5",
     {{kOperandEdit, "5"}},
     {{0, 0}},
     kIncrementButton,
     {{"02 00 09 02 4A C1 02 05 00 00 00 02 8C 03 ", "02 00 02 00 00 00 03 ", "充值 成功"}},
     {}},
    {"value of block 2 read",
     {},
     {{0, 0}},
     kReadValueButton,
     {{"02 00 03 02 51 02 51 03 ", "02 00 06 00 00 69 00 00 00 69 03 ", "读取数值 成功"}},
     {{kValueEdit, "105"}}},
};

// The card search: search time 27 10 (10 s) in box 1061, no card in the field at the press; a
// card arrives while the search runs. The success record's TX line is the activation that started
// the search, its RX line the module's late answer.
inline constexpr const char* kSearchTime = "27 10";
inline constexpr Record kSearchRecord = {"02 00 04 32 24 27 10 21 03 ",
                                         "02 00 0C 00 00 1A 04 A1 B2 C3 D4 03 00 04 08 15 03 ",
                                         "非接触卡激活 成功"};

}  // namespace bench_script

#endif
