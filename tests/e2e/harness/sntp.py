"""The SNTP responder of the clock check's tests (pytkr.sntp, shared with the bench)."""
from pytkr.sntp import BAD, Responder  # noqa: F401
