"""Table cells: figures as the bench's tables print them."""


def f2(v, d=2):
    return "-" if v is None else ("%.*f" % (d, v))


def onset_cells(s):
    if not s or not s.get("n"):
        return ["-"] * 6
    return [f2(s["p50"]), f2(s["p1"]), f2(s["p5"]), f2(s["p95"]), f2(s["p99"]), f2(s["spread_p1_p99"])]


def ratio(a, b, d=2):
    if a is None or b is None or b == 0:
        return "-"
    return "%.*f" % (d, a / b)
