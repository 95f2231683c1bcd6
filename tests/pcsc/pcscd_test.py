#!/usr/bin/python3
"""The PC/SC driver loaded by a real pcscd, against the real emulator, with real clients
(pyscard, pcsc_scan, opensc-tool).

    pcscd_test.py --driver build/pcsc/libifdvarnok.so --sim build/sim/varnok-sim [unittest args]

Exits 77 (skipped) with the reason when a private pcscd cannot run here (not root).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pcscd_harness  # noqa: E402

ARGS = None
WORKDIR = None

# What the emulator's default cards answer.
ATR_1K = "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A"
ATR_4K = "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 02 00 00 00 00 69"
ATR_TYPE_A = "3B 80 80 01 01"
ATR_SAM1 = "3B 6D 00 00 80 31 80 65 B0 89 40 01 F2 83 00 90 00"
ATR_SAM2 = ("3B DF 18 FF 81 F1 FE 43 00 3F 03 83 4D 49 46 41 52 45 20 50 6C 75 73 20 53 41 4D"
            " 3B")
APP = "F0 56 41 52 4E 4F 4B 01"
APP_FCI = "6F 0D 84 08 F0 56 41 52 4E 4F 4B 01 82 01 38"


def h(text):
    return list(bytes.fromhex(text.replace(" ", "")))


def show(data):
    return " ".join("%02X" % b for b in data)


class Client:
    """pyscard's low-level calls, failing loudly."""

    def __init__(self):
        from smartcard import scard
        self.scard = scard
        hr, self.ctx = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
        self.check(hr, "SCardEstablishContext")

    def check(self, hr, what):
        if hr != self.scard.SCARD_S_SUCCESS:
            raise AssertionError("%s: %s" % (what, self.scard.SCardGetErrorMessage(hr)))

    def readers(self):
        hr, names = self.scard.SCardListReaders(self.ctx, [])
        self.check(hr, "SCardListReaders")
        return sorted(names)

    def connect(self, reader, protocols=None):
        s = self.scard
        if protocols is None:
            protocols = s.SCARD_PROTOCOL_T0 | s.SCARD_PROTOCOL_T1
        hr, card, protocol = s.SCardConnect(self.ctx, reader, s.SCARD_SHARE_SHARED, protocols)
        self.check(hr, "SCardConnect " + reader)
        return Card(self, card, protocol)

    def state(self, reader):
        """(present, event counter, ATR) as pcscd reports them now."""
        s = self.scard
        hr, states = s.SCardGetStatusChange(self.ctx, 0, [(reader, s.SCARD_STATE_UNAWARE)])
        self.check(hr, "SCardGetStatusChange")
        _, event, atr = states[0]
        return bool(event & s.SCARD_STATE_PRESENT), event >> 16, show(atr)

    def wait_until(self, reader, present, timeout):
        """Seconds until the reader's card is `present` (True/False), or None at `timeout`."""
        s = self.scard
        start = time.monotonic()
        known = s.SCARD_STATE_UNAWARE
        while True:
            left = timeout - (time.monotonic() - start)
            if left <= 0:
                return None
            hr, states = s.SCardGetStatusChange(self.ctx, int(left * 1000) + 1,
                                                [(reader, known)])
            if hr == s.SCARD_E_TIMEOUT:
                return None
            self.check(hr, "SCardGetStatusChange")
            _, event, _ = states[0]
            if bool(event & s.SCARD_STATE_PRESENT) == present and not (
                    event & s.SCARD_STATE_UNAVAILABLE):
                return time.monotonic() - start
            known = event & ~s.SCARD_STATE_CHANGED

    def close(self):
        self.scard.SCardReleaseContext(self.ctx)


class Card:
    def __init__(self, client, handle, protocol):
        self.client = client
        self.handle = handle
        self.protocol = protocol

    def transmit(self, apdu):
        hr, answer = self.client.scard.SCardTransmit(self.handle, self.protocol, h(apdu))
        self.client.check(hr, "SCardTransmit " + apdu)
        return show(answer)

    def atr(self):
        s = self.client.scard
        hr, _, _, _, atr = s.SCardStatus(self.handle)
        self.client.check(hr, "SCardStatus")
        return show(atr)

    def disconnect(self):
        self.client.scard.SCardDisconnect(self.handle, self.client.scard.SCARD_RESET_CARD)


