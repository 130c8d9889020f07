/*
 * Tests for an SFZ instrument parser, driven through parseSfzFile, parseSfzNote and
 * resolveSfzPath. Each test builds real files in a TempFolder, parses them, then checks region
 * fields, the requiredFiles list or the exact error text. Sample files must be on disk before
 * parsing because the parser fails on a sample it cannot find. The helpers at the top hide that
 * setup: parseInstrument writes the samples and main.sfz, and parseOneRegion wraps a single region
 * line around the opcodes under test.
 */
#include "engine/sfz/SfzParser.h"

#include "fixtures/SfzFixtures.h"
#include "fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sys/stat.h>

namespace
{
// Holds the boolean result, the parse output and the error text of one parseSfzFile call, so a
// helper can return all three together.
struct Parsed
{
    bool ok = false;
    SfzParseResult result;
    juce::String error;
};

// Writes main.sfz with `text` and an (empty-content) sample file for each name, then parses it.
Parsed parseInstrument (const TempFolder& folder, const juce::String& text, const juce::StringArray& samples = {"a.wav"})
{
    // Samples are written before main.sfz is parsed, since a region whose sample is missing makes
    // the whole parse fail. Every passing test here uses a one-byte placeholder, so the parser
    // accepts it.
    for (const auto& sample : samples)
        fixtures::writeTextFile (folder.file (sample), "x");
    fixtures::writeTextFile (folder.file ("main.sfz"), text);
    Parsed parsed;
    parsed.ok = parseSfzFile (folder.file ("main.sfz"), parsed.result, parsed.error);
    return parsed;
}

// Appends sample=a.wav after the opcodes so each case still yields one playable region. It uses
// EXPECT rather than ASSERT so a table loop keeps running after one bad case. It returns a default
// region when none was parsed, which keeps front() off an empty vector.
SfzParsedRegion parseOneRegion (const juce::String& opcodes)
{
    TempFolder folder;
    const auto parsed = parseInstrument (folder, "<region> " + opcodes + " sample=a.wav");
    EXPECT_TRUE (parsed.ok) << parsed.error;
    EXPECT_EQ (parsed.result.regions.size (), 1u) << opcodes;
    return parsed.result.regions.empty () ? SfzParsedRegion{} : parsed.result.regions.front ();
}

// Gives the full path the parser is expected to report, because samplePath and requiredFiles hold
// full path names rather than the text written in the file.
juce::String samplePathOf (const TempFolder& folder, const juce::String& relative)
{
    return folder.file (relative).getFullPathName ();
}
} // namespace

// Pins the value each field takes when a region gives only a sample.
TEST (SfzParser, RegionWithOnlyASampleTakesTheDefaults)
{
    const auto region = parseOneRegion ({});
    EXPECT_EQ (region.loKey, 0);
    EXPECT_EQ (region.hiKey, 127);
    EXPECT_EQ (region.pitchKeycenter, 60); // middle C, not the middle of the key range
    EXPECT_EQ (region.loVel, 1);
    EXPECT_EQ (region.hiVel, 127);
    EXPECT_FLOAT_EQ (region.ampegAttack, 0.005f);
    EXPECT_FLOAT_EQ (region.ampegDecay, 0.0f);
    EXPECT_FLOAT_EQ (region.ampegSustain, 1.0f);
    EXPECT_FLOAT_EQ (region.ampegRelease, 0.05f);
    EXPECT_FLOAT_EQ (region.volume, 1.0f);
    EXPECT_FLOAT_EQ (region.pan, 0.0f);
    EXPECT_FLOAT_EQ (region.loRand, 0.0f);
    EXPECT_FLOAT_EQ (region.hiRand, 1.0f);
    // end and both loop points use -1 to mean "not set", which keeps it apart from a real sample
    // position 0.
    EXPECT_EQ (region.end, -1);
    EXPECT_EQ (region.loopStart, -1);
    EXPECT_EQ (region.loopEnd, -1);
    EXPECT_EQ (region.loopMode, SfzLoopMode::NoLoop);
    EXPECT_EQ (region.trigger, SfzTrigger::Attack);
}

