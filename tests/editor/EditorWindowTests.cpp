/*
 * Tests the editor window as a whole. They cover its fixed size and opening page, segment colours,
 * which controls each page shows, labels passing clicks through, sliders and the glide combo box
 * staying in step with their parameters, theme colours of freshly built controls, and closing
 * while change messages are still pending. EditorWindowTest adds two helpers that set a parameter
 * in its plain units and read back its raw value.
 */
#include "editor/EditorTestSupport.h"

#include "library/EditorTheme.h"

using namespace editortests;

namespace
{
struct EditorWindowTest : EditorFixture
{
    void setParameter (const juce::String& id, float plainValue) const
    {
        auto* parameter = processor->getValueTreeState ().getParameter (id);
        // The host-facing setter takes a normalised 0 to 1 value, so the plain value is converted
        // through the parameter's own range first.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    float parameterValue (const juce::String& id) const
    {
        // The raw value is in the parameter's plain units, the same units the sliders show.
        return processor->getValueTreeState ().getRawParameterValue (id)->load ();
    }
};
} // namespace

TEST_F (EditorWindowTest, OpensAtItsFixedSizeOnTheMainPageWithTheFirstSegmentsActive)
{
    auto a = access ();
    EXPECT_EQ (editor->getWidth (), 940);
    EXPECT_EQ (editor->getHeight (), 686);
    EXPECT_EQ (a.currentPage (), EditorPage::main);

    // Read a segment button's body and text colours, which show whether it is active.
    const auto body = [&a] (const char* name) { return a.button (name).findColour (juce::TextButton::buttonColourId); };
    const auto text = [&a] (const char* name) { return a.button (name).findColour (juce::TextButton::textColourOffId); };
    EXPECT_EQ (body ("mainTabButton"), getAccentColour ());
    EXPECT_EQ (text ("mainTabButton"), getTextColour ());
    for (const auto* tab : {"libraryTabButton", "settingsTabButton"})
    {
        EXPECT_EQ (body (tab), getOutlineColour ()) << tab;
        EXPECT_EQ (text (tab), getMutedTextColour ()) << tab;
    }
    EXPECT_EQ (body ("browserAllButton"), getAccentDarkColour ());
    EXPECT_EQ (body ("mainBankButton"), getAccentDarkColour ());
    EXPECT_EQ (body ("browserFavoritesButton"), getPanelColour ());
    EXPECT_EQ (body ("mainFavoritesButton"), getPanelColour ());
}

TEST_F (EditorWindowTest, EachPageShowsExactlyTheHeaderAndItsOwnControls)
{
    auto a = access ();
    // Main comes last, so the shared editor is left on its opening page.
    for (const int page : {EditorPage::libraryBrowser, EditorPage::settings, EditorPage::main})
    {
        SCOPED_TRACE ("page " + juce::String (page));
        editor->setPage (page);
        for (const auto& [name, control] : a.controls ())
        {
            const auto& own = EditorTestAccess::pageControls (page);
            const auto& header = EditorTestAccess::headerControls ();
            // A control must be visible exactly when it is in the page's own list or in the header
            // list.
            const bool expected = std::find (own.begin (), own.end (), name) != own.end () ||
                                  std::find (header.begin (), header.end (), name) != header.end ();
            EXPECT_EQ (control->isVisible (), expected) << name;
        }
    }
}

TEST_F (EditorWindowTest, LabelsLetClicksThroughToWhatIsBehindThem)
{
    for (const auto& [name, control] : access ().controls ())
        if (dynamic_cast<juce::Label*> (control) != nullptr)
        {
            // Both flags start true, so the check fails if the call leaves either one set.
            bool self = true, children = true;
            control->getInterceptsMouseClicks (self, children);
            EXPECT_FALSE (self || children) << name;
        }
}

TEST_F (EditorWindowTest, ControlsAndParametersFollowEachOther)
{
    auto a = access ();
    struct Row
    {
        const char* slider;
        const char* parameter;
        float value;
        const char* shownText;
    };
    const std::vector<Row> rows{
        {"volumeSlider", "masterVolume", 1.2f, "1.20 x"},         {"polyphonySlider", "polyphony", 128.0f, "128"},
        {"transposeSlider", "transpose", -7.0f, "-7 st"},         {"pitchBendRangeSlider", "pitchBendRange", 12.0f, "12 st"},
        {"glissandoSlider", "glissandoTimeMs", 250.0f, "250 ms"}, {"sweepOffsetSlider", "sweepOffsetSemitones", 5.0f, "5 st"},
    };

    // Defaults are shown as the editor opens, with their suffixes.
    EXPECT_EQ (a.slider ("volumeSlider").getTextFromValue (a.slider ("volumeSlider").getValue ()), "0.85 x");

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.slider);
        auto& slider = a.slider (row.slider);
        // The parameter changes first; delivering messages lets the slider pick up the new value
        // before it is read.
        setParameter (row.parameter, row.value);
        deliverMessages ();
        EXPECT_FLOAT_EQ (static_cast<float> (slider.getValue ()), row.value);
        EXPECT_EQ (slider.getTextFromValue (slider.getValue ()), row.shownText);

