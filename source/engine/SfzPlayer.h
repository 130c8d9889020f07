#pragma once

#include "engine/SoundFontEngine.h"

// Placeholder until the SFZ player is built.
struct SoundFontEngine::SfzState
{
};