// Runs a table of opcode strings. Each string is parsed as its own one-region instrument and one
// field is compared within 1e-5. Each accessor widens its field to double so int, float and enum
// fields share one Case type.
TEST (SfzParser, ConvertsAndLimitsEveryOpcode)
{
    using Field = std::function<double (const SfzParsedRegion&)>;
    const Field loKey = [] (const SfzParsedRegion& r) { return r.loKey; };
    const Field hiKey = [] (const SfzParsedRegion& r) { return r.hiKey; };
    const Field centre = [] (const SfzParsedRegion& r) { return r.pitchKeycenter; };
    const Field loVel = [] (const SfzParsedRegion& r) { return r.loVel; };
    const Field hiVel = [] (const SfzParsedRegion& r) { return r.hiVel; };
    const Field offset = [] (const SfzParsedRegion& r) { return r.offset; };
    const Field end = [] (const SfzParsedRegion& r) { return r.end; };
    const Field loopStart = [] (const SfzParsedRegion& r) { return r.loopStart; };
    const Field loopEnd = [] (const SfzParsedRegion& r) { return r.loopEnd; };
    const Field volume = [] (const SfzParsedRegion& r) { return r.volume; };
    const Field pan = [] (const SfzParsedRegion& r) { return r.pan; };
    const Field attack = [] (const SfzParsedRegion& r) { return r.ampegAttack; };
    const Field decay = [] (const SfzParsedRegion& r) { return r.ampegDecay; };
    const Field sustain = [] (const SfzParsedRegion& r) { return r.ampegSustain; };
    const Field release = [] (const SfzParsedRegion& r) { return r.ampegRelease; };
    const Field tune = [] (const SfzParsedRegion& r) { return r.tune; };
    const Field keytrack = [] (const SfzParsedRegion& r) { return r.pitchKeytrack; };
    const Field veltrack = [] (const SfzParsedRegion& r) { return r.ampVeltrack; };
    const Field loRand = [] (const SfzParsedRegion& r) { return r.loRand; };
    const Field hiRand = [] (const SfzParsedRegion& r) { return r.hiRand; };
    const Field transpose = [] (const SfzParsedRegion& r) { return r.transpose; };
    const Field group = [] (const SfzParsedRegion& r) { return r.group; };
    const Field offBy = [] (const SfzParsedRegion& r) { return r.offBy; };
    const Field seqLength = [] (const SfzParsedRegion& r) { return r.seqLength; };
    const Field seqPosition = [] (const SfzParsedRegion& r) { return r.seqPosition; };
    // Enums are compared through their int value so they can pass through the same double accessor
    // as the numeric fields.
    const Field loopMode = [] (const SfzParsedRegion& r) { return static_cast<int> (r.loopMode); };
    const Field trigger = [] (const SfzParsedRegion& r) { return static_cast<int> (r.trigger); };

    struct Case
    {
        const char* opcodes;
        Field field;
        double expected;
    };
    // The rows show the conversions. Opcode names ignore letter case. Note values accept names,
    // and an empty note gives 60. Values are clamped: volume=20 dB becomes 10^(6/20), about 1.995,
    // and offset clamps to INT_MAX. Pan and sustain are percentages, so pan=50 gives 0.5. key=
    // wins over a later lokey. A hivel below lovel is raised to lovel, and a hirand below lorand
    // is raised to it. A hikey below lokey is kept as written. When pitch_keycenter and then
    // root_key are both given, pitch_keycenter's value stays. Unknown loop_mode and trigger words
    // fall back to the default.
    const Case cases[] = {
        {"lokey=40", loKey, 40},
        {"LoKey=40", loKey, 40},
        {"lokey=", loKey, 60},
        {"lokey=c#4", loKey, 61},
        {"lokey=Db4", loKey, 61},
        {"lokey=200", loKey, 127},
        {"lokey=-5", loKey, 0},
        {"lokey = 60", loKey, 0}, // spaces around "=" make no opcode
        {"hikey=a4", hiKey, 69},
        {"hikey=C-1", hiKey, 0},
        {"hikey=G9", hiKey, 127},
        {"hikey=C", hiKey, 12},
        {"hikey=99999999999999", hiKey, 127},
        {"lokey=80 hikey=20", hiKey, 20},
        {"key=c4 lokey=10", loKey, 60},
        {"key=c4 lokey=10", hiKey, 60},
        {"key=c4 lokey=10", centre, 60},
        {"lokey=36 hikey=47", centre, 60},
        {"pitch_keycenter=62", centre, 62},
        {"root_key=50", centre, 50},
        {"pitch_keycenter=70 root_key=50", centre, 70},
        {"lovel=0", loVel, 1},
        {"lovel=", loVel, 1},
        {"lovel=200", loVel, 127},
        {"lovel=64 hivel=10", hiVel, 64},
        {"hivel=300", hiVel, 127},
        {"offset=-5", offset, 0},
        {"offset=", offset, 0},
        {"offset=99999999999", offset, 2147483647},
        {"end=1000", end, 1000},
        {"end=-7", end, -1},
        {"loop_start=10", loopStart, 10},
        {"loop_end=20", loopEnd, 20},
        {"loop_end=-99999999999", loopEnd, -1},
        {"volume=-6", volume, std::pow (10.0, -6.0 / 20.0)},
        {"volume=20", volume, std::pow (10.0, 6.0 / 20.0)},
        {"volume=nan", volume, 1.0},
        {"volume=inf", volume, 1.0},
        {"volume=1e999", volume, 1.0},
        {"volume=-1e30", volume, std::pow (10.0, -144.0 / 20.0)},
        {"volume=1e865246265", volume, 1.0},
        {"volume=-.5e1dB", volume, std::pow (10.0, -5.0 / 20.0)},
        {"tune=.5", tune, 0.5},
        {"tune=5.", tune, 5.0},
        {"tune=abc", tune, 0.0},
        {"tune=-", tune, 0.0},
        {"pan=1", pan, 0.01},
        {"pan=50", pan, 0.5},
        {"pan=-150", pan, -1.0},
        {"pan=-100", pan, -1.0},
        {"ampeg_attack=-1", attack, 0.0},
        {"ampeg_attack=0.25", attack, 0.25},
        {"ampeg_decay=1e6", decay, 100.0},
        {"ampeg_sustain=50", sustain, 0.5},
        {"ampeg_sustain=", sustain, 0.0},
        {"ampeg_sustain=150", sustain, 1.0},
        {"ampeg_release=0", release, 0.001},
        {"ampeg_release=-inf", release, 0.05}, // not a finite number: read as absent
        {"tune=-25", tune, -25},
        {"pitch_keytrack=0", keytrack, 0},
        {"pitch_keytrack=5000", keytrack, 1200},
        {"amp_veltrack=0", veltrack, 0},
        {"amp_veltrack=500", veltrack, 100},
        {"lorand=0.5 hirand=0.2", hiRand, 0.5},
        {"lorand=-1", loRand, 0.0},
        {"hirand=2", hiRand, 1.0},
        {"transpose=-12", transpose, -12},
        {"transpose=1000", transpose, 127},
        {"group=-3", group, 0},
        {"group=7", group, 7},
        {"off_by=2", offBy, 2},
        {"seq_length=4", seqLength, 4},
        {"seq_position=0", seqPosition, 0},
        {"loop_mode=LOOP_SUSTAIN", loopMode, static_cast<int> (SfzLoopMode::LoopSustain)},
        {"loop_mode=loop_continuous", loopMode, static_cast<int> (SfzLoopMode::Loop)},
        {"loop_mode=one_shot", loopMode, static_cast<int> (SfzLoopMode::OneShot)},
        {"loop_mode=no_loop", loopMode, static_cast<int> (SfzLoopMode::NoLoop)},
        {"loop_mode=bogus", loopMode, static_cast<int> (SfzLoopMode::NoLoop)},
        {"trigger=Release", trigger, static_cast<int> (SfzTrigger::Release)},
        {"trigger=first", trigger, static_cast<int> (SfzTrigger::Attack)},
    };

    // Each case gets its own folder through parseOneRegion, and the opcode text is streamed into
    // the failure message so a failing row can be found.
    for (const auto& testCase : cases)
        EXPECT_NEAR (testCase.field (parseOneRegion (testCase.opcodes)), testCase.expected, 1.0e-5) << testCase.opcodes;
}

