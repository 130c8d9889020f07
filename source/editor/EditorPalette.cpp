/*
 * Supplies the editor's colours, fonts and card drawing, each chosen per theme at the moment it is
 * called. Every colour getter passes a Classic and a Modern value through themed, which asks
 * EditorTheme::isModern on each call, so only the Classic typeface names are kept between calls.
 * The font makers pair a typeface with a kerning per theme. fitOnOneLine lowers a font's height
 * until a text fits a width after JUCE's horizontal squeeze, and isCutOnOneLine says whether it
 * still overflows at the height floor. drawCard paints a card in stacked layers, and the button
 * helpers read a style property and shade a colour for hover and press.
 */
#include "editor/EditorPalette.h"

#include "library/EditorTheme.h"

namespace
{
// The theme is read on every call, so a colour fetched before a theme change keeps the old theme's
// value; callers fetch at draw time.
juce::Colour themed (juce::uint32 classic, juce::uint32 modern)
{
    return juce::Colour (EditorTheme::isModern () ? modern : classic);
}

// A typeface the system lacks would make JUCE fall back to the regular weight
// of its default face, losing bold; the default sans-serif name keeps the style.
juce::String installedOrDefaultSans (const juce::String& typefaceName)
{
    return juce::Font::findAllTypefaceNames ().contains (typefaceName) ? typefaceName
                                                                       : juce::Font::getDefaultSansSerifFontName ();
}

// Function-local static: the installed typefaces are searched once, on first use, and the answer
// lasts for the process, so a typeface installed later is not picked up; the two functions below
// work the same way.
const juce::String& classicUiTypeface ()
{
    static const juce::String name = installedOrDefaultSans ("Avenir Next");
    return name;
}

const juce::String& classicHeadingTypeface ()
{
    static const juce::String name = installedOrDefaultSans ("Inter");
    return name;
}

const juce::String& classicCondensedTypeface ()
{
    static const juce::String name = installedOrDefaultSans ("Avenir Next Condensed");
    return name;
}
} // namespace

// The palette reads as its table: one role a line, Classic then Modern.
// clang-format off
juce::Colour getPanelColour () { return themed (0xff2a313d, 0xff26262c); }
juce::Colour getAccentColour () { return themed (0xffe5c27d, 0xffc9a04e); }
juce::Colour getAccentDarkColour () { return themed (0xff9f7736, 0xff8c6c30); }
juce::Colour getOutlineColour () { return themed (0xff697486, 0x12ffffff); }
juce::Colour getTextColour () { return themed (0xffe3e2e4, 0xffe4e0d9); }
juce::Colour getMutedTextColour () { return themed (0xffaeafb6, 0xffb0aa9f); }
juce::Colour getFieldColour () { return themed (0xff11151d, 0xff0e0e11); }
juce::Colour getDangerColour () { return themed (0xff763f38, 0xffc87a6e); }

juce::Colour raisedCardColour () { return themed (0xff3a4352, 0xff1e1e23); }
juce::Colour sunkenCardColour () { return themed (0xff1b2029, 0xff16161a); }
juce::Colour windowBaseColour () { return themed (0xff0e1218, 0xff0c0c0e); }
juce::Colour highlightOutlineColour () { return themed (0x66e5c27d, 0x38c8a550); }
juce::Colour deepShadowColour () { return themed (0xff07090d, 0xff060608); }
// clang-format on

juce::Font makeUiFont (float height, int styleFlags)
{
    // Modern always uses the system's default sans face, so it depends on no installed typeface.
    // The extra kerning factor is a fraction of the font height, added between glyphs: positive
    // widens, negative tightens.
    if (EditorTheme::isModern ())
        return juce::Font (juce::Font::getDefaultSansSerifFontName (), height, styleFlags).withExtraKerningFactor (0.008f);
    return juce::Font (classicUiTypeface (), height, styleFlags).withExtraKerningFactor (0.015f);
}

juce::Font makeHeadingFont (float height)
{
    // Headings are always bold, and their negative kerning draws the letters closer than in body
    // text.
    if (EditorTheme::isModern ())
        return juce::Font (juce::Font::getDefaultSansSerifFontName (), height, juce::Font::bold).withExtraKerningFactor (-0.025f);
    return juce::Font (classicHeadingTypeface (), height, juce::Font::bold).withExtraKerningFactor (-0.035f);
}

