# The sheet of sheet.kov: a dict of 20 inputs and 180 formulas; a change recomputes the formulas
# that depend on the changed input, in dependency order. Prints, for each input, the formulas
# recomputed and the time of a change (averages over the rounds), then a checksum of every cell.
#   BENCH_ROUNDS=N python3 sheet.py
import os
import time

rounds = int(os.environ.get("BENCH_ROUNDS", "5"))
N_IN, N_F = 20, 180
seed = 12345


def next_rand(n):
    global seed
    seed = (seed * 1103 + 12345) % 65536
    return seed % n


cells = {n: n for n in range(1, N_IN + 1)}
formulas = {}  # cell -> (a, b, i): (cells[a] + cells[b] + i) % 1000
for i in range(1, N_F + 1):
    k = N_IN + i - 1
    a = i if i <= N_IN else 1 + next_rand(k)
    b = k - next_rand(min(k, 40))
    formulas[N_IN + i] = (a, b, i)

dependents = {n: [] for n in range(1, N_IN + N_F + 1)}
for n, (a, b, _) in formulas.items():
    for src in {a, b}:
        dependents[src].append(n)

# Dependency order of the formulas (Kahn's algorithm).
waiting = {n: len({a, b} & formulas.keys()) for n, (a, b, _) in formulas.items()}
order = [n for n, w in waiting.items() if w == 0]
for n in order:
    for d in dependents[n]:
        waiting[d] -= 1
        if waiting[d] == 0:
            order.append(d)
rank = {n: r for r, n in enumerate(order)}


def compute(n):
    a, b, i = formulas[n]
    cells[n] = (cells[a] + cells[b] + i) % 1000


for n in order:
    compute(n)


def change(n, value):
    """Sets an input and recomputes what depends on it; answers the formulas recomputed."""
    cells[n] = value
    dirty, todo = set(), list(dependents[n])
    while todo:
        d = todo.pop()
        if d not in dirty:
            dirty.add(d)
            todo.extend(dependents[d])
    for d in sorted(dirty, key=rank.__getitem__):
        compute(d)
    return len(dirty)


recomputed = [0] * (N_IN + 1)
micros = [0.0] * (N_IN + 1)
for r in range(1, rounds + 1):
    for n in range(1, N_IN + 1):
        t0 = time.perf_counter()
        recomputed[n] += change(n, (r * 7 + n) % 100)
        micros[n] += (time.perf_counter() - t0) * 1e6
for n in range(1, N_IN + 1):
    print("change", n, "reactions", recomputed[n] // rounds, "us", round(micros[n] / rounds, 1))
print("checksum", sum(cells.values()))
