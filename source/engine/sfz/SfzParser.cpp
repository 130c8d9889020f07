/*
 * Reads an SFZ file into regions. parseSfzFile has readSfzLines flatten the file and its #include
 * chain into one list of lines, splits each line into headers and opcode=value tokens, and files
 * each opcode under the level its latest header opened. Each region is built from its own opcodes
 * with the levels above it showing through, once the next header or the end of the text shows that
 * no more of its opcodes can follow. One ReadContext is shared by the whole parse: it bounds
 * include depth and total bytes read, collects required files, caches folder listings for
 * letter-case matching, and holds the first error, which stops the parse.
 */
#include "engine/sfz/SfzParser.h"

#include "support/DebugLog.h"
#include "support/Platform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace
{
using SfzOpcodeMap = std::unordered_map<std::string, juce::String>;

// The opcodes a region sees: its own, then its group's, master's, global's
// and control's, looked up in that order instead of copied into each region.
struct SfzOpcodeLayers
{
    // Every entry is dereferenced without a check, so all five must point at live maps.
    // parseSfzFile points them into its own array, so a lookup sees the current contents without
    // any copying.
    std::array<const SfzOpcodeMap*, 5> mostSpecificFirst;
};

// Each folder's entries by lower-cased name, listed once per parse: the
// letter-case fallback then costs one listing per folder, not one per path.
struct FolderListings
{
    // Lower-cased name -> the first matching name in name order.
    using Listing = std::unordered_map<juce::String, juce::String>;
    // Keyed by the folder's full path.
    std::unordered_map<juce::String, Listing> folders;

    // A folder is listed on its first request only; later requests return the cached listing even
    // if the folder has changed since. The returned reference stays valid as folders are added,
    // because unordered_map keeps references to its elements across rehashing.
    const Listing& listingOf (const juce::File& folder)
    {
        // An empty listing is inserted first, so `added` is true only the first time a folder is
        // asked for.
        const auto [found, added] = folders.try_emplace (folder.getFullPathName ());
        if (added)
        {
            // Lists only this folder, not its subfolders, and includes both files and folders, so
            // path components that are folders can be matched too.
            for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            {
                const auto name = entry.getFile ().getFileName ();
                auto& best = found->second[name.toLowerCase ()];
                // When names differ only in letter case, such as "Kick.wav" and "kick.wav", both
                // fall under "kick.wav" and the lower name by String comparison wins, so the
                // result does not depend on the order of the listing.
                if (best.isEmpty () || name < best)
                    best = name;
            }
        }
        return found->second;
    }
};

// Longer paths than any system accepts cannot name a file; they are not
// resolved, and messages quote them cut short.
constexpr int maxPathLength = 4096;
constexpr int maxQuotedLength = 160;

// Keeps the first and last 80 characters with "..." between them: a 300-character path comes out
// as 163 characters.
juce::String readablePath (const juce::String& path)
{
    if (path.length () <= maxQuotedLength)
        return path;
    return path.substring (0, maxQuotedLength / 2) + "..." + path.substring (path.length () - maxQuotedLength / 2);
}

// Bounds on what #include may read: deep chains and repeated includes of large
// files would otherwise exhaust memory.
constexpr int maxIncludeDepth = 16;
// 64 MiB across every file read in one parse, a file included twice counting twice.
constexpr juce::int64 maxTotalTextBytes = 64 * 1024 * 1024;

const juce::String missingFileMessage = "The selected SFZ file does not exist.";
const juce::String emptyFileMessage = "The selected SFZ file is empty.";
const juce::String noRegionsMessage = "The SFZ contains no playable regions.";

// The field order matters: parseSfzFile fills this struct by aggregate initialisation. `result`
// and `error` refer to objects owned by parseSfzFile's caller.
struct ReadContext
{
    // Used for cycle detection, for the depth limit, and to name the including file in messages.
    std::vector<juce::String> openIncludes; // the chain of files being read, outermost first
    SfzParseResult& result;
    // Keeps requiredFiles free of duplicates while that list stays in first-seen order.
    std::unordered_set<juce::String> requiredSet;
    juce::int64 totalBytes = 0;
    juce::String& error;
    FolderListings listings;
};

void addRequiredFile (ReadContext& context, const juce::String& fullPath)
{
    if (context.requiredSet.insert (fullPath).second)
        context.result.requiredFiles.push_back (fullPath);
}

// Drops one leading quote and then, only in that case, one trailing quote; the two kinds need not
// match, so "'a.wav\"" becomes a.wav. Unquoted text is only trimmed.
juce::String removeSurroundingQuotes (juce::String text)
{
    text = text.trim ();
    if (text.startsWithChar ('"') || text.startsWithChar ('\''))
    {
        text = text.substring (1);
        if (text.endsWithChar ('"') || text.endsWithChar ('\''))
            text = text.dropLastCharacters (1);
    }
    return text.trim ();
}

// A "//" starts a comment only outside double quotes; single quotes do not protect it. So
// sample="a//b.wav" is kept whole, while sample=a//b.wav is cut down to sample=a. The loop stops
// one character early because a lone final '/' cannot begin "//".
juce::String stripSfzComment (const std::u32string& line)
{
    bool insideQuotes = false;
    for (size_t i = 0; i + 1 < line.size (); ++i)
    {
        if (line[i] == U'"')
            insideQuotes = !insideQuotes;
        else if (!insideQuotes && line[i] == U'/' && line[i + 1] == U'/')
            return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (line.data ())), i);
    }
    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (line.data ())), line.size ());
}

