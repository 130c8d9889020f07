/*
 * Loads files built by Sf2Writer from memory, from disk, and from a callback stream, and checks
 * that header records become presets, regions and a float sample buffer. Each 16-bit frame
 * converts to its value divided by 32767, and the buffer ends with guardFrames zeros past
 * sampleCount. Further tests bend a valid chunk tree, cut the file short at every length, or
 * declare oversized chunks. Each must either fail with null or load only within the bytes present.
 * One test pins the process to a single CPU through sched affinity, then restores it, to reach the
 * single-core conversion path.
 */
#include "engine/sf2/Sf2Synth.h"
#include "fixtures/Sf2Writer.h"
#include "fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sched.h>

namespace
{
std::unique_ptr<Sf2Synth> load (const juce::MemoryBlock& data)
{
    return Sf2Synth::loadFromMemory (data.getData (), data.getSize ());
}

// Serializes the edited chunk tree first, so bent files go through the same memory loader.
std::unique_ptr<Sf2Synth> load (const Sf2Chunk& chunks)
{
    return load (chunks.write ());
}

// Eight frames of distinct values, so any frame read by index shows where it came from. The loop
// of 2..6 becomes 2 and 5 in a region.
Sf2Writer::Sample rampSample ()
{
    Sf2Writer::Sample sample;
    sample.name = "Ramp";
    sample.data = {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000};
    sample.loopStart = 2;
    sample.loopEnd = 6;
    sample.sampleRate = 22050;
    sample.rootKey = 64;
    sample.pitchCorrection = -7;
    return sample;
}

// Two samples behind each other, two presets: enough to see every record's
// fields arrive where they belong.
Sf2Writer twoPresetWriter ()
{
    Sf2Writer writer;
    Sf2Writer::Sample first = rampSample ();
    Sf2Writer::Sample second;
    second.name = "Second";
    second.data = Sf2Writer::sine (100, 0.01);
    second.loopStart = 10;
    second.loopEnd = 90;
    second.sampleRate = 48000;
    second.rootKey = 48;
    second.pitchCorrection = 12;
    // The second sample is written after the first, so its region positions are read back through
    // sampleStart (1), not assumed.
    const int a = writer.addSample (first);
    const int b = writer.addSample (second);
    const int low = writer.addInstrument ("Low", {Sf2Writer::Zone ().keyRange (0, 59).sample (a)});
    const int high = writer.addInstrument ("High", {Sf2Writer::Zone ().keyRange (60, 127).sample (b)});
    writer.addPreset ("Both Halves", 0, 5, {Sf2Writer::Zone ().instrument (low), Sf2Writer::Zone ().instrument (high)});
    // The 24-character name tests truncation to the 20-byte field. Bank 128 also sorts this preset
    // after the bank-0 one.
    writer.addPreset ("A name of exactly twenty", 128, 0, {Sf2Writer::Zone ().instrument (high)});
    return writer;
}

// A memory-backed source for the stream test. position moves with each read and skip, and piece
// caps each read so that short reads occur.
struct CountingStream
{
    const juce::MemoryBlock* data = nullptr;
    size_t position = 0;
    size_t piece = 0; // bytes delivered per read at most
};
} // namespace

