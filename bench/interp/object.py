class Point:
    def __init__(self):
        self.x = 0
        self.y = 1
o = Point()
for _ in range(5000000):
    o.x = o.x + o.y
print(o.x)
