/*
 * Builds small SoundFont 2 files in memory with Sf2Writer, loads them through Sf2Synth, and checks
 * the regions that come out when instrument and preset zones merge. The checks cover generator
 * scaling and clamping, generators the preset level ignores, key and velocity intersection, global
 * zones, preset ordering, and bounds after corrupted indices. Most tests are tables of cases run
 * through regionOf, which fails unless the file yields one preset with exactly one region. The
 * last tests call Sf2Region::clear, Sf2Region::convertEnvelope and the sf2units conversions
 * directly, with no file involved.
 */
#include "engine/sf2/Sf2Synth.h"
#include "fixtures/Sf2Writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace
{
using Zone = Sf2Writer::Zone;

// Hands the built file's bytes to the loader unchanged; a null result means the load failed, and
// callers test for that before reading presets.
std::unique_ptr<Sf2Synth> load (const juce::MemoryBlock& data)
{
    return Sf2Synth::loadFromMemory (data.getData (), data.getSize ());
}

// A 1000-frame default keeps the 100..900 loop inside the data. Pitch correction -7 is what the
// fine-tune case cancels: 10 from the instrument, -3 from the preset and -7 from the header give
// 0.
Sf2Writer::Sample sampleOf (int frames, std::uint32_t loopStart = 100, std::uint32_t loopEnd = 900)
{
    Sf2Writer::Sample sample;
    sample.data = Sf2Writer::sine (frames, 0.01);
    sample.loopStart = loopStart;
    sample.loopEnd = loopEnd;
    sample.rootKey = 60;
    sample.pitchCorrection = -7;
    return sample;
}

// The single region of a one-preset file with the given zones, or a failure.
Sf2Region regionOf (const Zone& instrumentZone, const Zone& presetZone, const Sf2Writer::Sample& sample = sampleOf (1000))
{
    // Both the instrument zone and the preset zone are given, so each case controls exactly one
    // generator at each level.
    auto synth = load (Sf2Writer::singleSample (sample, instrumentZone, presetZone).build ());
    if (synth == nullptr || synth->presetCount != 1 || synth->presets[0].regionCount != 1)
    {
        // ADD_FAILURE is non-fatal, so the loop over cases keeps running. The default region
        // returned here then also fails the caller's value check, rather than the caller reading
        // past an empty region list.
        ADD_FAILURE () << "expected one preset with one region";
        return {};
    }
    return synth->presets[0].regions[0];
}

// One merge case: generators set at the instrument level and at the preset level, plus the merged
// value expected in the region.
struct MergeCase
{
    const char* name;
    Zone instrument;
    Zone preset;
    // Reads one member of the merged region as a double, so every case shares a single EXPECT_NEAR
    // however the member is typed.
    std::function<double (const Sf2Region&)> field;
    double expected;
};

// Shared extractor for the sample-mode cases, because the enum is compared as its integer value.
double loopModeOf (const Sf2Region& r)
{
    return r.loopMode;
}
} // namespace

