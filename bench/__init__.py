"""The timing and cost bench (bench/run); bench/analysis reads its recordings."""
