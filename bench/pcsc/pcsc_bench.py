#!/usr/bin/python3
"""Figures of the PC/SC driver, against the emulator pacing its line like a real one.

    pcsc_bench.py --driver build/pcsc/libifdvarnok.so --sim build/sim/varnok-sim \
                  --core-bench build/bench/pcsc/pcsc_core_apdu_bench

1. APDU round trip: SELECT of an application on the T=1 SAM (13 bytes out, 17 back) at
   115200 bit/s, the median of N through pcscd (pyscard's transmit) over the median of N
   straight through the driver core. Limit 1.15.
2. Idle: a card in the field, SAMs in both slots, no client: line commands a second (counted
   by the emulator) and the CPU time of pcscd with the driver in it, over 20 s after pcscd
   has powered the unused cards down. Limits 5 a second and 1 % of one core.

Exit 0 when every figure is within its limit, 1 otherwise, 77 when a private pcscd cannot
run here (not root).
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "pcsc"))
import pcscd_harness  # noqa: E402

APDU = "00A4040008F0564152" + "4E4F4B01" + "00"
RATE = 115200
ROUND_TRIP_LIMIT = 1.15
COMMANDS_LIMIT = 5.0
CPU_LIMIT_PERCENT = 1.0


def core_round_trip(core_bench, link, repetitions):
    out = subprocess.run([core_bench, link, str(RATE), "11", APDU, str(repetitions)],
                         capture_output=True, text=True, check=True, timeout=120).stdout
    return [int(line) / 1e6 for line in out.split()]


def pcscd_round_trip(reader, repetitions):
    from smartcard import scard
    hr, ctx = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
    assert hr == scard.SCARD_S_SUCCESS, scard.SCardGetErrorMessage(hr)
    hr, card, protocol = scard.SCardConnect(ctx, reader, scard.SCARD_SHARE_SHARED,
                                            scard.SCARD_PROTOCOL_T1)
    assert hr == scard.SCARD_S_SUCCESS, scard.SCardGetErrorMessage(hr)
    apdu = list(bytes.fromhex(APDU))
    times = []
    for _ in range(repetitions):
        start = time.monotonic()
        hr, answer = scard.SCardTransmit(card, protocol, apdu)
        times.append(time.monotonic() - start)
        if hr != scard.SCARD_S_SUCCESS or answer[-2:] != [0x90, 0x00]:
            raise RuntimeError("transmit %d: %s %s" % (len(times), scard.SCardGetErrorMessage(hr),
                                                       bytes(answer).hex()))
    scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)
    scard.SCardReleaseContext(ctx)
    return times


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def commands_between(log_path, start, end):
    """Commands the emulator logged between two CLOCK_MONOTONIC times (its log's clock)."""
    count = 0
    with open(log_path, errors="replace") as f:
        for line in f:
            m = re.match(r"\[(\d+\.\d+)\] command ", line)
            if m and start <= float(m.group(1)) < end:
                count += 1
    return count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--core-bench", required=True)
    parser.add_argument("--repetitions", type=int, default=200)
    parser.add_argument("--idle-seconds", type=float, default=20)
    parser.add_argument("--debug", action="store_true", help="pcscd's debug log (costs CPU)")
    args = parser.parse_args()
    reason = pcscd_harness.unavailable()
    if reason:
        print("SKIPPED: " + reason)
        return 77
    workdir = tempfile.mkdtemp(prefix="varnok-pcsc-bench-")
    os.environ["PCSCLITE_CSOCK_NAME"] = os.path.join(workdir, "run", "pcscd.comm")
    link = os.path.join(workdir, "com1")
    sim_log = os.path.join(workdir, "sim.log")
    emulator = pcscd_harness.Emulator(os.path.abspath(args.sim), link, sim_log, "--rate",
                                      str(RATE), "--verbose")
    pcscd = None
    ok = True
    try:
        core = core_round_trip(args.core_bench, link, args.repetitions)

        pcscd = pcscd_harness.PrivatePcscd(workdir, os.path.abspath(args.driver),
                                           [("VARNOK bench", "%s:%d" % (link, RATE))],
                                           debug=args.debug)
        readers = pcscd.wait_for_readers(3)
        through = pcscd_round_trip(readers[2], args.repetitions)
        ratio = statistics.median(through) / statistics.median(core)
        print("APDU round trip at %d bit/s (SELECT on the T=1 SAM, median of %d): "
              "core %.3f ms, pcscd %.3f ms, ratio %.3f (limit %.2f)"
              % (RATE, args.repetitions, statistics.median(core) * 1e3,
                 statistics.median(through) * 1e3, ratio, ROUND_TRIP_LIMIT))
        ok &= ratio <= ROUND_TRIP_LIMIT

        time.sleep(6)  # pcscd powers the unused cards down 5 s after their last use
        cpu_start, start = cpu_seconds(pcscd.proc.pid), time.monotonic()
        time.sleep(args.idle_seconds)
        cpu_end, end = cpu_seconds(pcscd.proc.pid), time.monotonic()
        time.sleep(0.3)  # the emulator's log of the last commands
        commands = commands_between(sim_log, start, end) / (end - start)
        cpu = 100 * (cpu_end - cpu_start) / (end - start)
        print("idle, a card in the field, no client, %.0f s: %.2f line commands a second "
              "(limit %.0f), pcscd with the driver %.2f %% of one core (limit %.0f %%)"
              % (end - start, commands, COMMANDS_LIMIT, cpu, CPU_LIMIT_PERCENT))
        ok &= commands <= COMMANDS_LIMIT and cpu <= CPU_LIMIT_PERCENT
    finally:
        if pcscd:
            pcscd.stop()
        emulator.stop()
    if ok:
        subprocess.run(["rm", "-rf", workdir])
    else:
        print("logs kept in " + workdir, file=sys.stderr)
    print("PC/SC figures within their limits" if ok else "FAILED: a figure above its limit")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
