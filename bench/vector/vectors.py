# The work of vectors.kov with numpy: prints the best of three runs of each, in milliseconds.
import os
import sys
import time

try:
    import numpy as np
except ImportError:
    # The python3 on the path may not be the system's, which has the Debian package.
    system = "/usr/bin/python3"
    if (os.path.exists(system) and not os.environ.get("KOV_BENCH_SYSTEM_PYTHON")
            and os.path.realpath(sys.executable) != os.path.realpath(system)):
        os.environ["KOV_BENCH_SYSTEM_PYTHON"] = "1"
        os.execv(system, [system] + sys.argv)
    print("skip numpy is not installed (Debian package python3-numpy)")
    sys.exit(0)

N = 10_000_000


def best(f):
    b = None
    for _ in range(3):
        t0 = time.perf_counter()
        f()
        t = time.perf_counter() - t0
        b = t if b is None or t < b else b
    return b * 1000


for name, dtype, one, two in (("float64", np.float64, 1.5, 2.5), ("int32", np.int32, 3, 5)):
    a = np.zeros(N, dtype=dtype)
    b = np.zeros(N, dtype=dtype)
    a += one
    b += two
    print(name, "add", best(lambda: a + b))
    print(name, "multiply", best(lambda: a * b))

    def scale():
        global a
        a *= 3

    print(name, "scale", best(scale))