// Decoding to code points lets the tokenizer index one character per position, whatever the
// encoding of the text.
std::u32string toUtf32 (const juce::String& text)
{
    std::u32string converted;
    for (auto pointer = text.getCharPointer (); !pointer.isEmpty ();)
        converted.push_back (static_cast<char32_t> (pointer.getAndAdvance ()));
    return converted;
}

// Converts the half-open range [start, end); a range that is empty or reversed gives an empty
// string.
juce::String fromUtf32 (const std::u32string& text, size_t start, size_t end)
{
    if (end <= start)
        return {};
    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (text.data () + start)), end - start);
}

bool isSfzSpace (char32_t c)
{
    return std::iswspace (static_cast<wint_t> (c)) != 0;
}
bool isIdentifierCharacter (char32_t c)
{
    // Letters, digits, '_' and '$', as iswalnum sees them.
    return std::iswalnum (static_cast<wint_t> (c)) != 0 || c == U'_' || c == U'$';
}

// True when the text at `position` (just after a whitespace run) is "<" or an
// identifier directly followed by "=": where an unquoted value ends.
bool startsNextToken (const std::u32string& text, size_t position)
{
    if (position >= text.size ())
        return false;
    if (text[position] == U'<')
        return true;
    size_t scan = position;
    while (scan < text.size () && isIdentifierCharacter (text[scan]))
        ++scan;
    return scan > position && scan < text.size () && text[scan] == U'=';
}

// Splits one line into "<header>" tokens and "name=value" tokens. Words without '=' directly after
// them are skipped, so the name must touch the '=': in "key = 60" the opcode is lost.
juce::StringArray tokenizeSfzLine (const juce::String& line)
{
    // Comments are stripped before tokenizing, so a "//" inside a quoted value survives.
    const auto text = toUtf32 (stripSfzComment (toUtf32 (line)).trim ());
    juce::StringArray tokens;
    size_t position = 0;

    while (true)
    {
        while (position < text.size () && isSfzSpace (text[position]))
            ++position;
        if (position >= text.size ())
            break;

        if (text[position] == U'<')
        {
            const auto close = text.find (U'>', position);
            // A '<' with no closing '>' ends the line; everything after it is dropped.
            if (close == std::u32string::npos)
                break;
            tokens.add (fromUtf32 (text, position, close + 1));
            position = close + 1;
            continue;
        }

        const size_t nameStart = position;
        while (position < text.size () && !isSfzSpace (text[position]) && text[position] != U'=')
            ++position;

        // A word with no '=' is skipped as far as the next space. A lone "=60" is not skipped: it
        // yields a token with an empty name, which parseSfzFile discards.
        if (position >= text.size () || text[position] != U'=')
        {
            while (position < text.size () && !isSfzSpace (text[position]))
                ++position;
            continue;
        }

        const auto name = fromUtf32 (text, nameStart, position).trim ();
        ++position;
        juce::String value;

        // A quoted value runs to the next double quote, or to the end of the line when none
        // follows; spaces inside it are kept.
        if (position < text.size () && text[position] == U'"')
        {
            const auto close = text.find (U'"', position + 1);
            const auto valueEnd = close == std::u32string::npos ? text.size () : close;
            value = fromUtf32 (text, position + 1, valueEnd);
            // Text joined to the closing quote, as in "a"x, becomes a word of its own on the next
            // pass and is dropped.
            position = close == std::u32string::npos ? text.size () : close + 1;
        }
        else
        {
            // An unquoted value may contain spaces. It ends only before a whitespace run that is
            // followed by a header or by name=, so in "sample=My File.wav key=60" the value is "My
            // File.wav": "File" is followed by '.', not by '='.
            const size_t valueStart = position;
            size_t valueEnd = text.size ();
            while (position < text.size ())
            {
                if (!isSfzSpace (text[position]))
                {
                    ++position;
                    continue;
                }
                // Each whitespace run is looked past once, so long runs stay linear.
                const size_t runStart = position;
                while (position < text.size () && isSfzSpace (text[position]))
                    ++position;
                if (startsNextToken (text, position))
                {
                    valueEnd = runStart;
                    break;
                }
            }
            // trimEnd drops the spaces of a final whitespace run that was not followed by a token.
            value = fromUtf32 (text, valueStart, std::min (valueEnd, text.size ())).trimEnd ();
        }

        // Only the first '=' separates name from value, since a name stops at '=', so a value may
        // itself contain '='.
        tokens.add (name + "=" + value);
    }
    return tokens;
}