juce::Font makeCondensedFont (float height)
{
    // Modern has no condensed face of its own, so it narrows the default face to 97% of its width;
    // Classic gets its narrowness from the condensed typeface alone.
    if (EditorTheme::isModern ())
        return juce::Font (juce::Font::getDefaultSansSerifFontName (), height, juce::Font::bold)
            .withExtraKerningFactor (0.03f)
            .withHorizontalScale (0.97f);
    return juce::Font (classicCondensedTypeface (), height, juce::Font::bold).withExtraKerningFactor (0.04f);
}

namespace
{
float effectiveScale (float minimumHorizontalScale)
{
    // Zero or a negative value means JUCE's own default minimum, the same rule drawFittedText
    // applies to its scale argument.
    return minimumHorizontalScale > 0.0f ? minimumHorizontalScale : juce::Font::getDefaultMinimumHorizontalScaleFactor ();
}

// The width the text needs at its narrowest, with a little room for the
// glyphs' own overhang beyond their advances.
float narrowestWidth (const juce::Font& font, const juce::String& text, float minimumHorizontalScale)
{
    // Example: a text 200 px wide at full scale with a minimum scale of 0.7 needs 200 × 0.7 + 1 =
    // 141 px.
    return font.getStringWidthFloat (text.trim ()) * effectiveScale (minimumHorizontalScale) + 1.0f;
}
} // namespace

juce::Font fitOnOneLine (const juce::Font& font, const juce::String& text, float width, float minimumHorizontalScale)
{
    const auto needed = narrowestWidth (font, text, minimumHorizontalScale);
    // A zero or negative width, as before a first layout, leaves the font as it is rather than
    // dividing by it.
    if (needed <= width || width <= 0.0f)
        return font;
    // Height scales with the ratio of room to need, with a floor of smallestTextHeight, or the
    // font's own height if that is already smaller, so a font is never enlarged. Example: 141 px
    // needed in 100 px at height 14 gives 9.93, raised to the floor of 10.5.
    return font.withHeight (juce::jmax (juce::jmin (smallestTextHeight, font.getHeight ()), font.getHeight () * width / needed));
}

bool isCutOnOneLine (const juce::Font& font, const juce::String& text, float width, float minimumHorizontalScale)
{
    // Only when the floor stopped the shrink can the fitted text still overflow. Example from
    // above: at height 10.5 the text is about 150 px, so 150 × 0.7 + 1 = 106 > 100 means cut. A
    // width of zero or less never counts as cut.
    const auto fitted = fitOnOneLine (font, text, width, minimumHorizontalScale);
    return width > 0.0f && narrowestWidth (fitted, text, minimumHorizontalScale) > width;
}

