// Writes the Windows resource script of VARNOK Test.exe from the program's dialog templates, so
// that the window the Windows backend builds (dialog 102 and 100 by DialogBox) and the one the Qt
// backend builds from the same tables cannot drift apart.
//
//   varnok_resource_script FILE    writes the script to FILE
//   varnok_resource_script         writes it to standard output
//
// The script is kept in the sources (testtool/res/varnok-test.rc) for windres; a test holds it
// against what this program writes.
#include <cstdio>
#include <string>

#include "control_ids.h"
#include "dialog_templates.h"

namespace {

namespace S = ui::Style;

// A text as a resource-script string: '"' doubled, '\' and line ends escaped. UTF-8 as it is
// (the script says #pragma code_page(65001)).
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') {
            quoted += "\"\"";
        } else if (c == '\\') {
            quoted += "\\\\";
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\r') {
            quoted += "\\r";
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// Adds " | flag" when `condition` holds.
void Add(std::string& styles, bool condition, const char* flag) {
    if (condition) {
        styles += std::string(" | ") + flag;
    }
}

// The class and styles of one control, WS_CHILD | WS_VISIBLE being the CONTROL statement's own.
struct ControlClass {
    const char* windowClass;
    std::string styles;
};

ControlClass ClassOf(const ui::ControlTemplate& control) {
    const unsigned style = control.style;
    std::string styles;
    switch (control.kind) {
        case ui::Kind::PushButton:
            styles = (style & S::DefaultButton) ? "BS_DEFPUSHBUTTON" : "BS_PUSHBUTTON";
            Add(styles, true, "WS_TABSTOP");
            return {"Button", styles};
        case ui::Kind::CheckBox:
            return {"Button", "BS_AUTOCHECKBOX | WS_TABSTOP"};
        case ui::Kind::GroupBox:
            return {"Button", "BS_GROUPBOX"};
        case ui::Kind::Edit:
            styles = "ES_LEFT";
            Add(styles, style & S::MultiLine, "ES_MULTILINE");
            Add(styles, style & S::AutoHScroll, "ES_AUTOHSCROLL");
            Add(styles, style & S::AutoVScroll, "ES_AUTOVSCROLL");
            Add(styles, style & S::VScroll, "WS_VSCROLL");
            Add(styles, true, "WS_BORDER | WS_TABSTOP");
            return {"Edit", styles};
        case ui::Kind::Label:
            styles = "SS_LEFT";
            Add(styles, style & S::NoPrefix, "SS_NOPREFIX");
            return {"Static", styles};
        case ui::Kind::ComboBox:
            styles = "CBS_DROPDOWN";
            Add(styles, style & S::Sort, "CBS_SORT");
            Add(styles, true, "WS_VSCROLL | WS_TABSTOP");
            return {"ComboBox", styles};
        case ui::Kind::ListBox:
            styles = "LBS_NOTIFY";
            Add(styles, style & S::Sort, "LBS_SORT");
            Add(styles, style & S::MultipleSelection, "LBS_MULTIPLESEL");
            Add(styles, style & S::NoIntegralHeight, "LBS_NOINTEGRALHEIGHT");
            Add(styles, style & S::VScroll, "WS_VSCROLL");
            Add(styles, style & S::HScroll, "WS_HSCROLL");
            Add(styles, true, "WS_BORDER | WS_TABSTOP");
            return {"ListBox", styles};
        case ui::Kind::Picture:
            // Scaled to the control's size, as the Qt backend scales it.
            styles = "SS_BITMAP | SS_REALSIZECONTROL";
            Add(styles, style & S::Notify, "SS_NOTIFY");
            return {"Static", styles};
        case ui::Kind::Icon:
            return {"Static", "SS_ICON"};
        case ui::Kind::EtchedHorizontal:
            return {"Static", "SS_ETCHEDHORZ"};
        case ui::Kind::EtchedVertical:
            return {"Static", "SS_ETCHEDVERT"};
        case ui::Kind::EtchedFrame:
            return {"Static", "SS_ETCHEDFRAME"};
        case ui::Kind::BlackFrame:
            return {"Static", "SS_BLACKFRAME"};
    }
    return {"Static", "SS_LEFT"};
}

std::string Dialog(const ui::DialogTemplate& t) {
    std::string styles = "DS_SETFONT | DS_MODALFRAME | WS_POPUP";
    Add(styles, t.style & S::TaskbarButton, "WS_VISIBLE");
    Add(styles, true, "WS_CAPTION | WS_SYSMENU");
    Add(styles, t.style & S::MinimizeBox, "WS_MINIMIZEBOX");
    Add(styles, t.style & S::MaximizeBox, "WS_MAXIMIZEBOX");
    std::string text = std::to_string(t.resourceId) + " DIALOGEX 0, 0, " + std::to_string(t.cx) +
                       ", " + std::to_string(t.cy) + "\nSTYLE " + styles + "\n";
    if (t.style & S::TaskbarButton) {
        text += "EXSTYLE WS_EX_APPWINDOW\n";
    }
    // Weight 400 (normal), not italic, GB2312_CHARSET.
    text += "CAPTION " + Quoted(t.caption) + "\nFONT " + std::to_string(t.pointSize) + ", " +
            Quoted(t.fontFace) + ", 400, 0, 134\nBEGIN\n";
    for (const ui::ControlTemplate& control : t.controls) {
        const ControlClass kind = ClassOf(control);
        const int resource = ui::ResourceIdOf(control.text);
        const std::string caption = resource != 0 ? std::to_string(resource) : Quoted(control.text);
        text += "    CONTROL " + caption + ", " + std::to_string(control.id) + ", \"" +
                kind.windowClass + "\", " + kind.styles + ", " + std::to_string(control.x) + ", " +
                std::to_string(control.y) + ", " + std::to_string(control.cx) + ", " +
                std::to_string(control.cy) + "\n";
    }
    return text + "END\n";
}

std::string Script() {
    std::string text =
        "// The resources of VARNOK Test.exe. Written by varnok_resource_script from\n"
        "// testtool/dialog_templates.cpp (cmake --build build --target update_resource_script):\n"
        "// change the templates, not this file. The combo boxes' items are the templates' too;\n"
        "// the window layer fills them in when a dialog starts.\n"
        "#pragma code_page(65001)\n"
        "#include <windows.h>\n"
        "\n"
        "LANGUAGE LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED\n"
        "\n";
    text += std::to_string(id::kApplicationIcon) + " ICON \"icon.ico\"\n";
    text += std::to_string(id::kLogoBitmap) + " BITMAP \"logo.bmp\"\n\n";
    text += "STRINGTABLE\nBEGIN\n    " + std::to_string(id::kAboutMenuText) + " " +
            Quoted(AboutMenuText()) + "\nEND\n\n";
    text += Dialog(MainDialogTemplate()) + "\n" + Dialog(AboutDialogTemplate());
    return text;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::string script = Script();
    if (argc < 2) {
        return std::fputs(script.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(script.data(), 1, script.size(), file) == script.size();
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