// The C reading of an integer (sign, then digits up to the first other
// character), saturated to 32 bits instead of overflowing.
std::int32_t readSaturatedInt (const juce::String& text)
{
    // The trimmed copy stays alive while `pointer` walks through it. Examples: "12abc" gives 12,
    // "1.9" gives 1, "abc" gives 0, and "-99999999999" gives INT32_MIN.
    const auto trimmed = text.trim ();
    auto pointer = trimmed.getCharPointer ();
    bool negative = false;
    if (*pointer == '-' || *pointer == '+')
        negative = pointer.getAndAdvance () == '-';

    std::int64_t magnitude = 0;
    while (*pointer >= '0' && *pointer <= '9')
    {
        // Capping the magnitude at 2^32 keeps magnitude * 10 + 9 well inside 64 bits, however many
        // digits follow.
        magnitude = std::min<std::int64_t> (magnitude * 10 + (pointer.getAndAdvance () - '0'), std::int64_t{1} << 32);
    }
    const auto value = negative ? -magnitude : magnitude;
    return static_cast<std::int32_t> (
        juce::jlimit<std::int64_t> (std::numeric_limits<std::int32_t>::min (), std::numeric_limits<std::int32_t>::max (), value));
}

// The decimal number at the start of the text (0 when there is none), read
// without overflow however long its exponent; "nan" and "inf" are not numbers here.
double readLeadingNumber (const juce::String& text)
{
    // Only the scanned prefix of sign, digits, '.', and an exponent with digits ever reaches
    // strtod. strtod therefore cannot read hex, "inf" or "nan": "0x10" gives 0, "3dB" gives 3, and
    // "2e" gives 2.
    const std::string utf8 = text.trim ().toStdString ();
    size_t length = 0;
    const auto digitsFrom = [&utf8] (size_t position)
    {
        while (position < utf8.size () && utf8[position] >= '0' && utf8[position] <= '9')
            ++position;
        return position;
    };
    if (length < utf8.size () && (utf8[length] == '-' || utf8[length] == '+'))
        ++length;
    const size_t integerEnd = digitsFrom (length);
    size_t numberEnd = integerEnd;
    if (numberEnd < utf8.size () && utf8[numberEnd] == '.')
        numberEnd = digitsFrom (numberEnd + 1);
    // True when there are no digits on either side of an optional '.': "", "-", "." and "abc" all
    // give 0. ".5" and "5." pass on.
    if (numberEnd == integerEnd + (integerEnd < utf8.size () && utf8[integerEnd] == '.' ? 1 : 0) && integerEnd == length)
        return 0.0; // no digit at all
    if (numberEnd < utf8.size () && (utf8[numberEnd] == 'e' || utf8[numberEnd] == 'E'))
    {
        size_t exponent = numberEnd + 1;
        if (exponent < utf8.size () && (utf8[exponent] == '-' || utf8[exponent] == '+'))
            ++exponent;
        const size_t exponentEnd = digitsFrom (exponent);
        // An 'e' without digits after it is not part of the number.
        if (exponentEnd > exponent)
            numberEnd = exponentEnd;
    }
    return std::strtod (utf8.substr (0, numberEnd).c_str (), nullptr);
}

