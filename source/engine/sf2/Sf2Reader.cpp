#include "engine/sf2/Sf2Hydra.h"
#include "engine/sf2/Sf2Synth.h"
#include "support/Platform.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

static_assert (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "sample conversion reads 16-bit samples in place");

namespace
{
// Reads from the stream front to back and knows how far it got, so that every
// buffer can be capped by the bytes that are really left.
class StreamReader
{
public:
    explicit StreamReader (Sf2Stream& source) : stream (source) {}

    // Keeps reading until the count is delivered or the stream gives nothing.
    size_t read (void* destination, size_t byteCount)
    {
        auto* bytes = static_cast<std::uint8_t*> (destination);
        size_t delivered = 0;
        while (!ended && delivered < byteCount)
        {
            const size_t got = stream.read (stream.data, bytes + delivered, byteCount - delivered);
            if (got == 0 || got > byteCount - delivered)
            {
                ended = true;
                break;
            }
            delivered += got;
        }
        position += delivered;
        return delivered;
    }

    // A failed skip leaves the stream somewhere unknown: nothing after it is read.
    void skip (std::uint64_t byteCount)
    {
        if (byteCount == 0 || ended)
            return;
        if (!stream.skip (stream.data, byteCount))
            ended = true;
        position += byteCount;
    }

    bool sizeKnown () const noexcept { return stream.totalSize != Sf2Stream::unknownSize; }

    // How many of the wanted bytes can be there; all of them when the size is unknown.
    std::uint64_t capByBytesLeft (std::uint64_t wanted) const noexcept
    {
        if (ended)
            return 0;
        if (!sizeKnown ())
            return wanted;
        return std::min (wanted, stream.totalSize > position ? stream.totalSize - position : 0);
    }

private:
    Sf2Stream& stream;
    std::uint64_t position = 0;
    bool ended = false;
};

// Reads a chunk's data into a buffer that grows only as bytes really arrive.
// Returns the bytes delivered; the stream then stands after them.
std::vector<std::uint8_t> readChunkData (StreamReader& in, std::uint64_t chunkSize)
{
    constexpr std::uint64_t firstPiece = 1 << 16;
    std::vector<std::uint8_t> data;
    std::uint64_t capacity = in.sizeKnown () ? in.capByBytesLeft (chunkSize) : std::min (chunkSize, firstPiece);
    size_t delivered = 0;
    for (;;)
    {
        data.resize (static_cast<size_t> (capacity));
        delivered += in.read (data.data () + delivered, data.size () - delivered);
        if (delivered < data.size () || capacity == chunkSize || in.sizeKnown ())
            break;
        capacity = std::min (chunkSize, capacity * 2);
    }
    data.resize (delivered);
    if (delivered < chunkSize)
        in.skip (chunkSize - delivered);
    return data;
}

struct ChunkHeader
{
    char id[4] = {};
    std::uint64_t size = 0; // data bytes after the header (and after a RIFF or LIST type)

    bool is (const char* name) const noexcept { return std::memcmp (id, name, 4) == 0; }
};

std::uint32_t readLittleEndian32 (const std::uint8_t* bytes) noexcept
{
    return static_cast<std::uint32_t> (bytes[0]) | (static_cast<std::uint32_t> (bytes[1]) << 8) |
           (static_cast<std::uint32_t> (bytes[2]) << 16) | (static_cast<std::uint32_t> (bytes[3]) << 24);
}

bool isValidChunkId (const char* id) noexcept
{
    const auto first = static_cast<unsigned char> (id[0]);
    return first >= 33 && first <= 121;
}

// parentBytesLeft is null for the top-level chunk. A child uses up its header
// and data from its parent; all arithmetic is 64-bit so no size can wrap.
bool readChunkHeader (StreamReader& in, ChunkHeader& chunk, std::uint64_t* parentBytesLeft)
{
    if (parentBytesLeft != nullptr && *parentBytesLeft < 8)
        return false;

    std::uint8_t header[8];
    if (in.read (header, 8) != 8)
        return false;
    std::memcpy (chunk.id, header, 4);
    chunk.size = readLittleEndian32 (header + 4);
    if (!isValidChunkId (chunk.id))
        return false;

    if (parentBytesLeft != nullptr)
    {
        if (chunk.size + 8 > *parentBytesLeft || chunk.is ("RIFF"))
            return false;
        *parentBytesLeft -= chunk.size + 8;
    }

    if (chunk.is ("RIFF") || chunk.is ("LIST"))
    {
        if (chunk.size < 4 || in.read (chunk.id, 4) != 4 || !isValidChunkId (chunk.id))
            return false;
        chunk.size -= 4;
    }
    return true;
}

class FieldReader
{
public:
    explicit FieldReader (const std::uint8_t* bytes) : cursor (bytes) {}

