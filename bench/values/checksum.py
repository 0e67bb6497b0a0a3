# SHA-256 of a file with python3's hashlib, beside checksum.kov.
#   python3 checksum.py make MB FILE    writes MB megabytes of pseudo-random bytes
#   python3 checksum.py whole FILE      the digest of the file read whole
#   python3 checksum.py chunks FILE     the digest of the file read in chunks of 1 MB
import hashlib
import random
import sys


def make(mb, path):
    rng = random.Random(3)
    with open(path, "wb") as f:
        for _ in range(mb):
            f.write(rng.randbytes(1 << 20))


if sys.argv[1] == "make":
    make(int(sys.argv[2]), sys.argv[3])
elif sys.argv[1] == "whole":
    with open(sys.argv[2], "rb") as f:
        print(hashlib.sha256(f.read()).hexdigest())
else:
    h = hashlib.sha256()
    with open(sys.argv[2], "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    print(h.hexdigest())
