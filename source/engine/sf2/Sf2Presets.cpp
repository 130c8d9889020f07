/*
 * Turns the SoundFont's raw pdta tables into the synth's presets, each a list of flat regions
 * ready to play. Instrument-zone generators are written into a region through a constexpr table
 * giving each generator number a field, a kind, a scale and a clamp. A preset zone's generators
 * gather in a second region of offsets, which the two-region applyGenerator adds in. After that,
 * envelope and LFO times become seconds and the sample header's positions are folded in.
 * PresetBuilder walks preset zones into instruments and instrument zones into samples, counting
 * regions and zone visits over the whole load; loadPresets sorts, builds and installs the presets
 * only when all succeed.
 */
#include "engine/sf2/Sf2Hydra.h"
#include "engine/sf2/Sf2Synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>

namespace
{
// Says how the one-generator applyGenerator stores an amount and how the preset value is combined
// into an instrument region. AddressCoarse and the kinds after it have no combining case of their
// own.
enum class GeneratorKind : std::uint8_t
{
    Ignored,
    Float,         // set from the signed amount; merged with scale and clamp
    Int,           // set from the signed amount; merged without clamp
    Short,         // 16-bit field set from the signed amount; merged in int with clamp
    Address,       // signed amount added; merged without clamp
    AddressCoarse, // signed amount x 32768 added; merged through its fine twin
    KeyRange,
    VelocityRange,
    SampleModes,
    ExclusiveClass,
    RootKey
};

// One row per generator number. Offset, scale and limits are read only by kinds that use them, and
// limits are in the field's units after scaling.
struct GeneratorInfo
{
    GeneratorKind kind = GeneratorKind::Ignored;
    size_t offset = 0; // of the target field within Sf2Region
    float scale = 1.0f;
    float minimum = 0.0f;
    float maximum = 0.0f;
};

// Generator numbers run 0..58. Any number the table does not set stays Ignored, and 41 and 53 are
// handled by PresetBuilder instead.
constexpr int generatorCount = 59;
constexpr int instrumentGenerator = 41;
constexpr int sampleIdGenerator = 53;

constexpr std::array<GeneratorInfo, generatorCount> makeGeneratorTable ()
{
    std::array<GeneratorInfo, generatorCount> table{};
    auto setFloat = [&table] (int number, size_t offset, float minimum, float maximum, float scale = 1.0f)
    { table[number] = {GeneratorKind::Float, offset, scale, minimum, maximum}; };
    auto setShort = [&table] (int number, size_t offset, float minimum, float maximum)
    { table[number] = {GeneratorKind::Short, offset, 1.0f, minimum, maximum}; };
    auto set = [&table] (int number, GeneratorKind kind, size_t offset) { table[number] = {kind, offset, 1.0f, 0.0f, 0.0f}; };

    // Each coarse generator adds into the same field as its fine twin, so a coarse start of 2 plus
    // a fine start of 100 gives 2 x 32768 + 100 = 65636.
    set (0, GeneratorKind::Address, offsetof (Sf2Region, offset));
    set (1, GeneratorKind::Address, offsetof (Sf2Region, end));
    set (2, GeneratorKind::Address, offsetof (Sf2Region, loopStart));
    set (3, GeneratorKind::Address, offsetof (Sf2Region, loopEnd));
    set (4, GeneratorKind::AddressCoarse, offsetof (Sf2Region, offset));
    // Modulation depths and the filter are 16-bit fields clamped in their own units after merging,
    // so an instrument cutoff of 13000 plus a preset offset of 1000 stores 13500.
    setShort (5, offsetof (Sf2Region, modLfoToPitch), -12000, 12000);
    setShort (6, offsetof (Sf2Region, vibLfoToPitch), -12000, 12000);
    setShort (7, offsetof (Sf2Region, modEnvToPitch), -12000, 12000);
    setShort (8, offsetof (Sf2Region, initialFilterFc), 1500, 13500);
    setShort (9, offsetof (Sf2Region, initialFilterQ), 0, 960);
    setShort (10, offsetof (Sf2Region, modLfoToFilterFc), -12000, 12000);
    setShort (11, offsetof (Sf2Region, modEnvToFilterFc), -12000, 12000);
    set (12, GeneratorKind::AddressCoarse, offsetof (Sf2Region, end));
    setShort (13, offsetof (Sf2Region, modLfoToVolume), -960, 960);
    setFloat (17, offsetof (Sf2Region, pan), -0.5f, 0.5f, 0.001f); // tenths of a percent to -0.5..0.5
    setFloat (21, offsetof (Sf2Region, delayModLfo), -12000, 5000);
    setShort (22, offsetof (Sf2Region, freqModLfo), -16000, 4500);
    setFloat (23, offsetof (Sf2Region, delayVibLfo), -12000, 5000);
    setShort (24, offsetof (Sf2Region, freqVibLfo), -16000, 4500);
    // Each envelope's eight generators come in the order of Sf2EnvelopeParams.
    auto setEnvelope = [&setFloat] (int firstNumber, size_t envelopeOffset, float sustainMaximum)
    {
        const size_t fields[] = {offsetof (Sf2EnvelopeParams, delay),        offsetof (Sf2EnvelopeParams, attack),
                                 offsetof (Sf2EnvelopeParams, hold),         offsetof (Sf2EnvelopeParams, decay),
                                 offsetof (Sf2EnvelopeParams, sustain),      offsetof (Sf2EnvelopeParams, release),
                                 offsetof (Sf2EnvelopeParams, keynumToHold), offsetof (Sf2EnvelopeParams, keynumToDecay)};
        const float minimums[] = {-12000, -12000, -12000, -12000, 0, -12000, -1200, -1200};
        const float maximums[] = {5000, 8000, 5000, 8000, sustainMaximum, 8000, 1200, 1200};
        for (int index = 0; index < 8; ++index)
            setFloat (firstNumber + index, envelopeOffset + fields[index], minimums[index], maximums[index]);
    };
    setEnvelope (25, offsetof (Sf2Region, modEnv), 1000); // sustain per mille
    setEnvelope (33, offsetof (Sf2Region, ampEnv), 1440); // sustain centibels
    set (43, GeneratorKind::KeyRange, 0);
    set (44, GeneratorKind::VelocityRange, 0);
    set (45, GeneratorKind::AddressCoarse, offsetof (Sf2Region, loopStart));
    // Centibels become a hundredth of a decibel each, so the largest
    // attenuation is 14.4 dB: the instruments are voiced for this scale.
    setFloat (48, offsetof (Sf2Region, attenuation), 0.0f, 14.4f, 0.01f);
    set (50, GeneratorKind::AddressCoarse, offsetof (Sf2Region, loopEnd));
    set (51, GeneratorKind::Int, offsetof (Sf2Region, transpose));
    set (52, GeneratorKind::Int, offsetof (Sf2Region, tune));
    set (54, GeneratorKind::SampleModes, 0);
    set (56, GeneratorKind::Int, offsetof (Sf2Region, pitchKeyTrack));
    set (57, GeneratorKind::ExclusiveClass, 0);
    set (58, GeneratorKind::RootKey, 0);
    return table;
}

constexpr auto generatorTable = makeGeneratorTable ();

// Reaches a Sf2Region member by byte offset; the table's kind must match the member's type (float,
// int, int16_t or uint32_t).
template <typename Field> Field& fieldAt (Sf2Region& region, size_t offset) noexcept
{
    return *reinterpret_cast<Field*> (reinterpret_cast<char*> (&region) + offset);
}

template <typename Field> const Field& fieldAt (const Sf2Region& region, size_t offset) noexcept
{
    return *reinterpret_cast<const Field*> (reinterpret_cast<const char*> (&region) + offset);
}

// The -12000 default, and anything below -11950, means an instant, giving 0 s instead of 2^-10 s
// (about 1 ms). For comparison, 0 gives 1 s and 1200 gives 2 s.
float timecentsToSecondsOrZero (float timecents)
{
    return timecents < -11950.0f ? 0.0f : sf2units::timecentsToSeconds (timecents);
}
} // namespace