// Generators are set by number at one or both levels. Worked values: a preset cutoff of -1000 adds
// to 13500, giving 12500. Pan 500 plus 200 is 700, which comes out as 0.5, so pan is capped at
// ±0.5. Coarse start 1 and fine start 5 give 32768 + 5 = 32773. Loop end 900 from the header
// becomes 899, and with offsets of 11 and -1 it becomes 909. A volume sustain of 60 gives
// 0.501187, a mod sustain of 250 gives 1 - 0.25 = 0.75, and 1200 timecents give 2 s. Hold and
// decay stay in timecents when their key-number scaling generator is non-zero.
TEST (Sf2Presets, GeneratorsMergeScaleAndClamp)
{
    const std::vector<MergeCase> cases = {
        {"filter cutoff above range", Zone ().add (8, 20000), Zone (), [] (const Sf2Region& r) { return r.initialFilterFc; },
         13500},
        {"filter cutoff lowered by the preset", Zone ().add (8, 13500), Zone ().add (8, -1000),
         [] (const Sf2Region& r) { return r.initialFilterFc; }, 12500},
        {"filter resonance below range", Zone ().add (9, -5), Zone (), [] (const Sf2Region& r) { return r.initialFilterQ; }, 0},
        {"attenuation hundredths of a decibel", Zone ().add (48, 100), Zone (), [] (const Sf2Region& r) { return r.attenuation; },
         1.0},
        {"attenuation capped at 14.4 dB", Zone ().add (48, 960), Zone ().add (48, 480),
         [] (const Sf2Region& r) { return r.attenuation; }, 14.4},
        {"pan clamped right", Zone ().add (17, 500), Zone ().add (17, 200), [] (const Sf2Region& r) { return r.pan; }, 0.5},
        {"pan left", Zone ().add (17, -300), Zone (), [] (const Sf2Region& r) { return r.pan; }, -0.3},
        {"mod env to pitch clamped", Zone ().add (7, 13000), Zone (), [] (const Sf2Region& r) { return r.modEnvToPitch; }, 12000},
        {"mod lfo frequency clamped", Zone ().add (22, 5000), Zone (), [] (const Sf2Region& r) { return r.freqModLfo; }, 4500},
        {"vib lfo frequency added", Zone ().add (24, -100), Zone ().add (24, -50),
         [] (const Sf2Region& r) { return r.freqVibLfo; }, -150},
        {"mod lfo to volume clamped", Zone ().add (13, -2000), Zone (), [] (const Sf2Region& r) { return r.modLfoToVolume; },
         -960},
        {"transpose adds without clamp", Zone ().add (51, 2), Zone ().add (51, 3),
         [] (const Sf2Region& r) { return r.transpose; }, 5},
        {"fine tune adds the pitch correction", Zone ().add (52, 10), Zone ().add (52, -3),
         [] (const Sf2Region& r) { return r.tune; }, 0},
        {"scale tuning", Zone ().add (56, 50), Zone (), [] (const Sf2Region& r) { return r.pitchKeyTrack; }, 50},
        {"scale tuning offset by the preset", Zone (), Zone ().add (56, 10), [] (const Sf2Region& r) { return r.pitchKeyTrack; },
         110},
        {"overriding root key", Zone ().add (58, 70), Zone (), [] (const Sf2Region& r) { return r.pitchKeyCenter; }, 70},
        {"root key from the sample header", Zone (), Zone ().add (58, 70), [] (const Sf2Region& r) { return r.pitchKeyCenter; },
         60},
        {"sample modes 3 sustain", Zone ().add (54, 3), Zone (), loopModeOf, static_cast<int> (Sf2LoopMode::Sustain)},
        {"sample modes 1 continuous", Zone ().add (54, 1), Zone (), loopModeOf, static_cast<int> (Sf2LoopMode::Continuous)},
        {"sample modes 2 none", Zone ().add (54, 2), Zone (), loopModeOf, static_cast<int> (Sf2LoopMode::None)},
        {"sample modes 0 none", Zone ().add (54, 0), Zone (), loopModeOf, static_cast<int> (Sf2LoopMode::None)},
        {"preset sample modes ignored", Zone (), Zone ().add (54, 1), loopModeOf, static_cast<int> (Sf2LoopMode::None)},
        {"exclusive class", Zone ().add (57, 5), Zone (), [] (const Sf2Region& r) { return r.group; }, 5},
        {"preset exclusive class ignored", Zone (), Zone ().add (57, 5), [] (const Sf2Region& r) { return r.group; }, 0},
        {"key ranges intersect", Zone ().keyRange (10, 100), Zone ().keyRange (50, 120),
         [] (const Sf2Region& r) { return r.loKey * 1000 + r.hiKey; }, 50100},
        {"velocity ranges intersect", Zone ().velocityRange (0, 64), Zone ().velocityRange (32, 127),
         [] (const Sf2Region& r) { return r.loVel * 1000 + r.hiVel; }, 32064},
        {"volume sustain 6 dB", Zone ().add (37, 60), Zone (), [] (const Sf2Region& r) { return r.ampEnv.sustain; }, 0.501187},
        {"volume sustain 100 dB is silence", Zone ().add (37, 1000), Zone (),
         [] (const Sf2Region& r) { return r.ampEnv.sustain; }, 0.0},
        {"volume sustain below 0 is full", Zone ().add (37, -10), Zone (), [] (const Sf2Region& r) { return r.ampEnv.sustain; },
         1.0},
        {"mod sustain per mille", Zone ().add (29, 250), Zone (), [] (const Sf2Region& r) { return r.modEnv.sustain; }, 0.75},
        {"default attack is zero", Zone (), Zone (), [] (const Sf2Region& r) { return r.ampEnv.attack; }, 0.0},
        {"attack in timecents", Zone ().add (34, 1200), Zone (), [] (const Sf2Region& r) { return r.ampEnv.attack; }, 2.0},
        {"preset attack adds", Zone ().add (34, 0), Zone ().add (34, 1200), [] (const Sf2Region& r) { return r.ampEnv.attack; },
         2.0},
        {"attack at -11950 still counts", Zone ().add (34, -11950), Zone (), [] (const Sf2Region& r) { return r.ampEnv.attack; },
         std::exp2 (-11950.0 / 1200.0)},
        {"attack below -11950 is zero", Zone ().add (34, -11951), Zone (), [] (const Sf2Region& r) { return r.ampEnv.attack; },
         0.0},
        {"release clamped at 8000", Zone ().add (38, 9000), Zone (), [] (const Sf2Region& r) { return r.ampEnv.release; },
         std::exp2 (8000.0 / 1200.0)},
        {"key-scaled hold stays timecents", Zone ().add (35, 1200).add (39, 100), Zone (),
         [] (const Sf2Region& r) { return r.ampEnv.hold; }, 1200},
        {"key-scaled decay stays timecents", Zone ().add (28, -2400).add (32, -50), Zone (),
         [] (const Sf2Region& r) { return r.modEnv.decay; }, -2400},
        {"unscaled decay in seconds", Zone ().add (36, -1200), Zone (), [] (const Sf2Region& r) { return r.ampEnv.decay; }, 0.5},
        {"mod lfo delay in seconds", Zone ().add (21, 0), Zone (), [] (const Sf2Region& r) { return r.delayModLfo; }, 1.0},
        {"vib lfo delay default zero", Zone (), Zone (), [] (const Sf2Region& r) { return r.delayVibLfo; }, 0.0},
        {"start offset from both levels", Zone ().add (0, 5), Zone ().add (0, 10), [] (const Sf2Region& r) { return r.offset; },
         15},
        {"coarse start offset", Zone ().add (4, 1).add (0, 5), Zone (), [] (const Sf2Region& r) { return r.offset; }, 32773},
        {"loop start offset", Zone ().add (2, -50), Zone (), [] (const Sf2Region& r) { return r.loopStart; }, 50},
        {"loop end less one", Zone (), Zone (), [] (const Sf2Region& r) { return r.loopEnd; }, 899},
        {"loop end offset", Zone ().add (3, 11), Zone ().add (3, -1), [] (const Sf2Region& r) { return r.loopEnd; }, 909},
        {"end past the sample plus one", Zone (), Zone (), [] (const Sf2Region& r) { return r.end; }, 1001},
        {"end sum of zero is the data's end", Zone ().add (1, -1000), Zone (), [] (const Sf2Region& r) { return r.end; }, 1046},
        {"end beyond the data is the data's end", Zone ().add (1, 100), Zone (), [] (const Sf2Region& r) { return r.end; }, 1046},
    };

    // Only the coarse-offset case needs 40000 frames, because its offset of 32773 would not fit in
    // 1000 frames. The tolerance is relative, at least 1e-5, so values as large as 13500 get room
    // for float rounding.
    for (const auto& testCase : cases)
    {
        const bool needsLongSample = std::string (testCase.name) == "coarse start offset";
        const auto region = regionOf (testCase.instrument, testCase.preset, needsLongSample ? sampleOf (40000) : sampleOf (1000));
        EXPECT_NEAR (testCase.field (region), testCase.expected, 1e-5 * std::max (1.0, std::abs (testCase.expected)))
            << testCase.name;
    }
}

