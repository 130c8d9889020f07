/*
 * Draws the editor's controls in the theme's palette by overriding the JUCE LookAndFeel_V4 drawing
 * and font hooks for buttons, combo boxes, labels, tooltips, alert boxes, linear sliders, popup
 * menus and file browser rows. Colours come from palette functions read at each draw.
 * applyThemeColours copies them into JUCE colour ids, and those ids keep the values from its last
 * run. Button drawing is chosen by the style string from getButtonStyle and by comparing the
 * button's colour with the accent colours, which is how a selected tab or an active segment is
 * told apart. getTooltipBounds and drawTooltip share one line-breaking routine, so the box is
 * sized for exactly the lines later drawn in it.
 */
#include "editor/ClosedWindowRepaint.h"
#include "editor/EditorPalette.h"
#include "editor/VelmaroAudioProcessorEditor.h"

namespace
{
// Opaque white, opaque black and fully transparent black as ARGB values. transparentBlack is the
// end of every gloss fade in this file.
const juce::Colour white (0xffffffff);
const juce::Colour black (0xff000000);
const juce::Colour transparentBlack (0x00000000);

// Replaces the colour's alpha with a byte from 0 to 255 rather than scaling it, so 76 is about 30%
// opacity whatever the colour had before.
juce::Colour withAlphaByte (juce::Colour colour, int alpha)
{
    return colour.withAlpha (static_cast<juce::uint8> (alpha));
}

// White or black, whichever reads better on the fill: the relative luminance
// of sRGB, as the web's contrast guidelines weigh it.
juce::Colour readableTextOn (juce::Colour fill)
{
    // Converts an 8-bit sRGB channel to linear light: a straight line near black, a 2.4 power
    // curve above it.
    const auto linear = [] (juce::uint8 channel)
    {
        const auto value = channel / 255.0;
        return value <= 0.04045 ? value / 12.92 : std::pow ((value + 0.055) / 1.055, 2.4);
    };
    const auto luminance =
        0.2126 * linear (fill.getRed ()) + 0.7152 * linear (fill.getGreen ()) + 0.0722 * linear (fill.getBlue ());
    // Compares the contrast ratio against white, 1.05 / (L + 0.05), with the ratio against black,
    // (L + 0.05) / 0.05, and a tie goes to white. For mid grey 0x80 each channel is about 0.216
    // linear, so L is about 0.216. White gives about 3.9 and black about 5.3, so black is chosen.
    return 1.05 / (luminance + 0.05) >= (luminance + 0.05) / 0.05 ? white : black;
}

bool isSegment (const juce::String& style)
{
    // The two ends of a segmented row. Any other style string, an unknown one included, is drawn
    // with both sides rounded.
    return style == "segment-left" || style == "segment-right";
}

// Exact on all 32 bits: a tab is selected, a segment active, only when the page
// step gave it exactly the current theme's colour.
bool sameColour (juce::Colour a, juce::Colour b)
{
    return a.getARGB () == b.getARGB ();
}

bool hasButtonColour (const juce::Button& button, juce::Colour colour)
{
    return sameColour (button.findColour (juce::TextButton::buttonColourId), colour);
}

void fillVerticalGradient (juce::Graphics& g, juce::Colour top, float topY, juce::Colour bottom, float bottomY, float x)
{
    g.setGradientFill (juce::ColourGradient (top, x, topY, bottom, x, bottomY, false));
}

// The two ends of a button's vertical gradient, its outline colour and its corner radius.
struct ButtonColours
{
    juce::Colour top, bottom, outline;
    float radius;
};

// Chooses a look from the style and the button's current colour. A tab counts as selected only
// when its colour equals the accent, and a segment counts as active only when its colour equals
// the dark accent. Any style not named here, an empty one included, falls through to the raised
// card look.
ButtonColours coloursForStyle (const juce::String& style, juce::Colour buttonColour)
{
    if (style == "tab")
    {
        if (sameColour (buttonColour, getAccentColour ()))
            return {getAccentDarkColour ().brighter (0.06f), getAccentDarkColour ().darker (0.1f), highlightOutlineColour (),
                    8.0f};
        return {getPanelColour ().brighter (0.03f), getPanelColour ().darker (0.1f), getOutlineColour (), 8.0f};
    }
    if (style == "primary")
        return {juce::Colour (0xff3a301e), juce::Colour (0xff241e14), highlightOutlineColour (), 8.0f};
    if (style == "danger")
        return {juce::Colour (0xff36201e), juce::Colour (0xff221614), withAlphaByte (getDangerColour (), 76), 7.0f};
    if (isSegment (style))
    {
        if (sameColour (buttonColour, getAccentDarkColour ()))
            return {getAccentDarkColour ().brighter (0.04f), juce::Colour (0xff302414), highlightOutlineColour (), 7.0f};
        return {getPanelColour (), getPanelColour ().darker (0.1f), getOutlineColour (), 7.0f};
    }
    return {raisedCardColour ().brighter (0.03f), raisedCardColour ().darker (0.06f), getOutlineColour (), 7.0f};
}

// Where the combo box chevron's ends and apex lie for a box of this height. From
// 34 pixels up the ends sit at row 17 and the apex height - 32 below them (the
// 34 pixel box's shallow chevron, the 46 pixel box's deep one). A shorter box
// gets the shallow chevron centred the same way, one pixel below the middle, so
// its apex never rises above its ends.
struct ChevronRows
{
    float ends, apex;
};

ChevronRows chevronRowsFor (int height)
{
    // A negative height is treated as zero, so every result is at least zero.
    const auto h = static_cast<float> (juce::jmax (height, 0));
    // The depth is at least 2 but never more than h - 4, so a very small box gets a flat line. At
    // h = 4 the depth is 0 and ends and apex are both row 3. At h = 20 the depth is 2, with ends
    // at row 10 and the apex at 12.
    const auto depth = juce::jmin (juce::jmax (h - 32.0f, 2.0f), juce::jmax (h - 4.0f, 0.0f));
    const auto ends = juce::jmax ((h - depth) / 2.0f + 1.0f, 0.0f);
    return {ends, ends + depth};
}

// A tooltip shows its whole text: as many lines as it needs, none wider than
// this, which leaves the tooltip room inside the editor.
constexpr float tooltipTextWidth = 560.0f;
// Blank pixels between the tooltip's border and its text, left and right, then top and bottom.
constexpr int tooltipPaddingX = 6, tooltipPaddingY = 3;

juce::Font tooltipFont ()
{
    return makeUiFont (13.0f, juce::Font::plain);
}

float tooltipLineHeight (const juce::Font& font)
{
    // Each line gets the font's height rounded up plus two pixels of leading. A 15-pixel font, for
    // example, gives 17-pixel lines.
    return std::ceil (font.getHeight ()) + 2.0f;
}

// The text broken into lines no wider than the width: between words, or inside
// a word wider than a line (a long path), after a slash where there is one.
juce::StringArray tooltipLines (const juce::Font& font, const juce::String& text)
{
    juce::StringArray lines;
    // Each line of the source text is a paragraph, and every paragraph adds at least one line, an
    // empty one included.
    for (const auto& paragraph : juce::StringArray::fromLines (text))
    {
        auto rest = paragraph.trim ();
        // A single character is never split, even when it alone is wider than the limit, so the
        // loop always ends.
        while (rest.length () > 1 && font.getStringWidthFloat (rest) > tooltipTextWidth)
        {
            // Grows the prefix one character at a time until the next character would overflow,
            // keeping at least one character.
            int fit = 1;
            while (fit < rest.length () && font.getStringWidthFloat (rest.substring (0, fit + 1)) <= tooltipTextWidth)
                ++fit;
            const auto prefix = rest.substring (0, fit);
            // Breaks after the last space or slash in the part that fits. An index of 0 is not
            // used, so a leading slash of a path never makes an empty line.
            const auto breakAfter = juce::jmax (prefix.lastIndexOfChar (' '), prefix.lastIndexOfChar ('/'));
            // With no usable break the word is cut where it overflows. The cut is always at least
            // one character, so each pass shortens rest.
            const auto cut = breakAfter > 0 ? breakAfter + 1 : fit;
            lines.add (rest.substring (0, cut).trimEnd ());
            rest = rest.substring (cut).trimStart ();
        }
        lines.add (rest);
    }
    return lines;
}
} // namespace