namespace sf2units
{
// Gains at or below 0.00001 map to the -100 dB floor, which decibelsToGain turns back into exact
// silence.
float gainToDecibels (float gain)
{
    return gain <= 0.00001f ? -100.0f : 20.0f * std::log10 (gain);
}

float decibelsToGain (float decibels)
{
    return decibels > -100.0f ? std::pow (10.0f, 0.05f * decibels) : 0.0f;
}

float timecentsToSeconds (float timecents)
{
    return std::exp2 (timecents / 1200.0f);
}

// Counts cents up from 8.176 Hz, the frequency of MIDI key 0: 6900 cents gives 8.176 x 2^5.75,
// about 440 Hz.
float centsToHertz (float cents)
{
    return 8.176f * std::exp2 (cents / 1200.0f);
}
} // namespace sf2units

// Absolute starts an instrument zone from the type's defaults, with both envelopes at instant
// times and sustain 0, which means full level once converted. Relative zeroes every field so
// adding it changes nothing. It also sets the full key and velocity range so it never narrows an
// instrument zone.
void Sf2Region::clear (Sf2Region& region, Level level)
{
    region = Sf2Region{};
    if (level == Level::Absolute)
    {
        const Sf2EnvelopeParams envelope{-12000.0f, -12000.0f, -12000.0f, -12000.0f, 0.0f, -12000.0f, 0.0f, 0.0f};
        region.ampEnv = envelope;
        region.modEnv = envelope;
        return;
    }

    std::memset (static_cast<void*> (&region), 0, sizeof (region));
    region.hiKey = 127;
    region.hiVel = 127;
    region.pitchKeyCenter = 60;
}