// The number at the start of the text as readLeadingNumber reads it, or
// nothing when the text names no finite value: "inf", "-Infinity", "nan", or
// digits whose exponent overflows ("1e999").
std::optional<double> readFiniteNumber (const juce::String& text)
{
    // "inf" and "nan" must be caught here: readLeadingNumber would read them as 0, so "volume=inf"
    // would otherwise mean 0 dB rather than the fallback. One sign is stripped first so "-inf" is
    // caught as well.
    auto trimmed = text.trim ();
    if (trimmed.startsWithChar ('-') || trimmed.startsWithChar ('+'))
        trimmed = trimmed.substring (1);
    if (trimmed.startsWithIgnoreCase ("inf") || trimmed.startsWithIgnoreCase ("nan"))
        return std::nullopt;
    // The untrimmed text is passed on, since readLeadingNumber trims it itself; "1e999" comes back
    // infinite and is rejected below.
    const double number = readLeadingNumber (text);
    return std::isfinite (number) ? std::optional<double> (number) : std::nullopt;
}

// Keys must be lower case, because parseSfzFile lower-cases them when it stores them. The returned
// pointer refers into a layer's map and lasts only until that map is cleared.
const juce::String* findSfzOpcode (const SfzOpcodeLayers& opcodes, const char* key)
{
    for (const auto* layer : opcodes.mostSpecificFirst)
    {
        const auto found = layer->find (key);
        if (found != layer->end ())
            return &found->second;
    }
    return nullptr;
}

// Non-finite numbers read as if the opcode were absent.
std::int32_t getSfzInt (const SfzOpcodeLayers& opcodes, const char* key, std::int32_t fallback)
{
    const auto* value = findSfzOpcode (opcodes, key);
    // Finiteness is judged by the decimal reader, but the value comes from the integer reader:
    // "2.7" gives 2, "1e3" gives 1, and non-numeric text such as "abc" gives 0, not the fallback.
    return value == nullptr || !readFiniteNumber (*value) ? fallback : readSaturatedInt (*value);
}

float getSfzFloat (const SfzOpcodeLayers& opcodes, const char* key, float fallback)
{
    const auto* value = findSfzOpcode (opcodes, key);
    const auto number = value != nullptr ? readFiniteNumber (*value) : std::nullopt;
    // Clamping to ±1e9 before the cast keeps the float finite: "1e300" gives 1e9.
    return number ? static_cast<float> (juce::jlimit (-1.0e9, 1.0e9, *number)) : fallback;
}

using platform::isRegularFile;

// True when the bytes hold a zero character: not text, and JUCE would end the
// string there without a word. UTF-16 with a byte-order mark is checked by code unit.
bool holdsZeroCharacter (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const std::uint8_t*> (bytes.getData ());
    const size_t size = bytes.getSize ();
    // With a UTF-16 byte-order mark, a zero byte is normal as half of an ASCII character, so only
    // a zero code unit counts as a zero character.
    const bool utf16 = size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
    if (!utf16)
        return std::memchr (data, 0, size) != nullptr;
    // Pairs are checked from just after the mark; an odd last byte is ignored.
    for (size_t i = 2; i + 1 < size; i += 2)
        if (data[i] == 0 && data[i + 1] == 0)
            return true;
    return false;
}

// Why a file could not be opened for reading; asked only after the open failed.
juce::String unopenedFileMessage (const juce::File& file, const juce::String& includedBy, juce::int64 budget)
{
    const auto name = readablePath (file.getFileName ());
    // A missing top-level file gets the fixed message; a missing include names both the including
    // file and the path it asked for.
    if (!file.exists () || file.isDirectory ())
        return includedBy.isEmpty () ? missingFileMessage
                                     : "The SFZ file included by " + readablePath (includedBy) +
                                           " does not exist: " + readablePath (file.getFullPathName ());
    if (!isRegularFile (file))
        return "The SFZ file is not a regular file: " + name;
    if (file.getSize () > budget)
        return "The SFZ file is too large: " + name;
    return "The SFZ file could not be opened: " + name;
}

// Reads a file's text within the remaining byte budget; false (with a message) when it cannot.
// `includedBy` names the file holding the #include, or is empty for the top-level file.
bool readSfzText (const juce::File& file, const juce::String& includedBy, ReadContext& context, juce::String& text)
{
    // What is left of the 64 MiB after the files read so far in this parse.
    const auto budget = maxTotalTextBytes - context.totalBytes;
    // One check keeps devices and FIFOs from being opened at all; the open then
    // checks the type again on the open file, so a file swapped in between fails.
    const auto input = isRegularFile (file) ? platform::openRegularFileStream (file) : nullptr;
    if (input == nullptr)
    {
        context.error = unopenedFileMessage (file, includedBy, budget);
        return false;
    }

    const auto name = readablePath (file.getFileName ());
    juce::MemoryBlock bytes;
    if (input->getTotalLength () <= budget)
        input->readIntoMemoryBlock (bytes, static_cast<ssize_t> (budget + 1));
    if (input->getTotalLength () > budget || static_cast<juce::int64> (bytes.getSize ()) > budget)
    {
        context.error = "The SFZ file is too large: " + name;
        return false;
    }
    if (holdsZeroCharacter (bytes))
    {
        context.error = "The SFZ file is not a text file: " + name;
        return false;
    }
    // Only text that is read in full counts against the budget.
    context.totalBytes += static_cast<juce::int64> (bytes.getSize ());
    // JUCE chooses the decoding, so a UTF-16 file with a byte-order mark is turned into text here,
    // not just a UTF-8 one.
    text = juce::String::createStringFromData (bytes.getData (), static_cast<int> (bytes.getSize ()));
    return true;
}

