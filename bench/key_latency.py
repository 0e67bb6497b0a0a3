#!/usr/bin/env python3
# The time from a key pressed in a view to the screen showing it: `kov` runs a script that views
# a field, on a pseudo-terminal of its own (80x24); this driver answers the cursor-position query
# as a terminal does, then types a letter and Backspace by turns, each at a random moment (so
# that keys fall anywhere in the UI's frames), and times each key from its write to the first
# bytes of the frame that draws it: the letter itself, or any output after Backspace. The
# baseline is the same driver timing a program that writes each byte back as it reads it (cat on
# the terminal in raw mode).
#
#   bench/key_latency.py path/to/kov [keys]     (default 200)
#
# Prints the median, the 10th and 90th percentiles in milliseconds.
import os
import pty
import random
import select
import statistics
import sys
import tempfile
import time

SCRIPT = 'Kov []\nview [field 60 "" button "OK"]\n'


def read_until(fd, want, timeout=5.0):
    """Reads from fd until `want(data)` holds; answers the time it held, or None."""
    data = b""
    end = time.monotonic() + timeout
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return None, data
        r, _, _ = select.select([fd], [], [], left)
        if not r:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            return None, data
        if not chunk:
            return None, data
        data += chunk
        if b"\x1b[6n" in chunk:
            os.write(fd, b"\x1b[1;1R")
        if want(data):
            return time.monotonic(), data


def drain(fd, quiet=0.15):
    while select.select([fd], [], [], quiet)[0]:
        try:
            if not os.read(fd, 65536):
                return
        except OSError:
            return


def measure(argv, keys, settle):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm-256color"
        os.execv(argv[0], argv)
    import fcntl, struct, termios
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    if settle(fd) is None:
        print("the program did not start", file=sys.stderr)
        sys.exit(1)
    drain(fd)
    times = []
    rng = random.Random(7)
    for i in range(keys):
        time.sleep(rng.uniform(0.05, 0.12))
        drain(fd, 0)
        letter = i % 2 == 0
        key = bytes([ord("a") + (i // 2) % 26]) if letter else b"\x7f"
        t0 = time.monotonic()
        os.write(fd, key)
        t1, _ = read_until(fd, (lambda d, k=key: k in d) if letter else (lambda d: len(d) > 0))
        if t1 is None:
            print("no answer to a key", file=sys.stderr)
            break
        times.append((t1 - t0) * 1000)
    os.write(fd, b"\x1b")  # Esc closes the view
    time.sleep(0.2)
    try:
        os.kill(pid, 9)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    os.close(fd)
    return times


def report(name, times):
    q = statistics.quantiles(times, n=10)
    print(f"{name}: median {statistics.median(times):.1f} ms, 10% {q[0]:.1f} ms, "
          f"90% {q[-1]:.1f} ms ({len(times)} keys)")


def main():
    if len(sys.argv) < 2:
        print("bench/key_latency.py path/to/kov [keys]", file=sys.stderr)
        sys.exit(2)
    kov = os.path.abspath(sys.argv[1])
    keys = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    with tempfile.TemporaryDirectory(prefix="kov-key-latency-") as d:
        script = os.path.join(d, "view.kov")
        with open(script, "w") as f:
            f.write(SCRIPT)
        # The view is up once the OK button is drawn.
        ui = measure([kov, script], keys, lambda fd: read_until(fd, lambda b: b"OK" in b)[0])
        report("key to screen in a view", ui)
        echo = measure(["/bin/sh", "-c", "stty raw -echo; exec cat"], keys,
                       lambda fd: time.monotonic())
        report("key to echo (stty raw; cat)", echo)


if __name__ == "__main__":
    main()