// Numbers outside 0..58 are ignored. Amounts are read as signed 16-bit, except for the range, mode
// and exclusive-class kinds. Address kinds add rather than assign and wrap in unsigned 32-bit
// arithmetic: -10 becomes 0xFFFFFFF6, and adding a start of 100 later brings it back to 90.
void Sf2Region::applyGenerator (Sf2Region& region, int generator, std::uint16_t amount)
{
    if (generator < 0 || generator >= generatorCount)
        return;

    const auto& info = generatorTable[static_cast<size_t> (generator)];
    const auto signedAmount = static_cast<std::int16_t> (amount);
    switch (info.kind)
    {
    case GeneratorKind::Float:
        fieldAt<float> (region, info.offset) = signedAmount;
        break;
    case GeneratorKind::Int:
        fieldAt<int> (region, info.offset) = signedAmount;
        break;
    case GeneratorKind::Short:
        fieldAt<std::int16_t> (region, info.offset) = signedAmount;
        break;
    case GeneratorKind::Address:
        fieldAt<std::uint32_t> (region, info.offset) += static_cast<std::uint32_t> (signedAmount);
        break;
    case GeneratorKind::AddressCoarse:
        fieldAt<std::uint32_t> (region, info.offset) += static_cast<std::uint32_t> (signedAmount * 32768);
        break;
    case GeneratorKind::KeyRange:
        // The low byte is the lower bound and the high byte the upper, so 0x7F24 gives keys
        // 36..127.
        region.loKey = static_cast<std::uint8_t> (amount & 0xff);
        region.hiKey = static_cast<std::uint8_t> (amount >> 8);
        break;
    case GeneratorKind::VelocityRange:
        region.loVel = static_cast<std::uint8_t> (amount & 0xff);
        region.hiVel = static_cast<std::uint8_t> (amount >> 8);
        break;
    case GeneratorKind::SampleModes:
        // Mode 3 selects Sustain, 1 selects Continuous, and 0 and 2 select None.
        region.loopMode = static_cast<int> ((amount & 3) == 3   ? Sf2LoopMode::Sustain
                                            : (amount & 3) == 1 ? Sf2LoopMode::Continuous
                                                                : Sf2LoopMode::None);
        break;
    case GeneratorKind::ExclusiveClass:
        region.group = amount;
        break;
    case GeneratorKind::RootKey:
        region.pitchKeyCenter = signedAmount;
        break;
    case GeneratorKind::Ignored:
        break;
    }
}

