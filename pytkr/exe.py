"""Patched copies of tkr.exe, bytes to bytes: the program as built but for
one part, so a run can show what that part does or costs."""
import struct

# CLSID_MMDeviceEnumerator as stored in the program.
DEVICE_ENUMERATOR = bytes.fromhex("9503debc2fe57c468e3dc4579291692e")


def replace_once(data, old, new, what):
    if data.count(old) != 1:
        raise RuntimeError("%s: found %d times in tkr.exe, not once" % (what, data.count(old)))
    return data.replace(old, new)


def section(data, name):
    """(start, end) in the file of a PE section."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, opt_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + opt_size
    for i in range(count):
        entry = table + 40 * i
        if data[entry:entry + 8].rstrip(b"\0") == name:
            size, ptr = struct.unpack_from("<II", data, entry + 16)
            return ptr, ptr + size
    raise RuntimeError("tkr.exe has no %s section" % name.decode())


def import_as(data, name, other):
    """The program's import of `name` made one of `other`, a function of the
    same DLL that does nothing harmful with the same arguments."""
    a, b = section(data, b".idata")
    old = name + b"\0"
    return data[:a] + replace_once(data[a:b], old, other.ljust(len(old), b"\0"), "the %s import" % name.decode()) + data[b:]


def without_debug_output(data):
    """The program as built but for its per-tick trace line: OutputDebugStringA
    made lstrlenA (same argument, no effect)."""
    return import_as(data, b"OutputDebugStringA", b"lstrlenA")


def without_timer(data):
    """No tick at all: timeSetEvent made timeGetTime, whose result the program
    takes for a timer that never fires. The window and the stream stay."""
    return import_as(data, b"timeSetEvent", b"timeGetTime")


def without_stream(data):
    """CLSID_MMDeviceEnumerator made another value: the class cannot be
    created, so the marker stream cannot open and the sndPlaySoundA fallback
    plays (the platform player keeps its own reference to the class)."""
    return replace_once(data, DEVICE_ENUMERATOR, DEVICE_ENUMERATOR[:-1] + b"\0", "the device enumerator's class id")


def without_sound(name):
    """A patch for a copy of the program without the named sound: renamed in
    the resource directory (same length, same sort place; its last letter
    made X), it can no longer be found by its name."""
    def patch(data):
        wide = name.encode("utf-16-le")
        return replace_once(data, wide, (name[:-1] + "X").encode("utf-16-le"), "%s in the resource directory" % name)
    return patch
