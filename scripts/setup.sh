#!/usr/bin/env bash
# Installs what is missing, builds the project, installs the plug-in into
# ~/.vst3/ and runs the main job: the test host plays a short phrase through
# the installed plug-in, on a real instrument, into a WAV file.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh build -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=OFF
echo "Built into build/."

bundle=build/source/processor/Quorvane_artefacts/Release/VST3/Quorvane.vst3
host=build/tools/host/quorvane_host_artefacts/Release/quorvane_host
installed="$HOME/.vst3/Quorvane.vst3"

mkdir -p "$HOME/.vst3"
rm -rf "$installed"
cp -R "$bundle" "$installed"
echo "Installed the plug-in into $installed."

# A short phrase: C major arpeggio and a chord (key:start:length:velocity, seconds),
# played on the General MIDI piano of Debian's timgm6mb-soundfont, which the
# host names in the plug-in's state before it plays.
instrument=/usr/share/sounds/sf2/TimGM6mb.sf2
phrase="60:0:0.4:100,64:0.4:0.4:95,67:0.8:0.4:95,72:1.2:0.8:110,60:2.0:1.5:90,64:2.0:1.5:90,67:2.0:1.5:90"
output="$PWD/build/quorvane-phrase.wav"
"$host" "$installed" --instrument "$instrument" --notes "$phrase" --output "$output"
echo "Wrote the phrase, played on $instrument, to $output"