// Float fields are scaled only here, after the sum, so a region holds raw generator units until
// this call: instrument pan 250 plus preset -100 becomes 0.15. Key and velocity ranges are
// intersected in makeRegion instead, and preset-level modes, exclusive class and root key are not
// carried over.
void Sf2Region::applyGenerator (Sf2Region& instrumentRegion, const Sf2Region& presetRegion)
{
    for (const auto& info : generatorTable)
    {
        switch (info.kind)
        {
        case GeneratorKind::Float:
        {
            auto& value = fieldAt<float> (instrumentRegion, info.offset);
            value = std::clamp ((value + fieldAt<float> (presetRegion, info.offset)) * info.scale, info.minimum, info.maximum);
            break;
        }
        case GeneratorKind::Int:
            fieldAt<int> (instrumentRegion, info.offset) += fieldAt<int> (presetRegion, info.offset);
            break;
        case GeneratorKind::Short:
        {
            auto& value = fieldAt<std::int16_t> (instrumentRegion, info.offset);
            const int sum = value + fieldAt<std::int16_t> (presetRegion, info.offset);
            value = static_cast<std::int16_t> (std::clamp (sum, static_cast<int> (info.minimum), static_cast<int> (info.maximum)));
            break;
        }
        case GeneratorKind::Address:
            fieldAt<std::uint32_t> (instrumentRegion, info.offset) += fieldAt<std::uint32_t> (presetRegion, info.offset);
            break;
        default:
            break;
        }
    }
}

// Converts one envelope to seconds and a 0..1 sustain level. Volume sustain is centibels of
// attenuation: 60 gives -6 dB, a gain of about 0.5. At the 1440 maximum, -144 dB falls below the
// -100 dB floor and gives 0. Modulation sustain is per mille of decrease, so 250 gives 0.75.
void Sf2Region::convertEnvelope (Sf2EnvelopeParams& envelope, bool isVolumeEnvelope)
{
    envelope.delay = timecentsToSecondsOrZero (envelope.delay);
    envelope.attack = timecentsToSecondsOrZero (envelope.attack);
    envelope.release = timecentsToSecondsOrZero (envelope.release);
    // With key scaling the per-note time is finished at note on.
    if (envelope.keynumToHold == 0.0f)
        envelope.hold = timecentsToSecondsOrZero (envelope.hold);
    if (envelope.keynumToDecay == 0.0f)
        envelope.decay = timecentsToSecondsOrZero (envelope.decay);

    if (envelope.sustain < 0.0f)
        envelope.sustain = 0.0f;
    else if (isVolumeEnvelope)
        envelope.sustain = sf2units::decibelsToGain (-envelope.sustain / 10.0f); // centibels of attenuation
    else
        envelope.sustain = 1.0f - envelope.sustain / 1000.0f; // per mille of decrease
}

namespace
{
// A crafted file can name one large instrument from thousands of preset zones;
// these bounds keep such a file from exhausting memory or time (a General MIDI
// bank needs a few thousand regions and zone visits).
constexpr size_t maximumRegions = 1u << 19;
constexpr size_t maximumZoneVisits = 1u << 22;

struct IndexRange
{
    size_t begin = 0, end = 0;
};

// Records that point into a further table: a record's range runs to the next
// record's index, so the last record only ends the one before it. Ranges are
// cut to what the tables hold.
template <typename Header, typename Index>
IndexRange rangeOf (const Sf2Table<Header>& headers, size_t index, Index Header::*field, size_t targetSize)
{
    // The last header only closes the range before it, so it and any index past it give an empty
    // range. With preset bag indices 3 then 7 and six bags, bagLimit allows five, so the range is
    // 3..5.
    if (index + 1 >= headers.size ())
        return {};
    const size_t begin = headers[index].*field;
    const size_t end = std::min<size_t> (headers[index + 1].*field, targetSize);
    // An index that goes backwards gives an empty range instead of a wrapped one.
    return begin < end ? IndexRange{begin, end} : IndexRange{};
}

class PresetBuilder
{
public:
    // One builder serves the whole load, and its region and zone-visit counts are never reset, so
    // both bounds apply across all presets.
    PresetBuilder (const Sf2Hydra& source, std::uint32_t sampleFrames) : hydra (source), frameCount (sampleFrames) {}

