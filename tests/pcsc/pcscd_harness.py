"""A private pcscd with the VARNOK driver, and emulators for it to talk to.

pcscd always binds /run/pcscd/pcscd.comm. The harness runs it in a mount namespace of its own
with a fresh /run and /run/pcscd bound to a directory of the harness, so that the machine's
pcscd (if any) and its configuration are never touched. Clients reach it through
PCSCLITE_CSOCK_NAME, which libpcsclite reads once per process: every pcscd of one process
uses the same socket directory.

Needs root (the mount namespace); `unavailable()` says why not when it cannot run.
Processes are started and stopped by their own pid.
"""

import os
import shutil
import signal
import subprocess
import threading
import time


def unavailable():
    """Why a private pcscd cannot run here, or None."""
    if os.geteuid() != 0:
        return "needs root: pcscd runs in a private mount namespace (CI runs as root)"
    for tool in ("unshare", "pcscd"):
        if shutil.which(tool) is None and not os.path.exists("/usr/sbin/" + tool):
            return tool + " is not installed (tools/install-deps.sh)"
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        return "unshare -m fails here: " + probe.stderr.strip()
    try:
        import smartcard.scard  # noqa: F401
    except ImportError:
        return "pyscard is not installed (python3-pyscard)"
    return None


class Emulator:
    """varnok-sim on a link, driven through its standard input."""

    def __init__(self, sim, link, log_path, *options):
        self.link = link
        self._log = open(log_path, "a")
        self.proc = subprocess.Popen([sim, "--link", link, *options], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self._log, text=True,
                                     bufsize=1)
        self.lines = []
        first = self.proc.stdout.readline().strip()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        if first != link:
            self.stop()
            raise RuntimeError("varnok-sim did not start on %s: %r" % (link, first))

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def command(self, line, timeout=10):
        """Sends a console line and returns the emulator's reply once it has taken the command
        (a test that went on at once could race its own command on a loaded machine)."""
        before = len(self.lines)
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        while len(self.lines) <= before:
            if self.proc.poll() is not None:
                raise RuntimeError("varnok-sim ended before it took %r" % line)
            if time.monotonic() > deadline:
                raise RuntimeError("varnok-sim did not take %r within %d s" % (line, timeout))
            time.sleep(0.01)
        reply = self.lines[before]
        if reply.startswith("error:"):
            raise RuntimeError("varnok-sim refused %r: %s" % (line, reply))
        return reply

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdin.close()
        self._reader.join(timeout=5)
        self.proc.stdout.close()
        self._log.close()


def sanitizer_runtimes(library):
    """The sanitizer runtimes `library` was linked with (a sanitizer build): pcscd must load
    them first, before it loads the driver."""
    out = subprocess.run(["ldd", library], capture_output=True, text=True).stdout
    runtimes = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[0].startswith(("libasan.so", "libubsan.so")):
            runtimes.append(parts[2])
    return runtimes


class PrivatePcscd:
    """pcscd -f with one reader.conf file per entry (FRIENDLYNAME, DEVICENAME)."""

    def __init__(self, workdir, driver, entries, debug=True):
        self.run_dir = os.path.join(workdir, "run")
        self.conf_dir = os.path.join(workdir, "reader.conf.d")
        os.makedirs(self.run_dir, exist_ok=True)
        shutil.rmtree(self.conf_dir, ignore_errors=True)
        os.makedirs(self.conf_dir)
        for i, (friendly, device) in enumerate(entries):
            with open(os.path.join(self.conf_dir, "varnok%d" % i), "w") as f:
                f.write('FRIENDLYNAME "%s"\nDEVICENAME %s\nLIBPATH %s\n' % (friendly, device,
                                                                          driver))
        self.socket = os.path.join(self.run_dir, "pcscd.comm")
        self.log_path = os.path.join(workdir, "pcscd.log")
        self._log = open(self.log_path, "a")
        preload = ""
        runtimes = sanitizer_runtimes(driver)
        if runtimes:
            # pcscd's own allocations at exit are not the driver's to answer for.
            preload = "env LD_PRELOAD='%s' ASAN_OPTIONS=detect_leaks=0 " % " ".join(runtimes)
        script = ("mount -t tmpfs none /run && mkdir -p /run/pcscd && "
                  "mount --bind %s /run/pcscd && exec %spcscd -f %s -c %s"
                  % (self.run_dir, preload, "-d -a" if debug else "", self.conf_dir))
        # unshare, sh and env exec into pcscd: this pid is pcscd's.
        self.proc = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c",
                                      script], stdout=self._log, stderr=subprocess.STDOUT)

    def wait_for_readers(self, count, timeout=15):
        """The reader names once pcscd lists `count` of them."""
        from smartcard import scard
        deadline = time.monotonic() + timeout
        names = []
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("pcscd exited with %s; see %s" % (self.proc.returncode,
                                                                     self.log_path))
            if os.path.exists(self.socket):
                hr, ctx = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
                if hr == scard.SCARD_S_SUCCESS:
                    hr, names = scard.SCardListReaders(ctx, [])
                    scard.SCardReleaseContext(ctx)
                    if hr == scard.SCARD_S_SUCCESS and len(names) >= count:
                        return sorted(names)
            time.sleep(0.1)
        raise RuntimeError("pcscd lists %r, not %d readers; see %s" % (names, count,
                                                                        self.log_path))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._log.close()

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()
