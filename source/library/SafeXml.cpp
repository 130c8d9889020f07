/*
 * parseCompleteXml first scans the raw bytes by hand and only passes text that survives the scan
 * to the framework's XmlDocument parser. The scan rejects zero bytes, text or character data
 * outside the root, declarations, closing tags that do not match, unclosed or second roots, and
 * nesting deeper than maximumDepth. It keeps a stack of open element names plus two flags: whether
 * a root was seen, and whether it was closed. A leading UTF-8 byte-order mark is skipped by both
 * steps. On any failure reason says why and the result is null.
 */
#include "library/SafeXml.h"

#include <string>
#include <string_view>
#include <vector>

namespace library
{
namespace
{
// Only these four characters count as white space, so any other control character outside the root
// is reported as text.
bool isXmlSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Bounds are checked before each compare, so a prefix that would run past size is a mismatch, e.g.
// "<!" as the last two bytes does not match "<!--".
bool startsWithAt (const char* text, size_t size, size_t position, const char* prefix) noexcept
{
    for (size_t i = 0; prefix[i] != 0; ++i)
        if (position + i >= size || text[position + i] != prefix[i])
            return false;
    return true;
}

// Position just after the terminator, or npos when it never comes.
size_t skipPast (const char* text, size_t size, size_t position, std::string_view terminator) noexcept
{
    const auto found = std::string_view (text, size).find (terminator, position);
    return found == std::string_view::npos ? std::string_view::npos : found + terminator.size();
}

// The tag's name: from the position up to white space, '/' or '>'.
std::string readName (const char* text, size_t size, size_t position)
{
    const auto start = position;
    // Stops before '/' as well, so "<a/>" yields "a" and "</a >" yields "a".
    while (position < size && ! isXmlSpace (text[position]) && text[position] != '/' && text[position] != '>')
        ++position;
    return std::string (text + start, position - start);
}

// Why the text is not one complete document; empty when it is.
juce::String checkStructure (const char* text, size_t size, int maximumDepth)
{
    // Names of elements started but not yet closed; the back is the innermost, which the next
    // closing tag must name.
    std::vector<std::string> open;
    bool rootSeen = false;
    bool rootClosed = false;
    size_t position = 0;

    if (startsWithAt (text, size, 0, "\xEF\xBB\xBF"))
        position = 3;

    while (position < size)
    {
        const char c = text[position];
        if (c == 0)
            return "it holds a zero byte";

        if (c != '<')
        {
            // Text inside elements is not inspected; outside them, before or after the root, only
            // white space may appear.
            if (open.empty() && ! isXmlSpace (c))
                return "it holds text outside the root element";
            ++position;
            continue;
        }

        // Processing instructions, the XML declaration among them, are skipped wherever they
        // occur.
        if (startsWithAt (text, size, position, "<?"))
        {
            position = skipPast (text, size, position + 2, "?>");
            if (position == std::string_view::npos)
                return "it ends inside a processing instruction";
            continue;
        }

        if (startsWithAt (text, size, position, "<!--"))
        {
            position = skipPast (text, size, position + 4, "-->");
            if (position == std::string_view::npos)
                return "it ends inside a comment";
            continue;
        }

        if (startsWithAt (text, size, position, "<![CDATA["))
        {
            if (open.empty())
                return "it holds character data outside the root element";
            // The whole section is skipped, so a '<' inside it is never taken for a tag.
            position = skipPast (text, size, position + 9, "]]>");
            if (position == std::string_view::npos)
                return "it ends inside character data";
            continue;
        }

        // Comments and character data are already handled, so any other "<!" form, such as a
        // DOCTYPE, is refused here.
        if (startsWithAt (text, size, position, "<!"))
            return "it holds a document type declaration";

        if (startsWithAt (text, size, position, "</"))
        {
            const auto name = readName (text, size, position + 2);
            if (open.empty() || name != open.back())
                return "a closing tag does not match its element";

            // Only white space may follow the name before '>'.
            position += 2 + name.size();
            while (position < size && isXmlSpace (text[position]))
                ++position;
            if (position >= size)
                return "it ends inside a closing tag";
            if (text[position] != '>')
                return "a closing tag is malformed";
            ++position;

            open.pop_back();
            // Once the outermost element closes, any later start tag is a second root.
            if (open.empty())
                rootClosed = true;
            continue;
        }

        // A start tag: '>' inside a quoted attribute value does not end it.
        if (rootClosed)
            return "it holds a second root element";

        const auto name = readName (text, size, position + 1);
        if (name.empty())
            return "a tag has no name";

        char quote = 0;
        // Scans from just after the name; quote is the open quote character, 0 outside quotes, so
        // in <a b="x>y"> the tag ends at the last '>'.
        auto end = position + 1 + name.size();
        for (; end < size; ++end)
        {
            const char t = text[end];
            if (t == 0)
                return "it holds a zero byte";
            if (quote != 0)
            {
                if (t == quote)
                    quote = 0;
            }
            else if (t == '"' || t == '\'')
            {
                quote = t;
            }
            else if (t == '>')
            {
                break;
            }
        }
        if (end >= size)
            return "it ends inside a start tag";

        rootSeen = true;
        // A self-closing element is never pushed, so it adds no depth; at top level it is the
        // whole root.
        const bool selfClosing = text[end - 1] == '/';
        position = end + 1;

        if (selfClosing)
        {
            if (open.empty())
                rootClosed = true;
            continue;
        }

        // With maximumDepth 2, a third nested start tag fails, since open already holds 2 names.
        if (static_cast<int> (open.size()) >= maximumDepth)
            return "it is nested deeper than " + juce::String (maximumDepth) + " levels";
        open.push_back (name);
    }

    // Empty input, or only white space, comments and processing instructions, ends here.
    if (! rootSeen)
        return "it holds no element";
    if (! rootClosed)
        return "it ends before its root element is closed";
    return {};
}
} // namespace

std::unique_ptr<juce::XmlElement> parseCompleteXml (const char* text, size_t size, juce::String& reason, int maximumDepth)
{
    reason = checkStructure (text, size, maximumDepth);
    if (reason.isNotEmpty())
        return nullptr;

    // The framework's parser takes a byte-order mark for text.
    if (startsWithAt (text, size, 0, "\xEF\xBB\xBF"))
    {
        text += 3;
        size -= 3;
    }

    juce::XmlDocument document (juce::String::fromUTF8 (text, static_cast<int> (size)));
    auto element = document.getDocumentElement();
    // The parser can still reject text that passed the scan, such as a malformed attribute; its
    // error becomes the reason, or a generic one when it gives none.
    if (element == nullptr || document.getLastParseError().isNotEmpty())
    {
        reason = document.getLastParseError().isNotEmpty() ? document.getLastParseError() : juce::String ("it is not XML");
        return nullptr;
    }
    return element;
}
} // namespace library
