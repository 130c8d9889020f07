/*
 * Checks WAV (RIFF or RF64) and AIFF/AIFC files by walking their chunk lists, and classifies each
 * file as Valid, Damaged, Contradictory, Unsupported or NotThisFormat. For a valid file, the walk
 * records where the sample bytes start and how many whole frames are actually present. It also
 * builds a new minimal header that holds only the format chunk and the sample-data chunk header.
 * makeCleanSampleStream then combines that layout with the original stream and serves the new
 * header followed by the original sample bytes. A decoder therefore sees a plain file of the same
 * format, without extra chunks, trailing bytes or a partial last frame. A walk must run first,
 * because the stream depends on the header, offset and frame count the walk fills in.
 */
#include "engine/samples/SampleChunks.h"

#include <algorithm>
#include <cstring>

namespace
{
using Verdict = SampleChunkLayout::Verdict;
using juce::ByteOrder;

// Each failure path returns a layout that carries only the verdict; all other fields keep their
// defaults.
SampleChunkLayout withVerdict (Verdict verdict)
{
    SampleChunkLayout layout;
    layout.verdict = verdict;
    return layout;
}

bool readBytesAt (juce::InputStream& input, juce::int64 position, void* destination, int count)
{
    // The read fails on a short read as well as a failed seek, so a chunk header past the real end
    // of the file counts as unreadable.
    return input.setPosition (position) && input.read (destination, count) == count;
}

bool isId (const std::uint8_t* bytes, const char* id)
{
    // Exactly four bytes are compared and the match is case sensitive, which is why fl32 and FL32
    // are tested separately.
    return std::memcmp (bytes, id, 4) == 0;
}

// The sub-format identifier's fixed tail in WAVE_FORMAT_EXTENSIBLE.
constexpr std::uint8_t extensibleTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// These are the fields of the first fmt chunk; present tells the walker whether one has been read
// yet.
struct WavFormat
{
    bool present = false;
    int tag = 0; // 1: integer, 3: float
    int channels = 0;
    std::uint32_t sampleRate = 0;
    int blockAlign = 0;
    int bitsPerSample = 0;
};

Verdict readWavFormat (juce::InputStream& input, juce::int64 body, std::uint32_t size, WavFormat& format)
{
    // At most the 40 bytes that the extensible layout uses are read; a plain 16-byte chunk leaves
    // the rest zero.
    std::uint8_t bytes[40] = {};
    if (size < 16 || !readBytesAt (input, body, bytes, static_cast<int> (std::min<std::uint32_t> (size, 40))))
        return Verdict::Damaged;

    format.present = true;
    format.tag = ByteOrder::littleEndianShort (bytes);
    format.channels = ByteOrder::littleEndianShort (bytes + 2);
    format.sampleRate = ByteOrder::littleEndianInt (bytes + 4);
    format.blockAlign = ByteOrder::littleEndianShort (bytes + 12);
    format.bitsPerSample = ByteOrder::littleEndianShort (bytes + 14);

    // For the extensible format, the chunk must reach the sub-format field and the valid bits may
    // not exceed the container size. Once the sub-format's remaining bytes match the fixed tail,
    // the real tag is taken from its first four bytes.
    if (format.tag == 0xFFFE)
    {
        if (size < 40)
            return Verdict::Damaged;
        const int validBits = ByteOrder::littleEndianShort (bytes + 18);
        if (validBits > format.bitsPerSample)
            return Verdict::Contradictory;
        if (std::memcmp (bytes + 28, extensibleTail, sizeof (extensibleTail)) != 0)
            return Verdict::Unsupported;
        format.tag = static_cast<int> (ByteOrder::littleEndianInt (bytes + 24));
    }
    // Only integer PCM and float are accepted; any other tag is Unsupported, including an
    // extensible sub-format that resolved to something else.
    if (format.tag != 1 && format.tag != 3)
        return Verdict::Unsupported;
    if (format.channels == 0)
        return Verdict::Contradictory;
    if (format.channels > maxSampleFileChannels)
        return Verdict::Unsupported;

    const int bits = format.bitsPerSample;
    // Float must be 32-bit; 64 bits is reported as Unsupported and any other size as
    // Contradictory.
    if (format.tag == 3 && bits != 32)
        return bits == 64 ? Verdict::Unsupported : Verdict::Contradictory;
    // Integer sizes of 12 or 40 bits are Contradictory, because they are not whole bytes or exceed
    // 32. A whole-byte size that is not listed, such as 0, is Unsupported.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return bits > 32 || bits % 8 != 0 ? Verdict::Contradictory : Verdict::Unsupported;
    // The frame size must agree with the format; for example, two channels of 24-bit samples need
    // a block align of 6.
    if (format.blockAlign != format.channels * bits / 8)
        return Verdict::Contradictory;
    return Verdict::Valid;
}

// Counted records inside the chunks JUCE parses for metadata must fit their chunk.
Verdict checkWavMetadata (juce::InputStream& input, const std::uint8_t* id, juce::int64 body, std::uint32_t size)
{
    std::uint8_t bytes[36];
    if (isId (id, "cue "))
    {
        if (size < 4 || !readBytesAt (input, body, bytes, 4))
            return Verdict::Damaged;
        // Each cue point takes 24 bytes after the 4-byte count, so a 52-byte chunk has room for at
        // most 2.
        return ByteOrder::littleEndianInt (bytes) > (size - 4) / 24 ? Verdict::Damaged : Verdict::Valid;
    }
    if (isId (id, "smpl"))
    {
        if (size < 36 || !readBytesAt (input, body, bytes, 36))
            return Verdict::Damaged;
        const std::uint64_t loops = ByteOrder::littleEndianInt (bytes + 28);
        const std::uint64_t samplerData = ByteOrder::littleEndianInt (bytes + 32);
        // The sum is computed in 64 bits, so large loop or sampler-data counts cannot wrap around
        // and pass the check.
        return 36 + loops * 24 + samplerData > size ? Verdict::Damaged : Verdict::Valid;
    }
    if (isId (id, "LIST"))
    {
        if (size < 4)
            return Verdict::Damaged;
        // Sub-chunks (labels, notes, texts) must each fit inside the list.
        const juce::int64 end = body + size;
        // Sub-chunks start after the 4-byte list type and are padded to an even length.
        for (juce::int64 position = body + 4; position < end;)
        {
            if (end - position < 8 || !readBytesAt (input, position, bytes, 8))
                return Verdict::Damaged;
            const std::uint32_t subSize = ByteOrder::littleEndianInt (bytes + 4);
            // labl and note sub-chunks must hold at least 4 bytes, and ltxt at least 20.
            if ((isId (bytes, "labl") || isId (bytes, "note")) && subSize < 4)
                return Verdict::Damaged;
            if (isId (bytes, "ltxt") && subSize < 20)
                return Verdict::Damaged;
            position += 8 + static_cast<juce::int64> (subSize) + (subSize & 1);
            // One byte past the end is tolerated, to allow the pad byte of an odd-sized last
            // sub-chunk.
            if (position > end + 1)
                return Verdict::Damaged;
        }
    }
    return Verdict::Valid;
}

void writeWavHeader (SampleChunkLayout& layout, const WavFormat& format)
{
    // Only whole frames are described: the frame count times the block align.
    const auto dataBytes = static_cast<std::uint64_t> (layout.framesPresent) * static_cast<std::uint64_t> (format.blockAlign);
    // Above this size the header is written as RF64, whose ds64 chunk carries the sizes in 64
    // bits.
    const bool large = dataBytes > 0xFFFFFF00u;
    // In an RF64 file the 32-bit sizes say "see the ds64 chunk".
    const auto size32 = [large] (std::uint64_t size) { return large ? -1 : static_cast<int> (size); };
    juce::MemoryOutputStream header;
    header.write (large ? "RF64" : "RIFF", 4);
    // The RIFF size counts "WAVE", the 24-byte fmt chunk, the data chunk header and the data. For
    // example, 1000 stereo 16-bit frames give 4000 data bytes, a size of 4036 and a 44-byte
    // header.
    header.writeInt (size32 (4 + 24 + 8 + dataBytes));
    header.write ("WAVE", 4);
    if (large)
    {
        // The ds64 chunk holds the 64-bit RIFF size (which adds its own 36 bytes), the data size
        // and the frame count, followed by an empty table.
        header.write ("ds64", 4);
        header.writeInt (28);
        header.writeInt64 (static_cast<juce::int64> (4 + 36 + 24 + 8 + dataBytes));
        header.writeInt64 (static_cast<juce::int64> (dataBytes));
        header.writeInt64 (layout.framesPresent);
        header.writeInt (0);
    }
    header.write ("fmt ", 4);
    // The fmt chunk is always the plain 16-byte form, so an extensible source is written with the
    // integer or float tag that readWavFormat resolved.
    header.writeInt (16);
    header.writeShort (static_cast<short> (format.tag));
    header.writeShort (static_cast<short> (format.channels));
    header.writeInt (static_cast<int> (format.sampleRate));
    header.writeInt (static_cast<int> (format.sampleRate * static_cast<std::uint32_t> (format.blockAlign)));
    header.writeShort (static_cast<short> (format.blockAlign));
    header.writeShort (static_cast<short> (format.bitsPerSample));
    header.write ("data", 4);
    header.writeInt (size32 (dataBytes));
    layout.header = header.getMemoryBlock ();
}

class CleanSampleStream final : public juce::InputStream
{
public:
    // dataBytes covers whole frames only; for WAV, channels times bytes per sample equals the
    // block align that readWavFormat checked.
    CleanSampleStream (std::unique_ptr<juce::InputStream> sourceStream, const SampleChunkLayout& layout)
        : source (std::move (sourceStream)), header (layout.header), dataOffset (layout.dataOffset),
          dataBytes (layout.framesPresent * layout.channels * (layout.bitsPerSample / 8))
    {
    }