// Copies the palette into the framework's colour ids, so controls drawn by the base class follow
// the theme as it stands when this runs.
void VelmaroAudioProcessorEditor::EditorLookAndFeel::applyThemeColours ()
{
    // Window, widget, menu, outline, text, fill, highlighted text, highlight, menu text.
    setColourScheme ({sunkenCardColour (), getFieldColour (), raisedCardColour (), getOutlineColour (), getTextColour (),
                      getAccentColour (), white, getAccentDarkColour (), getTextColour ()});
    // The remaining colour ids that setColourScheme leaves to the base class defaults.
    setColour (juce::TextEditor::focusedOutlineColourId, getAccentColour ());
    setColour (juce::TextEditor::highlightColourId, getAccentColour ().withAlpha (0.32f));
    setColour (juce::CaretComponent::caretColourId, getTextColour ());
    setColour (juce::ScrollBar::thumbColourId, getAccentColour ().withAlpha (0.45f));
    setColour (juce::AlertWindow::backgroundColourId, raisedCardColour ());
    setColour (juce::FileBrowserComponent::currentPathBoxArrowColourId, getAccentColour ());
    // A menu's highlighted item: on Classic's lighter dark accent white reads
    // at only about 4:1.
    setColour (juce::PopupMenu::highlightedTextColourId, readableTextOn (getAccentDarkColour ()));
    // The file dialog's selected row: the dark accent, deepened so that its
    // white texts read on it in both themes.
    setColour (juce::DirectoryContentsDisplayComponent::highlightColourId, getAccentDarkColour ().darker (0.15f));
}

