"""What the end-to-end tests, the bench and tools/ know of TKR, in one place:
its five sounds, its marker rule, its settings file, the time zones that
put its clock where a run needs it, the patched copies of its exe, how to
see that its window is up, and how to drive it: the program under Wine
(app), our inspector (inspector), real input (xdo), the sink's recorder and
its analysis (recorder, analysis), screenshots (screen) and the marker each
second should carry (switches). Imported with the checkout's root on
PYTHONPATH (tools/testenv.sh and ctest put it there)."""