    juce::int64 getTotalLength () override { return static_cast<juce::int64> (header.getSize ()) + dataBytes; }
    bool isExhausted () override { return position >= getTotalLength (); }
    juce::int64 getPosition () override { return position; }
    bool setPosition (juce::int64 newPosition) override
    {
        // Seeks are clamped to the combined length and always report success; the source is
        // repositioned only when a read needs it.
        position = juce::jlimit<juce::int64> (0, getTotalLength (), newPosition);
        return true;
    }

    int read (void* destination, int byteCount) override
    {
        auto* out = static_cast<char*> (destination);
        int done = 0;
        const auto headerSize = static_cast<juce::int64> (header.getSize ());
        // Header bytes come from memory first, and a read that crosses the boundary continues into
        // the sample data in the same call.
        if (byteCount > 0 && position < headerSize)
        {
            const int count = static_cast<int> (std::min<juce::int64> (byteCount, headerSize - position));
            std::memcpy (out, static_cast<const char*> (header.getData ()) + position, static_cast<size_t> (count));
            position += count;
            done = count;
        }
        // The source offset is dataOffset plus the stream position minus the header size. The
        // source is sought only when it is not already there, so sequential reads avoid a seek on
        // every call.
        const auto wanted = std::min<juce::int64> (byteCount - done, getTotalLength () - position);
        const auto sourcePosition = dataOffset + position - headerSize;
        if (wanted > 0 && (source->getPosition () == sourcePosition || source->setPosition (sourcePosition)))
        {
            // A short or failed source read returns what has been copied so far; the position
            // advances only by the bytes actually delivered.
            const int count = source->read (out + done, static_cast<int> (wanted));
            if (count > 0)
            {
                position += count;
                done += count;
            }
        }
        return done;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    juce::MemoryBlock header;
    juce::int64 dataOffset;
    juce::int64 dataBytes;
    juce::int64 position = 0;
};
} // namespace

SampleChunkLayout walkWavChunks (juce::InputStream& input)
{
    const juce::int64 fileSize = input.getTotalLength ();
    std::uint8_t bytes[36];
    // RIFF and RF64 both start with a 12-byte header whose last four bytes must be WAVE.
    if (fileSize < 12 || !readBytesAt (input, 0, bytes, 12) || !isId (bytes + 8, "WAVE"))
        return withVerdict (Verdict::NotThisFormat);
    const bool rf64 = isId (bytes, "RF64");
    if (!rf64 && !isId (bytes, "RIFF"))
        return withVerdict (Verdict::NotThisFormat);

    // Chunks past the RIFF size are trailing bytes, not chunks; a RIFF size
    // larger than the file is a cut file, whose data chunk is checked below.
    juce::int64 walkEnd = fileSize;
    std::uint64_t largeDataSize = 0;
    juce::int64 position = 12;
    if (rf64)
    {
        // RF64 requires ds64 as the first chunk, at least 28 bytes long; the 64-bit RIFF size and
        // the data size come from it.
        if (!readBytesAt (input, 12, bytes, 36) || !isId (bytes, "ds64") || ByteOrder::littleEndianInt (bytes + 4) < 28)
            return withVerdict (Verdict::Damaged);
        // The walk ends at the declared size plus the 8-byte header, capped at the file size.
        walkEnd = static_cast<juce::int64> (
            std::min<std::uint64_t> (ByteOrder::littleEndianInt64 (bytes + 8) + 8, static_cast<std::uint64_t> (fileSize)));
        largeDataSize = ByteOrder::littleEndianInt64 (bytes + 16);
    }
    else
    {
        const std::uint32_t riffSize = ByteOrder::littleEndianInt (bytes + 4);
        // A RIFF size under 4 is ignored and the whole file is walked.
        if (riffSize >= 4)
            walkEnd = std::min<juce::int64> (fileSize, static_cast<juce::int64> (riffSize) + 8);
    }

    WavFormat format;
    SampleChunkLayout layout;
    bool dataFound = false;
    juce::int64 dataBytes = 0;

    while (position + 8 <= walkEnd)
    {
        if (!readBytesAt (input, position, bytes, 8))
            return withVerdict (Verdict::Damaged);
        const juce::int64 body = position + 8;
        const std::uint32_t size32 = ByteOrder::littleEndianInt (bytes + 4);
        std::uint64_t size = size32;

        if (isId (bytes, "data"))
        {
            // In RF64, a data size of all ones means the real size is taken from ds64.
            if (rf64 && size32 == 0xFFFFFFFFu)
                size = largeDataSize;
            // Only the first data chunk is used, and its usable size is cut to what the file
            // actually holds.
            if (!dataFound)
            {
                dataFound = true;
                layout.dataOffset = body;
                dataBytes =
                    static_cast<juce::int64> (std::min<std::uint64_t> (size, static_cast<std::uint64_t> (fileSize - body)));
            }
            // A data chunk cut by the end of the file holds what is there.
            if (size > static_cast<std::uint64_t> (fileSize - body))
                break;
        }
        else
        {
            // Any chunk other than data that runs past the end of the file makes the file Damaged;
            // only the data chunk may be cut short.
            if (size > static_cast<std::uint64_t> (fileSize - body))
                return withVerdict (Verdict::Damaged);
            if (isId (bytes, "fmt "))
            {
                // Only the first fmt chunk is read; later ones are skipped without any checks.
                if (!format.present)
                {
                    const auto verdict = readWavFormat (input, body, size32, format);
                    if (verdict != Verdict::Valid)
                        return withVerdict (verdict);
                }
            }
            else if (const auto verdict = checkWavMetadata (input, bytes, body, size32); verdict != Verdict::Valid)
            {
                return withVerdict (verdict);
            }
        }
        // Chunk bodies are padded to an even length; for example, a 7-byte chunk at offset 12
        // moves the walk to 28.
        position = body + static_cast<juce::int64> (size) + static_cast<juce::int64> (size & 1);
    }

    // Without an fmt chunk the file is not treated as WAV even when data was found. An fmt chunk
    // after the data is fine, because the two are only combined here.
    if (!format.present)
        return withVerdict (Verdict::NotThisFormat);

    layout.verdict = Verdict::Valid;
    layout.channels = format.channels;
    layout.bitsPerSample = format.bitsPerSample;
    layout.isFloat = format.tag == 3;
    // A partial trailing frame is dropped, and no data chunk means zero frames with a Valid
    // verdict. The block align is at least 1 here, because readWavFormat required it to equal
    // channels times bytes per sample.
    layout.framesPresent = dataFound ? dataBytes / format.blockAlign : 0;
    writeWavHeader (layout, format);
    return layout;
}

SampleChunkLayout walkAiffChunks (juce::InputStream& input)
{
    const juce::int64 fileSize = input.getTotalLength ();
    std::uint8_t bytes[26];
    // AIFF is big-endian and starts with FORM followed by AIFF or AIFC; AIFC has a longer common
    // chunk that adds a compression type.
    if (fileSize < 12 || !readBytesAt (input, 0, bytes, 12) || !isId (bytes, "FORM"))
        return withVerdict (Verdict::NotThisFormat);
    const bool compressedKind = isId (bytes + 8, "AIFC");
    if (!compressedKind && !isId (bytes + 8, "AIFF"))
        return withVerdict (Verdict::NotThisFormat);

    const std::uint32_t formSize = ByteOrder::bigEndianInt (bytes + 4);
    // The walk stops at the declared FORM size plus 8 or at the file end, whichever is smaller; a
    // FORM size under 4 is ignored.
    const juce::int64 walkEnd =
        formSize >= 4 ? std::min<juce::int64> (fileSize, static_cast<juce::int64> (formSize) + 8) : fileSize;

    SampleChunkLayout layout;
    bool commonFound = false, soundFound = false;
    std::uint8_t common[22] = {};
    std::uint32_t declaredFrames = 0;
    juce::int64 dataBytes = 0;

    for (juce::int64 position = 12; position + 8 <= walkEnd;)
    {
        if (!readBytesAt (input, position, bytes, 8))
            return withVerdict (Verdict::Damaged);
        const juce::int64 body = position + 8;
        const std::uint32_t size = ByteOrder::bigEndianInt (bytes + 4);
        // cut marks a chunk that claims more bytes than remain in the file.
        const bool cut = size > static_cast<std::uint64_t> (fileSize - body);

        if (isId (bytes, "SSND"))
        {
            std::uint8_t offset[4];
            // The sound chunk starts with an 8-byte offset and block size, and the offset must
            // leave room inside the chunk.
            if (size < 8 || !readBytesAt (input, body, offset, 4))
                return withVerdict (Verdict::Damaged);
            const std::uint32_t skip = ByteOrder::bigEndianInt (offset);
            if (skip > size - 8)
                return withVerdict (Verdict::Damaged);
            // Only the first sound chunk counts. Its sample bytes start after the offset and are
            // cut to what the file holds, never going below zero.
            if (!soundFound)
            {
                soundFound = true;
                layout.dataOffset = body + 8 + skip;
                dataBytes = std::max<juce::int64> (0, std::min<juce::int64> (size - 8 - skip, fileSize - layout.dataOffset));
            }
            // A sound chunk cut by the end of the file holds what is there.
            if (cut)
                break;
        }
        else if (cut)
        {
            // Any cut chunk other than the sound chunk makes the file Damaged.
            return withVerdict (Verdict::Damaged);
        }
        else if (isId (bytes, "COMM"))
        {
            // The read takes 18 bytes for AIFF, or 22 for AIFC to include the compression type; a
            // later COMM chunk overwrites an earlier one.
            if (size < (compressedKind ? 22u : 18u) || !readBytesAt (input, body, common, compressedKind ? 22 : 18))
                return withVerdict (Verdict::Damaged);
            commonFound = true;
            declaredFrames = ByteOrder::bigEndianInt (common + 2);
        }
        else if (isId (bytes, "MARK") || isId (bytes, "COMT"))
        {
            // Markers and comments are at least 8 bytes each.
            std::uint8_t count[2];
            // The 16-bit count must fit the chunk; for example, a 26-byte chunk allows at most 3
            // entries.
            if (size < 2 || !readBytesAt (input, body, count, 2) || ByteOrder::bigEndianShort (count) > (size - 2) / 8)
                return withVerdict (Verdict::Damaged);
        }
        position = body + static_cast<juce::int64> (size) + (size & 1);
    }

    if (!commonFound)
        return withVerdict (Verdict::NotThisFormat);

    // Channels and bits are read as signed 16-bit values, so 0xFFFF becomes -1 and fails as
    // Contradictory.
    const int channels = static_cast<std::int16_t> (ByteOrder::bigEndianShort (common));
    const int bits = static_cast<std::int16_t> (ByteOrder::bigEndianShort (common + 6));
    bool isFloat = false;
    if (compressedKind)
    {
        // The compression type fl32 (in either case) means float; NONE, twos and sowt mean
        // integer; anything else is Unsupported.
        const auto* kind = common + 18;
        if (isId (kind, "fl32") || isId (kind, "FL32"))
            isFloat = true;
        else if (!isId (kind, "NONE") && !isId (kind, "twos") && !isId (kind, "sowt"))
            return withVerdict (Verdict::Unsupported);
    }
    if (channels <= 0)
        return withVerdict (Verdict::Contradictory);
    if (channels > maxSampleFileChannels)
        return withVerdict (Verdict::Unsupported);
    if (isFloat && bits != 32)
        return withVerdict (Verdict::Contradictory);
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return withVerdict (bits <= 0 || bits > 32 ? Verdict::Contradictory : Verdict::Unsupported);

    const int frameBytes = channels * bits / 8;
    layout.verdict = Verdict::Valid;
    layout.channels = channels;
    layout.bitsPerSample = bits;
    layout.isFloat = isFloat;
    // Frames are the lesser of the COMM count and the whole frames actually present. For example,
    // 1000 declared frames with 3000 bytes of stereo 16-bit data give 750.
    layout.framesPresent = soundFound ? std::min<juce::int64> (declaredFrames, dataBytes / frameBytes) : 0;

    const juce::int64 soundBytes = layout.framesPresent * frameBytes;
    const int commonSize = compressedKind ? 22 : 18;
    juce::MemoryOutputStream header;
    header.write ("FORM", 4);
    // The FORM size counts the form type, the COMM chunk, the SSND header with its 8-byte offset
    // and block size, and the sound bytes. For 1000 stereo 16-bit AIFF frames that is 4 + 26 + 16
    // + 4000 = 4046.
    header.writeIntBigEndian (static_cast<int> (4 + 8 + commonSize + 8 + 8 + soundBytes));
    header.write (compressedKind ? "AIFC" : "AIFF", 4);
    header.write ("COMM", 4);
    header.writeIntBigEndian (commonSize);
    header.write (common, 2);
    // The frame count is replaced by framesPresent. The channel bytes before it, and the bits,
    // rate and (for AIFC) compression bytes after it, are copied as read.
    header.writeIntBigEndian (static_cast<int> (layout.framesPresent));
    header.write (common + 6, static_cast<size_t> (commonSize - 6));
    header.write ("SSND", 4);
    header.writeIntBigEndian (static_cast<int> (8 + soundBytes));
    // The offset and block size are written as zero, so the sample data follows directly, where
    // CleanSampleStream places it.
    header.writeInt64BigEndian (0);
    layout.header = header.getMemoryBlock ();
    return layout;
}

std::unique_ptr<juce::InputStream> makeCleanSampleStream (std::unique_ptr<juce::InputStream> source,
                                                          const SampleChunkLayout& layout)
{
    // The layout should come from a Valid walk of the same file. The stream copies the header and
    // sizes it needs and does not keep a reference to the layout.
    return std::make_unique<CleanSampleStream> (std::move (source), layout);
}
