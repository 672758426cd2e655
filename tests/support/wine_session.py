"""Keeps one Windows program running under the emulator while a test script
runs. Without a client, Wine ends its server and services after every
program and starts them again for the next: seconds per run instead of a
fraction of one."""

import os
import select
import subprocess
import sys
import time


# ctest counts a test that exits with this code as skipped (SKIP_RETURN_CODE).
SKIP_EXIT_CODE = 77


def exit_if_emulator_cannot_run(emulator):
    """Ends the script as skipped when the emulator's kind of program cannot
    start on this machine (a kernel without 32-bit support cannot run the
    32-bit Wine). scripts/wine-run.sh prints the one line that says why."""
    if not emulator:
        return
    proc = subprocess.run(list(emulator) + ["--check"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if proc.returncode == SKIP_EXIT_CODE:
        sys.stderr.write(proc.stderr.decode("utf-8", "replace"))
        sys.exit(SKIP_EXIT_CODE)
    if proc.returncode != 0:
        raise OSError("the emulator cannot be used: %s"
                      % proc.stderr.decode("utf-8", "replace").strip())


class WineSession:
    def __init__(self, emulator, env=None):
        self.emulator = list(emulator)
        self.env = env if env is not None else dict(os.environ, LC_ALL="C.UTF-8")
        self.keeper = None

    def start(self):
        if not self.emulator:
            return
        exit_if_emulator_cannot_run(self.emulator)
        try:
            self.keeper = subprocess.Popen(self.emulator + ["cmd"], stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                           env=self.env)
            self.keeper.stdin.write(b"echo keeper-ready\r\n")
            self.keeper.stdin.flush()
            seen = b""
            deadline = time.monotonic() + 120
            while b"keeper-ready\r" not in seen and b"keeper-ready\n" not in seen:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([self.keeper.stdout], [], [], left)[0]:
                    raise OSError("no answer from cmd under the emulator")
                chunk = os.read(self.keeper.stdout.fileno(), 4096)
                if not chunk:
                    raise OSError("cmd under the emulator ended")
                seen += chunk
        except OSError as e:
            print("wine session not kept (%s); the tests run slower" % e, file=sys.stderr)
            self.stop()

    def stop(self):
        if self.keeper is None:
            return
        try:
            self.keeper.stdin.close()
            self.keeper.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            self.keeper.kill()
            self.keeper.wait()
        self.keeper.stdout.close()
        self.keeper = None


def run_program(command, under_emulator, **kwargs):
    """subprocess.run with output captured and a time limit."""
    options = dict(stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                   timeout=60 if under_emulator else 120)
    options.update(kwargs)
    return subprocess.run(command, **options)