// Note names use C-1 = 0, so the number is 12 × (octave + 1) + pitch class. For A4 that is 12 × 5
// + 9 = 69. Sharps and flats shift by one and may cross an octave, so b#3 gives 60 and Cb4 gives
// 59. A bare letter such as C gives 12. Numbers are trimmed and clamped to 0–127. An empty string
// gives 60, and an unknown letter gives 0.
TEST (SfzParser, NoteNames)
{
    const std::pair<const char*, int> cases[] = {{"c4", 60},  {"C#4", 61}, {"db4", 61}, {"A4", 69},   {"c-1", 0},
                                                 {"g9", 127}, {"C", 12},   {"", 60},    {" 64 ", 64}, {"300", 127},
                                                 {"-4", 0},   {"x7", 0},   {"b#3", 60}, {"Cb4", 59}};
    for (const auto& [text, note] : cases)
        EXPECT_EQ (parseSfzNote (text), note) << text;
}

// Checks how header levels combine. Control, master, group and region opcodes are layered per
// region. A new master clears master and group opcodes, and a new group clears only group opcodes.
// Region opcodes never carry over to the next region. Control and global survive every other
// header.
TEST (SfzParser, HeadersPassTheirOpcodesDownAndClearTheLevelsBelow)
{
    TempFolder folder;
    const auto parsed = parseInstrument (folder, "<control> tune=5\n"
                                                 "<master> lovel=64\n"
                                                 "<group> volume=-6\n"
                                                 "<region> sample=a.wav volume=-3\n"
                                                 "<region> sample=a.wav\n"
                                                 "<group> lokey=30\n"
                                                 "<region> sample=a.wav\n"
                                                 "<master>\n"
                                                 "<region> sample=a.wav\n"
                                                 "<control> pan=10\n"
                                                 "<global> hivel=100\n"
                                                 "<region> sample=a.wav\n"
                                                 "<control> transpose=2\n"
                                                 "<region> sample=a.wav\n");
    ASSERT_TRUE (parsed.ok) << parsed.error;
    const auto& regions = parsed.result.regions;
    ASSERT_EQ (regions.size (), 6u);

    // The region's own volume=-3 overrides the group's -6, giving 10^(-3/20), about 0.708.
    EXPECT_NEAR (regions[0].volume, std::pow (10.0f, -3.0f / 20.0f), 1e-6);
    EXPECT_NEAR (regions[1].volume, std::pow (10.0f, -6.0f / 20.0f), 1e-6); // the region map is rebuilt per region
    EXPECT_EQ (regions[1].loVel, 64);
    EXPECT_EQ (regions[2].loKey, 30);
    EXPECT_FLOAT_EQ (regions[2].volume, 1.0f); // a new group drops the earlier group's opcodes
    EXPECT_EQ (regions[2].loVel, 64);          // but keeps the master's
    EXPECT_EQ (regions[3].loVel, 1);           // a new master drops master and group opcodes
    EXPECT_EQ (regions[3].loKey, 0);
    EXPECT_FLOAT_EQ (regions[4].tune, 5.0f); // control opcodes accumulate and survive <global>
    EXPECT_FLOAT_EQ (regions[4].pan, 0.1f);
    EXPECT_EQ (regions[4].hiVel, 100);
    EXPECT_EQ (regions[5].hiVel, 100); // a later <control> leaves the other levels in place
    EXPECT_EQ (regions[5].transpose, 2);
    // Every region carries tune 5, including the ones after the second and third control headers.
    // So a later control adds to the earlier control opcodes instead of replacing them.
    for (const auto& region : regions)
        EXPECT_FLOAT_EQ (region.tune, 5.0f);
}