// A header loop end of zero is not reduced by one: a generator offset of 50 on it gives 50. A
// header loop end of 1000 gives 999.
TEST (Sf2Presets, HeaderLoopEndOfZeroLeavesTheGeneratorSum)
{
    EXPECT_EQ (regionOf (Zone ().add (3, 50), Zone (), sampleOf (1000, 0, 0)).loopEnd, 50u);
    EXPECT_EQ (regionOf (Zone (), Zone (), sampleOf (2000, 0, 1000)).loopEnd, 999u);
}

// memcmp over the whole struct catches a change to any member, not only those the merge table
// reads. Each generator is set at both levels, with 77 and 33, so neither level may apply it.
TEST (Sf2Presets, UnusedGeneratorsLeaveTheRegionUnchanged)
{
    const auto plain = regionOf (Zone (), Zone ());
    // chorus, reverb, unassigned, keynum, velocity, reserved and unknown numbers
    for (int generator : {14, 15, 16, 18, 19, 20, 42, 46, 47, 49, 55, 59, 60, 1000})
    {
        const auto bent = regionOf (Zone ().add (generator, 77), Zone ().add (generator, 33));
        EXPECT_EQ (std::memcmp (&plain, &bent, sizeof (Sf2Region)), 0) << generator;
    }
}

