#include "fixtures/SineInstruments.h"
#include "fixtures/TempFolder.h"
#include "processor/VelmaroAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
class EditorSnapshotTest : public ::testing::Test
{
protected:
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TempFolder folder;
    VelmaroAudioProcessor processor;
};
} // namespace

TEST_F (EditorSnapshotTest, WithNothingLoadedCarriesTheStartState)
{
    const auto snapshot = processor.getEditorSnapshot ();
    EXPECT_EQ (snapshot.loadedFileName, "");
    EXPECT_FALSE (snapshot.instrumentLoaded);
    EXPECT_FALSE (snapshot.restoreInProgress);
    EXPECT_TRUE (snapshot.presets.empty ());
    EXPECT_EQ (snapshot.statusMessage, "Import an SF2 or SFZ to get started.");
    EXPECT_EQ (snapshot.selectedLibraryIndex, -1);
    EXPECT_EQ (processor.getPresetLabel (0, 0), "[0:0]");
    EXPECT_TRUE (processor.getBankNumbers ().empty ());
}

TEST_F (EditorSnapshotTest, NamesFollowTheLoadedInstrument)
{
    const auto file = sineinstruments::write (
        sineinstruments::build (
            {{"Muted Trumpet", 0, 59}, {"Kit", 128, 0}, {"Organ", 1, 16}, {"Second", 0, 59}, {"Bass", 0, 33}}),
        folder.getFolder (), "names.sf2");
    juce::String status;
    ASSERT_TRUE (processor.restoreSoundFontFromPath (file.getFullPathName (), 128, 0, status)) << status;

    const auto snapshot = processor.getEditorSnapshot ();
    EXPECT_EQ (snapshot.loadedFileName, "names.sf2");
    EXPECT_EQ (snapshot.instrumentPath, file.getFullPathName ());
    EXPECT_EQ (snapshot.bank, 128);
    EXPECT_EQ (snapshot.presets.size (), 5u);

    EXPECT_EQ (processor.getPresetLabel (0, 59), "[0:59] Muted_Trumpet");
    EXPECT_EQ (processor.getPresetLabel (128, 0), "[128:0] Kit");
    EXPECT_EQ (processor.getPresetLabel (-1, 5), "[-1:5]");
    EXPECT_EQ (processor.getBankNumbers (), (std::vector<int>{0, 1, 128})); // listed by bank
    const auto bankZero = processor.getPresetsForBank (0);
    ASSERT_EQ (bankZero.size (), 3u);
    EXPECT_EQ (bankZero[0].program, 33);
    EXPECT_EQ (VelmaroAudioProcessor::getPresetDisplayName ({128, 59, 0, "Muted Trumpet"}), "Muted Trumpet");
    EXPECT_EQ (VelmaroAudioProcessor::getBankDisplayName (128), "Bank 128 (Drums)");
    EXPECT_EQ (VelmaroAudioProcessor::getBankDisplayName (-1), "Bank -1");
}
