"""The analysis of the bench's recordings: where each marker begins on the
system clock, what it is, and what a fault did to the ones around it."""