juce::File resolveSfzPath (const juce::File& sfzFile, const juce::String& defaultPath, const juce::String& path,
                           FolderListings& listings);

// Appends the file's lines to `lines` depth-first, with each #include line replaced by the
// included file's lines, so the caller gets one flat list in reading order.
bool readSfzLines (const juce::File& file, juce::StringArray& lines, ReadContext& context)
{
    const auto fullPath = file.getFullPathName ();
    // A file already open in the chain would include itself forever: it adds nothing.
    if (std::find (context.openIncludes.begin (), context.openIncludes.end (), fullPath) != context.openIncludes.end ())
        return true;
    const auto includedBy =
        context.openIncludes.empty () ? juce::String () : juce::File (context.openIncludes.back ()).getFileName ();
    // Fails when 17 files are already open, that is, when an 18th nested file would be read.
    if (static_cast<int> (context.openIncludes.size ()) > maxIncludeDepth)
    {
        context.error = "Too many nested #include levels in " + readablePath (includedBy) + ".";
        return false;
    }

    juce::String text;
    if (!readSfzText (file, includedBy, context, text))
        return false;
    addRequiredFile (context, fullPath);
    // An empty file fails the whole parse, even when it is only an included one.
    if (text.isEmpty ())
    {
        context.error = emptyFileMessage;
        return false;
    }

    // Pushed only once the text has been read, so the chain holds just the files whose lines are
    // being walked.
    context.openIncludes.push_back (fullPath);
    juce::StringArray fileLines;
    fileLines.addLines (text);

    for (const auto& line : fileLines)
    {
        const auto stripped = stripSfzComment (toUtf32 (line)).trim ();
        // Matched on the comment-stripped line, ignoring letter case; a line counts only if it
        // begins with the directive.
        if (!stripped.startsWithIgnoreCase ("#include"))
        {
            lines.add (line);
            continue;
        }

        // Eight is the length of "#include"; whatever follows, minus quotes, is the path.
        const auto includePath = removeSurroundingQuotes (stripped.substring (8));
        if (includePath.isEmpty ())
        {
            context.error = "Encountered an empty #include in " + readablePath (file.getFileName ()) + ".";
            return false;
        }
        // Includes resolve against the including file's folder without default_path, because
        // opcodes have not been read at this point.
        if (!readSfzLines (resolveSfzPath (file, {}, includePath, context.listings), lines, context))
            return false;
    }

    context.openIncludes.pop_back ();
    return true;
}

std::int32_t noteOpcode (const SfzOpcodeLayers& opcodes, const char* key, std::int32_t fallback)
{
    const auto* value = findSfzOpcode (opcodes, key);
    // Absent means the fallback; present but blank goes to parseSfzNote and gives 60.
    return value == nullptr ? fallback : parseSfzNote (*value);
}

// The level a header opens; None for the headers whose opcodes are not read.
SfzHeaderLevel headerLevel (const juce::String& name)
{
    // Exact lower-case names, which parseSfzFile makes sure of; any other header gives None, and
    // its opcodes are dropped.
    static const std::pair<const char*, SfzHeaderLevel> headers[] = {{"control", SfzHeaderLevel::Control},
                                                                     {"global", SfzHeaderLevel::Global},
                                                                     {"master", SfzHeaderLevel::Master},
                                                                     {"group", SfzHeaderLevel::Group},
                                                                     {"region", SfzHeaderLevel::Region}};
    for (const auto& [header, level] : headers)
        if (name == header)
            return level;
    return SfzHeaderLevel::None;
}