// Tokenizer rules, as shown by the cases. An unquoted sample value runs up to the next opcode,
// spaces included, and its backslashes become slashes. Quotes keep "//" inside a value. Outside
// quotes, "//" starts a comment that runs to the end of the line. An unclosed header drops only
// the rest of its own line. An unknown header such as curve ends the current region. Tokens
// without a name or without "=" are skipped.
TEST (SfzParser, TokenizerEdgeCases)
{
    TempFolder folder;
    // Sample files are named with forward slashes because the parser turns the backslashes in the
    // SFZ text into slashes before resolving.
    const auto parsed = parseInstrument (folder,
                                         "lokey=99 <region> sample=Piano Samples\\My Piano C4.wav lokey=60 hikey=62\n"
                                         "<region>\tsample=\"odd//name.wav\" pitch_keycenter=40 // a comment\n"
                                         "<region> sample=a.wav // lokey=5\n"
                                         "<region> sample=a.wav <curve lokey=9\n"
                                         "lokey=10\n"
                                         "<curve> sample=a.wav lokey=11\n"
                                         "<region> =5 lone sample=a.wav tune=-3 pan==4\n",
                                         {"Piano Samples/My Piano C4.wav", "odd//name.wav", "a.wav"});
    ASSERT_TRUE (parsed.ok) << parsed.error;
    const auto& regions = parsed.result.regions;
    ASSERT_EQ (regions.size (), 5u);

    EXPECT_EQ (regions[0].samplePath, samplePathOf (folder, "Piano Samples/My Piano C4.wav"));
    EXPECT_EQ (regions[0].loKey, 60); // the opcode before the first header had no effect
    EXPECT_EQ (regions[0].hiKey, 62);
    // The quoted "odd//name.wav" resolves to a path with the doubled slash collapsed, and that
    // file exists because the fixture wrote it under the same name.
    EXPECT_EQ (regions[1].samplePath, samplePathOf (folder, "odd/name.wav"));
    EXPECT_EQ (regions[1].pitchKeycenter, 40);
    EXPECT_EQ (regions[2].loKey, 0);  // "//" starts a comment outside quotes
    EXPECT_EQ (regions[3].loKey, 10); // the unclosed header dropped only the rest of its line
    // The region before <curve> was finalised by it; the opcodes under <curve> went nowhere.
    EXPECT_EQ (regions[4].samplePath, samplePathOf (folder, "a.wav"));
    EXPECT_FLOAT_EQ (regions[4].tune, -3.0f);
}