class PcscdCase(unittest.TestCase):
    """One private pcscd and its emulators for the test class; `modules` lists each module's
    (friendly name, emulator options)."""

    modules = [("VARNOK test", ())]
    # What follows the path in DEVICENAME.
    device_options = ":57600"
    # False: pcscd starts with no module on the line; the test starts the emulators itself.
    modules_at_start = True

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="pcsc-", dir=WORKDIR)
        cls.emulators = []
        cls.pcscd = None
        try:
            entries = []
            for i, (friendly, options) in enumerate(cls.modules):
                link = os.path.join(cls.dir, "com%d" % (i + 1))
                if cls.modules_at_start:
                    cls.emulators.append(cls.start_emulator(i))
                entries.append((friendly, link + cls.device_options))
            cls.pcscd = pcscd_harness.PrivatePcscd(WORKDIR, ARGS.driver, entries)
            cls.pcscd.wait_for_readers(3 * len(cls.modules))
        except Exception:
            cls.tearDownClass()
            raise
        cls.client = Client()

    @classmethod
    def start_emulator(cls, i, *more_options):
        return pcscd_harness.Emulator(ARGS.sim, os.path.join(cls.dir, "com%d" % (i + 1)),
                                      os.path.join(cls.dir, "sim%d.log" % (i + 1)),
                                      *cls.modules[i][1], *more_options)

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "client", None):
            cls.client.close()
            cls.client = None
        if cls.pcscd:
            cls.pcscd.stop()
            if "ifdvarnok" not in cls.pcscd.log():
                print("pcscd log has no line of the driver", file=sys.stderr)
        for emulator in cls.emulators:
            emulator.stop()

    @property
    def sim(self):
        return self.emulators[0]

    def reader(self, slot, module=0):
        return "%s %02X %02X" % (self.modules[module][0], module, slot)

    def wait_present(self, reader, present, timeout):
        took = self.client.wait_until(reader, present, timeout)
        self.assertIsNotNone(took, "%s: card %s not seen within %.1f s" % (
            reader, "present" if present else "absent", timeout))
        return took


