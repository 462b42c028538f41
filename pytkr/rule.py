"""Which sound a second carries: the marker rule, from the local time, the
four switches and the DUT1 value of the settings file.

Switches are {"minute", "second", "khz", "dut1"}: the minute notice, the
second signal, the 1 kHz modulation and the DUT1 emphasis, true or false.
Like the sounds, written from the rule and not from the program's code:
it is what the program is checked against."""


def one_khz_minute(minute):
    """Minutes whose last digit is 0 to 4 carry the 1 kHz tone."""
    return minute % 10 <= 4


def dut1_window(value):
    """(first, last) second that a DUT1 value marks, or None for 0."""
    if not value:
        return None
    return (1, value) if value > 0 else (10 + value, 9)


def marker(local, switches, window=None):
    """The sound of the local second (seconds since the epoch, local time),
    or None for silence; window is dut1_window's answer."""
    second, minute = local % 60, (local // 60) % 60
    khz_form = switches["khz"] and one_khz_minute(minute)
    plain = "1KSEC" if khz_form else "SEC"
    if second == 59:
        if switches["minute"]:
            return "MIN"
        return plain if switches["second"] else None
    if not switches["second"]:
        return None
    if window and window[0] <= second <= window[1] and switches["dut1"]:
        return "1KDUT1" if khz_form else "DUT1"
    return plain