// Regions hold absolute frame positions in the shared buffer. The second sample's 100 frames give
// end start + 101, and its loop of 10..90 gives start + 10 and start + 89.
TEST (Sf2Reader, RecordsOfAWrittenFileArriveInPresetsRegionsAndSamples)
{
    const auto writer = twoPresetWriter ();
    auto synth = load (writer.build ());
    ASSERT_NE (synth, nullptr);

    ASSERT_EQ (synth->presetCount, 2);
    EXPECT_STREQ (synth->presets[0].name, "Both Halves");
    EXPECT_EQ (synth->presets[0].bank, 0);
    EXPECT_EQ (synth->presets[0].program, 5);
    EXPECT_STREQ (synth->presets[1].name, "A name of exactly t"); // 19 characters and a terminator
    EXPECT_EQ (synth->presets[1].bank, 128);

    ASSERT_EQ (synth->presets[0].regionCount, 2);
    const auto& low = synth->presets[0].regions[0];
    EXPECT_EQ (low.loKey, 0);
    EXPECT_EQ (low.hiKey, 59);
    EXPECT_EQ (low.offset, 0u);
    EXPECT_EQ (low.end, 9u); // the header's end plus one
    EXPECT_EQ (low.loopStart, 2u);
    EXPECT_EQ (low.loopEnd, 5u); // the header's loop end minus one
    EXPECT_EQ (low.sampleRate, 22050u);
    EXPECT_EQ (low.pitchKeyCenter, 64);
    EXPECT_EQ (low.tune, -7);

    const auto& high = synth->presets[0].regions[1];
    const auto start = writer.sampleStart (1);
    EXPECT_EQ (high.loKey, 60);
    EXPECT_EQ (high.offset, start);
    EXPECT_EQ (high.end, start + 101);
    EXPECT_EQ (high.loopStart, start + 10);
    EXPECT_EQ (high.loopEnd, start + 89);
    EXPECT_EQ (high.sampleRate, 48000u);
    EXPECT_EQ (high.pitchKeyCenter, 48);
    EXPECT_EQ (high.tune, 12);

    // The buffer holds every sample plus its trailing zero frames, and after that guardFrames of
    // zeros that sampleCount leaves out.
    const auto frames = start + 100 + Sf2Writer::zeroFramesAfterSample;
    EXPECT_EQ (synth->sampleCount, frames);
    ASSERT_EQ (synth->samples.size (), frames + Sf2Synth::guardFrames);
    EXPECT_FLOAT_EQ (synth->samples[3], static_cast<float> (3000 / 32767.0));
    for (auto frame = frames; frame < synth->samples.size (); ++frame)
        EXPECT_EQ (synth->samples[frame], 0.0f);

    // A freshly loaded synth has no voices or output channels yet, and runs at 44100 Hz, stereo
    // interleaved, with 0 dB gain.
    EXPECT_EQ (synth->outputSampleRate, 44100.0f);
    EXPECT_EQ (synth->maxVoices, 0);
    EXPECT_TRUE (synth->voices.empty ());
    EXPECT_EQ (synth->channels, nullptr);
    EXPECT_EQ (synth->outputMode, Sf2OutputMode::StereoInterleaved);
    EXPECT_EQ (synth->globalGainDb, 0.0f);
}

// Division by 32767 rather than 32768 makes 32767 exactly 1.0 and puts -32768 slightly below -1,
// at -1.0000305. Frame value + 32768 holds that value.
TEST (Sf2Reader, EverySixteenBitValueBecomesItsQuotientBy32767)
{
    Sf2Writer::Sample sample;
    for (int value = -32768; value <= 32767; ++value)
        sample.data.push_back (static_cast<std::int16_t> (value));
    auto synth = load (Sf2Writer::singleSample (sample).build ());
    ASSERT_NE (synth, nullptr);

    for (int value = -32768; value <= 32767; ++value)
        ASSERT_EQ (synth->samples[static_cast<size_t> (value + 32768)], static_cast<float> (value / 32767.0)) << value;
    EXPECT_EQ (synth->samples[32768 + 32767], 1.0f);
    EXPECT_NEAR (synth->samples[0], -1.0000305f, 1e-7f);
}

