"""Helpers that drive the real tkr.exe under Wine and judge what it shows and plays.

What the bench knows too (the sounds, the marker rule, tkr.ini, the time
zones, the patched copies of the exe) lives in the checkout's pytkr
package; ini and exe are used from it as they are."""
import os
import sys

_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
if _ROOT not in sys.path:
    sys.path.insert(0, _ROOT)

from pytkr import exe, ini  # noqa: E402,F401
