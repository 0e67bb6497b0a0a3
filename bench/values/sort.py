# Sorting strings with python3, beside sort.kov: the same 200,000 random strings (mixed case,
# ASCII with some Latin-1 and wider text) sorted case-insensitively (key=str.lower) and
# case-sensitively (plain sorted).
#   python3 sort.py make N FILE        writes N strings, one a line (the same strings each time)
#   python3 sort.py run FILE MODE [0]  MODE default or case; prints the time of the sort and the
#                                      count sorted (with 0: everything but the sort)
import random
import sys
import time


def make(n, path):
    rng = random.Random(7)
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"
    wide = "éÉàÀüÜßçÇñÑжЖяЯλΛ€中"
    lines = []
    for _ in range(n):
        k = rng.randint(4, 24)
        s = "".join(rng.choice(letters) for _ in range(k))
        if rng.random() < 0.1:  # one string in ten holds a character beyond ASCII
            i = rng.randrange(k)
            s = s[:i] + rng.choice(wide) + s[i + 1:]
        lines.append(s)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def run(path, mode, skip):
    with open(path, encoding="utf-8") as f:
        items = f.read().split("\n")[:-1]
    t0 = time.perf_counter()
    if not skip:
        out = sorted(items, key=str.lower) if mode == "default" else sorted(items)
    t1 = time.perf_counter()
    print("%.3f %d" % (t1 - t0, len(items)))


if sys.argv[1] == "make":
    make(int(sys.argv[2]), sys.argv[3])
else:
    run(sys.argv[2], sys.argv[3], len(sys.argv) > 4 and sys.argv[4] == "0")
