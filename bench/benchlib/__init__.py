"""The parts of the side-by-side benchmark that bench/compare.py runs."""
