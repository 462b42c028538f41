"""What the bench and the end-to-end tests both know of TKR: its five
sounds, its marker rule, its settings file, the time zones that put its
clock where a run needs it, the patched copies of its exe, and how to see
that its window is up. One home for each, imported by bench/ and tests/e2e/
(each puts the checkout's root on sys.path)."""