// Expected order: D (0,0), then B, C and G (0,5) in the order they were added, then F (0,127), A
// (1,0) and E (128,0). Ties in bank and program keep file order, and bank outranks program.
TEST (Sf2Presets, PresetsSortByBankThenProgramThenFileOrder)
{
    Sf2Writer writer;
    const int sample = writer.addSample (sampleOf (100, 0, 0));
    // All presets share one instrument, so only bank and program decide the order.
    const int instrument = writer.addInstrument ("I", {Zone ().sample (sample)});
    const std::vector<std::tuple<const char*, int, int>> presets = {
        {"A", 1, 0}, {"B", 0, 5}, {"C", 0, 5}, {"D", 0, 0}, {"E", 128, 0}, {"F", 0, 127}, {"G", 0, 5},
    };
    for (const auto& [name, bank, program] : presets)
        writer.addPreset (name, bank, program, {Zone ().instrument (instrument)});

    auto synth = load (writer.build ());
    ASSERT_NE (synth, nullptr);
    std::string order;
    for (const auto& preset : synth->presets)
        order += preset.name;
    EXPECT_EQ (order, "DBCGFAE");
}

// The first instrument zone has no sample, so it is a global zone: its pan of 300 reaches the
// second zone as 0.3. The third zone's -200 replaces that pan instead of adding to it, giving
// -0.2. The preset's first zone is global in the same way, so its attenuation of 200 (2.0) reaches
// both regions.
TEST (Sf2Presets, GlobalZonesGiveDefaultsToLaterZones)
{
    Sf2Writer writer;
    const int sample = writer.addSample (sampleOf (1000));
    const int instrument =
        writer.addInstrument ("I", {Zone ().add (17, 300), Zone ().sample (sample), Zone ().add (17, -200).sample (sample)});
    writer.addPreset ("P", 0, 0, {Zone ().add (48, 200), Zone ().instrument (instrument)});
    auto synth = load (writer.build ());
    ASSERT_NE (synth, nullptr);
    const auto& preset = synth->presets[0];
    ASSERT_EQ (preset.regionCount, 2);
    EXPECT_FLOAT_EQ (preset.regions[0].pan, 0.3f);
    EXPECT_FLOAT_EQ (preset.regions[1].pan, -0.2f);
    EXPECT_FLOAT_EQ (preset.regions[0].attenuation, 2.0f);
    EXPECT_FLOAT_EQ (preset.regions[1].attenuation, 2.0f);
}

namespace
{
// One zone-rule case: the instrument and preset zone lists, the expected region count, and an
// optional check on the preset.
struct ZoneRuleCase
{
    const char* name;
    std::vector<Zone> instrumentZones; // sample 0 is a 1000-frame sine
    std::vector<Zone> presetZones;     // instrument 0 is the one above
    int regions;
    std::function<void (const Sf2Preset&)> check;
};
} // namespace

