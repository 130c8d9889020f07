/*
 * Feeds the engine instrument files built to break a loader (paths of 30,000 folders, runaway
 * repetition, sample files whose headers claim far more data than they hold, chunk sizes near 4
 * GB, a zero byte, an include cycle, FIFOs and a damaged MP3) and checks that each load ends in
 * success or a short error message. Each load runs in a forked child, so a crash, a blocked open
 * or runaway memory or processor use becomes an Outcome instead of stopping the test run. The
 * table test writes each row into a fresh TempFolder, loads the row's file through
 * loadInChildProcess, and compares the outcome and message with the row.
 */
#include "engine/SoundFontEngine.h"

#include "fixtures/ChunkFiles.h"
#include "fixtures/Sf2Writer.h"
#include "fixtures/SfzFixtures.h"
#include "fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// Every way a child load can end. The parent maps the child's exit status or signal onto one of
// these, and any end it cannot classify stays Crashed.
enum class Outcome
{
    Loaded,
    FailedCleanly,
    FailedWithoutMessage,
    OverTime, // more than 2 s of processor time
    Hung,     // still running after a minute of wall time: blocked
    Crashed
};

// Turns an outcome into words for failure messages, so a mismatch reads as a sentence.
const char* describe (Outcome outcome)
{
    switch (outcome)
    {
    case Outcome::Loaded:
        return "loaded";
    case Outcome::FailedCleanly:
        return "failed with a message";
    case Outcome::FailedWithoutMessage:
        return "failed without a message";
    case Outcome::OverTime:
        return "took more than 2 s";
    case Outcome::Hung:
        return "blocked";
    case Outcome::Crashed:
        return "crashed";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

// What the parent learns from one child. The outcome starts as Crashed, so any return that never
// sets it reports a crash.
struct ChildLoad
{
    Outcome outcome = Outcome::Crashed;
    // The text the child wrote to the pipe, at most 4096 bytes.
    std::string error;
};

// Shared by the child's main thread and its worker thread. The worker fills loaded and error, and
// the main thread reads them only after pthread_join.
struct LoadJob
{
    juce::File file;
    bool loaded = false;
    juce::String error;
};

// Worker body. It builds its own engine at 48 kHz with 512-sample blocks and loads with polyphony
// 64 and no known preset list.
void* runLoad (void* data)
{
    auto& job = *static_cast<LoadJob*> (data);
    SoundFontEngine engine;
    engine.prepare (48000.0, 512);
    job.loaded = engine.loadSoundFont (job.file, 64, nullptr, job.error);
    return nullptr;
}

// Loads the file in a child process limited to 1 GB of address space and 2 s
// of processor time, on a worker thread with a 1 MB stack, as a host's
// loading thread might be.
ChildLoad loadInChildProcess (const juce::File& file)
{
    // The child writes its error text into pipeEnds[1]. If the pipe cannot be made, the default
    // ChildLoad, reading Crashed, is returned.
    int pipeEnds[2];
    if (::pipe (pipeEnds) != 0)
        return {};
    const pid_t child = ::fork ();
    // Everything from here to _exit runs only in the forked child; _exit ends it without running
    // atexit handlers or the test framework's teardown.
    if (child == 0)
    {
        ::close (pipeEnds[0]);
        // 1 GB beyond what the test process has already mapped.
        rlim_t mappedBytes = 0;
        // The first field of statm is the total program size in pages. If it cannot be read,
        // mappedBytes stays 0 and the limit is a flat 1 GB. Example: 50,000 pages of 4096 bytes
        // give 204,800,000 bytes plus 2^30.
        if (auto* statm = std::fopen ("/proc/self/statm", "r"))
        {
            unsigned long pages = 0;
            if (std::fscanf (statm, "%lu", &pages) == 1)
                mappedBytes = static_cast<rlim_t> (pages) * static_cast<rlim_t> (::sysconf (_SC_PAGESIZE));
            std::fclose (statm);
        }
        const rlimit addressSpace{mappedBytes + (rlim_t{1} << 30), mappedBytes + (rlim_t{1} << 30)};
        // At the soft limit of 2 s the kernel sends SIGXCPU, which the parent reports as OverTime;
        // the hard limit of 3 s stands behind it.
        const rlimit processorTime{2, 3};
        ::setrlimit (RLIMIT_AS, &addressSpace);
        ::setrlimit (RLIMIT_CPU, &processorTime);

        LoadJob job{file, false, {}};
        pthread_attr_t attributes;
        pthread_attr_init (&attributes);
        // 1 << 20 bytes, so the load has only 1 MB of stack, the same as a host's loading thread
        // might have.
        pthread_attr_setstacksize (&attributes, size_t{1} << 20);
        pthread_t worker;
        // Exit code 5 reaches the parent as FailedWithoutMessage.
        if (pthread_create (&worker, &attributes, runLoad, &job) != 0)
            ::_exit (5);
        pthread_join (worker, nullptr);

        // The parent reads the pipe only after the child has exited, so the text is cut to 4096
        // bytes to keep the write small. The 300-byte check in the tests sees this cut text.
        const auto text = job.error.toStdString ().substr (0, 4096);
        // Exit codes: 0 for loaded, 1 for failed with a message, 4 for failed with an empty
        // message.
        [[maybe_unused]] const auto written = ::write (pipeEnds[1], text.data (), text.size ());
        ::_exit (job.loaded ? 0 : job.error.isEmpty () ? 4 : 1);
    }
    ::close (pipeEnds[1]);

    ChildLoad result;
    int status = 0;
    // This wall-clock deadline is separate from the processor limit, because a child blocked in an
    // open or read uses no processor time and never gets SIGXCPU.
    const auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (60);
    // With WNOHANG, waitpid returns 0 while the child still runs; the loop polls every 5 ms.
    while (::waitpid (child, &status, WNOHANG) == 0)
    {
        // Past the deadline the child is killed and then reaped, so no zombie is left, and its
        // pipe is closed unread.
        if (std::chrono::steady_clock::now () > deadline)
        {
            ::kill (child, SIGKILL);
            ::waitpid (child, &status, 0);
            ::close (pipeEnds[0]);
            result.outcome = Outcome::Hung;
            return result;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    char buffer[4096];
    // read returns 0 once the child's write end is closed by its exit, which ends the loop; -1
    // ends it too.
    for (ssize_t count; (count = ::read (pipeEnds[0], buffer, sizeof (buffer))) > 0;)
        result.error.append (buffer, static_cast<size_t> (count));
    ::close (pipeEnds[0]);

    // Exit 0 maps to Loaded and exit 1 to FailedCleanly; any other exit code, such as 4 or 5, maps
    // to FailedWithoutMessage. Death by SIGXCPU is OverTime, and any other signal leaves the
    // Crashed default.
    if (WIFEXITED (status))
        result.outcome = WEXITSTATUS (status) == 0   ? Outcome::Loaded
                         : WEXITSTATUS (status) == 1 ? Outcome::FailedCleanly
                                                     : Outcome::FailedWithoutMessage;
    else if (WIFSIGNALED (status) && WTERMSIG (status) == SIGXCPU)
        result.outcome = Outcome::OverTime;
    return result;
}

// The whole file as a byte string. If loading fails, the block and the result are empty.
std::string readBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return std::string (static_cast<const char*> (block.getData ()), block.getSize ());
}

// The CRC of an Ogg page (polynomial 0x04C11DB7, no reflection), its own field taken as zero.
std::uint32_t oggPageChecksum (const std::string& page)
{
    // MSB-first CRC-32 starting from 0 with no final XOR. Bytes 22 to 25 are the page's own CRC
    // field; they count as zero, so the result can be written straight back into them.
    std::uint32_t crc = 0;
    for (size_t i = 0; i < page.size (); ++i)
    {
        const auto byte = (i >= 22 && i < 26) ? 0u : static_cast<std::uint8_t> (page[i]);
        crc ^= byte << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// An Ogg Vorbis file whose last page claims `factor` times its real length.
void claimLongerOgg (const juce::File& file, std::uint64_t factor)
{
    auto bytes = readBytes (file);
    // The last page's granule position is the stream's length in samples, stored little-endian at
    // offset 6 of the page.
    const auto last = bytes.rfind ("OggS");
    ASSERT_NE (last, std::string::npos);
    std::uint64_t granule = 0;
    for (int i = 7; i >= 0; --i)
        granule = granule << 8 | static_cast<std::uint8_t> (bytes[last + 6 + static_cast<size_t> (i)]);
    // Example: a 480,000-sample tone times 1000 claims 480,000,000 samples.
    granule *= factor;
    for (int i = 0; i < 8; ++i)
        bytes[last + 6 + static_cast<size_t> (i)] = static_cast<char> (granule >> (8 * i));
    // The page size is the 27-byte header, plus one lacing byte per segment, plus the sum of the
    // lacing values. For example, two segments of 255 and 40 give 27 + 2 + 295 = 324.
    const size_t segments = static_cast<std::uint8_t> (bytes[last + 26]);
    size_t pageSize = 27 + segments;
    for (size_t i = 0; i < segments; ++i)
        pageSize += static_cast<std::uint8_t> (bytes[last + 27 + i]);
    // The checksum is recomputed over the altered page, so a reader that checks CRCs still accepts
    // the page and sees the false length.
    const auto crc = oggPageChecksum (bytes.substr (last, pageSize));
    for (int i = 0; i < 4; ++i)
        bytes[last + 22 + static_cast<size_t> (i)] = static_cast<char> (crc >> (8 * i));
    fixtures::writeBytes (file, bytes);
}

// A FLAC file whose stream information claims `factor` times its real length.
void claimLongerFlac (const juce::File& file, std::uint64_t factor)
{
    auto bytes = readBytes (file);
    ASSERT_EQ (bytes.substr (0, 4), "fLaC");
    // Offset 8 skips the 4-byte marker and the 4-byte metadata block header, which takes
    // STREAMINFO to be the first block.
    auto* info = reinterpret_cast<std::uint8_t*> (bytes.data () + 8); // the STREAMINFO block
    // Total samples is a 36-bit big-endian field: the low nibble of byte 13, then bytes 14 to 17.
    std::uint64_t total = info[13] & 0x0Fu;
    for (int i = 14; i < 18; ++i)
        total = total << 8 | info[i];
    total *= factor;
    // The high nibble of byte 13 belongs to the bits-per-sample field and is kept. Bits of the
    // product above bit 35 are dropped; 480,000,000 fits well within 36 bits.
    info[13] = static_cast<std::uint8_t> ((info[13] & 0xF0u) | ((total >> 32) & 0x0Fu));
    for (int i = 0; i < 4; ++i)
        info[17 - i] = static_cast<std::uint8_t> (total >> (8 * i));
    fixtures::writeBytes (file, bytes);
}

// A 440 Hz sine at 48 kHz in 16 bits; the default of 4800 frames is 0.1 s.
void writeTone (const juce::File& file, fixtures::AudioFileKind kind, int frames = 4800)
{
    ASSERT_TRUE (fixtures::writeAudioFile (file, kind, {fixtures::makeSine (frames, 440.0, 48000.0)}, 48000.0, 16));
}

// A 16-bit mono WAV with an extra chunk before the data chunk. Its header states claimedSize, but
// only 24 zero bytes follow.
std::string wavWithChunk (const char* id, std::uint32_t claimedSize)
{
    return fixtures::wavBytes ({{"fmt ", fixtures::wavFormatBody (1, 1, 48000, 2, 16)},
                                {id, std::string (24, '\0'), claimedSize},
                                {"data", fixtures::pcm16Bytes ({0, 100, 200, 300})}});
}
} // namespace

// Each row must end with its expected Outcome and a message of at most 300 bytes. Rows that name a
// message must also match it exactly.
TEST (SoundFontEngineHostileFiles, EachLoadsOrFailsCleanlyWithinItsBounds)
{
    using Write = std::function<void (const TempFolder&)>;
    struct Case
    {
        const char* what;
        const char* file; // the instrument file loaded
        Write write;
        Outcome expected;
        const char* message = nullptr; // the error expected, when the row names one
    };
    // Each helper returns a writer that runs later against the row's fresh folder. The inner
    // lambdas capture by value, so each row keeps its own text.
    const auto sfz = [] (juce::String text)
    { return [text] (const TempFolder& f) { fixtures::writeTextFile (f.file ("main.sfz"), text); }; };
    // Writes a ten-second tone of the given kind, lets spoil rewrite its header, then points a
    // single region at it.
    const auto withSample = [] (const char* sample, fixtures::AudioFileKind kind, std::function<void (const juce::File&)> spoil)
    {
        return [=] (const TempFolder& f)
        {
            writeTone (f.file (sample), kind, 480000); // ten seconds: a thousand times that is past 1 GB
            spoil (f.file (sample));
            fixtures::writeTextFile (f.file ("main.sfz"), juce::String ("<region> sample=") + sample + "\n");
        };
    };
    const auto sampleBytes = [] (std::string bytes)
    {
        return [bytes] (const TempFolder& f)
        {
            fixtures::writeBytes (f.file ("s.wav"), bytes);
            fixtures::writeTextFile (f.file ("main.sfz"), "<region> sample=s.wav\n");
        };
    };
    // Writes a.wav and makes a FIFO under the given name. With sfzText null, no main.sfz is
    // written and the FIFO itself is the file loaded. Opening a FIFO for reading waits for a
    // writer, so a load that opened it would end as Hung.
    const auto fifo = [] (const char* name, const char* sfzText)
    {
        return [=] (const TempFolder& f)
        {
            writeTone (f.file ("a.wav"), fixtures::AudioFileKind::Wav);
            ::mkfifo (f.file (name).getFullPathName ().toRawUTF8 (), 0600);
            if (sfzText != nullptr)
                fixtures::writeTextFile (f.file ("main.sfz"), sfzText);
        };
    };

    // 60,000 characters of folder names before the file name.
    const auto deepPath = juce::String::repeatedString ("d/", 30000);
    juce::String opcodes = "<group>";
    for (int i = 0; i < 2000; ++i)
        opcodes << " x" << i << "=1";
    // The group's 2000 opcodes apply to every one of the 14,000 regions that follow.
    opcodes << "\n" << juce::String::repeatedString ("<region> sample=a.wav\n", 14000);

    const Case cases[] = {
        {"sample path of 30,000 folders", "main.sfz", sfz ("<region> sample=" + deepPath + "a.wav\n"), Outcome::FailedCleanly},
        {"include path of 30,000 folders", "main.sfz", sfz ("#include \"" + deepPath + "i.sfzh\"\n"), Outcome::FailedCleanly},
        {"300 KB of spaces inside a value", "main.sfz",
         [] (const TempFolder& f)
         {
             // The run is followed by no opcode, so the value goes on past it.
             writeTone (f.file ("a.wav"), fixtures::AudioFileKind::Wav);
             fixtures::writeTextFile (f.file ("main.sfz"),
                                      "<region> sample=a.wav tune=1" + juce::String::repeatedString (" ", 300000) + "x\n");
         },
         Outcome::Loaded},
        {"5,000 samples named in the wrong letter case", "main.sfz",
         [] (const TempFolder& f)
         {
             juce::String text;
             const auto bytes = fixtures::wavBytes (
                 {{"fmt ", fixtures::wavFormatBody (1, 1, 48000, 2, 16)}, {"data", fixtures::pcm16Bytes ({0, 100, 200, 300})}});
             for (int i = 0; i < 5000; ++i)
             {
                 // On disk the file is Samples/ToneN.WAV, while the .sfz names samples/toneN.wav.
                 // The row expects these names, which differ only in letter case, to load.
                 fixtures::writeBytes (f.file ("Samples/Tone" + juce::String (i) + ".WAV"), bytes);
                 text << "<region> sample=samples/tone" << i << ".wav key=" << (i % 128) << "\n";
             }
             fixtures::writeTextFile (f.file ("main.sfz"), text);
         },
         Outcome::Loaded},
        {"2,000 group opcodes over 14,000 regions", "main.sfz",
         [opcodes] (const TempFolder& f)
         {
             writeTone (f.file ("a.wav"), fixtures::AudioFileKind::Wav);
             fixtures::writeTextFile (f.file ("main.sfz"), opcodes);
         },
         Outcome::Loaded},
        {"FLAC claiming 1,000 times its length", "main.sfz",
         withSample ("a.flac", fixtures::AudioFileKind::Flac, [] (const juce::File& file) { claimLongerFlac (file, 1000); }),
         Outcome::Loaded},
        {"Ogg claiming 1,000 times its length", "main.sfz",
         withSample ("a.ogg", fixtures::AudioFileKind::OggVorbis, [] (const juce::File& file) { claimLongerOgg (file, 1000); }),
         Outcome::Loaded},
        {"bext chunk claiming 0xFFFFFFF0 bytes", "main.sfz", sampleBytes (wavWithChunk ("bext", 0xFFFFFFF0)),
         Outcome::FailedCleanly},
        {"smpl chunk claiming 0xFFFFFFF0 bytes", "main.sfz", sampleBytes (wavWithChunk ("smpl", 0xFFFFFFF0)),
         Outcome::FailedCleanly},
        {"cue chunk claiming 0xFFFFFFF0 bytes", "main.sfz", sampleBytes (wavWithChunk ("cue ", 0xFFFFFFF0)),
         Outcome::FailedCleanly},
        {"inst chunk claiming 0xFFFFFFF0 bytes", "main.sfz", sampleBytes (wavWithChunk ("inst", 0xFFFFFFF0)),
         Outcome::FailedCleanly},
        {"cue chunk counting 2^28 points in 28 bytes", "main.sfz",
         sampleBytes (fixtures::wavBytes ({{"fmt ", fixtures::wavFormatBody (1, 1, 48000, 2, 16)},
                                           {"cue ", fixtures::littleEndian32 (0x10000000) + std::string (24, '\x7F')},
                                           {"data", fixtures::pcm16Bytes ({0, 100, 200, 300})}})),
         Outcome::FailedCleanly},
        {"zero byte in the .sfz", "main.sfz",
         [] (const TempFolder& f)
         {
             writeTone (f.file ("a.wav"), fixtures::AudioFileKind::Wav);
             // The explicit length of 31 keeps the zero byte and the text after it; without it,
             // the string would end at the zero byte.
             fixtures::writeBytes (f.file ("main.sfz"), std::string ("<region> sample=a.wav\n\0<region>", 31));
         },
         Outcome::FailedCleanly},
        {"include cycle", "main.sfz",
         [] (const TempFolder& f)
         {
             writeTone (f.file ("a.wav"), fixtures::AudioFileKind::Wav);
             fixtures::writeTextFile (f.file ("main.sfz"), "<region> sample=a.wav\n#include \"b.sfzh\"\n");
             // b.sfzh includes main.sfz back, closing a cycle that the row still expects to load.
             fixtures::writeTextFile (f.file ("b.sfzh"), "#include \"main.sfz\"\n");
         },
         Outcome::Loaded},
        {"SoundFont over the region limit", "big.sf2",
         [] (const TempFolder& f)
         {
             Sf2Writer::Sample sample;
             sample.data = Sf2Writer::sine (64, 0.05);
             Sf2Writer writer;
             const int index = writer.addSample (sample);
             // 1000 zones in one instrument, used by 600 zones of one preset, give 600,000
             // regions, which the expected message says is more than can be loaded.
             std::vector<Sf2Writer::Zone> zones (1000, Sf2Writer::Zone ().sample (index));
             const int instrument = writer.addInstrument ("Wide", zones);
             writer.addPreset ("Huge", 0, 0, std::vector<Sf2Writer::Zone> (600, Sf2Writer::Zone ().instrument (instrument)));
             ASSERT_TRUE (writer.writeTo (f.file ("big.sf2")));
         },
         Outcome::FailedCleanly, "The SoundFont has more regions than can be loaded: big.sf2"},
        {"FIFO named .sfz", "pipe.sfz", fifo ("pipe.sfz", nullptr), Outcome::FailedCleanly},
        {"FIFO named .sf2", "pipe.sf2", fifo ("pipe.sf2", nullptr), Outcome::FailedCleanly},
        {"FIFO include", "main.sfz", fifo ("pipe.sfzh", "<region> sample=a.wav\n#include \"pipe.sfzh\"\n"),
         Outcome::FailedCleanly},
        {"FIFO sample", "main.sfz", fifo ("pipe.wav", "<region> sample=pipe.wav\n"), Outcome::FailedCleanly},
    };

    for (const auto& testCase : cases)
    {
        // A fresh TempFolder per row keeps each row's files away from the others.
        TempFolder folder;
        testCase.write (folder);
        const auto result = loadInChildProcess (folder.file (testCase.file));
        EXPECT_EQ (result.outcome, testCase.expected)
            << testCase.what << ": " << describe (result.outcome) << " (" << result.error << ")";
        EXPECT_LE (result.error.size (), 300u) << testCase.what << ": a message quotes at most a readable path";
        if (testCase.message != nullptr)
        {
            EXPECT_EQ (result.error, testCase.message) << testCase.what;
        }
    }
}

TEST (SoundFontEngineHostileFiles, DamagedMp3LoadsOrFailsCleanly)
{
    TempFolder folder;
    writeTone (folder.file ("tone.wav"), fixtures::AudioFileKind::Wav, 48000);
    if (!fixtures::encodeMp3WithLame (folder.file ("tone.wav"), folder.file ("tone.mp3")))
        GTEST_SKIP () << "lame is not installed";
    auto bytes = readBytes (folder.file ("tone.mp3"));
    // Frame headers kept, frame contents overwritten: side information and
    // Huffman data that point anywhere.
    juce::Random random (16);
    // From offset 600 on, bytes whose offset modulo 417 is 0 to 4 are kept and all others are
    // overwritten. Seed 16 makes the damage the same on each run.
    for (size_t i = 600; i < bytes.size (); ++i)
        if (i % 417 > 4)
            bytes[i] = static_cast<char> (random.nextInt (256));
    fixtures::writeBytes (folder.file ("tone.mp3"), bytes);
    fixtures::writeTextFile (folder.file ("main.sfz"), "<region> sample=tone.mp3\n");

    const auto result = loadInChildProcess (folder.file ("main.sfz"));
    // Only these two outcomes are accepted; an over-time, blocked, crashed or messageless load
    // fails the test.
    EXPECT_TRUE (result.outcome == Outcome::Loaded || result.outcome == Outcome::FailedCleanly)
        << describe (result.outcome) << " (" << result.error << ")";
}