// Every value is read through the layers and clamped into its range. Opcodes that are absent or
// not finite take the fallbacks given here.
SfzParsedRegion convertSfzRegion (const SfzOpcodeLayers& opcodes, const juce::String& samplePath)
{
    SfzParsedRegion region;
    region.samplePath = samplePath;

    if (const auto* key = findSfzOpcode (opcodes, "key"))
    {
        // A key opcode sets both bounds, and lokey and hikey are then ignored.
        region.loKey = region.hiKey = parseSfzNote (*key);
    }
    else
    {
        region.loKey = noteOpcode (opcodes, "lokey", 0);
        region.hiKey = noteOpcode (opcodes, "hikey", 127);
    }

    // Without a centre the sample plays unshifted at middle C, as the format defines.
    region.pitchKeycenter =
        noteOpcode (opcodes, "pitch_keycenter",
                    noteOpcode (opcodes, "root_key", findSfzOpcode (opcodes, "key") != nullptr ? region.loKey : 60));

    region.loVel = juce::jlimit (1, 127, getSfzInt (opcodes, "lovel", 1));
    // hivel is raised to at least lovel: lovel=100 with hivel=50 gives the range 100 to 100.
    region.hiVel = juce::jlimit (region.loVel, 127, getSfzInt (opcodes, "hivel", 127));
    region.offset = juce::jmax (0, getSfzInt (opcodes, "offset", 0));
    // -1 stands for "not given" for end and both loop points.
    region.end = juce::jmax (-1, getSfzInt (opcodes, "end", -1));
    region.loopStart = juce::jmax (-1, getSfzInt (opcodes, "loop_start", -1));
    region.loopEnd = juce::jmax (-1, getSfzInt (opcodes, "loop_end", -1));

    // Decibels to linear gain: volume=-6 gives 10^(-0.3), about 0.501; the cap of 6 dB gives about
    // 1.995.
    region.volume = std::pow (10.0f, juce::jlimit (-144.0f, 6.0f, getSfzFloat (opcodes, "volume", 0.0f)) / 20.0f);
    // Always percent: pan=1 is 1 % right.
    region.pan = juce::jlimit (-100.0f, 100.0f, getSfzFloat (opcodes, "pan", 0.0f)) / 100.0f;

    region.ampegAttack = juce::jlimit (0.0f, 100.0f, getSfzFloat (opcodes, "ampeg_attack", 0.005f));
    region.ampegDecay = juce::jlimit (0.0f, 100.0f, getSfzFloat (opcodes, "ampeg_decay", 0.0f));
    // Percent to fraction: the default of 100 gives 1.0, and 50 gives 0.5.
    region.ampegSustain = juce::jlimit (0.0f, 1.0f, getSfzFloat (opcodes, "ampeg_sustain", 100.0f) / 100.0f);
    region.ampegRelease = juce::jlimit (0.001f, 100.0f, getSfzFloat (opcodes, "ampeg_release", 0.05f));

    region.tune = juce::jlimit (-9600.0f, 9600.0f, getSfzFloat (opcodes, "tune", 0.0f));
    region.pitchKeytrack = juce::jlimit (-1200.0f, 1200.0f, getSfzFloat (opcodes, "pitch_keytrack", 100.0f));
    region.ampVeltrack = juce::jlimit (-100.0f, 100.0f, getSfzFloat (opcodes, "amp_veltrack", 100.0f));
    region.loRand = juce::jlimit (0.0f, 1.0f, getSfzFloat (opcodes, "lorand", 0.0f));
    // Like the velocity range, hirand is raised to at least lorand.
    region.hiRand = juce::jlimit (region.loRand, 1.0f, getSfzFloat (opcodes, "hirand", 1.0f));

    region.transpose = juce::jlimit (-127, 127, getSfzInt (opcodes, "transpose", 0));
    region.group = juce::jmax (0, getSfzInt (opcodes, "group", 0));
    region.offBy = juce::jmax (0, getSfzInt (opcodes, "off_by", 0));
    region.seqLength = juce::jlimit (0, 100, getSfzInt (opcodes, "seq_length", 0));
    region.seqPosition = juce::jlimit (0, 100, getSfzInt (opcodes, "seq_position", 0));

    if (const auto* loopMode = findSfzOpcode (opcodes, "loop_mode"))
    {
        const auto mode = loopMode->trim ().toLowerCase ();
        // An unknown mode gives NoLoop; without the opcode, the region keeps its default mode.
        region.loopMode = mode == "one_shot"          ? SfzLoopMode::OneShot
                          : mode == "loop_continuous" ? SfzLoopMode::Loop
                          : mode == "loop_sustain"    ? SfzLoopMode::LoopSustain
                                                      : SfzLoopMode::NoLoop;
    }
    if (const auto* trigger = findSfzOpcode (opcodes, "trigger"))
        region.trigger = trigger->trim ().toLowerCase () == "release" ? SfzTrigger::Release : SfzTrigger::Attack;

    return region;
}