// Large banks are converted in slices on several threads, or on one core while
// they are read, piece by piece; every frame must still land in its place.
TEST (Sf2Reader, LargeSampleDataConvertsEveryFrameInPlace)
{
    // Nine million frames is 18 MB, large enough for the sliced conversion. (i × 7919) & 0xffff
    // gives neighbouring frames unrelated values, so a slice written to the wrong place shows up
    // as wrong frames.
    Sf2Writer::Sample sample;
    sample.data.resize (9'000'000);
    for (size_t i = 0; i < sample.data.size (); ++i)
        sample.data[i] = static_cast<std::int16_t> ((i * 7919u) & 0xffffu);
    const auto file = Sf2Writer::singleSample (sample).build ();

    // The original affinity is saved so it can be restored after the single-core load.
    cpu_set_t allowed;
    CPU_ZERO (&allowed);
    ASSERT_EQ (sched_getaffinity (0, sizeof allowed, &allowed), 0);
    for (const bool oneCore : { false, true })
    {
        SCOPED_TRACE (oneCore ? "one core" : "every core");
        if (oneCore)
        {
            cpu_set_t one;
            CPU_ZERO (&one);
            // Pins the process to the first CPU it is allowed to use, so the loader sees only one
            // core.
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET (cpu, &allowed))
                {
                    CPU_SET (cpu, &one);
                    break;
                }
            ASSERT_EQ (sched_setaffinity (0, sizeof one, &one), 0);
        }
        auto synth = load (file);
        // Affinity is restored before any assertion that could end the test early, so a failed
        // load does not leave the process on one core.
        if (oneCore)
            sched_setaffinity (0, sizeof allowed, &allowed);
        ASSERT_NE (synth, nullptr);
        ASSERT_EQ (synth->sampleCount, sample.data.size () + Sf2Writer::zeroFramesAfterSample);
        size_t wrong = 0;
        for (size_t i = 0; i < sample.data.size (); ++i)
            wrong += synth->samples[i] != static_cast<float> (sample.data[i] / 32767.0);
        EXPECT_EQ (wrong, 0u);
        for (auto frame = synth->sampleCount; frame < synth->samples.size (); ++frame)
            EXPECT_EQ (synth->samples[frame], 0.0f);
    }
}

TEST (Sf2Reader, SampleChunkOfOddSizeDropsItsLastByte)
{
    auto chunks = Sf2Writer::singleSample (rampSample ()).buildChunks ();
    auto& smpl = *chunks.find ("smpl");
    // The frame count is taken before the stray byte is added; the odd byte must not become a
    // frame.
    const auto evenFrames = smpl.data.size () / 2;
    smpl.data.push_back (0x7f);
    auto synth = load (chunks);
    ASSERT_NE (synth, nullptr);
    EXPECT_EQ (synth->sampleCount, evenFrames);
}

// A missing file and an empty path both give null instead of a partly filled synth.
TEST (Sf2Reader, LoadsFromAFileAndNotFromAMissingOne)
{
    TempFolder temp;
    const auto file = temp.file ("Bank.sf2");
    ASSERT_TRUE (twoPresetWriter ().writeTo (file));

    auto synth = Sf2Synth::loadFromFile (file.getFullPathName ().toRawUTF8 ());
    ASSERT_NE (synth, nullptr);
    EXPECT_EQ (synth->presetCount, 2);
    EXPECT_EQ (Sf2Synth::loadFromFile (temp.file ("Missing.sf2").getFullPathName ().toRawUTF8 ()), nullptr);
    EXPECT_EQ (Sf2Synth::loadFromFile (""), nullptr);
}

// The presets-only scan must produce byte-identical regions and the same sampleCount while leaving
// the sample buffer empty. Region positions therefore do not depend on the buffer being loaded.
TEST (Sf2Reader, PresetsOnlyLoadGivesTheSamePresetsWithoutSampleData)
{
    TempFolder temp;
    const auto file = temp.file ("Bank.sf2");
    ASSERT_TRUE (twoPresetWriter ().writeTo (file));

    auto full = Sf2Synth::loadFromFile (file.getFullPathName ().toRawUTF8 ());
    auto scan = Sf2Synth::loadPresetsOnlyFromFile (file.getFullPathName ().toRawUTF8 ());
    ASSERT_NE (full, nullptr);
    ASSERT_NE (scan, nullptr);
    ASSERT_EQ (scan->presetCount, full->presetCount);
    for (int i = 0; i < full->presetCount; ++i)
    {
        const auto& a = full->presets[static_cast<size_t> (i)];
        const auto& b = scan->presets[static_cast<size_t> (i)];
        EXPECT_STREQ (a.name, b.name);
        EXPECT_EQ (a.bank, b.bank);
        EXPECT_EQ (a.program, b.program);
        ASSERT_EQ (a.regionCount, b.regionCount);
        for (int r = 0; r < a.regionCount; ++r)
            EXPECT_EQ (std::memcmp (&a.regions[static_cast<size_t> (r)], &b.regions[static_cast<size_t> (r)], sizeof (Sf2Region)),
                       0);
    }
    EXPECT_EQ (scan->sampleCount, full->sampleCount);
    EXPECT_TRUE (scan->samples.empty ());
}

