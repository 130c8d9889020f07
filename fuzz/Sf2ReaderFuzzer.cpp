#include "engine/sf2/Sf2Synth.h"

#include <algorithm>
#include <cstring>

// Any bytes must either fail to load or give presets whose regions lie inside
// the sample data; the sanitizers catch every read or write outside a buffer.
namespace
{
struct PieceStream
{
    const std::uint8_t* data;
    size_t size, position, piece;
};

size_t readPiece (void* handle, void* destination, size_t count)
{
    auto& in = *static_cast<PieceStream*> (handle);
    const size_t n = std::min ({count, in.piece, in.size - in.position});
    if (n > 0)
        std::memcpy (destination, in.data + in.position, n);
    in.position += n;
    return n;
}

bool skipPiece (void* handle, std::uint64_t count)
{
    auto& in = *static_cast<PieceStream*> (handle);
    if (count > in.size - in.position)
        return false;
    in.position += static_cast<size_t> (count);
    return true;
}

void checkSynth (const Sf2Synth& synth, bool withSamples)
{
    if (withSamples && synth.samples.size () != size_t{synth.sampleCount} + Sf2Synth::guardFrames)
        __builtin_trap ();
    if (synth.presets.size () != static_cast<size_t> (synth.presetCount))
        __builtin_trap ();
    for (const auto& preset : synth.presets)
    {
        if (preset.name[19] != 0 || preset.regions.size () != static_cast<size_t> (preset.regionCount))
            __builtin_trap ();
        for (const auto& region : preset.regions)
        {
            if (region.offset > region.end || region.end > synth.sampleCount || region.loopStart > region.loopEnd ||
                region.loopEnd > synth.sampleCount)
                __builtin_trap ();
            if (withSamples)
            {
                volatile float last = synth.samples[region.end + Sf2Synth::guardFrames - 1];
                (void)last;
            }
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (auto synth = Sf2Synth::loadFromMemory (data, size))
        checkSynth (*synth, true);

    // The same bytes through a stream of unknown size that delivers little at a time.
    PieceStream source{data, size, 0, 1 + (size % 13)};
    Sf2Stream stream;
    stream.data = &source;
    stream.read = readPiece;
    stream.skip = skipPiece;
    if (auto synth = Sf2Synth::loadPresetsOnlyFromStream (stream))
        checkSynth (*synth, false);
    return 0;
}
