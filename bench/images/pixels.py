# pick and poke of 1,000,000 pixels of a 1000x1000 RGBA image with PIL, beside pixels.kov.
import time

from PIL import Image

img = Image.new("RGBA", (1000, 1000), (255, 255, 255, 255))
t0 = time.perf_counter()
for i in range(1000000):
    img.putpixel((i % 1000, i // 1000), (10, 20, 30, 255))
t1 = time.perf_counter()
n = 0
for i in range(1000000):
    n += img.getpixel((i % 1000, i // 1000))[0]
t2 = time.perf_counter()
print(f"poke {int((t1 - t0) * 1000)} ms")
print(f"pick {int((t2 - t1) * 1000)} ms")