// A stream of unknown length that hands out a few bytes at a time, as a pipe
// or a slow device would.
TEST (Sf2Reader, StreamOfUnknownSizeWithShortReadsLoadsTheSame)
{
    // Pieces of 1, 7 and 4096 bytes split headers and records at many points. Each result must
    // equal a plain memory load, down to every sample.
    const auto data = twoPresetWriter ().build ();
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}})
    {
        CountingStream source{&data, 0, piece};
        Sf2Stream stream;
        stream.data = &source;
        // Returns at most piece bytes and fewer near the end, reaching 0 once the data is used up.
        // The loader has to keep calling until it has what it needs.
        stream.read = [] (void* handle, void* destination, size_t count) -> size_t
        {
            auto& in = *static_cast<CountingStream*> (handle);
            const size_t n = std::min ({count, in.piece, in.data->getSize () - in.position});
            std::memcpy (destination, static_cast<const char*> (in.data->getData ()) + in.position, n);
            in.position += n;
            return n;
        };
        // Skipping past the end stops at the end and still reports success, so the loader must
        // find the shortfall through later reads.
        stream.skip = [] (void* handle, std::uint64_t count)
        {
            auto& in = *static_cast<CountingStream*> (handle);
            in.position = static_cast<size_t> (std::min<std::uint64_t> (in.data->getSize (), in.position + count));
            return true;
        };
        auto synth = Sf2Synth::loadFromStream (stream);
        ASSERT_NE (synth, nullptr) << piece;
        EXPECT_EQ (synth->presetCount, 2);
        EXPECT_EQ (synth->sampleCount, load (data)->sampleCount);
        EXPECT_EQ (synth->samples, load (data)->samples);
    }
}

namespace
{
struct StructureCase
{
    const char* name;
    std::function<void (Sf2Chunk&)> bend;
    bool loads;
};

// A byte vector of count copies of value, used as chunk payloads.
std::vector<std::uint8_t> bytes (size_t count, std::uint8_t value = 0)
{
    return std::vector<std::uint8_t> (count, value);
}

// Puts a child at position at among the parent's children, ahead of existing chunks with the same
// id.
void insertChild (Sf2Chunk& parent, Sf2Chunk child, size_t at)
{
    parent.children.insert (parent.children.begin () + static_cast<long> (at), std::move (child));
}
} // namespace

