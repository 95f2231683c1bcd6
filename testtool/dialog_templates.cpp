// The dialog templates of the bench program (102, the main dialog; 100, the About box) and its
// string resource, as the window layer builds them. The Windows resource script of the same
// resources (testtool/res/varnok-test.rc) is made from these by resource_script.
#include "dialog_templates.h"

#include "control_ids.h"

namespace {

using Kd = ui::Kind;
namespace S = ui::Style;
using ui::kNoId;

}  // namespace

// Template 102, in template (tab) order: id, kind, text, combo items, style, x, y, cx, cy in
// dialog units. The comment names the innermost group box around the control.
ui::DialogTemplate MainDialogTemplate() {
    // Builds the template as plain data and creates no window. No entry records its group box, and
    // x and y count from the dialog's corner, not from the frame around the control. The port
    // combo at 62, 37 lies inside the frame at 7, 13 (142 by 99) only because its right edge, 62 +
    // 48 = 110, stays left of 149; moving that frame alone would leave its controls behind.
    ui::DialogTemplate t;
    t.resourceId = id::kMainDialog;
    // The version is spelled out here and once more, as 1.0, in the label of the About box.
    // Nothing links the two texts, so a new version number has to be entered in both.
    t.caption = "VARNOK Test V1.00";
    // A font's face name is a lookup key rather than text for the reader, so it stays outside
    // UI_TEXT; a translated name might match no installed font.
    t.fontFace = "宋体";
    // Dialog units follow the font: a horizontal unit is a quarter of its average character width,
    // a vertical one an eighth of its height. Changing the face or the size therefore rescales
    // every rectangle below, not just the lettering.
    t.pointSize = 9;
    // Two controls reach exactly to this right edge: the logo (670 + 53) and the log list (39 +
    // 684). A narrower dialog would cut both off, and a wider one would leave a gap beside them.
    t.cx = 723;
    // The log list is the lowest control and ends at 369 + 59 = 428, which leaves 7 units below
    // it. A combo's height includes its dropped list, so combo rectangles may overlap their
    // neighbours: 1010 runs from y 37 to 99, across 1011 at 59.
    t.cy = 435;
    // These buttons suit a main window that stays open beside other programs; the About template
    // sets no style of its own.
    t.style = S::MinimizeBox | S::MaximizeBox | S::TaskbarButton;
    // Fields are matched by position. The ids are literal numbers that must equal those in
    // control_ids.h, because the dialog's code looks controls up by the names there; kNoId marks
    // captions and decoration. List order is tab order, not screen order: the LED boxes 1057 and
    // 1058 come after the APDU button 1056. Combo items are ordered too: OnActivateCpuCard selects
    // index 2 of 1048, which is "FFH" only while that stays third. The port combo is sorted, so
    // its indexes follow the text. "#131" is the number of kLogoBitmap.
    t.controls = {
        {1073, Kd::Picture, "#131", {}, S::Notify, 670, 7, 53, 34},       // (none)
        {kNoId, Kd::Label, UI_TEXT("串口号选择"), {}, 0, 15, 37, 41, 8},  // "串口配置"
        {1010,
         Kd::ComboBox,
         "",
         {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"},
         S::Sort,
         62,
         37,
         48,
         62},                                                               // "串口配置"
        {kNoId, Kd::GroupBox, UI_TEXT("串口配置"), {}, 0, 7, 13, 142, 99},  // (none)
        {kNoId, Kd::Label, UI_TEXT("波特率选择"), {}, 0, 15, 59, 41, 8},    // "串口配置"
        {1011,
         Kd::ComboBox,
         "",
         {"9600", "19200", "38400", "57600", "115200"},
         0,
         62,
         59,
         48,
         64},                                                                // "串口配置"
        {1012, Kd::PushButton, UI_TEXT("打开串口"), {}, 0, 13, 85, 50, 14},  // "串口配置"
        {1013, Kd::PushButton, UI_TEXT("关闭串口"), {}, 0, 80, 86, 50, 14},  // "串口配置"
        {kNoId, Kd::GroupBox, UI_TEXT("S50、S70卡操作"), {}, 0, 7, 118, 304, 247},  // (none)
        {kNoId, Kd::GroupBox, UI_TEXT("设备功能操作"), {}, 0, 158, 14, 467, 101},   // (none)
        {kNoId, Kd::Label, UI_TEXT("蜂鸣器控制："), {}, 0, 161, 32, 49, 8},  // "设备功能操作"
        {kNoId, Kd::Label, UI_TEXT("LED控制："), {}, 0, 162, 58, 37, 8},     // "设备功能操作"
        {1015, Kd::PushButton, UI_TEXT("打开射频"), {}, 0, 161, 85, 50, 14},  // "设备功能操作"
        {1016, Kd::PushButton, UI_TEXT("关闭射频"), {}, 0, 223, 85, 50, 14},  // "设备功能操作"
        {kNoId, Kd::Label, UI_TEXT("鸣叫时间"), {}, 0, 230, 33, 33, 8},   // "设备功能操作"
        {1017, Kd::Edit, "", {}, S::AutoHScroll, 267, 30, 40, 14},        // "设备功能操作"
        {kNoId, Kd::Label, UI_TEXT("鸣叫次数"), {}, 0, 323, 33, 33, 8},   // "设备功能操作"
        {1018, Kd::Edit, "", {}, S::AutoHScroll, 367, 31, 40, 14},        // "设备功能操作"
        {kNoId, Kd::EtchedHorizontal, "", {}, 0, 158, 49, 324, 1},        // "设备功能操作"
        {kNoId, Kd::EtchedFrame, "", {}, 0, 162, 74, 459, 2},             // "设备功能操作"
        {1021, Kd::PushButton, UI_TEXT("设置"), {}, 0, 430, 31, 50, 14},  // "设备功能操作"
        {1022, Kd::PushButton, UI_TEXT("设置"), {}, 0, 430, 54, 50, 14},  // "设备功能操作"
        {1023,
         Kd::PushButton,
         UI_TEXT("获取模块版本信息"),
         {},
         0,
         300,
         86,
         79,
         14},                                                        // "设备功能操作"
        {1024, Kd::Edit, "", {}, S::AutoHScroll, 400, 87, 158, 14},  // "设备功能操作"
        {kNoId, Kd::EtchedVertical, "", {}, 0, 289, 74, 1, 39},      // "设备功能操作"
        {1026,
         Kd::ListBox,
         "",
         {},
         S::MultipleSelection | S::Notify | S::NoIntegralHeight | S::VScroll | S::HScroll,
         39,
         369,
         684,
         59},                                                                 // (none)
        {kNoId, Kd::Label, UI_TEXT("命令执行状态"), {}, 0, 13, 377, 18, 29},  // (none)
        {1027, Kd::PushButton, UI_TEXT("激活卡片"), {}, 0, 13, 137, 50, 14},  // "S50、S70卡操作"
        {1028, Kd::Edit, "", {}, S::AutoHScroll, 81, 138, 151, 14},       // "S50、S70卡操作"
        {kNoId, Kd::GroupBox, UI_TEXT("认证"), {}, 0, 15, 156, 282, 58},  // "S50、S70卡操作"
        {kNoId, Kd::Label, UI_TEXT("扇区"), {}, 0, 21, 171, 17, 8},       // "认证"
        {1029,
         Kd::ComboBox,
         "",
         {UI_TEXT("扇区0"), UI_TEXT("扇区1"), UI_TEXT("扇区2"), UI_TEXT("扇区3"), UI_TEXT("扇区4"),
          UI_TEXT("扇区5"), UI_TEXT("扇区6"), UI_TEXT("扇区7"), UI_TEXT("扇区8"), UI_TEXT("扇区9"),
          UI_TEXT("扇区10"), UI_TEXT("扇区11"), UI_TEXT("扇区12"), UI_TEXT("扇区13"),
          UI_TEXT("扇区14"), UI_TEXT("扇区15")},
         0,
         46,
         168,
         48,
         58},                                                             // "认证"
        {kNoId, Kd::Label, UI_TEXT("密钥类型"), {}, 0, 129, 171, 33, 8},  // "认证"
        {1030,
         Kd::ComboBox,
         "",
         {UI_TEXT("密钥A"), UI_TEXT("密钥B")},
         0,
         179,
         168,
         48,
         39},                                                                  // "认证"
        {kNoId, Kd::Label, UI_TEXT("密钥"), {}, 0, 19, 196, 17, 8},            // "认证"
        {1031, Kd::Edit, "", {}, S::AutoHScroll, 45, 195, 135, 14},            // "认证"
        {1032, Kd::PushButton, UI_TEXT("验证密钥"), {}, 0, 195, 194, 50, 14},  // "认证"
        {kNoId, Kd::GroupBox, UI_TEXT("扇区操作"), {}, 0, 14, 217, 285, 89},  // "S50、S70卡操作"
        {kNoId, Kd::Label, UI_TEXT("起始块号"), {}, 0, 19, 235, 33, 8},       // "扇区操作"
        {1033, Kd::ComboBox, "", {"0", "1", "2"}, 0, 58, 231, 48, 73},        // "扇区操作"
        {kNoId, Kd::Label, UI_TEXT("操作的块数"), {}, 0, 122, 233, 41, 8},    // "扇区操作"
        {1034, Kd::ComboBox, "", {"1", "2", "3"}, 0, 176, 230, 48, 49},       // "扇区操作"
        {1035, Kd::PushButton, UI_TEXT("读"), {}, 0, 230, 229, 26, 14},       // "扇区操作"
        {1036, Kd::PushButton, UI_TEXT("写"), {}, 0, 262, 229, 28, 14},       // "扇区操作"
        {1070, Kd::Label, UI_TEXT("地址1"), {}, 0, 18, 252, 21, 8},           // "扇区操作"
        {1071, Kd::Label, UI_TEXT("地址2"), {}, 0, 19, 273, 21, 8},           // "扇区操作"
        {1072, Kd::Label, UI_TEXT("地址3"), {}, 0, 18, 291, 21, 8},           // "扇区操作"
        {1037, Kd::Edit, "", {}, S::AutoHScroll, 46, 251, 247, 14},           // "扇区操作"
        {1038, Kd::Edit, "", {}, S::AutoHScroll, 46, 269, 247, 14},           // "扇区操作"
        {1039, Kd::Edit, "", {}, S::AutoHScroll, 46, 289, 247, 14},           // "扇区操作"
        {kNoId, Kd::GroupBox, UI_TEXT("值操作"), {}, 0, 13, 308, 285, 52},  // "S50、S70卡操作"
        {kNoId, Kd::Label, UI_TEXT("块号"), {}, 0, 20, 321, 17, 8},         // "值操作"
        {kNoId, Kd::Label, UI_TEXT("数值"), {}, 0, 19, 343, 17, 8},         // "值操作"
        {1040,
         Kd::ComboBox,
         "",
         {UI_TEXT("第0块"), UI_TEXT("第1块"), UI_TEXT("第2块")},
         0,
         46,
         319,
         48,
         60},                                                                      // "值操作"
        {1041, Kd::Edit, "", {}, S::AutoHScroll, 47, 341, 56, 14},                 // "值操作"
        {1042, Kd::PushButton, UI_TEXT("读取数值"), {}, 0, 113, 341, 42, 14},      // "值操作"
        {1043, Kd::PushButton, UI_TEXT("加"), {}, 0, 189, 319, 29, 14},            // "值操作"
        {1044, Kd::PushButton, UI_TEXT("减"), {}, 0, 189, 341, 29, 14},            // "值操作"
        {kNoId, Kd::Label, UI_TEXT("操作数"), {}, 0, 225, 322, 25, 8},             // "值操作"
        {1045, Kd::Edit, "", {}, S::AutoHScroll, 253, 318, 40, 14},                // "值操作"
        {1046, Kd::PushButton, UI_TEXT("设置值块的值"), {}, 0, 229, 342, 56, 14},  // "值操作"
        {kNoId, Kd::EtchedFrame, "", {}, 0, 165, 313, 2, 46},                      // "值操作"
        {kNoId, Kd::GroupBox, UI_TEXT("接触式卡操作"), {}, 0, 319, 133, 122, 34},  // "CPU卡操作"
        {1047, Kd::PushButton, UI_TEXT("上电"), {}, 0, 325, 146, 44, 14},  // "接触式卡操作"
        {kNoId, Kd::Label, UI_TEXT("卡座号选择："), {}, 0, 323, 183, 49, 8},  // "CPU卡操作"
        {1048,
         Kd::ComboBox,
         "",
         {UI_TEXT("10H（SAM1）"), UI_TEXT("11H（SAM2）"), "FFH"},
         0,
         375,
         182,
         63,
         57},                                                              // "CPU卡操作"
        {1049, Kd::PushButton, UI_TEXT("下电"), {}, 0, 377, 146, 43, 14},  // "接触式卡操作"
        {kNoId, Kd::GroupBox, UI_TEXT("CPU卡操作"), {}, 0, 314, 118, 389, 245},  // (none)
        {kNoId, Kd::GroupBox, UI_TEXT("非接触式卡"), {}, 0, 447, 131, 250, 69},  // "CPU卡操作"
        {1052, Kd::PushButton, UI_TEXT("激活卡片"), {}, 0, 455, 163, 50, 14},  // "非接触式卡"
        {kNoId, Kd::Label, "UID", {}, 0, 453, 145, 13, 8},                     // "非接触式卡"
        {1053, Kd::Edit, "", {}, S::AutoHScroll, 471, 143, 141, 14},           // "非接触式卡"
        {kNoId, Kd::BlackFrame, "", {}, 0, 320, 205, 372, 1},                  // "CPU卡操作"
        {kNoId, Kd::GroupBox, UI_TEXT("APUD指令操作"), {}, 0, 319, 211, 369, 145},  // "CPU卡操作"
        {kNoId, Kd::Label, UI_TEXT("发送命令："), {}, 0, 329, 235, 40, 13},  // "APUD指令操作"
        {1054,
         Kd::Edit,
         "",
         {},
         S::MultiLine | S::AutoVScroll,
         372,
         232,
         301,
         60},                                                               // "APUD指令操作"
        {kNoId, Kd::Label, UI_TEXT("接收指令："), {}, 0, 329, 309, 41, 8},  // "APUD指令操作"
        {1055,
         Kd::Edit,
         "",
         {},
         S::MultiLine | S::AutoVScroll | S::VScroll,
         371,
         305,
         302,
         46},                                                              // "APUD指令操作"
        {1056, Kd::PushButton, UI_TEXT("发送"), {}, 0, 329, 256, 37, 14},  // "APUD指令操作"
        {1057, Kd::CheckBox, UI_TEXT("红灯亮"), {}, 0, 227, 57, 40, 10},   // "设备功能操作"
        {1058, Kd::CheckBox, UI_TEXT("绿灯亮"), {}, 0, 271, 57, 40, 10},   // "设备功能操作"
        {kNoId, Kd::Label, UI_TEXT("波特率选择"), {}, 0, 500, 34, 41, 8},  // "通信速率设置"
        {1059,
         Kd::ComboBox,
         "",
         {"9600", "19200", "38400", "57600", "115200"},
         0,
         555,
         31,
         48,
         76},                                                             // "通信速率设置"
        {1060, Kd::PushButton, UI_TEXT("设置"), {}, 0, 499, 47, 50, 14},  // "通信速率设置"
        {kNoId, Kd::GroupBox, UI_TEXT("通信速率设置"), {}, 0, 487, 23, 132, 49},  // "设备功能操作"
        {kNoId, Kd::Label, UI_TEXT("该设置掉电丢失！"), {}, 0, 559, 49, 42, 18},  // "通信速率设置"
        {kNoId, Kd::Label, UI_TEXT("寻卡时间0x"), {}, 0, 516, 167, 41, 8},  // "非接触式卡"
        {1061, Kd::Edit, "", {}, S::AutoHScroll, 557, 165, 48, 14},         // "非接触式卡"
        {kNoId, Kd::Label, "ms", {}, 0, 609, 167, 9, 8},                    // "非接触式卡"
        {kNoId, Kd::Label, UI_TEXT("卡片类型："), {}, 0, 635, 140, 41, 8},  // "非接触式卡"
        {1066, Kd::CheckBox, UI_TEXT("TypeA卡"), {}, 0, 635, 157, 44, 10},  // "非接触式卡"
        {1067, Kd::CheckBox, UI_TEXT("M1卡"), {}, 0, 635, 169, 32, 10},     // "非接触式卡"
        {1068, Kd::CheckBox, UI_TEXT("TypeB卡"), {}, 0, 635, 181, 44, 10},  // "非接触式卡"
        {kNoId, Kd::Label, UI_TEXT("执行状态："), {}, 0, 460, 185, 41, 8},  // "非接触式卡"
        {1069, Kd::Edit, "", {}, S::AutoHScroll, 511, 183, 71, 14},         // "非接触式卡"
    };
    // Returned by value: each call builds a fresh template, so a caller can alter the one it
    // received without affecting the next call.
    return t;
}

// Template 100.
ui::DialogTemplate AboutDialogTemplate() {
    ui::DialogTemplate t;
    t.resourceId = id::kAboutDialog;
    // Wrapped in UI_TEXT because it contains a word to translate, unlike the main dialog's
    // caption, which is the same in each language.
    t.caption = UI_TEXT("关于 VARNOK Test");
    // The same face and size as in the main dialog, so a dialog unit measures the same in both and
    // the two windows look alike.
    t.fontFace = "宋体";
    t.pointSize = 9;
    // The button ends at 190 + 50 = 240, which leaves 7 units on the right, the same as the 7
    // above it. A longer translated label has room up to x 159, and the button begins at 190.
    t.cx = 247;
    t.cy = 69;
    // "#128" is the number of kApplicationIcon, written as text, so the two have to change
    // together. NoPrefix makes the label show an ampersand as it is instead of taking it for an
    // access key, which matters as soon as the text or a translation contains one. IDOK is the
    // standard id that a dialog's default handling answers by closing, and DefaultButton lets
    // Enter press it.
    t.controls = {
        {kNoId, Kd::Icon, "#128", {}, 0, 11, 17, 21, 21},
        {kNoId, Kd::Label, UI_TEXT("VARNOK Test 1.0 版"), {}, S::NoPrefix, 40, 10, 119, 8},
        {IDOK, Kd::PushButton, UI_TEXT("确定"), {}, S::DefaultButton, 190, 7, 50, 14},
    };
    return t;
}

// The untranslated result is "关于 VARNOK Test(&A)...": %1 stands directly before the dots, and the
// ampersand makes A the access key. Without a %1 in the text there would be no place for that key
// to go.
std::string AboutMenuText() {
    // The access key stands after the text, as Chinese menus have it; a translation puts its own
    // where its language wants it ("&About ...").
    return ui::FormatText(UI_TEXT("关于 VARNOK Test%1..."), {"(&A)"});
}