// A region without a sample, or with a blank one, is skipped without error. A sample that is
// missing or unsupported fails the whole parse.
bool buildSfzRegion (const SfzOpcodeLayers& opcodes, const juce::File& sfzFile, ReadContext& context)
{
    const auto* sample = findSfzOpcode (opcodes, "sample");
    if (sample == nullptr || sample->trim ().isEmpty ())
        return true;

    const auto* defaultPath = findSfzOpcode (opcodes, "default_path");
    const auto sampleFile =
        resolveSfzPath (sfzFile, defaultPath != nullptr ? *defaultPath : juce::String (), *sample, context.listings);

    if (!isRegularFile (sampleFile))
    {
        context.error = "Missing sample referenced by " + readablePath (sfzFile.getFileName ()) + ": " +
                        readablePath (sampleFile.getFullPathName ());
        return false;
    }
    if (!isSupportedSampleFile (sampleFile))
    {
        context.error = "Unsupported sample format in " + readablePath (sfzFile.getFileName ()) + ": " +
                        readablePath (sampleFile.getFileName ());
        return false;
    }

    context.result.regions.push_back (convertSfzRegion (opcodes, sampleFile.getFullPathName ()));
    // The sample is recorded only after its region is added, and only once however many regions
    // use it.
    addRequiredFile (context, sampleFile.getFullPathName ());
    return true;
}

// The existing file whose path matches `file` ignoring letter case, component
// by component; `file` itself when it exists or nothing matches. Sample sets
// are often written on systems that ignore letter case.
juce::File matchLetterCase (const juce::File& file, FolderListings& listings)
{
    // An existing path is used as it stands, and an overlong one is not searched for.
    if (file.getFullPathName ().length () > maxPathLength || file.exists ())
        return file;

    // Climb to the deepest folder that exists, then come back down one
    // component at a time through the folders' listings.
    juce::StringArray missingNames;
    auto existing = file;
    // Collects the missing components, deepest first. Reaching a root, whose parent is itself,
    // without finding an existing folder gives up with the path as written.
    while (!existing.exists ())
    {
        const auto parent = existing.getParentDirectory ();
        if (parent == existing)
            return file;
        missingNames.add (existing.getFileName ());
        existing = parent;
    }

    // Walks back down from the outermost missing name, replacing each with its real name on disk.
    for (int i = missingNames.size (); --i >= 0;)
    {
        // A component that matched a file cannot have children.
        if (!existing.isDirectory ())
            return file;
        const auto& listing = listings.listingOf (existing);
        const auto found = listing.find (missingNames[i].toLowerCase ());
        if (found == listing.end ())
            return i == 0 ? existing.getChildFile (missingNames[i]) : file;
        existing = existing.getChildFile (found->second);
    }
    return existing;
}

juce::File resolveSfzPath (const juce::File& sfzFile, const juce::String& defaultPath, const juce::String& path,
                           FolderListings& listings)
{
    // Quotes are removed and backslashes turned into slashes, so paths written with Windows
    // separators resolve everywhere.
    const auto clean = [] (const juce::String& text) { return removeSurroundingQuotes (text).replaceCharacter ('\\', '/'); };
    const auto relative = clean (path);
    // An empty path gives an empty File.
    if (relative.isEmpty ())
        return {};
    // Absolute paths ignore both the SFZ's folder and default_path.
    if (juce::File::isAbsolutePath (relative))
        return matchLetterCase (juce::File (relative), listings);

    auto folder = sfzFile.getParentDirectory ();
    const auto defaultFolder = clean (defaultPath);
    if (defaultFolder.isNotEmpty ())
        folder = folder.getChildFile (defaultFolder);
    return matchLetterCase (folder.getChildFile (relative), listings);
}
} // namespace