// Each case bends a valid one-preset file and states whether it must still load.
// A failing one returns nothing; none may crash or read outside the input
// (the fuzzing build checks the latter).
TEST (Sf2Reader, StructureVariantsLoadOrFailCleanly)
{
    // Loading cases accept a plain sfbk or a LIST top chunk, skip unknown chunks, and take the
    // last phdr found. Failing cases include a missing hydra table, records that are not whole,
    // declared sizes past the parent, and bad ids. The swap of children 1 and 2 moves the hydra
    // list ahead of the sample data.
    const std::vector<StructureCase> cases = {
        {"unchanged", [] (Sf2Chunk&) {}, true},
        {"plain sfbk chunk without RIFF",
         [] (Sf2Chunk& c)
         {
             c.id = "sfbk";
             c.type.clear ();
         },
         true},
        {"LIST of type sfbk", [] (Sf2Chunk& c) { c.id = "LIST"; }, true},
        {"sm24 and unknown chunks skipped",
         [] (Sf2Chunk& c)
         {
             c.find ("sdta")->children.push_back (Sf2Chunk::leaf ("sm24", bytes (9)));
             c.find ("pdta")->children.push_back (Sf2Chunk::leaf ("xtra", bytes (5)));
             insertChild (c, Sf2Chunk::leaf ("junk", bytes (3)), 0);
         },
         true},
        {"no INFO list", [] (Sf2Chunk& c) { c.remove ("INFO"); }, true},
        {"hydra before the samples", [] (Sf2Chunk& c) { std::swap (c.children[1], c.children[2]); }, true},
        {"zero-sized modulator tables",
         [] (Sf2Chunk& c)
         {
             c.find ("pmod")->data.clear ();
             c.find ("imod")->data.clear ();
         },
         true},
        {"one-byte smpl then a real one",
         [] (Sf2Chunk& c) { insertChild (*c.find ("sdta"), Sf2Chunk::leaf ("smpl", bytes (1)), 0); }, true},
        {"second smpl ignored",
         [] (Sf2Chunk& c) { c.find ("sdta")->children.push_back (Sf2Chunk::leaf ("smpl", bytes (1000, 0x7f))); }, true},
        {"later phdr replaces the earlier",
         [] (Sf2Chunk& c) { insertChild (*c.find ("pdta"), Sf2Chunk::leaf ("phdr", bytes (38 * 3)), 0); }, true},
        {"wrong form type", [] (Sf2Chunk& c) { c.type = "WAVE"; }, false},
        {"id starting with z",
         [] (Sf2Chunk& c)
         {
             c.id = "zfbk";
             c.type.clear ();
         },
         false},
        {"RIFF size below its type", [] (Sf2Chunk& c) { c.declaredSize = 3; }, false},
        {"RIFF size zero", [] (Sf2Chunk& c) { c.declaredSize = 0; }, false},
        {"phdr of 39 bytes", [] (Sf2Chunk& c) { c.find ("phdr")->data.push_back (0); }, false},
        {"phdr of 0 bytes", [] (Sf2Chunk& c) { c.find ("phdr")->data.clear (); }, false},
        {"shdr not whole records", [] (Sf2Chunk& c) { c.find ("shdr")->data.resize (50); }, false},
        {"pgen not whole records", [] (Sf2Chunk& c) { c.find ("pgen")->data.push_back (0); }, false},
        {"missing phdr", [] (Sf2Chunk& c) { c.remove ("phdr"); }, false},
        {"missing pbag", [] (Sf2Chunk& c) { c.remove ("pbag"); }, false},
        {"missing pmod", [] (Sf2Chunk& c) { c.remove ("pmod"); }, false},
        {"missing pgen", [] (Sf2Chunk& c) { c.remove ("pgen"); }, false},
        {"missing inst", [] (Sf2Chunk& c) { c.remove ("inst"); }, false},
        {"missing ibag", [] (Sf2Chunk& c) { c.remove ("ibag"); }, false},
        {"missing imod", [] (Sf2Chunk& c) { c.remove ("imod"); }, false},
        {"missing igen", [] (Sf2Chunk& c) { c.remove ("igen"); }, false},
        {"missing shdr", [] (Sf2Chunk& c) { c.remove ("shdr"); }, false},
        {"missing smpl", [] (Sf2Chunk& c) { c.remove ("smpl"); }, false},
        {"only a one-byte smpl", [] (Sf2Chunk& c) { c.find ("smpl")->data.resize (1); }, false},
        {"nested RIFF inside sfbk", [] (Sf2Chunk& c) { c.find ("pdta")->id = "RIFF"; }, false},
        {"pdta size past its parent ends the walk before it", [] (Sf2Chunk& c) { c.find ("pdta")->declaredSize = 0xFFFFFFF0u; },
         false},
        {"hydra chunk size past pdta ends the list there", [] (Sf2Chunk& c) { c.find ("ibag")->declaredSize = 0xFFFFFFF0u; },
         false},
        {"smpl size near 4 GiB within huge parents",
         [] (Sf2Chunk& c)
         {
             c.declaredSize = 0xFFFFFFFFu;
             c.find ("sdta")->declaredSize = 0xFFFFFF00u;
             c.find ("smpl")->declaredSize = 0xFFFFF000u;
         },
         false},
        {"LIST size below its type", [] (Sf2Chunk& c) { c.find ("pdta")->declaredSize = 2; }, false},
        {"invalid child id ends the walk", [] (Sf2Chunk& c) { c.find ("pdta")->id = "\x01XYZ"; }, false},
    };

    // A case that still loads must yield exactly the file's single preset, whichever chunks were
    // added or reordered.
    for (const auto& testCase : cases)
    {
        auto chunks = Sf2Writer::singleSample (rampSample ()).buildChunks ();
        testCase.bend (chunks);
        auto synth = load (chunks);
        EXPECT_EQ (synth != nullptr, testCase.loads) << testCase.name;
        if (synth != nullptr)
        {
            EXPECT_EQ (synth->presetCount, 1) << testCase.name;
        }
    }
}