// A ring in the accent, two pixels wide and two pixels out from the control,
// drawn over whatever lies around it; the controls themselves stay as they are.
void VelmaroAudioProcessorEditor::EditorLookAndFeel::drawFocusOutline (juce::Graphics& g, juce::Rectangle<int> controlBounds)
{
    g.setColour (getAccentColour ());
    // The 2-pixel stroke is centred 2 pixels out from the control, so it covers from 1 to 3 pixels
    // outside it.
    g.drawRoundedRectangle (controlBounds.toFloat ().expanded (2.0f), 9.0f, 2.0f);
}

juce::Rectangle<int> VelmaroAudioProcessorEditor::EditorLookAndFeel::focusOutlineArea (juce::Rectangle<int> controlBounds)
{
    // Reaches one pixel beyond the outer edge of the ring drawn by drawFocusOutline, which covers
    // the stroke's antialiased edge.
    return controlBounds.expanded (4);
}

void VelmaroAudioProcessorEditor::EditorLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                                           const juce::Colour& backgroundColour,
                                                                           bool isHighlighted, bool isDown)
{
    // The box is inset half a pixel so the 1-pixel outline falls on pixel centres. A zero-sized
    // button gives an empty box instead of a negative one.
    const auto w = juce::jmax (static_cast<float> (button.getWidth ()) - 1.0f, 0.0f);
    const auto h = juce::jmax (static_cast<float> (button.getHeight ()) - 1.0f, 0.0f);
    const juce::Rectangle<float> box (0.5f, 0.5f, w, h);
    const auto gx = w / 2.0f + 0.5f;

    const auto style = getButtonStyle (button);
    const bool enabled = button.isEnabled ();
    const bool isTab = style == "tab";
    auto look = coloursForStyle (style, backgroundColour);

    // Only an enabled button is shaded for hover and press. A disabled tab fades only its fill and
    // keeps its outline. Any other disabled button fades its fill further and nearly hides its
    // outline. Each of these replaces the alpha rather than scaling it.
    if (enabled)
    {
        look.top = shadeForButtonState (look.top, isHighlighted, isDown);
        look.bottom = shadeForButtonState (look.bottom, isHighlighted, isDown);
    }
    else if (isTab)
    {
        look.top = withAlphaByte (look.top, 102);
        look.bottom = withAlphaByte (look.bottom, 102);
    }
    else
    {
        look.top = withAlphaByte (look.top, 89);
        look.bottom = withAlphaByte (look.bottom, 89);
        look.outline = withAlphaByte (look.outline, 38);
    }

    // The gloss is a faint white band that fades to transparent, inset 1.7 pixels from the edge.
    const auto glossWidth = juce::jmax (w - 2.4f, 0.0f);
    const auto glossX = 1.7f + glossWidth / 2.0f;

    if (isTab)
    {
        fillVerticalGradient (g, look.top, 0.5f, look.bottom, h + 0.5f, gx);
        // A tab always uses an 8-pixel radius on all four corners, whatever its style's radius
        // field holds.
        g.fillRoundedRectangle (box, 8.0f);

        // The gloss covers the top 35% of a tab, but never more than the inset box.
        const auto glossHeight = juce::jmin (juce::jmax (h - 2.4f, 0.0f), 0.35f * h);
        fillVerticalGradient (g, withAlphaByte (white, 9), 1.7f, transparentBlack, 1.7f + glossHeight, glossX);
        g.fillRoundedRectangle (1.7f, 1.7f, glossWidth, glossHeight, 6.0f);

        g.setColour (look.outline);
        g.drawRoundedRectangle (box, 8.0f, 1.0f);
        return;
    }

    // A segment keeps its outer corners round and its inner corners square, so a left and a right
    // segment placed side by side read as one control.
    const bool roundLeft = style != "segment-right";
    const bool roundRight = style != "segment-left";
    juce::Path shape;
    shape.addRoundedRectangle (box.getX (), box.getY (), box.getWidth (), box.getHeight (), look.radius, look.radius, roundLeft,
                               roundRight, roundLeft, roundRight);

    fillVerticalGradient (g, look.top, 0.5f, look.bottom, h + 0.5f, gx);
    g.fillPath (shape);

    const auto glossHeight = juce::jmin (juce::jmax (h - 2.4f, 0.0f), 0.32f * h);
    fillVerticalGradient (g, withAlphaByte (white, 8), 1.7f, transparentBlack, 1.7f + glossHeight, glossX);
    g.fillRoundedRectangle (1.7f, 1.7f, glossWidth, glossHeight, juce::jmax (look.radius - 2.0f, 2.0f));

    g.setColour (look.outline);
    // Mitered joins and butt caps keep the square inner corners of a segment sharp.
    g.strokePath (shape, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::Font VelmaroAudioProcessorEditor::EditorLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    // A positive "fontSize" property on the button wins. A missing, zero, negative or non-numeric
    // value fails the test below, since the negated comparison also catches NaN.
    auto size = static_cast<float> (static_cast<double> (button.getProperties ().getWithDefault ("fontSize", 0.0)));
    if (!(size > 0.0f))
        size = juce::jlimit (13.0f, 17.0f, 0.42f * static_cast<float> (buttonHeight));
    return makeUiFont (size, juce::Font::bold);
}

void VelmaroAudioProcessorEditor::EditorLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                                                     bool isHighlighted, bool isDown)
{
    juce::ignoreUnused (isHighlighted, isDown);
    const auto style = getButtonStyle (button);
    auto textColour = button.findColour (juce::TextButton::textColourOffId);

    // An unselected tab is muted, a primary button takes an opaque, slightly brightened accent,
    // and an active segment is white. Every other case keeps the button's own text colour.
    if (style == "tab" && !hasButtonColour (button, getAccentColour ()))
        textColour = getMutedTextColour ();
    else if (style == "primary")
        textColour = getAccentColour ().brighter (0.08f).withAlpha (1.0f);
    else if (isSegment (style) && hasButtonColour (button, getAccentDarkColour ()))
        textColour = white;

    // Replaces the alpha, so disabled text is about 45% opaque whatever colour was chosen above.
    if (!button.isEnabled ())
        textColour = withAlphaByte (textColour, 115);

    g.setColour (textColour);
    g.setFont (getTextButtonFont (button, button.getHeight ()));

    // Leaves a 12-pixel margin on each side. A button narrower than 24 pixels gets an empty area
    // instead of a negative one.
    juce::Rectangle<int> area (12, 0, juce::jmax (button.getWidth () - 24, 0), juce::jmax (button.getHeight (), 0));
    if (style == "tab")
        area.setHeight (juce::jmax (area.getHeight () - 1, 0));

    // A primary button whose text contains "import" (a case-sensitive match) gets a dot icon in a
    // slot up to 16 pixels wide before its text.
    if (style == "primary" && button.getButtonText ().contains ("import"))
    {
        const auto s = juce::jmin (16, area.getWidth ());
        area.setWidth (area.getWidth () - s);
        // Centres the 8-pixel dot in the slot. For a 16-pixel slot the dot spans x 16 to 24, its
        // 14-pixel halo spans x 13 to 27, and the text then starts at x 32 after a 4-pixel gap.
        const auto ix = 12.0f + static_cast<float> (s - 8) / 2.0f;
        const auto iy = static_cast<float> (area.getHeight () - 8) / 2.0f;

        g.setColour (withAlphaByte (getAccentColour (), 20));
        g.fillEllipse (ix - 3.0f, iy - 3.0f, 14.0f, 14.0f);
        fillVerticalGradient (g, getAccentColour ().brighter (0.08f), iy, getAccentDarkColour (), iy + 8.0f, ix + 4.0f);
        g.fillEllipse (ix, iy, 8.0f, 8.0f);

        const auto gap = juce::jmin (4, area.getWidth ());
        area.setX (12 + s + gap);
        area.setWidth (area.getWidth () - gap);
        g.setColour (textColour);
    }

    // The font is fitted to the final text area, after any icon slot has been taken, before the
    // single line is drawn.
    g.setFont (fitOnOneLine (g.getCurrentFont (), button.getButtonText (), static_cast<float> (area.getWidth ()), 0.0f));
    g.drawFittedText (button.getButtonText (), area, juce::Justification::centred, 1);
}

