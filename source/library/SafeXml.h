#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace library
{
// Deeper than any file or state this system writes (five levels), and shallow
// enough that the framework's recursive parser and tree builders never come
// near the end of a thread's stack.
constexpr int maximumXmlDepth = 256;

// Parses UTF-8 XML text only when it is one complete document: the root
// element closed with its own name, nothing but white space, comments and
// processing instructions around it, no document type declaration, no zero
// byte and no nesting deeper than the bound. The structure is checked before
// the framework's parser sees the text, so hostile text never reaches its
// recursion. Null with the reason otherwise.
std::unique_ptr<juce::XmlElement> parseCompleteXml (const char* text, size_t size, juce::String& reason,
                                                    int maximumDepth = maximumXmlDepth);
} // namespace library
