// The bench program's main dialog, live on the offscreen platform, with the module emulator on a
// real pseudo-terminal as COM1. Buttons are pressed with real mouse clicks, so they go through
// the dialog's message map as a user's would.
#ifndef VARNOK_TESTS_TESTTOOL_BENCH_FIXTURE_H
#define VARNOK_TESTS_TESTTOOL_BENCH_FIXTURE_H

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main_dialog.h"
#include "varnok_sim.h"

using Bytes = std::vector<std::uint8_t>;

class BenchTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Presses "打开串口" and answers its message box; asserts that the port opened.
    void OpenPort();
    // A real left click on control `id` (a button, check box or the logo).
    void Click(int id);
    // Selects item `index` of combo box `id` as a user does (CBN_SELCHANGE follows).
    void ChooseItem(int id, int index);
    // Replaces the text of edit `id` as if the user had typed it.
    void TypeText(int id, const std::string& text);
    // Lets the window handle its events (timer ticks) for `ms` milliseconds.
    void Pump(int ms);
    // Lets the window handle its events until `done` holds (checked after every round of events)
    // or `maxMs` milliseconds have passed; returns whether `done` held.
    bool PumpUntil(const std::function<bool()>& done, int maxMs);

    std::string Text(int id);
    std::vector<std::string> LogLines();
    // The result line of every record without its time stamp and blanks: caption and word.
    std::vector<std::string> LogResults();
    // Command frames the emulator received since the last call, oldest first.
    std::vector<Bytes> TakeFrames();

    QTemporaryDir m_folder;
    std::unique_ptr<varnok::sim::PtyServer> m_module;
    std::unique_ptr<CMainDialog> m_dialog;
};

// The fixed time stamp of the tests' log records (local time 2024-05-01 15:12:45).
extern const char* const kFixedStamp;

// Bytes from "02 00 02 31 90 A1 03".
Bytes ParseHex(const std::string& text);

#endif