juce::Font VelmaroAudioProcessorEditor::EditorLookAndFeel::getPopupMenuFont ()
{
    return makeUiFont (14.0f, juce::Font::plain);
}

void VelmaroAudioProcessorEditor::EditorLookAndFeel::preparePopupMenuWindow (juce::Component& menuWindow)
{
    juce::LookAndFeel_V4::preparePopupMenuWindow (menuWindow);
    // Runs after the base class has prepared the window, so it is handed the window the base class
    // set up.
    repaintWhatItCoversOnceClosed (menuWindow);
}

// A question over the page: a raised card like the editor's own, its icon in
// the accent where the framework would draw it in its own teal.
void VelmaroAudioProcessorEditor::EditorLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert,
                                                                   const juce::Rectangle<int>& textArea,
                                                                   juce::TextLayout& textLayout)
{
    // The card is inset half a pixel so its outline falls on pixel centres.
    const auto bounds = alert.getLocalBounds ();
    drawCard (g, bounds.toFloat ().reduced (0.5f), 8.0f, alert.findColour (juce::AlertWindow::backgroundColourId),
              alert.findColour (juce::AlertWindow::outlineColourId), false);

    int iconSpace = 0;
    if (alert.getAlertType () != juce::MessageBoxIconType::NoIcon)
    {
        // The icon is at most 130 pixels, limited by both the box and the text height. With a
        // 60-pixel text area and a tall box it is 110 pixels.
        const auto iconSize = juce::jmin (130, bounds.getHeight () + 20, textArea.getHeight () + 50);
        // Starts a tenth of its size above and left of the box, so part of the circle hangs
        // outside and is clipped away.
        const juce::Rectangle<float> iconArea (static_cast<float> (iconSize) / -10.0f, static_cast<float> (iconSize) / -10.0f,
                                               static_cast<float> (iconSize), static_cast<float> (iconSize));
        const auto symbol = alert.getAlertType () == juce::MessageBoxIconType::WarningIcon ? "!"
                            : alert.getAlertType () == juce::MessageBoxIconType::InfoIcon  ? "i"
                                                                                           : "?";
        juce::Path icon;
        icon.addEllipse (iconArea);
        juce::GlyphArrangement glyphs;
        glyphs.addFittedText (makeUiFont (iconArea.getHeight () * 0.9f, juce::Font::bold), symbol, iconArea.getX (),
                              iconArea.getY (), iconArea.getWidth (), iconArea.getHeight (), juce::Justification::centred, 1);
        glyphs.createPath (icon);
        // Even-odd filling turns the glyph inside the circle into a hole, so the symbol shows in
        // the card's colour.
        icon.setUsingNonZeroWinding (false);
        g.saveState ();
        // Clips to within the card's 1-pixel border, so the overhanging icon never paints over the
        // outline.
        g.reduceClipRegion (bounds.reduced (1));
        g.setColour (getAccentColour ().withAlpha (0.4f));
        g.fillPath (icon);
        g.restoreState ();
        // Moves the message 80 pixels right of where it would sit with no icon.
        iconSpace = 80;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // The text starts 30 pixels down and stops 20 pixels above the button row's height.
    textLayout.draw (g, juce::Rectangle<int> (bounds.getX () + iconSpace, 30, bounds.getWidth (),
                                              bounds.getHeight () - getAlertWindowButtonHeight () - 20)
                            .toFloat ());
}

juce::Font VelmaroAudioProcessorEditor::EditorLookAndFeel::getAlertWindowTitleFont ()
{
    return makeUiFont (17.0f, juce::Font::bold);
}

juce::Font VelmaroAudioProcessorEditor::EditorLookAndFeel::getAlertWindowMessageFont ()
{
    return makeUiFont (15.0f, juce::Font::plain);
}

juce::Font VelmaroAudioProcessorEditor::EditorLookAndFeel::getAlertWindowFont ()
{
    return makeUiFont (12.0f, juce::Font::plain);
}

void VelmaroAudioProcessorEditor::EditorLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                                                                   int buttonX, int buttonY, int buttonW, int buttonH,
                                                                   juce::ComboBox& box)
{
    juce::ignoreUnused (buttonY, buttonH, box);
    // The body is inset half a pixel so the 1-pixel outline falls on pixel centres.
    const juce::Rectangle<float> body (0.5f, 0.5f, static_cast<float> (width) - 1.0f, static_cast<float> (height) - 1.0f);
    const auto cx = static_cast<float> (width - 1) / 2.0f + 0.5f;

    // A pressed box starts its gradient a little brighter.
    fillVerticalGradient (g, getFieldColour ().brighter (isButtonDown ? 0.06f : 0.02f), 0.5f, getFieldColour ().darker (0.04f),
                          static_cast<float> (height) - 0.5f, cx);
    g.fillRoundedRectangle (body, 7.0f);

    g.setColour (getOutlineColour ());
    g.drawRoundedRectangle (body, 7.0f, 1.0f);

    // The chevron spans the button area less 12 pixels on each side. Its rows come from
    // chevronRowsFor, so the apex sits below the two ends.
    const auto a = static_cast<float> (juce::jmax (buttonW - 24, 0));
    const auto left = static_cast<float> (buttonX) + 12.0f;
    const auto rows = chevronRowsFor (height);
    juce::Path chevron;
    chevron.startNewSubPath (left, rows.ends);
    chevron.lineTo (left + a / 2.0f, rows.apex);
    chevron.lineTo (left + a, rows.ends);

    g.setColour (getAccentColour ());
    g.strokePath (chevron, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font VelmaroAudioProcessorEditor::EditorLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    juce::ignoreUnused (box);
    return makeUiFont (16.0f, juce::Font::bold);
}

juce::Font VelmaroAudioProcessorEditor::EditorLookAndFeel::getLabelFont (juce::Label& label)
{
    const auto font = label.getFont ();
    // Keeps a label's own font when it has a height, and falls back to 15.5 points only when that
    // height is zero.
    return font.getHeight () > 0.0f ? font : makeUiFont (15.5f, juce::Font::plain);
}

namespace
{
// A label's text narrows down to the label's minimum horizontal scale, but no
// further than a reader can follow.
float labelScale (const juce::Label& label)
{
    // Takes the larger of the label's own minimum and narrowestReadableScale, so a label set lower
    // than that still narrows no further.
    return juce::jmax (label.getMinimumHorizontalScale (), narrowestReadableScale);
}
} // namespace

// Every label of the editor is one line: its text narrows down to the label's
// minimum horizontal scale, and where that is not enough the font shrinks down
// to the smallest text height; a text still too long is cut with an ellipsis,
// and the tooltip window shows it whole.
void VelmaroAudioProcessorEditor::EditorLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // The background is filled even while the label is being edited. Only the text is left to the
    // editor.
    g.fillAll (label.findColour (juce::Label::backgroundColourId));
    // A disabled label's text and outline keep half their own alpha, since this multiplies rather
    // than replaces it.
    const auto alpha = label.isEnabled () ? 1.0f : 0.5f;
    if (!label.isBeingEdited ())
    {
        const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds ());
        const auto scale = labelScale (label);
        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        // Uses the same font, area width and scale that isLabelTextCut tests, so the two agree on
        // whether text is cut.
        g.setFont (fitOnOneLine (getLabelFont (label), label.getText (), static_cast<float> (area.getWidth ()), scale));
        g.drawFittedText (label.getText (), area, label.getJustificationType (), 1, scale);
    }
    // While editing the outline is drawn at full alpha, even on a disabled label.
    g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (label.isBeingEdited () ? 1.0f : alpha));
    g.drawRect (label.getLocalBounds ());
}

