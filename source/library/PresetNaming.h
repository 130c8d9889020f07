#pragma once

#include "engine/PresetEntry.h"

#include <array>
#include <vector>

// The names a user sees for presets and banks. Stateless: callers hand in a
// copy of the loaded instrument's preset list.
namespace library
{
// The General MIDI program names as this system shows them, by program 0..127.
extern const std::array<const char*, 128> generalMidiProgramNames;

// The comparison form of a preset name: lower-cased, then only a-z and 0-9 kept.
juce::String makePresetNameKey (const juce::String& name);

// In bank 0 a preset named after its General MIDI program, or a leading part
// of that name (case, blanks and punctuation aside), shows the General MIDI name.
juce::String getPresetDisplayName (const PresetEntry& entry);

// "Bank 128 (Drums)" for the percussion bank, "Bank <n>" for any other.
juce::String getBankDisplayName (int bank);

// "[bank:program] <display name>" of the first preset with that bank and
// program, or "[bank:program]" when the list holds none.
juce::String getPresetLabel (const std::vector<PresetEntry>& presets, int bank, int program);

// The presets of one bank, in list order.
std::vector<PresetEntry> getPresetsForBank (const std::vector<PresetEntry>& presets, int bank);

// The distinct banks in order of first appearance.
std::vector<int> getBankNumbers (const std::vector<PresetEntry>& presets);
} // namespace library