    std::uint8_t u8 () noexcept { return *cursor++; }
    std::int8_t s8 () noexcept { return static_cast<std::int8_t> (u8 ()); }
    std::uint16_t u16 () noexcept
    {
        const auto value = static_cast<std::uint16_t> (cursor[0] | (cursor[1] << 8));
        cursor += 2;
        return value;
    }
    std::int16_t s16 () noexcept { return static_cast<std::int16_t> (u16 ()); }
    std::uint32_t u32 () noexcept
    {
        const auto value = readLittleEndian32 (cursor);
        cursor += 4;
        return value;
    }
    void name (char (&destination)[20]) noexcept
    {
        std::memcpy (destination, cursor, 20);
        cursor += 20;
    }

private:
    const std::uint8_t* cursor;
};

void readRecord (FieldReader& in, Sf2PresetHeader& record)
{
    in.name (record.name);
    record.preset = in.u16 ();
    record.bank = in.u16 ();
    record.presetBagIndex = in.u16 ();
    record.library = in.u32 ();
    record.genre = in.u32 ();
    record.morphology = in.u32 ();
}

void readRecord (FieldReader& in, Sf2Bag& record)
{
    record.generatorIndex = in.u16 ();
    record.modulatorIndex = in.u16 ();
}

void readRecord (FieldReader& in, Sf2Modulator& record)
{
    record.sourceOperator = in.u16 ();
    record.destinationOperator = in.u16 ();
    record.amount = in.s16 ();
    record.amountSourceOperator = in.u16 ();
    record.transformOperator = in.u16 ();
}

void readRecord (FieldReader& in, Sf2Generator& record)
{
    record.generatorOperator = in.u16 ();
    record.amount = in.u16 ();
}

void readRecord (FieldReader& in, Sf2InstrumentHeader& record)
{
    in.name (record.name);
    record.instrumentBagIndex = in.u16 ();
}

void readRecord (FieldReader& in, Sf2SampleHeader& record)
{
    in.name (record.name);
    record.start = in.u32 ();
    record.end = in.u32 ();
    record.loopStart = in.u32 ();
    record.loopEnd = in.u32 ();
    record.sampleRate = in.u32 ();
    record.originalPitch = in.u8 ();
    record.pitchCorrection = in.s8 ();
    record.sampleLink = in.u16 ();
    record.sampleType = in.u16 ();
}

// Bytes per record on file.
template <typename Record> constexpr size_t fileRecordSize ();
template <> constexpr size_t fileRecordSize<Sf2PresetHeader> ()
{
    return 38;
}
template <> constexpr size_t fileRecordSize<Sf2Bag> ()
{
    return 4;
}
template <> constexpr size_t fileRecordSize<Sf2Modulator> ()
{
    return 10;
}
template <> constexpr size_t fileRecordSize<Sf2Generator> ()
{
    return 4;
}
template <> constexpr size_t fileRecordSize<Sf2InstrumentHeader> ()
{
    return 22;
}
template <> constexpr size_t fileRecordSize<Sf2SampleHeader> ()
{
    return 46;
}

// False when the chunk's size is not a whole number of records (it is then
// skipped by the caller). A chunk cut short by the end of the input keeps
// only the records that are really there.
template <typename Record> bool readTable (StreamReader& in, const ChunkHeader& chunk, Sf2Table<Record>& table)
{
    constexpr size_t recordSize = fileRecordSize<Record> ();
    if (chunk.size % recordSize != 0)
        return false;

    const auto data = readChunkData (in, chunk.size);
    const size_t count = data.size () / recordSize;
    table.records.assign (count, Record{});
    for (size_t index = 0; index < count; ++index)
    {
        FieldReader fields (data.data () + index * recordSize);
        readRecord (fields, table.records[index]);
    }
    table.present = true;
    return true;
}

bool readHydraChunk (StreamReader& in, const ChunkHeader& chunk, Sf2Hydra& hydra)
{
    if (chunk.is ("phdr"))
        return readTable (in, chunk, hydra.phdr);
    if (chunk.is ("pbag"))
        return readTable (in, chunk, hydra.pbag);
    if (chunk.is ("pmod"))
        return readTable (in, chunk, hydra.pmod);
    if (chunk.is ("pgen"))
        return readTable (in, chunk, hydra.pgen);
    if (chunk.is ("inst"))
        return readTable (in, chunk, hydra.inst);
    if (chunk.is ("ibag"))
        return readTable (in, chunk, hydra.ibag);
    if (chunk.is ("imod"))
        return readTable (in, chunk, hydra.imod);
    if (chunk.is ("igen"))
        return readTable (in, chunk, hydra.igen);
    if (chunk.is ("shdr"))
        return readTable (in, chunk, hydra.shdr);
    return false;
}

// Runs work over [begin, end) in slices on a few threads when the range is
// large; small ranges, and a system that cannot start threads, run inline.
template <typename Work> void forEachSlice (size_t begin, size_t end, size_t minimumSlice, const Work& work)
{
    // Threads beyond the cores the process may use only queue behind each other.
    const size_t hardware = platform::getUsableCoreCount ();
    const size_t sliceCount = std::min ({hardware, size_t{8}, (end - begin) / std::max (minimumSlice, size_t{1})});
    if (sliceCount <= 1)
    {
        work (begin, end);
        return;
    }

    const size_t sliceSize = (end - begin + sliceCount - 1) / sliceCount;
    std::vector<std::thread> threads;
    size_t sliceBegin = begin;
    for (; sliceBegin + sliceSize < end; sliceBegin += sliceSize)
    {
        try
        {
            threads.emplace_back ([&work, sliceBegin, sliceSize] { work (sliceBegin, sliceBegin + sliceSize); });
        }
        catch (const std::system_error&)
        {
            break;
        }
    }
    work (sliceBegin, end);
    for (auto& thread : threads)
        thread.join ();
}

constexpr size_t parallelFrames = 1 << 22; // below this, starting threads costs more than it saves

// Converts frames [begin, end) whose 16-bit values sit in the first half of
// the same buffer. Block by block from the end, each block copied out first,
// so that no float overwrites a value still to be read.
void convertFrames (float* samples, size_t begin, size_t end)
{
    constexpr size_t blockFrames = 2048;
    constexpr double scale = 1.0 / 32767.0; // gives exactly the float of value / 32767.0
    std::int16_t block[blockFrames];
    const auto* raw = reinterpret_cast<const std::uint8_t*> (samples);
    while (end > begin)
    {
        const size_t blockBegin = end - begin > blockFrames ? end - blockFrames : begin;
        std::memcpy (block, raw + blockBegin * 2, (end - blockBegin) * 2);
        for (size_t index = 0; index < end - blockBegin; ++index)
            samples[blockBegin + index] = static_cast<float> (block[index] * scale);
        end = blockBegin;
    }
}

// Frames [n/2, n) write only the buffer's second half, which holds no 16-bit
// values, so they convert in parallel; then [n/4, n/2) write only values
// already converted, and so on down.
void convertSamplesInPlace (float* samples, size_t frameCount)
{
    size_t end = frameCount;
    while (end - end / 2 >= parallelFrames)
    {
        const size_t begin = end / 2;
        forEachSlice (begin, end, parallelFrames / 4, [samples] (size_t from, size_t to) { convertFrames (samples, from, to); });
        end = begin;
    }
    convertFrames (samples, 0, end);
}

// Touches every page of a fresh buffer from several threads: the kernel then
// maps it in parallel instead of page by page during the read.
void prefault (void* buffer, size_t byteCount)
{
    constexpr size_t pageSize = 4096;
    auto* bytes = static_cast<std::uint8_t*> (buffer);
    forEachSlice (0, byteCount / pageSize, parallelFrames / pageSize,
                  [bytes] (size_t firstPage, size_t endPage)
                  {
                      for (size_t page = firstPage; page < endPage; ++page)
                          bytes[page * pageSize] = 0;
                  });
}

// Reads byteCount bytes of 16-bit samples piece by piece through a small buffer
// that stays in the cache and converts each piece straight into `samples`: one
// pass over the sample memory. Returns the bytes delivered.
// Each value / 32767 as in convertFrames; built for wider vectors where the
// processor has them, with the same arithmetic (no fused multiply-add).
// The choice is made at the first call rather than by the loader's indirect
// functions, which run before a sanitizer's runtime is ready.
inline void convertPieceWith (const std::int16_t* values, float* destination, size_t count) noexcept
{
    constexpr double scale = 1.0 / 32767.0;
    for (size_t index = 0; index < count; ++index)
        destination[index] = static_cast<float> (values[index] * scale);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__ ((target ("avx2"))) void convertPieceAvx2 (const std::int16_t* values, float* destination, size_t count) noexcept
{
    convertPieceWith (values, destination, count);
}

void convertPiecePlain (const std::int16_t* values, float* destination, size_t count) noexcept
{
    convertPieceWith (values, destination, count);
}

void convertPiece (const std::int16_t* values, float* destination, size_t count) noexcept
{
    static const bool hasAvx2 = [] {
        __builtin_cpu_init ();
        return __builtin_cpu_supports ("avx2") != 0;
    }();
    if (hasAvx2)
        convertPieceAvx2 (values, destination, count);
    else
        convertPiecePlain (values, destination, count);
}
#else
void convertPiece (const std::int16_t* values, float* destination, size_t count) noexcept
{
    convertPieceWith (values, destination, count);
}
#endif

std::uint64_t readAndConvert (StreamReader& in, std::uint64_t byteCount, float* samples)
{
    constexpr size_t pieceFrames = 1 << 17;
    std::vector<std::int16_t> piece (pieceFrames);
    std::uint64_t delivered = 0;
    while (delivered < byteCount)
    {
        const auto wanted = static_cast<size_t> (std::min<std::uint64_t> (pieceFrames * 2, byteCount - delivered));
        const size_t got = in.read (piece.data (), wanted);
        float* destination = samples + delivered / 2;
        // Mapped just before it is written, so each page's clearing is still in the cache.
        platform::preparePagesForWriting (destination, got * 2);
        convertPiece (piece.data (), destination, got / 2);
        delivered += got;
        if (got < wanted)
            break;
    }
    return delivered;
}

struct SampleData
{
    Sf2SampleBuffer samples;
    std::uint32_t frameCount = 0;
    bool present = false;
};

// The whole chunk is read with one read into the float buffer (four bytes per
// sample, so the two-byte samples fit in its first half) and converted there.
// A stream of unknown size is read in growing pieces instead.
bool readSampleChunk (StreamReader& in, std::uint64_t chunkSize, SampleData& data, bool keepSamples)
{
    constexpr std::uint64_t firstPiece = 1 << 20;
    if (!keepSamples && in.sizeKnown ())
    {
        const auto present = in.capByBytesLeft (chunkSize);
        in.skip (chunkSize);
        data.frameCount = static_cast<std::uint32_t> (present / 2);
        return present > 0;
    }

    auto& samples = data.samples;
    std::uint64_t capacity = in.sizeKnown () ? in.capByBytesLeft (chunkSize) : std::min (chunkSize, firstPiece);
    std::uint64_t delivered = 0;
    // One pass costs less than reading into place and converting there, unless
    // the conversion is shared among cores.
    const bool convertWhileReading =
        in.sizeKnown () && (capacity / 2 < 2 * parallelFrames || platform::getUsableCoreCount () < 2);
    if (convertWhileReading)
    {
        samples.resize (static_cast<size_t> (capacity / 2 + Sf2Synth::guardFrames));
        delivered = readAndConvert (in, capacity, samples.data ());
    }
    else
        for (;;)
        {
            samples.resize (static_cast<size_t> (capacity / 2 + Sf2Synth::guardFrames));
            auto* bytes = reinterpret_cast<std::uint8_t*> (samples.data ());
            if (delivered == 0)
                prefault (bytes, samples.size () * sizeof (float));
            delivered += in.read (bytes + delivered, static_cast<size_t> (capacity - delivered));
            if (delivered < capacity || capacity == chunkSize || in.sizeKnown ())
                break;
            capacity = std::min (chunkSize, capacity * 2);
        }
    if (delivered < chunkSize)
        in.skip (chunkSize - delivered);
    if (delivered == 0)
        return false;

    data.frameCount = static_cast<std::uint32_t> (delivered / 2);
    if (! convertWhileReading)
        convertSamplesInPlace (samples.data (), data.frameCount);
    samples.resize (data.frameCount + Sf2Synth::guardFrames);
    std::fill (samples.begin () + data.frameCount, samples.end (), 0.0f);
    if (!keepSamples)
        Sf2SampleBuffer ().swap (samples);
    else if (samples.capacity () > samples.size ())
        samples.shrink_to_fit ();
    return true;
}

void readHydraList (StreamReader& in, std::uint64_t bytesLeft, Sf2Hydra& hydra)
{
    ChunkHeader chunk;
    while (bytesLeft >= 8 && readChunkHeader (in, chunk, &bytesLeft))
    {
        if (!readHydraChunk (in, chunk, hydra))
            in.skip (chunk.size);
    }
}

// False when the sample data read delivers nothing, which fails the load.
bool readSampleList (StreamReader& in, std::uint64_t bytesLeft, SampleData& data, bool keepSamples)
{
    ChunkHeader chunk;
    while (bytesLeft >= 8 && readChunkHeader (in, chunk, &bytesLeft))
    {
        if (chunk.is ("smpl") && chunk.size >= 2 && !data.present)
        {
            if (!readSampleChunk (in, chunk.size, data, keepSamples))
                return false;
            data.present = true;
        }
        else
        {
            in.skip (chunk.size);
        }
    }
    return true;
}

std::unique_ptr<Sf2Synth> loadFromReader (StreamReader& in, bool keepSamples, Sf2LoadError* error = nullptr)
{
    ChunkHeader top;
    if (!readChunkHeader (in, top, nullptr) || !top.is ("sfbk"))
        return nullptr;

    Sf2Hydra hydra;
    SampleData sampleData;
    try
    {
        std::uint64_t bytesLeft = top.size;
        ChunkHeader child;
        while (bytesLeft >= 8 && readChunkHeader (in, child, &bytesLeft))
        {
            if (child.is ("pdta"))
                readHydraList (in, child.size, hydra);
            else if (child.is ("sdta"))
            {
                if (!readSampleList (in, child.size, sampleData, keepSamples))
                    return nullptr;
            }
            else
                in.skip (child.size);
        }

        if (!hydra.complete () || !sampleData.present)
            return nullptr;

        auto synth = std::make_unique<Sf2Synth> ();
        if (!Sf2Synth::loadPresets (*synth, hydra, sampleData.frameCount, error))
            return nullptr;
        synth->samples = std::move (sampleData.samples);
        synth->sampleCount = sampleData.frameCount;
        synth->outputSampleRate = 44100.0f;
        return synth;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

size_t readFile (void* data, void* destination, size_t byteCount)
{
    return std::fread (destination, 1, byteCount, static_cast<std::FILE*> (data));
}

bool skipFile (void* data, std::uint64_t byteCount)
{
    return platform::skipFileBytes (static_cast<std::FILE*> (data), byteCount);
}

std::uint64_t fileSize (std::FILE* file)
{
    const auto start = ftello (file);
    if (start < 0 || fseeko (file, 0, SEEK_END) != 0)
        return Sf2Stream::unknownSize;
    const auto end = ftello (file);
    if (end < start || fseeko (file, start, SEEK_SET) != 0)
        return Sf2Stream::unknownSize;
    return static_cast<std::uint64_t> (end);
}

std::unique_ptr<Sf2Synth> loadFile (const char* utf8Path, bool keepSamples, Sf2LoadError* error)
{
    Sf2LoadError ignored = Sf2LoadError::None;
    if (error == nullptr)
        error = &ignored;
    *error = Sf2LoadError::Unreadable;
    std::FILE* file = platform::openFileForReading (utf8Path);
    if (file == nullptr)
        return nullptr;

    Sf2Stream stream;
    stream.data = file;
    stream.read = readFile;
    stream.skip = skipFile;
    stream.totalSize = fileSize (file);
    StreamReader in (stream);
    auto synth = loadFromReader (in, keepSamples, error);
    std::fclose (file);
    if (synth != nullptr)
        *error = Sf2LoadError::None;
    return synth;
}

struct MemoryInput
{
    const std::uint8_t* bytes;
    size_t size;
    size_t position;
};

size_t readMemory (void* data, void* destination, size_t byteCount)
{
    auto& input = *static_cast<MemoryInput*> (data);
    const size_t count = std::min (byteCount, input.size - input.position);
    if (count > 0)
        std::memcpy (destination, input.bytes + input.position, count);
    input.position += count;
    return count;
}

bool skipMemory (void* data, std::uint64_t byteCount)
{
    auto& input = *static_cast<MemoryInput*> (data);
    if (byteCount > input.size - input.position)
        return false;
    input.position += static_cast<size_t> (byteCount);
    return true;
}
} // namespace

std::unique_ptr<Sf2Synth> Sf2Synth::loadFromStream (Sf2Stream& stream)
{
    StreamReader in (stream);
    return loadFromReader (in, true);
}

std::unique_ptr<Sf2Synth> Sf2Synth::loadPresetsOnlyFromStream (Sf2Stream& stream)
{
    StreamReader in (stream);
    return loadFromReader (in, false);
}

std::unique_ptr<Sf2Synth> Sf2Synth::loadFromFile (const char* utf8Path, Sf2LoadError* error)
{
    return loadFile (utf8Path, true, error);
}

std::unique_ptr<Sf2Synth> Sf2Synth::loadPresetsOnlyFromFile (const char* utf8Path, Sf2LoadError* error)
{
    return loadFile (utf8Path, false, error);
}

std::unique_ptr<Sf2Synth> Sf2Synth::loadFromMemory (const void* data, size_t size)
{
    if (data == nullptr && size > 0)
        return nullptr;
    MemoryInput input{static_cast<const std::uint8_t*> (data), size, 0};
    Sf2Stream stream;
    stream.data = &input;
    stream.read = readMemory;
    stream.skip = skipMemory;
    stream.totalSize = size;
    StreamReader in (stream);
    return loadFromReader (in, true);
}
