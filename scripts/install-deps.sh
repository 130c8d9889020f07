#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# skipping what is already there.
set -euo pipefail

packages=(
    build-essential cmake pkg-config clang-14 libclang-rt-14-dev
    juce-modules-source juce-tools
    libflac-dev libvorbis-dev libogg-dev libmpg123-dev libpng-dev libjpeg-dev zlib1g-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev
    libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libfluidsynth-dev timgm6mb-soundfont fluid-soundfont-gm
    xvfb xauth libxtst-dev lame ninja-build
    # A real drive that ignores letter case, for the library's tests.
    exfatprogs exfat-fuse
    fonts-inter
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