class ReadersAndApdus(PcscdCase):
    def test_three_readers_with_their_atrs(self):
        self.assertEqual(self.client.readers(),
                         [self.reader(0), self.reader(1), self.reader(2)])
        for slot, atr in ((0, ATR_1K), (1, ATR_SAM1), (2, ATR_SAM2)):
            present, _, seen = self.client.state(self.reader(slot))
            self.assertTrue(present, self.reader(slot))
            self.assertEqual(seen, atr, self.reader(slot))

    def test_pcsc_scan_and_opensc_tool_see_the_readers(self):
        env = dict(os.environ, PCSCLITE_CSOCK_NAME=self.pcscd.socket)
        scan = subprocess.run(["pcsc_scan", "-t", "2", "-n"], env=env, capture_output=True,
                              text=True, timeout=30)
        for slot, atr in ((0, ATR_1K), (1, ATR_SAM1), (2, ATR_SAM2)):
            self.assertIn("%d: %s" % (slot, self.reader(slot)), scan.stdout)
            self.assertIn("ATR: " + atr, scan.stdout)
        tool = subprocess.run(["opensc-tool", "-l"], env=env, capture_output=True, text=True,
                              timeout=30)
        self.assertEqual(tool.returncode, 0, tool.stderr)
        for slot in range(3):
            self.assertIn(self.reader(slot), tool.stdout)

    def test_select_on_both_sams(self):
        sam1 = self.client.connect(self.reader(1))
        try:
            self.assertEqual(sam1.protocol, self.client.scard.SCARD_PROTOCOL_T0)
            self.assertEqual(sam1.atr(), ATR_SAM1)
            self.assertEqual(sam1.transmit("00 A4 04 00 08 " + APP), "61 0F")
            self.assertEqual(sam1.transmit("00 C0 00 00 0F"), APP_FCI + " 90 00")
        finally:
            sam1.disconnect()
        sam2 = self.client.connect(self.reader(2))
        try:
            self.assertEqual(sam2.protocol, self.client.scard.SCARD_PROTOCOL_T1)
            self.assertEqual(sam2.transmit("00 A4 04 00 08 %s 00" % APP), APP_FCI + " 90 00")
            self.assertEqual(sam2.transmit("00 A4 04 00 02 12 34 00"), "6A 82")
        finally:
            sam2.disconnect()

    def test_a_refused_apdu_logs_the_status_the_module_gave(self):
        # Every Send_APDU is refused while the fault lasts, the probes' too (which changes
        # nothing: a refusal says that the card is there).
        sam1 = self.client.connect(self.reader(1))
        try:
            # The text of the pair, or the pair alone when the module documents no such pair.
            for pair, logged in (("E005", "status E0 05: bad parameter$"),
                                 ("EF00", "status EF 00$")):
                self.sim.command("fault refuse:%s@3226 always" % pair)
                try:
                    hr, _ = self.client.scard.SCardTransmit(sam1.handle, sam1.protocol,
                                                            h("00 A4 04 00 08 " + APP))
                finally:
                    self.sim.command("fault clear")
                self.assertNotEqual(hr, self.client.scard.SCARD_S_SUCCESS, pair)
                line = re.compile("ifdvarnok: reader 0 SAM1: APDU refused: " + logged, re.M)
                deadline = time.monotonic() + 5
                while not line.search(self.pcscd.log()) and time.monotonic() < deadline:
                    time.sleep(0.1)
                self.assertRegex(self.pcscd.log(), line)
            self.assertEqual(sam1.transmit("00 A4 04 00 08 " + APP), "61 0F")
        finally:
            sam1.disconnect()

    def test_mifare_uid_blocks_and_values(self):
        card = self.client.connect(self.reader(0))
        try:
            self.assertEqual(card.atr(), ATR_1K)
            self.assertEqual(card.transmit("FF CA 00 00 00"), "A1 B2 C3 D4 90 00")
            # Not authenticated yet; malformed commands.
            self.assertEqual(card.transmit("FF B0 00 04 10"), "69 82")
            self.assertEqual(card.transmit("FF B0 00 04"), "67 00")
            self.assertEqual(card.transmit("FF 86 01 00 05 01 00 04 60 00"), "6B 00")
            self.assertEqual(card.transmit("FF CA 01 00 00"), "6A 81")
            # A wrong key, then the factory key by key slot.
            self.assertEqual(card.transmit("FF 82 00 01 06 00 11 22 33 44 55"), "90 00")
            self.assertEqual(card.transmit("FF 86 00 00 05 01 00 04 60 01"), "63 00")
            self.assertEqual(card.transmit("FF 82 00 00 06 FF FF FF FF FF FF"), "90 00")
            self.assertEqual(card.transmit("FF 86 00 00 05 01 00 04 60 00"), "90 00")
            data = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"
            self.assertEqual(card.transmit("FF D6 00 04 10 " + data), "90 00")
            self.assertEqual(card.transmit("FF B0 00 04 10"), data + " 90 00")
            self.assertEqual(card.transmit("FF B0 00 08 10"), "69 82")  # another sector
            # Values: store 100, +5, -3, copy to block 6, read both.
            self.assertEqual(card.transmit("FF D7 00 05 05 00 00 00 00 64"), "90 00")
            self.assertEqual(card.transmit("FF D7 00 05 05 01 00 00 00 05"), "90 00")
            self.assertEqual(card.transmit("FF D7 00 05 05 02 00 00 00 03"), "90 00")
            self.assertEqual(card.transmit("FF B1 00 05 04"), "00 00 00 66 90 00")
            self.assertEqual(card.transmit("FF B0 00 05 10"),
                             "66 00 00 00 99 FF FF FF 66 00 00 00 05 FA 05 FA 90 00")
            self.assertEqual(card.transmit("FF D7 00 05 02 03 06"), "90 00")
            self.assertEqual(card.transmit("FF B1 00 06 04"), "00 00 00 66 90 00")
            self.assertEqual(card.transmit("FF B1 00 04 04"), "69 81")  # data, not a value
            # The other key convention: loaded by key type, named by a key number without a key.
            self.assertEqual(card.transmit("FF 82 00 60 06 FF FF FF FF FF FF"), "90 00")
            self.assertEqual(card.transmit("FF 88 00 08 60 02"), "90 00")
            self.assertEqual(card.transmit("FF B0 00 08 10"), "00" + " 00" * 15 + " 90 00")
            # Only the reader's own commands reach a Mifare Classic card.
            self.assertEqual(card.transmit("00 A4 04 00 08 " + APP), "6E 00")
        finally:
            card.disconnect()

    def test_authenticated_sector_survives_two_seconds_of_presence_checks(self):
        card = self.client.connect(self.reader(0))
        try:
            self.assertEqual(card.transmit("FF 82 00 00 06 FF FF FF FF FF FF"), "90 00")
            self.assertEqual(card.transmit("FF 86 00 00 05 01 00 0C 60 00"), "90 00")
            time.sleep(2)
            self.assertEqual(card.transmit("FF B0 00 0C 10"), "00" + " 00" * 15 + " 90 00")
        finally:
            card.disconnect()


