// Control ids of the main dialog (template 102) and the About box (template 100), and the ids of
// the program's resources.
#ifndef VARNOK_TESTTOOL_CONTROL_IDS_H
#define VARNOK_TESTTOOL_CONTROL_IDS_H

namespace id {

// Serial port ("串口配置").
inline constexpr int kPortCombo = 1010;
inline constexpr int kPortBaudCombo = 1011;
inline constexpr int kOpenPortButton = 1012;
inline constexpr int kClosePortButton = 1013;

// Module functions ("设备功能操作").
inline constexpr int kRfOpenButton = 1015;
inline constexpr int kRfOffButton = 1016;
inline constexpr int kBeepTimeEdit = 1017;
inline constexpr int kBeepCountEdit = 1018;
inline constexpr int kSetBeepButton = 1021;
inline constexpr int kSetLedButton = 1022;
inline constexpr int kGetDeviceInfoButton = 1023;
inline constexpr int kVersionEdit = 1024;
inline constexpr int kRedLedCheck = 1057;
inline constexpr int kGreenLedCheck = 1058;
inline constexpr int kModuleBaudCombo = 1059;
inline constexpr int kSetModuleBaudButton = 1060;

// Command log.
inline constexpr int kLogList = 1026;

// Mifare Classic ("S50、S70卡操作").
inline constexpr int kActivateMifareButton = 1027;
inline constexpr int kActivateEdit = 1028;
inline constexpr int kSectorCombo = 1029;
inline constexpr int kKeyTypeCombo = 1030;
inline constexpr int kKeyEdit = 1031;
inline constexpr int kAuthenticateButton = 1032;
inline constexpr int kStartBlockCombo = 1033;
inline constexpr int kBlockCountCombo = 1034;
inline constexpr int kReadBlocksButton = 1035;
inline constexpr int kWriteBlocksButton = 1036;
inline constexpr int kBlockEdit1 = 1037;
inline constexpr int kBlockEdit2 = 1038;
inline constexpr int kBlockEdit3 = 1039;
inline constexpr int kValueBlockCombo = 1040;
inline constexpr int kValueEdit = 1041;
inline constexpr int kReadValueButton = 1042;
inline constexpr int kIncrementButton = 1043;
inline constexpr int kDecrementButton = 1044;
inline constexpr int kOperandEdit = 1045;
inline constexpr int kSetValueButton = 1046;
inline constexpr int kBlockAddr1 = 1070;
inline constexpr int kBlockAddr2 = 1071;
inline constexpr int kBlockAddr3 = 1072;

// CPU cards ("CPU卡操作"): contact slots, APDUs, contactless activation.
inline constexpr int kSlotPowerOnButton = 1047;
inline constexpr int kSlotCombo = 1048;
inline constexpr int kSlotPowerOffButton = 1049;
inline constexpr int kActivateCpuCardButton = 1052;
inline constexpr int kUidEdit = 1053;
inline constexpr int kApduEdit = 1054;
inline constexpr int kResponseEdit = 1055;
inline constexpr int kSendApduButton = 1056;
inline constexpr int kSearchTimeEdit = 1061;
inline constexpr int kTypeACheck = 1066;
inline constexpr int kMifareCheck = 1067;
inline constexpr int kTypeBCheck = 1068;
inline constexpr int kStatusEdit = 1069;

// The maker's logo.
inline constexpr int kLogo = 1073;

// System-menu command of the About item.
inline constexpr unsigned kAboutCommand = 16;

// Commands of the log list's menu (beyond the control ids).
inline constexpr int kCopyLogCommand = 32771;
inline constexpr int kSaveLogCommand = 32772;

// Resources.
inline constexpr int kAboutDialog = 100;      // dialog template of the About box
inline constexpr int kAboutMenuText = 101;    // string: the system menu's About item
inline constexpr int kMainDialog = 102;       // dialog template of the main dialog
inline constexpr int kApplicationIcon = 128;  // icon: 32 x 32 and 16 x 16
inline constexpr int kLogoBitmap = 131;       // bitmap: the maker's logo

}  // namespace id

#endif