// A region exists only where the preset and instrument key and velocity ranges overlap. Only a
// first zone without a sample or instrument is global, so the preset pan of 500 in a later zone
// affects neither region. An instrument zone with a sample is never global, even when its key
// range misses, so its cutoff of 2000 does not reach the second zone. Naming an instrument twice,
// or a sample twice in one zone, yields one region per mention.
TEST (Sf2Presets, ZoneRulesDecideWhichRegionsExist)
{
    const std::vector<ZoneRuleCase> cases = {
        {"preset-global key range misses the instrument zone",
         {Zone ().keyRange (60, 127).sample (0)},
         {Zone ().keyRange (0, 59), Zone ().instrument (0)},
         0,
         {}},
        {"later preset zone without an instrument is ignored",
         {Zone ().sample (0)},
         {Zone ().instrument (0), Zone ().add (17, 500), Zone ().instrument (0)},
         2,
         [] (const Sf2Preset& p)
         {
             EXPECT_EQ (p.regions[0].pan, 0.0f);
             EXPECT_EQ (p.regions[1].pan, 0.0f);
         }},
        {"first instrument zone with a missed sample does not become global",
         {Zone ().keyRange (0, 10).add (8, 2000).sample (0), Zone ().sample (0)},
         {Zone ().keyRange (60, 127).instrument (0)},
         1,
         [] (const Sf2Preset& p)
         {
             EXPECT_EQ (p.regions[0].initialFilterFc, 13500);
             EXPECT_EQ (p.regions[0].loKey, 60);
         }},
        {"velocity ranges that miss make no region",
         {Zone ().velocityRange (0, 63).sample (0)},
         {Zone ().velocityRange (64, 127).instrument (0)},
         0,
         {}},
        {"instrument named twice gives its regions twice", {Zone ().sample (0)}, {Zone ().instrument (0).instrument (0)}, 2, {}},
        {"two samples in one zone make two regions", {Zone ().sample (0).sample (0)}, {Zone ().instrument (0)}, 2, {}},
        {"preset without zones exists without regions", {Zone ().sample (0)}, {}, 0, {}},
    };

    // Each case writes exactly one sample and one instrument, so the indices 0 in the case tables
    // always refer to them.
    for (const auto& testCase : cases)
    {
        Sf2Writer writer;
        writer.addSample (sampleOf (1000));
        writer.addInstrument ("I", testCase.instrumentZones);
        writer.addPreset ("P", 0, 0, testCase.presetZones);
        auto synth = load (writer.build ());
        ASSERT_NE (synth, nullptr) << testCase.name;
        ASSERT_EQ (synth->presetCount, 1) << testCase.name;
        const auto& preset = synth->presets[0];
        ASSERT_EQ (preset.regionCount, testCase.regions) << testCase.name;
        // The region vector's size must match regionCount, so code can rely on either one.
        EXPECT_EQ (preset.regions.size (), static_cast<size_t> (preset.regionCount)) << testCase.name;
        if (testCase.check)
            testCase.check (preset);
    }
}

namespace
{
// One corruption case: bend edits the serialized chunk tree before it is written, and regions is
// the number of regions expected to survive.
struct BadIndexCase
{
    const char* name;
    std::function<void (Sf2Chunk&)> bend;
    int regions;
};

// Byte offsets of the 32-bit fields in the first sample header record, which follow its 20-byte
// name as the SF2 format lays them out.
constexpr size_t shdrStart = 20, shdrEnd = 24, shdrLoopStart = 28, shdrLoopEnd = 32, shdrRate = 36;
} // namespace