// Each phdr record is 38 bytes. Erasing the first leaves only the terminal record, which counts as
// no presets rather than as an error.
TEST (Sf2Reader, PhdrWithOnlyItsTerminalRecordLoadsWithoutPresets)
{
    auto chunks = Sf2Writer::singleSample (rampSample ()).buildChunks ();
    auto& phdr = chunks.find ("phdr")->data;
    phdr.erase (phdr.begin (), phdr.begin () + 38);
    auto synth = load (chunks);
    ASSERT_NE (synth, nullptr);
    EXPECT_EQ (synth->presetCount, 0);
}

// With the samples last, the declared sizes of nearly 4 GiB run off the end of the input. The
// frame count must come from the bytes really present. The capacity check shows the buffer was not
// reserved from the declared size.
TEST (Sf2Reader, HugeDeclaredSampleChunkIsCappedByTheBytesPresent)
{
    auto chunks = Sf2Writer::singleSample (rampSample ()).buildChunks ();
    std::swap (chunks.children[1], chunks.children[2]); // samples last, so the claim runs off the end
    const auto realFrames = chunks.find ("smpl")->data.size () / 2;
    chunks.declaredSize = 0xFFFFFFFFu;
    chunks.find ("sdta")->declaredSize = 0xF0000000u;
    chunks.find ("smpl")->declaredSize = 0xE0000000u;

    auto synth = load (chunks);
    ASSERT_NE (synth, nullptr);
    EXPECT_EQ (synth->sampleCount, realFrames);
    EXPECT_LE (synth->samples.capacity (), realFrames + Sf2Synth::guardFrames);
}

// Cuts the file at every length from 0 upward. Each frame takes two bytes, so any result holds at
// most length / 2 frames, and every region must stay inside them. A null pointer with length 0
// must also give null.
TEST (Sf2Reader, EveryTruncationFailsOrLoadsWithinTheBytesPresent)
{
    const auto data = twoPresetWriter ().build ();
    for (size_t length = 0; length < data.getSize (); ++length)
    {
        auto synth = Sf2Synth::loadFromMemory (data.getData (), length);
        if (synth == nullptr)
            continue;
        // A cut keeps only whole records; whatever loads stays within the bytes present.
        EXPECT_LE (synth->sampleCount, length / 2) << length;
        for (const auto& preset : synth->presets)
            for (const auto& region : preset.regions)
            {
                EXPECT_LE (region.end, synth->sampleCount) << length;
                EXPECT_LE (region.offset, region.end) << length;
                EXPECT_LE (region.loopEnd, synth->sampleCount) << length;
            }
    }
    EXPECT_EQ (Sf2Synth::loadFromMemory (nullptr, 0), nullptr);
}
