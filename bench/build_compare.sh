#!/bin/bash
# Builds tkr.exe of another commit, to measure beside the current one:
#   bench/build_compare.sh [COMMIT]
# Default: 893d6a68d8a20a88a9e4a87a2d3f1255efa56486, the last commit with the
# event-driven marker output. The commit is checked out in a git worktree of
# its own (build/compare/<commit>/src, detached) and cross-built there
# (build/compare/<commit>/win); the checkout itself is left alone. Prints the
# path of tkr.exe on stdout, everything else goes to stderr. A second call
# for the same commit reuses worktree and build.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
commit=$(git rev-parse --verify "${1:-893d6a68d8a20a88a9e4a87a2d3f1255efa56486}^{commit}")
base="build/compare/$commit"
src="$base/src"
if [ ! -e "$src/.git" ]; then
    mkdir -p "$base"
    git worktree add --detach "$src" "$commit" >&2
fi
# The worktree must hold exactly that commit (someone may have moved it).
[ "$(git -C "$src" rev-parse HEAD)" = "$commit" ] || { echo "build_compare: $src is not at $commit" >&2; exit 1; }
cmake -S "$src" -B "$base/win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/$src/cmake/mingw-w64-x86_64.cmake" >&2
cmake --build "$base/win" --target tkr -j "${BUILD_JOBS:-2}" >&2
exe="$root/$base/win/app/tkr.exe"
[ -f "$exe" ] || { echo "build_compare: no $exe after the build" >&2; exit 1; }
echo "$exe"