// A bad index in a table drops what it points to; the file still loads and
// every region that remains lies inside the sample data.
TEST (Sf2Presets, BadIndicesDropZonesAndNeverReachOutsideTheData)
{
    // Each corruption targets one table. Most drop the only region while the preset itself stays.
    // The last two push loop points far past the data, yet the region survives, and the loop below
    // requires it to stay within sampleCount.
    const std::vector<BadIndexCase> cases = {
        {"unchanged", [] (Sf2Chunk&) {}, 1},
        {"preset bag index past the bags", [] (Sf2Chunk& c) { c.find ("phdr")->putU16 (24, 999); }, 0},
        {"preset bags running backwards", [] (Sf2Chunk& c) { c.find ("phdr")->putU16 (24, 1); }, 0},
        {"preset generator index past the generators", [] (Sf2Chunk& c) { c.find ("pbag")->putU16 (0, 500); }, 0},
        {"instrument index past the instruments", [] (Sf2Chunk& c) { c.find ("pgen")->putU16 (2, 7); }, 0},
        {"instrument index naming the terminal record", [] (Sf2Chunk& c) { c.find ("pgen")->putU16 (2, 1); }, 0},
        {"instrument bag index past the bags", [] (Sf2Chunk& c) { c.find ("inst")->putU16 (20, 300); }, 0},
        {"instrument generator index past the generators", [] (Sf2Chunk& c) { c.find ("ibag")->putU16 (0, 300); }, 0},
        {"sample index past the headers", [] (Sf2Chunk& c) { c.find ("igen")->putU16 (2, 9); }, 0},
        {"sample index naming the terminal record", [] (Sf2Chunk& c) { c.find ("igen")->putU16 (2, 1); }, 0},
        {"sample end past the data", [] (Sf2Chunk& c) { c.find ("shdr")->putU32 (shdrEnd, 5000000); }, 0},
        {"sample start after its end",
         [] (Sf2Chunk& c)
         {
             c.find ("shdr")->putU32 (shdrStart, 900);
             c.find ("shdr")->putU32 (shdrEnd, 800);
         },
         0},
        {"sample rate of zero", [] (Sf2Chunk& c) { c.find ("shdr")->putU32 (shdrRate, 0); }, 0},
        {"loop end past the data", [] (Sf2Chunk& c) { c.find ("shdr")->putU32 (shdrLoopEnd, 0xFFFFFFF0u); }, 1},
        {"loop start past the data", [] (Sf2Chunk& c) { c.find ("shdr")->putU32 (shdrLoopStart, 0xFFFFFFF0u); }, 1},
    };

    // Every case starts from a freshly built file. Whatever regions survive must keep offset ≤ end
    // ≤ sampleCount and loopStart ≤ loopEnd ≤ sampleCount.
    for (const auto& testCase : cases)
    {
        auto chunks = Sf2Writer::singleSample (sampleOf (1000)).buildChunks ();
        testCase.bend (chunks);
        auto synth = load (chunks.write ());
        ASSERT_NE (synth, nullptr) << testCase.name;
        ASSERT_EQ (synth->presetCount, 1) << testCase.name;
        EXPECT_EQ (synth->presets[0].regionCount, testCase.regions) << testCase.name;
        for (const auto& region : synth->presets[0].regions)
        {
            EXPECT_LE (region.offset, region.end) << testCase.name;
            EXPECT_LE (region.end, synth->sampleCount) << testCase.name;
            EXPECT_LE (region.loopStart, region.loopEnd) << testCase.name;
            EXPECT_LE (region.loopEnd, synth->sampleCount) << testCase.name;
        }
    }
}

// A fine start of -20000 points before the sample, and a coarse start of 100 × 32768 points far
// past its end; the latter is pinned so that offset equals end. Generators 50 and 45 are the
// coarse loop end and loop start. Setting the start to 200 coarse units beyond an end of 100 must
// still leave the loop ordered.
TEST (Sf2Presets, OffsetsPointingOutsideTheSampleStayInsideIt)
{
    const auto before = regionOf (Zone ().add (0, -20000), Zone ());
    EXPECT_LE (before.offset, before.end);
    const auto after = regionOf (Zone ().add (4, 100), Zone ());
    EXPECT_EQ (after.offset, after.end);
    const auto loop = regionOf (Zone ().add (50, 100).add (45, 200), Zone ());
    EXPECT_LE (loop.loopStart, loop.loopEnd);
}

// A few hundred bytes can name one large instrument from many preset zones:
// the build stops and the load fails instead of exhausting memory or time.
TEST (Sf2Presets, CraftedZoneExplosionFailsTheLoad)
{
    // In the overlapping case, 300 preset zones times 2048 instrument zones would make 614,400
    // regions. In the other case, key range 0..0 never meets 1..127, so no region results, yet
    // 1100 × 4096 = 4,505,600 zone pairs must be examined. Both loads must return null.
    for (const bool overlapping : {true, false})
    {
        Sf2Writer writer;
        writer.addSample (sampleOf (100, 0, 0));
        std::vector<Zone> instrumentZones (overlapping ? 2048 : 4096,
                                           overlapping ? Zone ().sample (0) : Zone ().keyRange (0, 0).sample (0));
        writer.addInstrument ("Wide", std::move (instrumentZones));
        writer.addPreset ("Many", 0, 0, std::vector<Zone> (overlapping ? 300 : 1100, Zone ().keyRange (1, 127).instrument (0)));
        EXPECT_EQ (load (writer.build ()), nullptr) << overlapping;
    }
}

