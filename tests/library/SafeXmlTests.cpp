/*
 * Checks parseCompleteXml, which returns a parsed element only for one complete document within
 * maximumXmlDepth levels, and otherwise null with a reason text. The cases cut a document off
 * inside each kind of construct, cross or mismatch tags, add a second root or stray text, and add
 * a zero byte or a document type declaration. The second test checks that an accepted document
 * still yields attribute values with entities decoded.
 */
#include "library/SafeXml.h"

#include <gtest/gtest.h>

#include <string>

using namespace library;

namespace
{
// Opens and then closes an element "levels" times, so nested(2) is "<a><a></a></a>" with depth
// exactly 2.
std::string nested (int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<a>";
    for (int i = 0; i < levels; ++i)
        text += "</a>";
    return text;
}
} // namespace

// Only one complete document of bounded depth is parsed; everything else says why.
TEST (SafeXml, ParsesOnlyOneCompleteDocumentOfBoundedDepth)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* reason; // nullptr: parses
    };

    // '>' appears inside an attribute value, a comment and CDATA, and '<' inside CDATA, so the
    // document only passes if none of these is taken for the end or start of a tag.
    const std::string complete = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<VelmaroState a=\"1&gt;2\">\r\n"
                                 "  <L x='>'><!-- a > comment --><P/><![CDATA[<not a tag>]]></L>\r\n</VelmaroState>\r\n";

    // Reasons are compared as exact text. 30000 levels fails just like one level past the bound.
    // Cutting "</Velm" reports a mismatch, not an early end, because the name already differs from
    // S. A comment after the root is allowed, but text is not, and "hello" counts as such text.
    const Case cases[] = {
        { "complete", complete, nullptr },
        { "with a byte-order mark", "\xEF\xBB\xBF<S/>", nullptr },
        { "closing tag with a blank", "<S></S >", nullptr },
        { "comment after the root", "<S/>\n<!-- end -->\n", nullptr },
        { "nested to the bound", nested (maximumXmlDepth), nullptr },
        { "nested one deeper", nested (maximumXmlDepth + 1), "it is nested deeper than 256 levels" },
        { "nested 30000 levels", nested (30000), "it is nested deeper than 256 levels" },
        { "cut inside the closing tag", complete.substr (0, complete.rfind ('>')), "it ends inside a closing tag" },
        { "cut inside a closing tag's name", "<S><L></L></Velm", "a closing tag does not match its element" },
        { "root never closed", "<S><L></L>", "it ends before its root element is closed" },
        { "cut inside a start tag", "<S><L a=\"x", "it ends inside a start tag" },
        { "cut inside a comment", "<S><!-- x", "it ends inside a comment" },
        { "cut inside character data", "<S><![CDATA[x", "it ends inside character data" },
        { "cut inside the declaration", "<?xml version", "it ends inside a processing instruction" },
        { "crossed tags", "<S><A><B></A></B></S>", "a closing tag does not match its element" },
        { "two roots", "<S/><T/>", "it holds a second root element" },
        { "text after the root", "<S/>junk", "it holds text outside the root element" },
        { "zero byte inside", std::string ("<S>\0</S>", 8), "it holds a zero byte" },
        { "document type declaration", "<!DOCTYPE S [<!ENTITY a \"b\">]><S>&a;</S>", "it holds a document type declaration" },
        { "empty", "", "it holds no element" },
        { "only blanks", " \r\n", "it holds no element" },
        { "not XML", "hello", "it holds text outside the root element" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String reason;
        const auto xml = parseCompleteXml (c.text.data(), c.text.size(), reason);
        // A success must leave the reason empty, and a failure must give no element at all.
        if (c.reason == nullptr)
        {
            EXPECT_NE (xml, nullptr) << reason;
            EXPECT_TRUE (reason.isEmpty());
        }
        else
        {
            EXPECT_EQ (xml, nullptr);
            EXPECT_EQ (reason, c.reason);
        }
    }
}

// "&lt;a&gt;" must come back as "<a>", so the framework's entity decoding still applies to what
// passes the checks.
TEST (SafeXml, KeepsWhatTheFrameworksParserReads)
{
    const std::string text = "<VelmaroState editorTheme=\"1\"><ImportedLibraries><ImportedLibrary identifier=\"&lt;a&gt;\"/>"
                             "</ImportedLibraries></VelmaroState>";
    juce::String reason;
    const auto xml = parseCompleteXml (text.data(), text.size(), reason);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("editorTheme"), 1);
    EXPECT_EQ (xml->getChildByName ("ImportedLibraries")->getChildElement (0)->getStringAttribute ("identifier"), "<a>");
}