// Numbers are clamped to 0..127, and names are a letter, an optional '#' or 'b', and an octave,
// with C4 at 60. Examples: "a#3" gives 10 + 36 + 12 = 58, "C" alone gives 12, and a blank gives
// 60.
int parseSfzNote (const juce::String& text)
{
    const auto trimmed = text.trim ();
    if (trimmed.isEmpty ())
        return 60;
    // "-5" gives 0; a string such as "5-" is read as 5.
    if (trimmed.containsOnly ("-0123456789"))
        return juce::jlimit (0, 127, readSaturatedInt (trimmed));

    const auto upper = trimmed.toUpperCase ();
    int semitone = 0;
    switch (upper[0])
    {
    case 'A':
        semitone = 9;
        break;
    case 'B':
        semitone = 11;
        break;
    case 'C':
        semitone = 0;
        break;
    case 'D':
        semitone = 2;
        break;
    case 'E':
        semitone = 4;
        break;
    case 'F':
        semitone = 5;
        break;
    case 'G':
        semitone = 7;
        break;
    default:
        // Other starts are read as plain numbers: "+64" gives 64, "x" gives 0.
        return juce::jlimit (0, 127, readSaturatedInt (trimmed));
    }

    int octaveStart = 1;
    // Upper-casing turns a lower-case flat 'b' into 'B', so both checks test the upper-case form:
    // "Bb-1" gives 10 - 12 + 12 = 10.
    if (upper.length () > 1 && upper[1] == '#')
    {
        ++semitone;
        octaveStart = 2;
    }
    else if (upper.length () > 1 && upper[1] == 'B')
    {
        --semitone;
        octaveStart = 2;
    }

    // Clamping the octave to ±100 keeps semitone + 12 * octave small before the final clamp to
    // 0..127.
    const auto octave = static_cast<std::int64_t> (juce::jlimit (-100, 100, readSaturatedInt (upper.substring (octaveStart))));
    return static_cast<int> (juce::jlimit<std::int64_t> (0, 127, semitone + 12 * octave + 12));
}

// Each call lists folders afresh; only one parse shares a cache.
juce::File resolveSfzPath (const juce::File& sfzFile, const juce::String& defaultPath, const juce::String& path)
{
    FolderListings listings;
    return resolveSfzPath (sfzFile, defaultPath, path, listings);
}

// `result` is reset first. `error` is filled by the first failure and cleared only on success.
bool parseSfzFile (const juce::File& file, SfzParseResult& result, juce::String& error)
{
    const ScopedLogTimer timer ("parseSfzFile " + file.getFullPathName ());
    result = {};
    result.name = file.getFileNameWithoutExtension ();

    // Fields in declaration order: include chain, result, required set, bytes read, error,
    // listings.
    ReadContext context{{}, result, {}, 0, error, {}};
    juce::StringArray lines;
    if (!readSfzLines (file, lines, context))
        return false;

    // The region sees the levels above through `regionView`; only its own opcodes go in `region`.
    std::array<SfzOpcodeMap, 5> maps; // control, global, master, group, region
    auto& [control, global, master, group, region] = maps;
    // The views point into `maps`, so each lookup sees the opcodes as they stand at that moment.
    const SfzOpcodeLayers regionView{{&region, &group, &master, &global, &control}};
    auto level = SfzHeaderLevel::None;
    // A region is built only when the next header or the end of the text arrives, so its opcodes
    // may span several lines.
    bool regionPending = false;

    for (const auto& line : lines)
    {
        for (const auto& token : tokenizeSfzLine (line))
        {
            if (token.startsWithChar ('<') && token.endsWithChar ('>'))
            {
                // Built before the header below can clear the maps it reads from.
                if (regionPending && !buildSfzRegion (regionView, file, context))
                    return false;
                regionPending = false;

                // Header names are trimmed and lower-cased, so "<Region>" counts as a region.
                level = headerLevel (token.substring (1, token.length () - 1).trim ().toLowerCase ());
                // A header starts its own level afresh and ends those below it; control stands apart.
                if (level != SfzHeaderLevel::None && level != SfzHeaderLevel::Control)
                    for (auto index = static_cast<size_t> (level) - 1; index < maps.size (); ++index)
                        maps[index].clear ();
                regionPending = level == SfzHeaderLevel::Region;
                continue;
            }

            const int equals = token.indexOfChar ('=');
            // Opcodes before any header, under unknown headers, or with an empty name are dropped.
            if (equals <= 0 || level == SfzHeaderLevel::None)
                continue;
            const auto key = token.substring (0, equals).trim ().toLowerCase ().toStdString ();
            // A key repeated within a level keeps its last value.
            maps[static_cast<size_t> (level) - 1][key] = token.substring (equals + 1).trim ();
        }
    }

    // The last region has no following header to end it.
    if (regionPending && !buildSfzRegion (regionView, file, context))
        return false;

    // Text that holds no region with a usable sample is an error, however many lines it has.
    if (result.regions.empty ())
    {
        error = noRegionsMessage;
        return false;
    }
    error.clear ();
    return true;
}
