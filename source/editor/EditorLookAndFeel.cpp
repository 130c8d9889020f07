#include "editor/EditorPalette.h"
#include "editor/VelmaroAudioProcessorEditor.h"

#include "library/EditorTheme.h"

juce::Colour getPanelColour () { return juce::Colour (0xff2a313d); }
juce::Colour getAccentColour () { return juce::Colour (0xffe5c27d); }
juce::Colour getAccentDarkColour () { return juce::Colour (0xff9f7736); }
juce::Colour getOutlineColour () { return juce::Colour (0xff697486); }
juce::Colour getTextColour () { return juce::Colour (0xffe3e2e4); }
juce::Colour getMutedTextColour () { return juce::Colour (0xffaeafb6); }
juce::Colour getFieldColour () { return juce::Colour (0xff11151d); }
juce::Colour getDangerColour () { return juce::Colour (0xff763f38); }
juce::Colour raisedCardColour () { return juce::Colour (0xff3a4352); }
juce::Colour sunkenCardColour () { return juce::Colour (0xff1b2029); }
juce::Colour windowBaseColour () { return juce::Colour (0xff0e1218); }
juce::Colour highlightOutlineColour () { return juce::Colour (0x66e5c27d); }
juce::Colour deepShadowColour () { return juce::Colour (0xff07090d); }

juce::Font makeUiFont (float height, int styleFlags) { return juce::Font (height, styleFlags); }
juce::Font makeHeadingFont (float height) { return juce::Font (height, juce::Font::bold); }
juce::Font makeCondensedFont (float height) { return juce::Font (height, juce::Font::bold); }

void drawCard (juce::Graphics& g, const juce::Rectangle<float>& bounds, float cornerRadius, juce::Colour fill,
               juce::Colour, bool)
{
    g.setColour (fill);
    g.fillRoundedRectangle (bounds, cornerRadius);
}

juce::String getButtonStyle (const juce::Component& button)
{
    return button.getProperties ().getWithDefault ("style", "secondary").toString ();
}

juce::Colour shadeForButtonState (juce::Colour colour, bool, bool) { return colour; }

void VelmaroAudioProcessorEditor::EditorLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                                            const juce::Colour& backgroundColour,
                                                                            bool isHighlighted, bool isDown)
{
    LookAndFeel_V4::drawButtonBackground (g, button, backgroundColour, isHighlighted, isDown);
}

juce::Font VelmaroAudioProcessorEditor::EditorLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return makeUiFont (juce::jlimit (13.0f, 17.0f, 0.42f * static_cast<float> (buttonHeight)), juce::Font::bold);
}

void VelmaroAudioProcessorEditor::EditorLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                                                      bool isHighlighted, bool isDown)
{
    LookAndFeel_V4::drawButtonText (g, button, isHighlighted, isDown);
}

juce::Font VelmaroAudioProcessorEditor::EditorLookAndFeel::getPopupMenuFont () { return makeUiFont (14.0f, 0); }

void VelmaroAudioProcessorEditor::EditorLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height,
                                                                    bool isButtonDown, int buttonX, int buttonY,
                                                                    int buttonW, int buttonH, juce::ComboBox& box)
{
    LookAndFeel_V4::drawComboBox (g, width, height, isButtonDown, buttonX, buttonY, buttonW, buttonH, box);
}

juce::Font VelmaroAudioProcessorEditor::EditorLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return makeUiFont (16.0f, juce::Font::bold);
}

juce::Font VelmaroAudioProcessorEditor::EditorLookAndFeel::getLabelFont (juce::Label& label)
{
    return label.getFont ().getHeight () > 0.0f ? label.getFont () : makeUiFont (15.5f, 0);
}

void VelmaroAudioProcessorEditor::EditorLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width,
                                                                        int height, float sliderPos,
                                                                        float minSliderPos, float maxSliderPos,
                                                                        juce::Slider::SliderStyle style,
                                                                        juce::Slider& slider)
{
    LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
}
