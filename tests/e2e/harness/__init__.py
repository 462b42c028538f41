"""Helpers that drive the real tkr.exe under Wine and judge what it shows and plays."""