class Presence(PcscdCase):
    def test_removal_arrival_and_swap(self):
        field = self.reader(0)
        self.wait_present(field, True, 3)
        _, events, _ = self.client.state(field)
        self.sim.command("remove")
        self.assertLess(self.wait_present(field, False, 3), 1.0, "removal")
        self.sim.command("place mifare1k")
        self.assertLess(self.wait_present(field, True, 3), 1.0, "arrival")
        _, after, atr = self.client.state(field)
        self.assertEqual(atr, ATR_1K)
        self.assertEqual(after - events, 2, "one removal, one insertion")
        # Another card, between two checks: pcscd still sees a removal, then the new card.
        self.sim.command("place mifare4k")
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and self.client.state(field)[2] != ATR_4K:
            time.sleep(0.05)
        _, swapped, atr = self.client.state(field)
        self.assertEqual(atr, ATR_4K)
        self.assertEqual(swapped - after, 2, "a swap is a removal and an insertion")
        self.sim.command("place typea")
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and self.client.state(field)[2] != ATR_TYPE_A:
            time.sleep(0.05)
        card = self.client.connect(field)
        try:
            self.assertEqual(card.atr(), ATR_TYPE_A)
            self.assertEqual(card.transmit("FF CA 00 00 00"), "3A 4B 5C 6D 90 00")
            self.assertEqual(card.transmit("00 A4 00 00 02 3F 00"), "90 00")
        finally:
            card.disconnect()
        self.sim.command("place mifare1k")

    def test_sam_removal_and_return(self):
        # pcscd keeps a new card powered for 5 s; a powered SAM is not probed (any command would
        # reach it), so its removal shows once pcscd has powered it down.
        sam2 = self.reader(2)
        self.wait_present(sam2, True, 3)
        self.sim.command("sam 11 none")
        self.wait_present(sam2, False, 8)
        self.sim.command("sam 11 t1")
        # A SAM slot is probed every 880 ms.
        self.assertLess(self.wait_present(sam2, True, 3), 1.5, "arrival")
        self.assertEqual(self.client.state(sam2)[2], ATR_SAM2)
        time.sleep(6)  # pcscd powers the unused card down
        self.sim.command("sam 11 none")
        self.assertLess(self.wait_present(sam2, False, 3), 1.5, "removal of an unpowered SAM")
        self.sim.command("sam 11 t1")
        self.wait_present(sam2, True, 3)

    def test_card_removed_while_connected(self):
        field = self.reader(0)
        card = self.client.connect(field)
        try:
            self.sim.command("remove")
            self.wait_present(field, False, 2)
            hr, _ = self.client.scard.SCardTransmit(card.handle, card.protocol,
                                                    h("FF CA 00 00 00"))
            self.assertNotEqual(hr, self.client.scard.SCARD_S_SUCCESS)
        finally:
            card.disconnect()
            self.sim.command("place mifare1k")
        self.wait_present(field, True, 3)


