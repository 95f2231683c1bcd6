// The PC side of the serial line: the driver's transport adapters over the serial library, and
// the card-search cancel that every command runs before its frame goes out.
#ifndef VARNOK_TESTTOOL_SERIAL_CONNECTION_H
#define VARNOK_TESTTOOL_SERIAL_CONNECTION_H

#include <cstdint>
#include <string>

class CDialog;
class CEdit;

// Remembers the main dialog (whose window carries the card-search timers) and its status box.
void RecordMainWindow(CDialog* dialog, CEdit* statusEdit);

// Driver transport (registered once with OutSideRegister at the end of the dialog's start).
// PortSend: cancels a running card search, then sends while the port is open; with the port
// closed it shows "请先打开串口", sends nothing and returns 0.
std::uint8_t PortSend(const std::uint8_t* bytes, std::uint32_t count);
// PortReceive: receives while the port is open (at once when nothing came); else returns 1 and
// leaves the buffer alone.
std::uint8_t PortReceive(std::uint8_t* buffer, std::uint32_t maximum);
// PortDelay: blocks the window thread for that many milliseconds.
void PortDelay(std::uint32_t milliseconds);

// The message box text after a failed open of COM<port>: "串口打开失败!", then the serial
// library's reason (`reason`: UartLastErrorText(), left out when empty), then, for what a user
// can put right (`error`: UartLastError()), a hint: the dialout group for a permission failure;
// the [ports] section of `settingsFile` or VARNOK_COM<port> for a missing device or mapping; the
// other program for a busy device; the choice of a port or rate when none is selected.
std::string OpenFailureMessage(std::int32_t error, const std::string& reason, int port,
                               const std::string& settingsFile);
// The same failure as one line for standard error: "varnok-test: " and the reason.
std::string OpenFailureLogLine(const std::string& reason, int port);

// Stops both card-search timers, clears their flags and empties the status box.
void CancelCardSearch();
// The one way the status box 1069 is written: select all, scroll the caret in, set the text.
void SetStatusText(const std::string& text);

#endif
