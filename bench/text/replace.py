# Replacement in a long text with python3's re.sub, beside replace.kov: "кот" becomes "пёс" (the
# same length) and every run of digits becomes "<N>" (another length), in one pass.
#   python3 replace.py make N FILE   writes a text of N characters (the same text each time)
#   python3 replace.py run FILE [0]  prints the time of the replacement and a check of its result
#                                    (with 0: everything but the replacement)
import random
import re
import sys
import time


def make(n, path):
    rng = random.Random(1)
    words = ["кот", "дом", "лес", "река", "окно", "котлета", "и", "в", "на", "мама", "рама",
             "день", "ночь", "снег", "город", "поле"]
    parts = []
    size = 0
    while size < n:
        w = str(rng.randint(0, 99999)) if rng.random() < 0.125 else rng.choice(words)
        if rng.random() < 0.08:
            w += ".\n"
        parts.append(w)
        size += len(w) + 1
    text = " ".join(parts)[:n]
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def run(path, skip):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    pattern = re.compile(r"кот|[0-9]+")
    t0 = time.perf_counter()
    out = text if skip else pattern.sub(lambda m: "пёс" if m.group() == "кот" else "<N>", text)
    t1 = time.perf_counter()
    print("%.3f %d %d" % (t1 - t0, len(out), out.count("<N>")))


if sys.argv[1] == "make":
    make(int(sys.argv[2]), sys.argv[3])
else:
    run(sys.argv[2], len(sys.argv) > 3 and sys.argv[3] == "0")