// Absolute defaults are the values a region starts from: cutoff 13500, key tracking 100, and
// timecent fields at -12000. Relative defaults zero the fields that add up, but key and velocity
// ranges stay 0..127 and pitchKeyCenter is 60.
TEST (Sf2Presets, ClearSetsTheDefaultsOfEachLevel)
{
    Sf2Region absolute;
    absolute.pan = 3.0f;
    Sf2Region::clear (absolute, Sf2Region::Level::Absolute);
    EXPECT_EQ (absolute.pan, 0.0f);
    EXPECT_EQ (absolute.pitchKeyCenter, -1);
    EXPECT_EQ (absolute.pitchKeyTrack, 100);
    EXPECT_EQ (absolute.initialFilterFc, 13500);
    EXPECT_EQ (absolute.hiKey, 127);
    EXPECT_EQ (absolute.ampEnv.attack, -12000.0f);
    EXPECT_EQ (absolute.modEnv.release, -12000.0f);
    EXPECT_EQ (absolute.ampEnv.sustain, 0.0f);
    EXPECT_EQ (absolute.delayVibLfo, -12000.0f);

    Sf2Region relative;
    Sf2Region::clear (relative, Sf2Region::Level::Relative);
    EXPECT_EQ (relative.initialFilterFc, 0);
    EXPECT_EQ (relative.pitchKeyTrack, 0);
    EXPECT_EQ (relative.ampEnv.attack, 0.0f);
    EXPECT_EQ (relative.delayModLfo, 0.0f);
    EXPECT_EQ (relative.hiKey, 127);
    EXPECT_EQ (relative.hiVel, 127);
    EXPECT_EQ (relative.pitchKeyCenter, 60);
}

// A sustain of -5 becomes 0 for both the volume and the modulation envelope. A delay of -12000
// timecents becomes 0 seconds, not 2^-10.
TEST (Sf2Presets, EnvelopeConversionOfNegativeSustain)
{
    for (const bool volume : {true, false})
    {
        Sf2EnvelopeParams envelope{-12000, -12000, -12000, -12000, -5, -12000, 0, 0};
        Sf2Region::convertEnvelope (envelope, volume);
        EXPECT_EQ (envelope.sustain, 0.0f);
        EXPECT_EQ (envelope.delay, 0.0f);
    }
}

// gainToDecibels floors at -100, which zero gain also reaches. decibelsToGain maps exactly -100 dB
// to 0, while -99 dB still gives 10^(-99/20). centsToHertz puts 0 cents at 8.176 Hz and 6900 cents
// at 440 Hz.
TEST (Sf2Presets, UnitConversions)
{
    struct Case
    {
        const char* name;
        float (*convert) (float);
        float input, expected;
    };
    const std::vector<Case> cases = {
        {"unity gain", sf2units::gainToDecibels, 1.0f, 0.0f},
        {"half gain", sf2units::gainToDecibels, 0.5f, -6.0206f},
        {"floor gain", sf2units::gainToDecibels, 0.00001f, -100.0f},
        {"zero gain", sf2units::gainToDecibels, 0.0f, -100.0f},
        {"0 dB", sf2units::decibelsToGain, 0.0f, 1.0f},
        {"-6 dB", sf2units::decibelsToGain, -6.0206f, 0.5f},
        {"-100 dB", sf2units::decibelsToGain, -100.0f, 0.0f},
        {"just above -100 dB", sf2units::decibelsToGain, -99.0f, 1.1220185e-5f},
        {"0 timecents", sf2units::timecentsToSeconds, 0.0f, 1.0f},
        {"1200 timecents", sf2units::timecentsToSeconds, 1200.0f, 2.0f},
        {"-1200 timecents", sf2units::timecentsToSeconds, -1200.0f, 0.5f},
        {"0 cents", sf2units::centsToHertz, 0.0f, 8.176f},
        {"A440", sf2units::centsToHertz, 6900.0f, 440.0f},
    };
    for (const auto& testCase : cases)
        EXPECT_NEAR (testCase.convert (testCase.input), testCase.expected, 1e-4f * std::max (1.0f, std::abs (testCase.expected)))
            << testCase.name;
}
