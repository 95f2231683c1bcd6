// What the toolkit-free parts of the window-framework layer (data exchange, dialog units, texts)
// need from the backend that is linked in.
#ifndef VARNOK_UI_LAYER_INTERNAL_H
#define VARNOK_UI_LAYER_INTERNAL_H

#include "ui/framework.h"

namespace ui::detail {

// Gives the control of `control` the focus; an edit (or an editable combo box's field) also gets
// its whole text selected, as the dialog manager does when it moves the focus to an edit.
void FocusControlOf(CWnd* control);

// A fault of the program in its use of the layer (a control that does not exist): said on the
// toolkit's channel for such messages (standard error, the debugger).
#ifdef __MINGW32__
void ReportFault(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
void ReportFault(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif

}  // namespace ui::detail

#endif