void drawCard (juce::Graphics& g, const juce::Rectangle<float>& bounds, float cornerRadius, juce::Colour fill,
               juce::Colour outline, bool highlighted)
{
    const auto x = bounds.getX ();
    const auto y = bounds.getY ();
    const auto w = bounds.getWidth ();
    const auto h = bounds.getHeight ();
    const auto cx = x + w / 2.0f;
    const auto r = cornerRadius;
    const juce::Colour transparentBlack (0x00000000);

    // Layers are painted in order (shadow, body, sheen, outline, glow bar), each over the last, so
    // reordering them hides some layers.
    if (EditorTheme::isModern ())
    {
        g.setColour (juce::Colour (0xff000000).withAlpha (static_cast<juce::uint8> (76)));
        // The shadow is the card's own shape moved 1 px down, so only a sliver shows below the
        // body.
        g.fillRoundedRectangle (x, y + 1.0f, w, h, r);

        g.setGradientFill (juce::ColourGradient (fill.brighter (0.04f), cx, y, fill.darker (0.06f), cx, y + h, false));
        g.fillRoundedRectangle (bounds, r);

        // The sheen is inset 1.5 px and covers at most the top 35% of the card; for h = 40 its
        // height is min(37, 14) = 14. Its corner radius is 2 less than the card's but at least 2.
        const auto gx = x + 1.5f;
        const auto gy = y + 1.5f;
        const auto gw = juce::jmax (w - 3.0f, 0.0f);
        const auto gh = juce::jmin (juce::jmax (h - 3.0f, 0.0f), 0.35f * h);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xffffffff).withAlpha (static_cast<juce::uint8> (6)),
                                                 gx + gw / 2.0f, gy, transparentBlack, gx + gw / 2.0f, gy + gh, false));
        g.fillRoundedRectangle (gx, gy, gw, gh, juce::jmax (r - 2.0f, 2.0f));

        // A highlight replaces whatever outline the caller passed.
        g.setColour (highlighted ? highlightOutlineColour () : outline);
        g.drawRoundedRectangle (bounds, r, 1.0f);

        if (highlighted)
        {
            // The glow bar is centred, half the card wide, near the bottom edge; for h = 40, s = 8
            // and the bar runs from y + 34 to y + 38. A card shorter than 4 px gets a bar of zero
            // height.
            const auto s = juce::jmin (h, 8.0f);
            const juce::Rectangle<float> bar (x + 0.25f * w, y + h - s + 2.0f, juce::jmax (0.5f * w, 0.0f),
                                              juce::jmax (s - 4.0f, 0.0f));
            g.setGradientFill (juce::ColourGradient (getAccentColour ().withAlpha (static_cast<juce::uint8> (20)),
                                                     bar.getCentreX (), bar.getCentreY (), transparentBlack, bar.getCentreX (),
                                                     bar.getBottom (), false));
            g.fillRoundedRectangle (bar, bar.getHeight () / 2.0f);
        }
        // Returning here keeps the Classic layers below from painting over the Modern card.
        return;
    }

    g.setColour (deepShadowColour ().withAlpha (static_cast<juce::uint8> (115)));
    // The Classic shadow sits 2 px lower, with a radius 0.5 larger, so it shows more than the
    // Modern one.
    g.fillRoundedRectangle (x, y + 2.0f, w, h, r + 0.5f);

    g.setGradientFill (juce::ColourGradient (fill, cx, y, fill.darker (0.2f), cx, y + h, false));
    g.fillRoundedRectangle (bounds, r);

    g.setColour (juce::Colour (0xffffffff).withAlpha (static_cast<juce::uint8> (20)));
    // A faint inner line inset 1.4 px on every side, with a radius of at least 1.
    g.drawRoundedRectangle (x + 1.4f, y + 1.4f, juce::jmax (w - 2.8f, 0.0f), juce::jmax (h - 2.8f, 0.0f),
                            juce::jmax (r - 1.5f, 1.0f), 1.0f);

    // Classic cards keep their dark border; only the accent bar marks a highlight.
    g.setColour (deepShadowColour ().withAlpha (static_cast<juce::uint8> (230)));
    g.drawRoundedRectangle (bounds, r, 1.3f);

    if (highlighted)
    {
        // The Classic bar starts 18% in and is 64% wide; for h = 40, s = 12 and it runs from y +
        // 31 to y + 37.
        const auto s = juce::jmin (h, 12.0f);
        const juce::Rectangle<float> bar (x + 0.18f * w, y + h - s + 3.0f, juce::jmax (0.64f * w, 0.0f),
                                          juce::jmax (s - 6.0f, 0.0f));
        g.setGradientFill (juce::ColourGradient (getAccentColour ().withAlpha (static_cast<juce::uint8> (59)), bar.getCentreX (),
                                                 bar.getCentreY (), transparentBlack, bar.getCentreX (), bar.getBottom (),
                                                 false));
        g.fillRoundedRectangle (bar, bar.getHeight () / 2.0f);
    }
}

juce::String getButtonStyle (const juce::Component& button)
{
    const auto* style = button.getProperties ().getVarPointer ("style");
    // Any stored value is turned into its string form, so a style stored as a non-string still
    // compares as text.
    return style != nullptr ? style->toString () : juce::String ("secondary");
}

juce::Colour shadeForButtonState (juce::Colour colour, bool isHighlighted, bool isDown)
{
    // Press is tested before hover, so a button both hovered and pressed gets only the stronger
    // press shade.
    if (isDown)
        return colour.brighter (EditorTheme::isModern () ? 0.1f : 0.08f);
    if (isHighlighted)
        return colour.brighter (0.05f);
    return colour;
}