TEST (SfzParser, UnterminatedQuoteRunsToTheEndOfTheLine)
{
    TempFolder folder;
    const auto parsed = parseInstrument (folder, "<region> sample=\"a.wav lokey=12\n");
    EXPECT_FALSE (parsed.ok);
    EXPECT_EQ (parsed.error, "Missing sample referenced by main.sfz: " + samplePathOf (folder, "a.wav lokey=12"));
}

TEST (SfzParser, IncludesAreReadInPlaceRelativeToTheirFile)
{
    TempFolder folder;
    fixtures::writeTextFile (folder.file ("a/sub/other.sfzh"), "<region> sample=s/x.wav lokey=5\n#include \"deeper.sfzh\"\n");
    fixtures::writeTextFile (folder.file ("a/sub/deeper.sfzh"), "<region> sample=s/y.wav\n");
    fixtures::writeTextFile (folder.file ("a/s/x.wav"), "x");
    fixtures::writeTextFile (folder.file ("a/s/y.wav"), "x");
    fixtures::writeTextFile (folder.file ("a/main.sfz"),
                             "<region> sample=s/y.wav\n#include \"sub/other.sfzh\"\n#INCLUDE 'sub/other.sfzh'\n");

    SfzParseResult result;
    juce::String error;
    ASSERT_TRUE (parseSfzFile (folder.file ("a/main.sfz"), result, error)) << error;
    // A file included twice contributes each time; samples resolve against the top-level folder.
    ASSERT_EQ (result.regions.size (), 5u);
    // The regions come in read order: main's y, other's x, deeper's y, then x and y again from the
    // second include of other.sfzh.
    EXPECT_EQ (result.regions[1].samplePath, samplePathOf (folder, "a/s/x.wav"));
    EXPECT_EQ (result.regions[1].loKey, 5);
    EXPECT_EQ (result.regions[3].loKey, 5);
    EXPECT_EQ (result.name, "main");

    // All SFZ files, in the order first opened, come before any sample. Samples follow in order of
    // first reference: y.wav is referenced in main.sfz before other.sfzh is opened, yet it is
    // listed after deeper.sfzh.
    const std::vector<juce::String> expectedFiles{samplePathOf (folder, "a/main.sfz"), samplePathOf (folder, "a/sub/other.sfzh"),
                                                  samplePathOf (folder, "a/sub/deeper.sfzh"), samplePathOf (folder, "a/s/y.wav"),
                                                  samplePathOf (folder, "a/s/x.wav")};
    EXPECT_EQ (result.requiredFiles, expectedFiles);
}

// An include naming a file that is already open further up the current chain is skipped silently
// rather than treated as an error. For the mutual case this gives main's region plus b's region,
// so 2. The extra requiredFiles entry is a.wav.
TEST (SfzParser, AFileAlreadyOpenInTheIncludeChainIsSkipped)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, const char*>> files; // name, text; main.sfz first
        size_t regions;
    };
    const Case cases[] = {
        {"self include", {{"main.sfz", "<region> sample=a.wav\n#include \"main.sfz\"\n"}}, 1},
        {"mutual include",
         {{"main.sfz", "<region> sample=a.wav\n#include \"b.sfzh\"\n"},
          {"b.sfzh", "<region> sample=a.wav\n#include \"main.sfz\"\n"}},
         2},
        {"cycle below the top",
         {{"main.sfz", "#include \"b.sfzh\"\n"},
          {"b.sfzh", "<region> sample=a.wav\n#include \"c.sfzh\"\n"},
          {"c.sfzh", "<region> sample=a.wav\n#include \"b.sfzh\"\n"}},
         2},
    };
    for (const auto& testCase : cases)
    {
        // Each case gets a fresh folder so files from one case cannot satisfy another case's
        // includes.
        TempFolder folder;
        fixtures::writeTextFile (folder.file ("a.wav"), "x");
        for (const auto& [name, text] : testCase.files)
            fixtures::writeTextFile (folder.file (name), text);
        SfzParseResult result;
        juce::String error;
        EXPECT_TRUE (parseSfzFile (folder.file ("main.sfz"), result, error)) << testCase.what << ": " << error;
        EXPECT_EQ (result.regions.size (), testCase.regions) << testCase.what;
        EXPECT_EQ (result.requiredFiles.size (), testCase.files.size () + 1) << testCase.what;
    }
}

