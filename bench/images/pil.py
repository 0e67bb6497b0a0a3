# The PIL side of bench_image: decodes and encodes the files bench_image wrote (PNG, JPEG, BMP),
# and renders a 2000x2000 image through a QUAD transform; prints "work seconds" lines, each the
# best of three.
import io
import sys
import time

from PIL import Image


def best(work):
    t = 1e300
    for _ in range(3):
        t0 = time.perf_counter()
        work()
        t = min(t, time.perf_counter() - t0)
    return t


directory = sys.argv[1]
for name, fmt in (("png", "PNG"), ("jpeg", "JPEG"), ("bmp", "BMP")):
    data = open(f"{directory}/kov-bench.{name}", "rb").read()

    def decode():
        img = Image.open(io.BytesIO(data))
        img.load()
        return img

    img = decode()
    print(f"decode-{name} {best(decode)}")
    kwargs = {"quality": 90} if fmt == "JPEG" else {}
    print(f"encode-{name} {best(lambda: img.save(io.BytesIO(), fmt, **kwargs))}")
square = Image.open(f"{directory}/kov-bench.png").convert("RGBA").resize((2000, 2000), Image.NEAREST)
quad = (1000, 0, 0, 1414, 1414, 2414, 2414, 1000)
print(f"transform {best(lambda: square.transform((2414, 2414), Image.QUAD, quad, Image.BILINEAR))}")
