/*
 * Checks the preset naming helpers against fixed cases: the General MIDI name table, the key that
 * reduces a name to lower-case letters and digits, the name shown for a preset, the bank names and
 * preset labels, and how a preset list is split by bank. The display-name cases expect a bank 0
 * preset to take its program's table name whenever the preset name's key is a leading part of that
 * entry's key. Labels build on the display name, so the same table spelling shows up in them.
 */
#include "library/PresetNaming.h"

#include <gtest/gtest.h>

using namespace library;

TEST (PresetNaming, GeneralMidiTableHoldsTheNamesAsThisSystemShowsThem)
{
    struct Case
    {
        int program;
        const char* name;
    };
    // Spellings with underscores, dropped parentheses and "Shanai" are checked exactly, because
    // they are what the table holds.
    const Case cases[] = {
        { 0, "Acoustic Grand Piano" }, { 3, "Honky-tonk Piano" },   { 7, "Clavinet" },         { 24, "Acoustic Guitar nylon" },
        { 31, "Guitar harmonics" },    { 50, "SynthStrings 1" },    { 59, "Muted_Trumpet" },   { 62, "SynthBrass 1" },
        { 75, "Pan_Flute" },           { 87, "Lead 8 bass lead" },  { 103, "FX 8 sci-fi" },    { 109, "Bag pipe" },
        { 111, "Shanai" },             { 119, "Reverse Cymbal" },   { 127, "Gunshot" },
    };
    for (const auto& c : cases)
        EXPECT_STREQ (generalMidiProgramNames[static_cast<size_t> (c.program)], c.name) << c.program;

    // Each entry must be present and still hold at least one letter or digit once reduced to a
    // key.
    for (const auto* name : generalMidiProgramNames)
    {
        ASSERT_NE (name, nullptr);
        EXPECT_FALSE (makePresetNameKey (name).isEmpty()) << name;
    }
}

TEST (PresetNaming, NameKeyKeepsOnlyLowerCaseLettersAndDigits)
{
    // Blanks, punctuation and underscores vanish and upper case is lowered; accented letters such
    // as Ü are dropped, not folded, so "Ünïcödé" keeps only "ncd". A name of only punctuation
    // gives the same empty key as an empty name.
    const std::pair<const char*, const char*> cases[] = {
        { "Acoustic Guitar (nylon)", "acousticguitarnylon" },
        { "Muted_Trumpet", "mutedtrumpet" },
        { "  FX 8: Sci-Fi!  ", "fx8scifi" },
        { "Ünïcödé Piano", "ncdpiano" },
        { "--- ...", "" },
        { "", "" },
    };
    for (const auto& [name, key] : cases)
        EXPECT_EQ (makePresetNameKey (juce::CharPointer_UTF8 (name)), juce::String (key)) << name;
}

TEST (PresetNaming, BankZeroShowsTheGeneralMidiNameForItsOwnNameOrALeadingPart)
{
    struct Case
    {
        int bank;
        int program;
        const char* presetName;
        const char* shown;
    };
    // For example, "Clavi" gives key "clavi", which leads "clavinet", so "Clavinet" is shown.
    // Names that run past the entry ("Deluxe"), names that do not start it ("Grand Piano"), names
    // with an empty key, and banks other than 0 or programs 128 and -1 all keep the preset's own
    // text.
    const Case cases[] = {
        { 0, 0, "ACOUSTIC GRAND PIAN", "Acoustic Grand Piano" },
        { 0, 0, "Grand Piano", "Grand Piano" },
        { 0, 0, "Acoustic", "Acoustic Grand Piano" },
        { 0, 0, "Acoustic Grand Piano Deluxe", "Acoustic Grand Piano Deluxe" },
        { 0, 59, "Muted Trumpet", "Muted_Trumpet" },
        { 0, 24, "Acoustic Guitar (nylon)", "Acoustic Guitar nylon" },
        { 0, 7, "Clavi", "Clavinet" },
        { 0, 75, "pan flute", "Pan_Flute" },
        { 0, 127, "Gunshot", "Gunshot" },
        { 0, 5, "Electric Piano 1", "Electric Piano 1" }, // the name of another program
        { 0, 0, "!!! ---", "!!! ---" },
        { 0, 0, "", "" },
        { 0, 0, "   ", "   " },
        { 128, 0, "Acoustic", "Acoustic" },
        { 1, 0, "Acoustic", "Acoustic" },
        { 0, 128, "Acoustic", "Acoustic" },
        { 0, -1, "Acoustic", "Acoustic" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (getPresetDisplayName ({ c.bank, c.program, 0, c.presetName }), juce::String (c.shown))
            << c.bank << ":" << c.program << " " << c.presetName;
}

TEST (PresetNaming, BankNamesMarkOnlyBank128AsDrums)
{
    // Only 128 gets the drum mark; 129 and negative banks are formatted like any other number.
    const std::pair<int, const char*> cases[] = {
        { 0, "Bank 0" }, { 1, "Bank 1" }, { 127, "Bank 127" }, { 128, "Bank 128 (Drums)" }, { 129, "Bank 129" }, { -1, "Bank -1" },
    };
    for (const auto& [bank, name] : cases)
        EXPECT_EQ (getBankDisplayName (bank), juce::String (name));
}

TEST (PresetNaming, LabelNamesTheFirstMatchingPresetOrOnlyTheNumbers)
{
    // Two presets share 0:59, and bank -1 is present to show that an odd bank still matches by
    // number.
    const std::vector<PresetEntry> presets {
        { 0, 0, 0, "Piano" }, { 0, 59, 1, "Muted Trumpet" }, { 128, 0, 2, "Standard" }, { 0, 59, 3, "Second trumpet" },
        { -1, 5, 4, "Odd" },
    };
    struct Case
    {
        int bank;
        int program;
        const char* label;
    };
    // For 0:59 the first entry wins and shows its table spelling; 0:1 matches nothing and -1:5
    // keeps "Odd", since only bank 0 uses the table.
    const Case cases[] = {
        { 0, 59, "[0:59] Muted_Trumpet" }, { 128, 0, "[128:0] Standard" }, { 0, 1, "[0:1]" },
        { -1, 5, "[-1:5] Odd" },            { 0, 0, "[0:0] Piano" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (getPresetLabel (presets, c.bank, c.program), juce::String (c.label));

    EXPECT_EQ (getPresetLabel ({}, 0, 0), "[0:0]");
}

TEST (PresetNaming, BanksInOrderOfFirstAppearanceAndPresetsOfOneBankInListOrder)
{
    // Banks appear as 0, 0, 128, 1, 0, so the expected 0, 128, 1 drops repeats and is not sorted.
    const std::vector<PresetEntry> presets {
        { 0, 1, 0, "a" }, { 0, 0, 1, "b" }, { 128, 0, 2, "c" }, { 1, 3, 3, "d" }, { 0, 2, 4, "e" },
    };
    EXPECT_EQ (getBankNumbers (presets), (std::vector<int> { 0, 128, 1 }));
    EXPECT_TRUE (getBankNumbers ({}).empty());

    // Bank 0 keeps programs 1, 0, 2 in list order rather than by program, and each entry carries
    // its own presetIndex.
    const auto bankZero = getPresetsForBank (presets, 0);
    ASSERT_EQ (bankZero.size(), 3u);
    EXPECT_EQ (bankZero[0].presetName, "a");
    EXPECT_EQ (bankZero[1].presetName, "b");
    EXPECT_EQ (bankZero[2].presetName, "e");
    EXPECT_EQ (bankZero[2].presetIndex, 4);
    EXPECT_TRUE (getPresetsForBank (presets, 7).empty());
}
