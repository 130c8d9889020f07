// Temporary: the unit conversions until the reader branch is merged.
#include "engine/Sf2Synth.h"

#include <cmath>

namespace sf2units
{
float gainToDecibels (float gain) { return gain <= 0.00001f ? -100.0f : 20.0f * std::log10 (gain); }
float decibelsToGain (float decibels) { return decibels > -100.0f ? std::pow (10.0f, 0.05f * decibels) : 0.0f; }
float timecentsToSeconds (float timecents) { return std::pow (2.0f, timecents / 1200.0f); }
float centsToHertz (float cents) { return 8.176f * std::pow (2.0f, cents / 1200.0f); }
} // namespace sf2units
