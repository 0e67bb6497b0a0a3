# Makes the benchmark inputs: a JSON file of about 200,000 records (about 20 MB), a text of about
# 10 MB of words separated by spaces and line ends, and CSV files of about 10 MB and 20 MB (six
# fields a record, some quoted: with spaces, delimiters, doubled quotes and line breaks), the same
# bytes on every run.
#   python3 gen.py DIR
import json, random, sys
out = sys.argv[1]
rng = random.Random(7)
words = ["alpha", "beta", "gamma", "delta", "kappa", "lambda", "omega", "sigma", "theta", "zeta",
         "river", "stone", "cloud", "ember", "frost", "grove", "harbour", "island", "meadow", "valley"]
records = []
for i in range(200000):
    records.append({
        "id": i,
        "name": "%s %s" % (rng.choice(words).title(), rng.choice(words).title()),
        "score": round(rng.random() * 1000, 3),
        "active": rng.random() < 0.5,
        "tags": [rng.choice(words) for _ in range(rng.randint(0, 3))],
        "note": None if rng.random() < 0.3 else "line \"%d\"\tend" % rng.randint(0, 99999),
    })
with open(out + "/data.json", "w") as f:
    json.dump(records, f)
with open(out + "/words.txt", "w") as f:
    size = 0
    while size < 10_000_000:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(1, 14))) + "\n"
        f.write(line)
        size += len(line)

def csv_file(path, size):
    with open(path, "w", newline="") as f:
        written = 0
        i = 0
        while written < size:
            note = rng.randint(0, 99999)
            line = '%d,%s %s,%.3f,%s,"%s","line ""%d"", end%s"\r\n' % (
                i, rng.choice(words).title(), rng.choice(words).title(), rng.random() * 1000,
                "true" if rng.random() < 0.5 else "false",
                ",".join(rng.choice(words) for _ in range(rng.randint(0, 3))), note,
                "\nmore" if note % 50 == 0 else "")
            f.write(line)
            written += len(line)
            i += 1
csv_file(out + "/data10.csv", 10_000_000)
csv_file(out + "/data20.csv", 20_000_000)