bool VelmaroAudioProcessorEditor::EditorLookAndFeel::isLabelTextCut (juce::Label& label)
{
    const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds ());
    // Never reports text as cut while the label is being edited.
    return !label.isBeingEdited () &&
           isCutOnOneLine (getLabelFont (label), label.getText (), static_cast<float> (area.getWidth ()), labelScale (label));
}

juce::Rectangle<int> VelmaroAudioProcessorEditor::EditorLookAndFeel::getTooltipBounds (const juce::String& tipText,
                                                                                       juce::Point<int> screenPos,
                                                                                       juce::Rectangle<int> parentArea)
{
    const auto font = tooltipFont ();
    const auto lines = tooltipLines (font, tipText);
    float widest = 0.0f;
    for (const auto& line : lines)
        widest = juce::jmax (widest, font.getStringWidthFloat (line));

    // One extra pixel covers the rounding of the width, and padding is added on both sides. Three
    // 17-pixel lines, for example, give a height of 51 + 6 = 57.
    const auto w = static_cast<int> (std::ceil (widest)) + 1 + 2 * tooltipPaddingX;
    const auto h =
        static_cast<int> (std::ceil (tooltipLineHeight (font) * static_cast<float> (lines.size ()))) + 2 * tooltipPaddingY;
    // Opens away from the nearer edge: left of the cursor when it is right of centre, otherwise 24
    // pixels right of it; above when it is below centre, otherwise 6 pixels below. The result is
    // then pushed inside parentArea.
    return juce::Rectangle<int> (screenPos.x > parentArea.getCentreX () ? screenPos.x - (w + 12) : screenPos.x + 24,
                                 screenPos.y > parentArea.getCentreY () ? screenPos.y - (h + 6) : screenPos.y + 6, w, h)
        .constrainedWithin (parentArea);
}

