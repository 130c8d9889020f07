#pragma once

#include <cstdint>

// The glide mode chosen by the parameter "glideMode", numbered as its choices.
enum class GlideMode : int
{
    Sweep = 0,
    Slide = 1,
    Legato = 2,
    Always = 3,
    Stepped = 4
};

// Slide and Legato play one phrase per channel from a stack of held keys; the
// other modes start voices for every note-on of their own.
inline bool usesHeldNoteStack (int mode) noexcept
{
    return mode == static_cast<int> (GlideMode::Slide) || mode == static_cast<int> (GlideMode::Legato);
}

// What a note-off ends, in both engines: what its own note-on started. A key
// held in the open phrase leaves the phrase; a key whose note-ons started
// voices of their own (`ownNoteOns`, counted by countOwnNoteOn) releases one
// note-on's voices. Only a note-off without a known note-on falls back on the mode.
enum class NoteOffEnds
{
    PhraseKey,
    OwnVoices
};

inline NoteOffEnds noteOffEnds (bool heldInPhrase, std::uint8_t& ownNoteOns, int mode) noexcept
{
    if (heldInPhrase)
        return NoteOffEnds::PhraseKey;
    if (ownNoteOns > 0)
    {
        --ownNoteOns;
        return NoteOffEnds::OwnVoices;
    }
    return usesHeldNoteStack (mode) ? NoteOffEnds::PhraseKey : NoteOffEnds::OwnVoices;
}

// A note-on that started voices of its own; past 255 they are no longer counted.
inline void countOwnNoteOn (std::uint8_t& ownNoteOns) noexcept
{
    if (ownNoteOns < 255)
        ++ownNoteOns;
}