// Infinities, NaN and numbers that overflow a double, such as 1e999, are treated as if the opcode
// were absent. The field then keeps its default: keytrack 100, tune 0, volume 1, lovel 1 and
// transpose 0. This is different from clamping, which would give the range limit.
TEST (SfzParser, NonFiniteNumbersReadAsAbsent)
{
    const auto keytrack = [] (const SfzParsedRegion& r) { return static_cast<double> (r.pitchKeytrack); };
    const auto tune = [] (const SfzParsedRegion& r) { return static_cast<double> (r.tune); };
    const auto volume = [] (const SfzParsedRegion& r) { return static_cast<double> (r.volume); };
    const auto loVel = [] (const SfzParsedRegion& r) { return static_cast<double> (r.loVel); };
    const auto transpose = [] (const SfzParsedRegion& r) { return static_cast<double> (r.transpose); };
    struct Case
    {
        const char* opcodes;
        std::function<double (const SfzParsedRegion&)> field;
        double expected;
    };
    const Case cases[] = {
        {"pitch_keytrack=inf", keytrack, 100.0},
        {"pitch_keytrack=-inf", keytrack, 100.0},
        {"pitch_keytrack=NaN", keytrack, 100.0},
        {"pitch_keytrack=Infinity", keytrack, 100.0},
        {"pitch_keytrack=1e999", keytrack, 100.0},
        {"tune=nan", tune, 0.0},
        {"tune=+INF", tune, 0.0},
        {"volume=-inf", volume, 1.0},
        {"lovel=inf", loVel, 1.0},
        {"transpose=1e999", transpose, 0.0},
        {"pitch_keytrack=50", keytrack, 50.0}, // a finite number is still read
    };
    for (const auto& testCase : cases)
        EXPECT_NEAR (testCase.field (parseOneRegion (testCase.opcodes)), testCase.expected, 1.0e-6) << testCase.opcodes;
}

// b.wav is referenced twice, first from inc.sfzh and then from main.sfz, yet it appears once, at
// the point of its first reference.
TEST (SfzParser, RequiredFilesListEachFileOnceInOrder)
{
    TempFolder folder;
    fixtures::writeTextFile (folder.file ("inc.sfzh"), "<region> sample=b.wav\n");
    const auto parsed =
        parseInstrument (folder, "#include \"inc.sfzh\"\n<region> sample=a.wav\n<region> sample=b.wav\n", {"a.wav", "b.wav"});
    ASSERT_TRUE (parsed.ok) << parsed.error;
    const std::vector<juce::String> expected{samplePathOf (folder, "main.sfz"), samplePathOf (folder, "inc.sfzh"),
                                             samplePathOf (folder, "b.wav"), samplePathOf (folder, "a.wav")};
    EXPECT_EQ (parsed.result.requiredFiles, expected);
}

// Sample resolution cases. default_path is prefixed to the sample name. Backslashes and ".." are
// followed, and quoted names may hold spaces. A name whose letter case differs from the disk still
// finds the file. An absolute path is used as given.
TEST (SfzParser, ResolvesSamplePaths)
{
    TempFolder folder;
    const auto absolute = folder.file ("elsewhere/abs.wav");
    fixtures::writeTextFile (absolute, "x");

    struct Case
    {
        juce::String opcodes;
        juce::String existing;
        juce::String expected;
    };
    const Case cases[] = {
        {"sample=x.wav", "x.wav", "x.wav"},
        {"default_path=samples\\ sample=x.wav", "samples/x.wav", "samples/x.wav"},
        {"default_path=../up sample=sub\\x.wav", "up/sub/x.wav", "up/sub/x.wav"},
        {"sample=..\\shared\\x.wav", "shared/x.wav", "shared/x.wav"},
        {"sample=\"Folder With Space\\x.wav\"", "Folder With Space/x.wav", "Folder With Space/x.wav"},
        {"sample=SAMPLES\\Piano.WAV", "samples/piano.wav", "samples/piano.wav"}, // letter case differs from the disk
        {"sample=" + absolute.getFullPathName (), "elsewhere/abs.wav", "elsewhere/abs.wav"},
    };

    for (const auto& testCase : cases)
    {
        TempFolder caseFolder;
        fixtures::writeTextFile (caseFolder.file ("inst/" + testCase.existing), "x");
        // The same file is also written under inst/ for these cases. Expecting the outer copy
        // therefore shows the ".." is actually followed rather than dropped.
        if (testCase.existing.startsWith ("up/") || testCase.existing.startsWith ("shared/"))
            fixtures::writeTextFile (caseFolder.file (testCase.existing), "x");
        fixtures::writeTextFile (caseFolder.file ("inst/main.sfz"), "<region> " + testCase.opcodes);
        SfzParseResult result;
        juce::String error;
        ASSERT_TRUE (parseSfzFile (caseFolder.file ("inst/main.sfz"), result, error)) << testCase.opcodes << ": " << error;
        // Picks where each case's file should be found: the absolute file, the folder above inst/
        // for the ".." cases, and inst/ for the rest.
        const auto expected = testCase.expected.startsWith ("elsewhere") ? absolute
                              : testCase.existing.startsWith ("up/")     ? caseFolder.file (testCase.expected)
                              : testCase.existing.startsWith ("shared/") ? caseFolder.file (testCase.expected)
                                                                         : caseFolder.file ("inst/" + testCase.expected);
        EXPECT_EQ (result.regions.front ().samplePath, expected.getFullPathName ()) << testCase.opcodes;
    }
}

