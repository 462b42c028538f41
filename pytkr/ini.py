"""tkr.ini as bytes on disk: written the way the program writes it (CRLF,
section "Sound"), read the way a user would look at it."""


def parse(data):
    """{section: [(key, value), ...]} in file order; None for no file."""
    if data is None:
        return None
    if data.startswith(b"\xff\xfe"):
        text = data[2:].decode("utf-16-le")
    else:
        text = data.decode("latin-1")
    out, section = {}, None
    for line in text.splitlines():
        s = line.strip()
        if not s or s.startswith(";"):
            continue
        if s.startswith("[") and s.endswith("]"):
            section = s[1:-1]
            out.setdefault(section, [])
        elif "=" in s and section is not None:
            k, v = s.split("=", 1)
            out[section].append((k.strip(), v.strip()))
    return out


def sound(data):
    """The keys of section "Sound" as a dict (None for no file)."""
    p = parse(data)
    return None if p is None else dict(p.get("Sound", []))


def switches(on=True, **values):
    """The text of a tkr.ini setting the four switches (1 or 0), e.g.
    switches(Second=0); extra keys such as DUT1 go in values too."""
    keys = {"0min": on, "1khz": on, "Second": on, "MoreJJY": on}
    keys.update(values)
    body = "".join(f"{k}={int(v) if isinstance(v, bool) else v}\r\n" for k, v in keys.items())
    return ("[Sound]\r\n" + body).encode("ascii")


def write(path, **values):
    """Writes switches(**values) to path."""
    with open(path, "wb") as f:
        f.write(switches(**values))