    // False when a bound on regions or work is exceeded.
    bool buildRegions (size_t presetIndex, std::vector<Sf2Region>& regions)
    {
        // scratch gathers this preset's regions and is reused for the next preset.
        scratch.clear ();
        Sf2Region presetGlobal;
        Sf2Region::clear (presetGlobal, Sf2Region::Level::Relative);

        const auto zones = rangeOf (hydra.phdr, presetIndex, &Sf2PresetHeader::presetBagIndex, bagLimit (hydra.pbag));
        for (size_t zone = zones.begin; zone < zones.end; ++zone)
        {
            // Each zone starts from the global zone, which the first zone becomes when it names no
            // instrument.
            Sf2Region presetZone = presetGlobal;
            bool namedInstrument = false;
            const auto generators = rangeOf (hydra.pbag, zone, &Sf2Bag::generatorIndex, hydra.pgen.size ());
            for (size_t index = generators.begin; index < generators.end; ++index)
            {
                const auto& generator = hydra.pgen[index];
                // The instrument is built as soon as its generator is reached, using the zone's
                // generators read so far. An index naming the last record or beyond is ignored and
                // does not count as naming an instrument.
                if (generator.generatorOperator != instrumentGenerator)
                    Sf2Region::applyGenerator (presetZone, generator.generatorOperator, generator.amount);
                else if (generator.amount + size_t{1} < hydra.inst.size ())
                {
                    namedInstrument = true;
                    if (!buildInstrument (generator.amount, presetZone))
                        return false;
                }
            }
            if (zone == zones.begin && !namedInstrument)
                presetGlobal = presetZone;
        }

        // regions gets a copy only once the whole preset was built.
        regions.assign (scratch.begin (), scratch.end ());
        return true;
    }

private:
    // Leaves out the final bag, which only ends the last zone's generator range.
    static size_t bagLimit (const Sf2Table<Sf2Bag>& bags) { return bags.size () == 0 ? 0 : bags.size () - 1; }

    // Same walk one level down: instrument zones start from the instrument's global zone, itself
    // at absolute defaults. Each sample generator makes a region from the zone's generators read
    // so far.
    bool buildInstrument (size_t instrumentIndex, const Sf2Region& presetZone)
    {
        Sf2Region instrumentGlobal;
        Sf2Region::clear (instrumentGlobal, Sf2Region::Level::Absolute);

        const auto zones = rangeOf (hydra.inst, instrumentIndex, &Sf2InstrumentHeader::instrumentBagIndex, bagLimit (hydra.ibag));
        for (size_t zone = zones.begin; zone < zones.end; ++zone)
        {
            // Counted before any work, so a file naming one instrument from many preset zones
            // stops at the bound.
            if (++zoneVisits > maximumZoneVisits)
                return false;

            Sf2Region instrumentZone = instrumentGlobal;
            bool heldSample = false;
            const auto generators = rangeOf (hydra.ibag, zone, &Sf2Bag::generatorIndex, hydra.igen.size ());
            for (size_t index = generators.begin; index < generators.end; ++index)
            {
                const auto& generator = hydra.igen[index];
                if (generator.generatorOperator != sampleIdGenerator)
                {
                    Sf2Region::applyGenerator (instrumentZone, generator.generatorOperator, generator.amount);
                    continue;
                }
                heldSample = true;
                if (!makeRegion (instrumentZone, presetZone, generator.amount))
                    return false;
            }
            if (zone == zones.begin && !heldSample)
                instrumentGlobal = instrumentZone;
        }
        return true;
    }

    // A sample header must lie inside the sample data; one that does not, or
    // that has no rate to play it at, drops the zone's region.
    bool isPlayableSample (size_t sampleIndex) const
    {
        // The last sample record and any index past it are not samples.
        if (sampleIndex + 1 >= hydra.shdr.size ())
            return false;
        const auto& header = hydra.shdr[sampleIndex];
        return header.start <= header.end && header.end <= frameCount && header.sampleRate > 0;
    }

    bool makeRegion (Sf2Region& region, const Sf2Region& presetZone, size_t sampleIndex)
    {
        if (!isPlayableSample (sampleIndex))
            return true;
        // Disjoint key or velocity ranges make no region but are not an error: instrument keys
        // 60..72 under preset keys 0..59 share no key.
        if (region.hiKey < presetZone.loKey || presetZone.hiKey < region.loKey || region.hiVel < presetZone.loVel ||
            presetZone.hiVel < region.loVel)
            return true;
        // Only regions that would be stored count toward the bound.
        if (regionTotal >= maximumRegions)
            return false;

        // The region plays only where both zones overlap, so instrument keys 48..84 under preset
        // keys 60..127 give 60..84.
        region.loKey = std::max (region.loKey, presetZone.loKey);
        region.hiKey = std::min (region.hiKey, presetZone.hiKey);
        region.loVel = std::max (region.loVel, presetZone.loVel);
        region.hiVel = std::min (region.hiVel, presetZone.hiVel);
        Sf2Region::applyGenerator (region, presetZone);
        // Order matters: merging adds the preset's timecents before conversion, and the sample
        // header is folded in only after every generator offset is summed.
        Sf2Region::convertEnvelope (region.ampEnv, true);
        Sf2Region::convertEnvelope (region.modEnv, false);
        region.delayModLfo = timecentsToSecondsOrZero (region.delayModLfo);
        region.delayVibLfo = timecentsToSecondsOrZero (region.delayVibLfo);
        foldInSample (region, hydra.shdr[sampleIndex]);

        scratch.push_back (region);
        // Generator offsets can still point outside the sample: playback and
        // loops are kept within [offset, end] so no voice reads past the data.
        auto& made = scratch.back ();
        made.offset = std::min (made.offset, made.end);
        made.loopStart = std::min (made.loopStart, made.loopEnd);
        ++regionTotal;
        return true;
    }