        // The user types into the text box.
        const double typed = slider.getMinimum () + slider.getInterval ();
        // A synchronous notification writes the parameter before the next line reads it.
        slider.setValue (typed, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (parameterValue (row.parameter), static_cast<float> (typed));
    }

    auto& glide = a.combo ("glideModeCombo");
    EXPECT_EQ (glide.getText (), "Sweep");
    // The combo box's item IDs are one above the parameter's plain value: value 3 selects ID 4,
    // "Always", and ID 5 writes 4.
    setParameter ("glideMode", 3.0f);
    deliverMessages ();
    EXPECT_EQ (glide.getSelectedId (), 4);
    EXPECT_EQ (glide.getText (), "Always");
    glide.setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (parameterValue ("glideMode"), 4.0f);
}

TEST_F (EditorWindowTest, NewControlsTakeTheColoursOfTheThemeInForce)
{
    for (const int theme : {EditorTheme::classic, EditorTheme::modern})
    {
        const ScopedTheme scoped (theme);
        // The editor is built after the theme is set, so its controls take that theme's colours
        // when they are created.
        editor = std::make_unique<VelmaroAudioProcessorEditor> (*processor);
        auto a = access ();
        const juce::Colour field (theme == EditorTheme::modern ? 0xff0e0e11 : 0xff11151d);
        EXPECT_EQ (a.textEditor ("renameEditor").findColour (juce::TextEditor::backgroundColourId), field);
        EXPECT_EQ (a.combo ("bankCombo").findColour (juce::ComboBox::backgroundColourId), field);
        EXPECT_EQ (a.slider ("volumeSlider").findColour (juce::Slider::textBoxBackgroundColourId), field);
        EXPECT_EQ (a.slider ("volumeSlider").findColour (juce::Slider::textBoxTextColourId),
                   juce::Colour (theme == EditorTheme::modern ? 0xffcda75b : 0xffe6c686));
    }
}

TEST_F (EditorWindowTest, ClosingWithChangeMessagesPendingAndReopeningIsSafe)
{
    import (writeBank ("General.sf2", generalMidiPresets ()), true);
    // Each round queues an async update and a change message, opens an editor and destroys it
    // before any message is delivered. Twenty rounds stress that order.
    for (int i = 0; i < 20; ++i)
    {
        processor->setStatusMessage ("pending " + juce::String (i));
        processor->triggerAsyncUpdate ();
        editor = std::make_unique<VelmaroAudioProcessorEditor> (*processor);
        processor->sendChangeMessage ();
        editor.reset ();
        deliverMessages ();
    }
    // No component is left on the desktop after all the editors are gone.
    EXPECT_EQ (juce::Desktop::getInstance ().getNumComponents (), 0);

    editor = std::make_unique<VelmaroAudioProcessorEditor> (*processor);
    deliverMessages ();
    // A reopened editor shows the last message set, "pending 19".
    EXPECT_EQ (access ().label ("statusMessageLabel").getText (), "pending 19");
}