// resolveSfzPath prefers a file whose name matches exactly. It falls back to a case-insensitive
// match only when none does. A name that is only spaces yields a default juce::File.
TEST (SfzParser, ExactLetterCaseWinsOverACaseInsensitiveMatch)
{
    TempFolder folder;
    fixtures::writeTextFile (folder.file ("a.wav"), "x");
    fixtures::writeTextFile (folder.file ("A.wav"), "x");
    EXPECT_EQ (resolveSfzPath (folder.file ("main.sfz"), {}, "A.wav"), folder.file ("A.wav"));
    EXPECT_EQ (resolveSfzPath (folder.file ("main.sfz"), {}, "a.WAV"), folder.file ("A.wav")); // first match in name order
    EXPECT_EQ (resolveSfzPath (folder.file ("main.sfz"), {}, "  "), juce::File ());
}

// Each case sets up one failure and checks the exact message. Paths in a message are cut to their
// first and last 80 characters joined by "...". An empty included file gives the same message as
// an empty main file. In the include chain, the error names 16.sfzh as the file that went over the
// depth limit. A FIFO given as a sample is reported as missing, while a FIFO given as an SFZ file
// is reported as not a regular file.
TEST (SfzParser, FailuresGiveTheirMessages)
{
    struct Case
    {
        const char* what;
        std::function<void (const TempFolder&)> write;
        std::function<juce::String (const TempFolder&)> message;
    };
    // Wraps a fixed string into the message callback's shape for cases whose text does not depend
    // on the folder path.
    const auto fixed = [] (juce::String text) { return [text] (const TempFolder&) { return text; }; };
    const Case cases[] = {
        {"missing file", [] (const TempFolder&) {}, fixed ("The selected SFZ file does not exist.")},
        {"empty file", [] (const TempFolder& f) { fixtures::writeTextFile (f.file ("main.sfz"), ""); },
         fixed ("The selected SFZ file is empty.")},
        {"empty include", [] (const TempFolder& f) { fixtures::writeTextFile (f.file ("main.sfz"), "#include \"\"\n"); },
         fixed ("Encountered an empty #include in main.sfz.")},
        {"missing include",
         [] (const TempFolder& f) { fixtures::writeTextFile (f.file ("main.sfz"), "#include \"gone.sfzh\"\n"); },
         [] (const TempFolder& f)
         { return "The SFZ file included by main.sfz does not exist: " + f.file ("gone.sfzh").getFullPathName (); }},
        {"include naming a folder",
         [] (const TempFolder& f)
         {
             fixtures::writeTextFile (f.file ("main.sfz"), "#include \"inc\"\n");
             f.file ("inc").createDirectory ();
         },
         [] (const TempFolder& f)
         { return "The SFZ file included by main.sfz does not exist: " + f.file ("inc").getFullPathName (); }},
        {"zero byte in the text",
         [] (const TempFolder& f)
         {
             const char text[] = "<region> sample=a.wav\n\0<region> sample=gone.wav\n";
             // sizeof minus one drops only the literal's closing terminator. The embedded zero
             // byte is written, which is what makes the file count as not text.
             f.file ("main.sfz").replaceWithData (text, sizeof (text) - 1);
         },
         fixed ("The SFZ file is not a text file: main.sfz")},
        {"deep sample path",
         [] (const TempFolder& f) {
             fixtures::writeTextFile (f.file ("main.sfz"),
                                      "<region> sample=" + juce::String::repeatedString ("d/", 30000) + "a.wav\n");
         },
         [] (const TempFolder& f)
         {
             const auto path = f.file (juce::String::repeatedString ("d/", 30000) + "a.wav").getFullPathName ();
             return "Missing sample referenced by main.sfz: " + path.substring (0, 80) + "..." +
                    path.substring (path.length () - 80);
         }},
        {"deep include path",
         [] (const TempFolder& f) {
             fixtures::writeTextFile (f.file ("main.sfz"),
                                      "#include \"" + juce::String::repeatedString ("d/", 30000) + "i.sfzh\"\n");
         },
         [] (const TempFolder& f)
         {
             const auto path = f.file (juce::String::repeatedString ("d/", 30000) + "i.sfzh").getFullPathName ();
             return "The SFZ file included by main.sfz does not exist: " + path.substring (0, 80) + "..." +
                    path.substring (path.length () - 80);
         }},
        {"empty include file",
         [] (const TempFolder& f)
         {
             fixtures::writeTextFile (f.file ("main.sfz"), "#include \"e.sfzh\"\n");
             fixtures::writeTextFile (f.file ("e.sfzh"), "");
         },
         fixed ("The selected SFZ file is empty.")},
        {"deep include chain",
         [] (const TempFolder& f)
         {
             fixtures::writeTextFile (f.file ("main.sfz"), "#include \"1.sfzh\"\n");
             for (int i = 1; i < 40; ++i)
                 fixtures::writeTextFile (f.file (juce::String (i) + ".sfzh"),
                                          "#include \"" + juce::String (i + 1) + ".sfzh\"\n");
         },
         fixed ("Too many nested #include levels in 16.sfzh.")},
        {"missing sample",
         [] (const TempFolder& f)
         { fixtures::writeTextFile (f.file ("main.sfz"), "<region> sample=a.wav\n<region> sample=none.wav\n"); },
         [] (const TempFolder& f) { return "Missing sample referenced by main.sfz: " + f.file ("none.wav").getFullPathName (); }},
        {"unsupported sample",
         [] (const TempFolder& f)
         {
             fixtures::writeTextFile (f.file ("x.mp4"), "x");
             fixtures::writeTextFile (f.file ("main.sfz"), "<region> sample=x.mp4\n");
         },
         fixed ("Unsupported sample format in main.sfz: x.mp4")},
        {"no regions",
         [] (const TempFolder& f) { fixtures::writeTextFile (f.file ("main.sfz"), "<region> lokey=3\n<curve> sample=a.wav\n"); },
         fixed ("The SFZ contains no playable regions.")},
        {"fifo include",
         [] (const TempFolder& f)
         {
             fixtures::writeTextFile (f.file ("main.sfz"), "#include \"pipe.sfzh\"\n");
             ::mkfifo (f.file ("pipe.sfzh").getFullPathName ().toRawUTF8 (), 0600);
         },
         fixed ("The SFZ file is not a regular file: pipe.sfzh")},
        {"fifo file", [] (const TempFolder& f) { ::mkfifo (f.file ("main.sfz").getFullPathName ().toRawUTF8 (), 0600); },
         fixed ("The SFZ file is not a regular file: main.sfz")},
        {"file naming a folder", [] (const TempFolder& f) { f.file ("main.sfz").createDirectory (); },
         fixed ("The selected SFZ file does not exist.")},
        {"fifo sample",
         [] (const TempFolder& f)
         {
             fixtures::writeTextFile (f.file ("main.sfz"), "<region> sample=pipe.wav\n");
             ::mkfifo (f.file ("pipe.wav").getFullPathName ().toRawUTF8 (), 0600);
         },
         [] (const TempFolder& f) { return "Missing sample referenced by main.sfz: " + f.file ("pipe.wav").getFullPathName (); }},
    };

    for (const auto& testCase : cases)
    {
        TempFolder folder;
        // a.wav exists in every case, so the only failure is the one the case sets up.
        fixtures::writeTextFile (folder.file ("a.wav"), "x");
        testCase.write (folder);
        SfzParseResult result;
        // The error starts as "stale", so an exact match proves each failure overwrites the
        // message rather than leaving an earlier value behind.
        juce::String error = "stale";
        EXPECT_FALSE (parseSfzFile (folder.file ("main.sfz"), result, error)) << testCase.what;
        EXPECT_EQ (error, testCase.message (folder)) << testCase.what;
    }
}

// Levels 1 to 13 each include the next level twice, so the 1 MB leaf is reached 2^13 times. No
// include forms a cycle, so the cycle skip does not apply. The parse must stop with the size error
// instead of reading every copy.
TEST (SfzParser, RepeatedIncludesCannotExhaustMemory)
{
    TempFolder folder;
    // Each level includes the next twice: 2^14 copies of a 1 MB file would be 16 GB.
    const juce::String padding = "// " + juce::String::repeatedString ("x", 1024 * 1024) + "\n";
    fixtures::writeTextFile (folder.file ("main.sfz"), "#include \"1.sfzh\"\n");
    for (int i = 1; i < 14; ++i)
        fixtures::writeTextFile (folder.file (juce::String (i) + ".sfzh"), "#include \"" + juce::String (i + 1) +
                                                                               ".sfzh\"\n#include \"" + juce::String (i + 1) +
                                                                               ".sfzh\"\n");
    fixtures::writeTextFile (folder.file ("14.sfzh"), padding);

    SfzParseResult result;
    juce::String error;
    EXPECT_FALSE (parseSfzFile (folder.file ("main.sfz"), result, error));
    EXPECT_TRUE (error.startsWith ("The SFZ file is too large: ")) << error;
}
