#pragma once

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
