#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's two themes: every colour and font is looked up from the
// process-wide theme at the moment it is drawn, so a theme change shows at the
// next repaint. Any theme value other than Modern draws Classic.

juce::Colour getPanelColour ();
juce::Colour getAccentColour ();
juce::Colour getAccentDarkColour ();
juce::Colour getOutlineColour ();
juce::Colour getTextColour ();
juce::Colour getMutedTextColour ();
juce::Colour getFieldColour ();
juce::Colour getDangerColour ();

juce::Colour raisedCardColour ();
juce::Colour sunkenCardColour ();
juce::Colour windowBaseColour ();
juce::Colour highlightOutlineColour ();
juce::Colour deepShadowColour ();

juce::Font makeUiFont (float height, int styleFlags);
juce::Font makeHeadingFont (float height);
juce::Font makeCondensedFont (float height);

// The height of the smallest text the editor draws (the favourite tag of a
// preset row). A text made smaller to fit its place stops here.
constexpr float smallestTextHeight = 10.5f;
// Narrower than this a text squeezed to fit can no longer be read.
constexpr float narrowestReadableScale = 0.7f;

// The font, made smaller where needed, in which the text fits the width on one
// line once JUCE has narrowed it down to the minimum horizontal scale (0: JUCE's
// default). It never shrinks below smallestTextHeight; a text still too long
// there is cut with an ellipsis when drawn.
juce::Font fitOnOneLine (const juce::Font& font, const juce::String& text, float width, float minimumHorizontalScale);

// Whether the text, drawn on one line in the font fitOnOneLine gives, is cut.
bool isCutOnOneLine (const juce::Font& font, const juce::String& text, float width, float minimumHorizontalScale);

void drawCard (juce::Graphics& g, const juce::Rectangle<float>& bounds, float cornerRadius, juce::Colour fill,
               juce::Colour outline, bool highlighted);

// The button's "style" property; "secondary" when it has none.
juce::String getButtonStyle (const juce::Component& button);
juce::Colour shadeForButtonState (juce::Colour colour, bool isHighlighted, bool isDown);