void VelmaroAudioProcessorEditor::EditorLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width,
                                                                  int height)
{
    const juce::Rectangle<float> bounds (static_cast<float> (width), static_cast<float> (height));
    g.fillAll (raisedCardColour ());
    g.setColour (getOutlineColour ());
    g.drawRect (bounds, 1.0f);
    g.setColour (getTextColour ());

    const auto font = tooltipFont ();
    g.setFont (font);
    const auto lineHeight = tooltipLineHeight (font);
    // The first baseline centres the font's ascent and descent within the first line, below the
    // top padding.
    auto baseline = static_cast<float> (tooltipPaddingY) + (lineHeight + font.getAscent () - font.getDescent ()) / 2.0f;
    // Breaks the text again with the same font and routine as getTooltipBounds, so the lines match
    // the box it sized.
    for (const auto& line : tooltipLines (font, text))
    {
        g.drawSingleLineText (line, tooltipPaddingX, juce::roundToInt (baseline));
        baseline += lineHeight;
    }
}

void VelmaroAudioProcessorEditor::EditorLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                                                       float sliderPos, float minSliderPos, float maxSliderPos,
                                                                       juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Any slider style other than linear horizontal is drawn by the base class unchanged.
    if (style != juce::Slider::LinearHorizontal)
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    // The thumb follows the value itself, so it sits on the tick scale whatever
    // area the slider hands in.
    const auto tx = static_cast<float> (x) + 18.0f;
    const auto length = static_cast<float> (width) - 36.0f;
    const auto cy = static_cast<float> (y) + static_cast<float> (height) / 2.0f + 1.0f;
    // valueToProportionOfLength follows the slider's range and skew. The minimum value puts the
    // thumb at tx, the maximum at tx + length.
    const auto tp = tx + length * static_cast<float> (slider.valueToProportionOfLength (slider.getValue ()));
    const auto top = static_cast<float> (y) + 7.0f;

    // Draws 33 ticks, which is 32 intervals. Every eighth one, at 0, 8, 16, 24 and 32, is a
    // 14-pixel major tick, and the rest are 6 pixels. A 236-pixel slider spaces them 6.25 pixels
    // apart.
    for (int i = 0; i <= 32; ++i)
    {
        const bool major = i % 8 == 0;
        g.setColour (withAlphaByte (getTextColour (), major ? 76 : 26));
        g.drawVerticalLine (juce::roundToInt (tx + static_cast<float> (i) * length / 32.0f), top, top + (major ? 14.0f : 6.0f));
    }

    const auto grooveX = tx - 1.0f;
    const auto grooveWidth = juce::jmax (length + 2.0f, 0.0f);
    const auto grooveY = cy - 1.5f;
    // A soft shadow one pixel below the groove, drawn first so the groove covers all of it except
    // its lower edge.
    g.setColour (withAlphaByte (deepShadowColour (), 76));
    g.fillRoundedRectangle (grooveX, grooveY + 1.0f, grooveWidth, 10.0f, 4.5f);
    fillVerticalGradient (g, juce::Colour (0xff0c0c10), grooveY, juce::Colour (0xff08080a), grooveY + 10.0f,
                          grooveX + grooveWidth / 2.0f);
    g.fillRoundedRectangle (grooveX, grooveY, grooveWidth, 10.0f, 4.0f);
    g.setColour (withAlphaByte (deepShadowColour (), 115));
    g.drawRoundedRectangle (grooveX, grooveY, grooveWidth, 10.0f, 4.0f, 0.8f);

    // A faint accent line from the start of the scale to the thumb marks the value.
    g.setColour (withAlphaByte (getAccentColour (), 31));
    g.drawLine (tx, cy + 3.5f, tp, cy + 3.5f, 1.4f);

    // The thumb is 28 by 30 pixels, centred horizontally on the value and starting 11 pixels above
    // the groove's line.
    const auto kx = tp - 14.0f;
    const auto ky = cy - 11.0f;
    fillVerticalGradient (g, juce::Colour (0xff5f5f66), ky, juce::Colour (0xff34343a), ky + 30.0f, tp);
    g.fillRoundedRectangle (kx, ky, 28.0f, 30.0f, 7.0f);
    fillVerticalGradient (g, withAlphaByte (white, 15), ky + 1.2f, transparentBlack, ky + 10.2f, tp);
    g.fillRoundedRectangle (kx + 1.2f, ky + 1.2f, 25.6f, 9.0f, 5.5f);
    g.setColour (withAlphaByte (white, 10));
    g.drawRoundedRectangle (kx + 0.8f, ky + 0.8f, 26.4f, 28.4f, 6.5f, 0.7f);
    g.setColour (withAlphaByte (deepShadowColour (), 128));
    g.drawRoundedRectangle (kx, ky, 28.0f, 30.0f, 7.0f, 0.8f);

    g.setColour (withAlphaByte (black, 46));
    // Three dark grip lines, 4 pixels apart, with the accent bar drawn over the middle one.
    for (const auto offset : {-4.0f, 0.0f, 4.0f})
        g.drawVerticalLine (juce::roundToInt (tp + offset), ky + 7.0f, ky + 23.0f);

    g.setColour (getAccentColour ());
    g.fillRoundedRectangle (tp - 1.5f, ky + 6.0f, 3.0f, 18.0f, 1.5f);
}

