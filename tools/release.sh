#!/bin/bash
# Builds the Windows release and packs it for download:
#   build/release/tkr-<version>-win64.zip  holding  tkr.exe  and  README.txt
# The version is the CMake project's. Installs what is missing first.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tools/setup.sh
cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build/win --target tkr

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win/CMakeCache.txt)
[ -n "$version" ] || { echo "release: no project version in build/win/CMakeCache.txt" >&2; exit 1; }
name="tkr-$version-win64"
stage="build/release/$name"
rm -rf "$stage" "build/release/$name.zip"
mkdir -p "$stage"

# Without its symbols: the download is a third of the size, the resources
# (version, icon, sounds) stay.
x86_64-w64-mingw32-strip -o "$stage/tkr.exe" build/win/app/tkr.exe
# Notepad before Windows 10 shows a file of LF lines as one line, and reads
# UTF-8 only with its mark: CR LF line ends and a BOM.
{
    printf '\357\273\277'
    sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' docs/README-windows.txt
} >"$stage/README.txt"

# The files at the top of the zip: "Extract All" makes the folder itself.
(cd "$stage" && cmake -E tar cf "../$name.zip" --format=zip tkr.exe README.txt)
echo "release: build/release/$name.zip"