class LineLoss(PcscdCase):
    def test_hangup_and_return(self):
        field, sam1 = self.reader(0), self.reader(1)
        self.wait_present(field, True, 3)
        self.sim.command("hangup")
        self.wait_present(field, False, 2)
        self.wait_present(field, True, 5)
        self.wait_present(sam1, True, 5)
        card = self.client.connect(field)
        try:
            self.assertEqual(card.transmit("FF CA 00 00 00"), "A1 B2 C3 D4 90 00")
        finally:
            card.disconnect()

    def test_device_gone_and_back(self):
        field, sam1 = self.reader(0), self.reader(1)
        self.wait_present(field, True, 3)
        link = self.sim.link
        self.sim.stop()  # the link disappears, as an unplugged adapter's device does
        self.wait_present(field, False, 2)
        self.wait_present(sam1, False, 2)
        time.sleep(1)
        self.assertEqual(len(self.client.readers()), 3, "pcscd keeps the readers")
        self.assertIsNone(self.pcscd.proc.poll(), "pcscd is still running")
        self.emulators[0] = pcscd_harness.Emulator(ARGS.sim, link,
                                                   os.path.join(self.dir, "sim1.log"))
        self.wait_present(field, True, 5)
        self.wait_present(sam1, True, 5)
        sam = self.client.connect(sam1)
        try:
            self.assertEqual(sam.transmit("00 A4 04 00 08 " + APP), "61 0F")
        finally:
            sam.disconnect()


class ModuleRestart(PcscdCase):
    def test_sam_works_again_on_the_next_connect(self):
        sam2 = self.reader(2)
        card = self.client.connect(sam2)
        try:
            self.assertEqual(card.transmit("00 A4 04 00 08 %s 00" % APP), APP_FCI + " 90 00")
            _, events_before, _ = self.client.state(sam2)
            # A power cycle: the module starts again with its slots off.
            self.sim.command("restart")
            hr, _ = self.client.scard.SCardTransmit(card.handle, card.protocol,
                                                    h("00 A4 04 00 08 %s 00" % APP))
            self.assertNotEqual(hr, self.client.scard.SCARD_S_SUCCESS, "the card lost its power")
        finally:
            # Left as it is: no reset on the way out that would power the card up again.
            self.client.scard.SCardDisconnect(card.handle, self.client.scard.SCARD_LEAVE_CARD)
        # The reader does not stay empty: pcscd sees the card go and come, and powers it up.
        # Until its next look at the reader it still shows the card from before the restart, so
        # wait for the events of the card going and coming, not only for a card present.
        deadline = time.monotonic() + 5
        while True:
            present, events, _ = self.client.state(sam2)
            if present and events != events_before:
                break
            self.assertLess(time.monotonic(), deadline, "%s: the card did not come back" % sam2)
            time.sleep(0.05)
        card = self.client.connect(sam2)
        try:
            self.assertEqual(card.atr(), ATR_SAM2)
            self.assertEqual(card.transmit("00 A4 04 00 08 %s 00" % APP), APP_FCI + " 90 00")
        finally:
            card.disconnect()
        # The field card lost its activation: reported removed and back, it answers again.
        deadline = time.monotonic() + 5
        uid = None
        while uid is None and time.monotonic() < deadline:
            try:
                field = self.client.connect(self.reader(0))
                try:
                    uid = field.transmit("FF CA 00 00 00")
                finally:
                    field.disconnect()
            except AssertionError:
                time.sleep(0.2)
        self.assertEqual(uid, "A1 B2 C3 D4 90 00")