// A row of the file dialog as the framework lays it out, but for the size and
// the date: the framework draws them in a fixed dark grey that reads on neither
// theme's rows. Here they take the colour of the row's other texts.
void VelmaroAudioProcessorEditor::EditorLookAndFeel::drawFileBrowserRow (
    juce::Graphics& g, int width, int height, const juce::File& file, const juce::String& filename, juce::Image* icon,
    const juce::String& fileSizeDescription, const juce::String& fileTimeDescription, bool isDirectory, bool isItemSelected,
    int itemIndex, juce::DirectoryContentsDisplayComponent& list)
{
    // Empty size and date strings keep the base class from drawing them in its own colour. They
    // are drawn again below.
    LookAndFeel_V4::drawFileBrowserRow (g, width, height, file, filename, icon, {}, {}, isDirectory, isItemSelected, itemIndex,
                                        list);
    // The framework shows the two columns only on a wide row of a file.
    if (width <= 450 || isDirectory)
        return;

    // The list may not be a Component. In that case the highlighted text colour comes from this
    // look and feel.
    auto* component = dynamic_cast<juce::Component*> (&list);
    if (isItemSelected)
        g.setColour (component != nullptr
                         ? component->findColour (juce::DirectoryContentsDisplayComponent::highlightedTextColourId)
                         : findColour (juce::DirectoryContentsDisplayComponent::highlightedTextColourId));
    else
        g.setColour (getMutedTextColour ());
    // The font height is half the row height.
    g.setFont (static_cast<float> (height) * 0.5f);

    // The size column runs from 70% to 80% of the row and the date column from 80% to the end,
    // each right-aligned 8 pixels short of its end. On a 600-pixel row the size fills x 420 to 472
    // and the date fills x 480 to 592.
    const auto sizeX = juce::roundToInt (static_cast<float> (width) * 0.7f);
    const auto dateX = juce::roundToInt (static_cast<float> (width) * 0.8f);
    g.drawFittedText (fileSizeDescription, sizeX, 0, dateX - sizeX - 8, height, juce::Justification::centredRight, 1);
    g.drawFittedText (fileTimeDescription, dateX, 0, width - 8 - dateX, height, juce::Justification::centredRight, 1);
}