    // Unsigned 32-bit arithmetic throughout: negative generator offsets wrap
    // back once the header's position is added.
    void foldInSample (Sf2Region& region, const Sf2SampleHeader& header) const
    {
        region.offset += header.start;
        region.loopStart += header.loopStart;
        // A header loop end of 0 leaves the generator offset as it is. Otherwise the loop end is
        // one frame before the header's, so 900 becomes 899, and it is capped at the data's
        // length.
        const std::uint32_t loopEnd = header.loopEnd == 0 ? region.loopEnd : region.loopEnd + header.loopEnd - 1;
        region.loopEnd = std::min (frameCount, loopEnd);
        if (region.pitchKeyCenter == -1)
            region.pitchKeyCenter = header.originalPitch;
        region.tune += header.pitchCorrection;
        region.sampleRate = header.sampleRate;
        const std::uint32_t end = region.end + header.end;
        // The end becomes one past the header's last frame, so 1000 gives 1001. It is frameCount
        // instead when the sum is 0 or reaches the data's length.
        region.end = (end != 0 && end < frameCount) ? end + 1 : frameCount;
    }

    const Sf2Hydra& hydra;
    // Length of the sample data in frames; every header end, loop end and region end is kept
    // within it.
    const std::uint32_t frameCount;
    std::vector<Sf2Region> scratch;
    size_t regionTotal = 0;
    size_t zoneVisits = 0;
};
} // namespace

// Returns false without an error code when the preset table has no records or more than an int can
// count. Exceeded bounds and allocation failures give TooLarge. The synth's presets change only
// after every preset was built.
bool Sf2Synth::loadPresets (Sf2Synth& synth, const Sf2Hydra& hydra, std::uint32_t sampleFrameCount, Sf2LoadError* error)
{
    const auto tooLarge = [error]
    {
        if (error != nullptr)
            *error = Sf2LoadError::TooLarge;
        return false;
    };
    if (hydra.phdr.size () == 0 || hydra.phdr.size () - 1 > static_cast<size_t> (std::numeric_limits<int>::max ()))
        return false;

    try
    {
        // The last header is the closing record and becomes no preset.
        const size_t count = hydra.phdr.size () - 1;
        // Bank, then program, then file order.
        std::vector<size_t> order (count);
        std::iota (order.begin (), order.end (), size_t{0});
        // Being stable keeps duplicates of a bank and program in file order, so getPresetIndex
        // finds the file's first one.
        std::stable_sort (order.begin (), order.end (),
                          [&hydra] (size_t left, size_t right)
                          {
                              const auto& a = hydra.phdr[left];
                              const auto& b = hydra.phdr[right];
                              return a.bank != b.bank ? a.bank < b.bank : a.preset < b.preset;
                          });

        std::vector<Sf2Preset> presets (count);
        PresetBuilder builder (hydra, sampleFrameCount);
        for (size_t place = 0; place < count; ++place)
        {
            const auto& header = hydra.phdr[order[place]];
            auto& preset = presets[place];
            std::memcpy (preset.name, header.name, sizeof (preset.name));
            // The last character is forced to zero so the copied name is always terminated.
            preset.name[sizeof (preset.name) - 1] = 0;
            preset.program = header.preset;
            preset.bank = header.bank;
            if (!builder.buildRegions (order[place], preset.regions))
                return tooLarge ();
            preset.regionCount = static_cast<int> (preset.regions.size ());
        }

        synth.presets = std::move (presets);
        synth.presetCount = static_cast<int> (count);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return tooLarge ();
    }
}
