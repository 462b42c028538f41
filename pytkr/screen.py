"""Screenshots of the test display (ImageMagick's import), as numpy arrays of
RGB rows, for checking what is really drawn."""

import subprocess

import numpy as np


def grab(rect=None):
    """The whole screen, or rect = (left, top, right, bottom) of it, as an
    array [row, column, (r, g, b)]."""
    ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60).stdout
    img = _parse_ppm(ppm)
    if rect:
        left, top, right, bottom = rect
        img = img[top:bottom, left:right]
    return img


def save_png(path, rect=None):
    args = ["import", "-window", "root"]
    if rect:
        left, top, right, bottom = rect
        args += ["-crop", f"{right - left}x{bottom - top}+{left}+{top}"]
    subprocess.run(args + [str(path)], check=True, timeout=60)


def _parse_ppm(data):
    # P6 header: magic, width, height, maxval, each after white space.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6", fields[0]
    w, h = int(fields[1]), int(fields[2])
    pos += 1
    return np.frombuffer(data, dtype=np.uint8, count=w * h * 3, offset=pos).reshape(h, w, 3)


def colours(img):
    """The distinct colours of an image with their pixel counts, most common first."""
    flat = img.reshape(-1, 3)
    values, counts = np.unique(flat, axis=0, return_counts=True)
    order = np.argsort(-counts)
    return [(tuple(int(c) for c in values[i]), int(counts[i])) for i in order]
