// The bench program's dialog templates and string resource (see dialog_templates.cpp).
#ifndef VARNOK_TESTTOOL_DIALOG_TEMPLATES_H
#define VARNOK_TESTTOOL_DIALOG_TEMPLATES_H

#include <string>

#include "ui/framework.h"

// Template 102: the main dialog, every control with its id, kind, text, items, style and position.
ui::DialogTemplate MainDialogTemplate();
// Template 100: the About box.
ui::DialogTemplate AboutDialogTemplate();
// String 101, the system menu's About item, in the window's language ("关于 VARNOK Test(&A)...").
std::string AboutMenuText();

#endif