class LateAnswers(PcscdCase):
    # Card commands may take 1 s here; a late answer is waited for up to 1 s more before the
    # next command.
    device_options = ":57600:timeout=1000"

    def test_a_late_sam_answer_goes_to_no_later_command(self):
        sam1 = self.reader(1)
        card = self.client.connect(sam1)
        try:
            self.assertEqual(card.transmit("00 A4 04 00 08 " + APP), "61 0F")
            self.sim.command("fault late:1400")
            hr, _ = self.client.scard.SCardTransmit(card.handle, card.protocol,
                                                    h("00 C0 00 00 0F"))
            self.assertNotEqual(hr, self.client.scard.SCARD_S_SUCCESS, "past its 1 s")
            # Meanwhile the presence probes go on; none of them, and no APDU, gets the late
            # answer (the FCI).
            time.sleep(2)
            self.assertEqual(card.transmit("00 A4 00 00 02 12 34"), "6A 82")
            self.assertTrue(self.client.state(self.reader(0))[0], "the field card stays")
        finally:
            card.disconnect()


class ModuleThatComesLater(PcscdCase):
    # No rate: looked for, 57600 first; the ':' keeps pcscd from checking that the path exists.
    device_options = ":auto"
    modules = [("VARNOK later", ("--rate", "115200"))]
    modules_at_start = False

    def test_readers_are_there_and_work_once_the_module_appears(self):
        field, sam1 = self.reader(0), self.reader(1)
        self.assertEqual(self.client.readers(), [field, sam1, self.reader(2)])
        for slot in range(3):
            self.assertFalse(self.client.state(self.reader(slot))[0], "no card yet")
        time.sleep(1.5)  # a few tries that find no device
        self.emulators.append(self.start_emulator(0))
        self.assertLess(self.wait_present(field, True, 10), 5, "within seconds")
        self.wait_present(sam1, True, 5)
        sam = self.client.connect(sam1)
        try:
            self.assertEqual(sam.transmit("00 A4 04 00 08 " + APP), "61 0F")
        finally:
            sam.disconnect()
        log = self.pcscd.log()
        self.assertIn("ifdvarnok: reader 0: reopening failed: ", log)
        self.assertIn("No such file or directory", log)
        self.assertIn("open again at 115200 bit/s (looked for)", log)


class TwoModules(PcscdCase):
    modules = [("VARNOK A", ()), ("VARNOK B", ("--card", "mifare4k", "--sam1", "none"))]

    def test_each_module_is_a_reader_of_its_own(self):
        self.assertEqual(self.client.readers(), sorted(
            [self.reader(s, 0) for s in range(3)] + [self.reader(s, 1) for s in range(3)]))
        self.assertEqual(self.client.state(self.reader(0, 0))[2], ATR_1K)
        self.assertEqual(self.client.state(self.reader(0, 1))[2], ATR_4K)
        self.assertFalse(self.client.state(self.reader(1, 1))[0], "B has no SAM1")
        a = self.client.connect(self.reader(0, 0))
        b = self.client.connect(self.reader(0, 1))
        try:
            self.assertEqual(a.transmit("FF CA 00 00 00"), "A1 B2 C3 D4 90 00")
            self.assertEqual(b.transmit("FF CA 00 00 00"), "B1 C2 D3 E4 90 00")
        finally:
            a.disconnect()
            b.disconnect()
        self.emulators[1].command("remove")
        self.wait_present(self.reader(0, 1), False, 2)
        self.assertTrue(self.client.state(self.reader(0, 0))[0], "A keeps its card")


def main():
    global ARGS, WORKDIR
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--sim", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.driver = os.path.abspath(ARGS.driver)
    ARGS.sim = os.path.abspath(ARGS.sim)
    reason = pcscd_harness.unavailable()
    if reason:
        print("SKIPPED: " + reason)
        return 77
    WORKDIR = tempfile.mkdtemp(prefix="varnok-pcscd-")
    # libpcsclite reads this once per process: every pcscd of this run binds the same folder.
    os.environ["PCSCLITE_CSOCK_NAME"] = os.path.join(WORKDIR, "run", "pcscd.comm")
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    if result.wasSuccessful():
        subprocess.run(["rm", "-rf", WORKDIR])
    else:
        print("logs kept in " + WORKDIR, file=sys.stderr)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
