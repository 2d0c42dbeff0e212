#!/usr/bin/python3
"""Runs a test command and fails when a process it started is still running after it ended.

    check_test_processes.py COMMAND [ARGUMENT...]

Tests start servers, compositors, portals, buses and the application itself; each test must end what it
started. This script makes itself the reaper of its descendants (the kernel's child subreaper): a process whose
parent ended (a daemon that forked away, a bus whose starter was ended, a server left by a test program that
crashed) is adopted by this script rather than by the system's init. So the processes the run started are
exactly this script's descendants, whatever their session, process group, user or working folder, and nothing
else running on the machine, the user's own programs included, is taken for one of them.

Once the command has ended, its descendants get a short grace to finish ending (a server told to stop by the
death of its test program); those still running then are named, with their working folder and home, and ended
(SIGTERM, then SIGKILL), and the script exits with 1. Otherwise it exits with the command's own status.
"""

import ctypes
import os
import signal
import sys
import time

PR_SET_CHILD_SUBREAPER = 36
GRACE_SECONDS = 5.0
STOP_SECONDS = 3.0


def parent_and_state(pid):
    """The parent's id and the state letter of a process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            text = stat.read()
    except OSError:
        return None
    # The command name in parentheses may hold spaces and parentheses: the fields follow its last ')'.
    fields = text[text.rfind(b")") + 2:].split()
    return int(fields[1]), fields[0].decode()


def descendants():
    """The running (not yet reaped) descendants of this process, parents before their children."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            found = parent_and_state(int(entry))
            if found and found[1] != "Z":
                children.setdefault(found[0], []).append(int(entry))
    result, queue = [], [os.getpid()]
    while queue:
        for child in children.get(queue.pop(0), []):
            result.append(child)
            queue.append(child)
    return result


def reap():
    """Collects every child of this script that has ended, the adopted ones included."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def describe(pid):
    def read(name):
        try:
            with open(f"/proc/{pid}/{name}", "rb") as file:
                return file.read()
        except OSError:
            return b""

    command = read("cmdline").rstrip(b"\0").replace(b"\0", b" ").decode(errors="replace")
    if len(command) > 300:
        command = command[:300] + "…"
    try:
        folder = os.readlink(f"/proc/{pid}/cwd")
    except OSError:
        folder = "?"
    home = next((v[5:].decode(errors="replace") for v in read("environ").split(b"\0") if v.startswith(b"HOME=")), "?")
    found = parent_and_state(pid)
    parent = found[0] if found else "?"
    return f"  {pid} (parent {parent}): {command or '?'}\n      in {folder}, HOME={home}"


def still_running(pids, seconds):
    """Those of `pids` still running after at most `seconds` (reaping those that ended)."""
    deadline = time.monotonic() + seconds
    while True:
        reap()
        running = [pid for pid in pids if (parent_and_state(pid) or (0, "Z"))[1] != "Z"]
        if not running or time.monotonic() >= deadline:
            return running
        time.sleep(0.1)


def end(left):
    """Ends what the run left. Only this script's own children are signalled: an adopted child stays a zombie
    until this script reaps it, so its id cannot have passed to another process. Their children, adopted in
    turn once their parent is gone, are signalled in the next round."""
    deadline = time.monotonic() + 30
    while left and time.monotonic() < deadline:
        own = [pid for pid in left if (parent_and_state(pid) or (0,))[0] == os.getpid()]
        for signal_number in (signal.SIGTERM, signal.SIGKILL):
            for pid in own:
                try:
                    os.kill(pid, signal_number)
                except ProcessLookupError:
                    pass
            own = still_running(own, STOP_SECONDS)
            if not own:
                break
        left = descendants()
    reap()


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print(f"check_test_processes: cannot adopt the run's processes: {os.strerror(ctypes.get_errno())}",
              file=sys.stderr)
        return 1
    try:
        command = os.spawnvp(os.P_NOWAIT, sys.argv[1], sys.argv[1:])
    except OSError as error:
        print(f"check_test_processes: {sys.argv[1]}: {error}", file=sys.stderr)
        return 127

    # Ctrl-C reaches the command from the terminal, which ends as it chooses; this script stays to check. A
    # request to end it is passed on. (Handlers, unlike ignored signals, are reset in the command at exec.)
    signal.signal(signal.SIGINT, lambda *_: None)
    signal.signal(signal.SIGTERM, lambda number, _: os.kill(command, number))
    while True:
        pid, status = os.waitpid(-1, 0)  # reaps the adopted processes as they end
        if pid == command:
            break
    signal.signal(signal.SIGTERM, signal.SIG_DFL)  # the command's id is free for another process now
    code = os.waitstatus_to_exitcode(status)
    code = code if code >= 0 else 128 - code

    left = descendants()
    if left:
        still_running(left, GRACE_SECONDS)
        left = descendants()
    if not left:
        return code
    print(f"check_test_processes: the run left {len(left)} process(es) running:", file=sys.stderr)
    for pid in left:
        print(describe(pid), file=sys.stderr)
    end(left)
    return 1


if __name__ == "__main__":
    sys.exit(main())
