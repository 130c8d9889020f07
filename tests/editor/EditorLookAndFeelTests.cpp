/*
 * Checks the editor's look-and-feel by drawing single controls into transparent images and reading
 * pixels back. It covers the palette each theme value gives, font weight and typefaces,
 * text-button font sizes, button styles and states, segment corners, the combo-box chevron's
 * geometry, the slider thumb's position, and whether tab and segment colours survive a theme
 * change. ScopedTheme selects the theme a check runs under. The fixture's destructor puts the
 * theme back to classic for the next test. The chevron checks find a line's row by weighting each
 * pixel by how much redder than blue it is, because the accent is warm and the combo field is not.
 */
#include "editor/EditorTestSupport.h"

#include "library/EditorTheme.h"

#include <cmath>

using namespace editortests;

namespace
{
// Draws with its own EditorLookAndFeel instance, so these tests need no editor or processor.
struct LookAndFeelTest : ::testing::Test
{
    // Declared before lookAndFeel, so JUCE's GUI support exists before the look-and-feel is built
    // and outlives it, since members are destroyed in reverse order.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    VelmaroAudioProcessorEditor::EditorLookAndFeel lookAndFeel;

    // Resets the global theme, so a test that changes it without restoring it cannot colour the
    // tests that follow.
    ~LookAndFeelTest () override { EditorTheme::set (EditorTheme::classic); }
};

// Sum of the absolute red, green and blue differences, ignoring alpha: 0xff2a313d against
// 0xff26262c gives 4 + 11 + 17 = 32.
int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed () - b.getRed ()) + std::abs (a.getGreen () - b.getGreen ()) +
           std::abs (a.getBlue () - b.getBlue ());
}

// How strongly a pixel shows the accent over the dark field of a combo box:
// the accent is far redder than blue, the field is not.
float accentWeight (juce::Colour pixel)
{
    // Red minus blue, less a margin of 10, floored at zero. The classic accent 0xffe5c27d gives
    // 229 - 125 - 10 = 94, and the classic field 0xff11151d gives 17 - 29 - 10, which clamps to 0.
    return juce::jmax (0.0f, static_cast<float> (pixel.getRed () - pixel.getBlue ()) - 10.0f);
}

// The accent-weighted mean row of one pixel column, in path coordinates (a
// line at y covers the pixel rows around y - 0.5).
float chevronRowAt (const juce::Image& image, int column)
{
    // Running sums for a weighted mean: total weight, and row index times weight.
    float weight = 0.0f, weightedRow = 0.0f;
    for (int row = 0; row < image.getHeight (); ++row)
    {
        const auto w = accentWeight (image.getPixelAt (column, row));
        weight += w;
        weightedRow += w * static_cast<float> (row);
    }
    // The +0.5 moves from pixel index to path coordinate: equal weight on rows 12 and 13 gives
    // 12.5 + 0.5 = 13. A column with no accent returns -1, which fails the callers' "apex below
    // ends" checks.
    return weight > 0.0f ? weightedRow / weight + 0.5f : -1.0f;
}
} // namespace

// Only theme value 1 selects the modern palette; 0, 2, -1 and 100 must all give classic, so
// out-of-range values fall back rather than index past the palette.
TEST_F (LookAndFeelTest, PaletteGivesModernOnlyForThemeOneAndClassicForEveryOtherValue)
{
    struct Role
    {
        const char* name;
        juce::Colour (*colour) ();
        juce::uint32 classic, modern;
    };
    // Each role pairs a palette getter with its exact classic and modern ARGB, alpha included, so
    // translucent roles such as outline are checked too.
    const Role roles[] = {
        {"panel", getPanelColour, 0xff2a313d, 0xff26262c},
        {"accent", getAccentColour, 0xffe5c27d, 0xffc9a04e},
        {"dark accent", getAccentDarkColour, 0xff9f7736, 0xff8c6c30},
        {"outline", getOutlineColour, 0xff697486, 0x12ffffff},
        {"primary text", getTextColour, 0xffe3e2e4, 0xffe4e0d9},
        {"secondary text", getMutedTextColour, 0xffaeafb6, 0xffb0aa9f},
        {"field", getFieldColour, 0xff11151d, 0xff0e0e11},
        {"danger", getDangerColour, 0xff763f38, 0xffc87a6e},
        {"raised card", raisedCardColour, 0xff3a4352, 0xff1e1e23},
        {"sunken card", sunkenCardColour, 0xff1b2029, 0xff16161a},
        {"window base", windowBaseColour, 0xff0e1218, 0xff0c0c0e},
        {"highlight outline", highlightOutlineColour, 0x66e5c27d, 0x38c8a550},
        {"deep shadow", deepShadowColour, 0xff07090d, 0xff060608},
    };

    for (const int theme : {0, 1, 2, -1, 100})
    {
        const ScopedTheme scopedTheme (theme);
        for (const auto& role : roles)
            EXPECT_EQ (role.colour ().getARGB (), theme == 1 ? role.modern : role.classic) << role.name << " in theme " << theme;
    }
}

// Each themed font factory must yield a bold face from a family installed on the running system.
TEST_F (LookAndFeelTest, FontsKeepTheirWeightAndUseAnInstalledTypeface)
{
    // Read once before the loop, because the installed families do not change between themes.
    const auto installed = juce::Font::findAllTypefaceNames ();
    for (const int theme : {0, 1})
    {
        const ScopedTheme scopedTheme (theme);
        const std::pair<const char*, juce::Font> fonts[] = {
            {"ui bold", makeUiFont (16.0f, juce::Font::bold)},
            {"heading", makeHeadingFont (35.0f)},
            {"condensed", makeCondensedFont (19.0f)},
        };
        for (const auto& [name, font] : fonts)
        {
            EXPECT_TRUE (font.isBold ()) << name << " in theme " << theme;
            // A family the system lacks would be drawn in the default face's first style.
            const auto typeface = font.getTypefacePtr ();
            // ASSERT rather than EXPECT, because the next two lines dereference the typeface.
            ASSERT_NE (typeface, nullptr) << name;
            EXPECT_EQ (typeface->getStyle (), "Bold") << name << " in theme " << theme;
            EXPECT_TRUE (installed.contains (typeface->getName ())) << name << ": " << typeface->getName ();
        }
        // A plain request must stay plain, so the factory does not force bold on every font.
        EXPECT_FALSE (makeUiFont (14.0f, juce::Font::plain).isBold ());
    }
}

// A positive "fontSize" property is used as given whatever the height. A missing, zero or negative
// one falls back to a size derived from the height.
TEST_F (LookAndFeelTest, TextButtonFontSizeComesFromTheFontSizePropertyElseTheHeight)
{
    struct Case
    {
        juce::var fontSize; // void: no property
        int height;
        float expected;
    };
    // The fallback is not linear in the height: 20, 35 and 50 give 13, 14.7 and 17. The 0.0 and
    // -3.0 cases must match the no-property cases at the same height.
    const Case cases[] = {
        {{}, 20, 13.0f},   {{}, 35, 14.7f},  {{}, 50, 17.0f},   {18.5, 20, 18.5f},
        {18.5, 50, 18.5f}, {0.0, 35, 14.7f}, {-3.0, 50, 17.0f}, {16.5, 28, 16.5f},
    };

    for (const auto& c : cases)
    {
        juce::TextButton button ("Text");
        if (!c.fontSize.isVoid ())
            button.getProperties ().set ("fontSize", c.fontSize);
        const auto font = lookAndFeel.getTextButtonFont (button, c.height);
        EXPECT_NEAR (font.getHeight (), c.expected, 1.0e-4f) << "fontSize " << c.fontSize.toString () << ", height " << c.height;
        EXPECT_TRUE (font.isBold ());
    }
}

// getButtonStyle returns the raw property, or "secondary" when it is absent. The background must
// draw any unrecognised value as secondary.
TEST_F (LookAndFeelTest, ButtonStyleIsTheExactPropertyAndUnknownStylesDrawAsSecondary)
{
    juce::TextButton unstyled ("Button");
    EXPECT_EQ (getButtonStyle (unstyled), "secondary");
    juce::TextButton tab ("Button");
    tab.getProperties ().set ("style", "tab");
    EXPECT_EQ (getButtonStyle (tab), "tab");

    // Each call builds a fresh 120 x 34 button and paints only its background, neither highlighted
    // nor down, into a cleared image, so images from different styles can be compared pixel for
    // pixel.
    const auto draw = [this] (const juce::var& style)
    {
        juce::TextButton button ("Button");
        button.setSize (120, 34);
        if (!style.isVoid ())
            button.getProperties ().set ("style", style);
        juce::Image image (juce::Image::ARGB, 120, 34, true);
        juce::Graphics g (image);
        lookAndFeel.drawButtonBackground (g, button, getPanelColour (), false, false);
        return image;
    };
    // Assumes both images are the same size, which holds because both come from draw.
    const auto sameImage = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight (); ++y)
            for (int x = 0; x < a.getWidth (); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };

    const auto secondary = draw ("secondary");
    // Matching is exact and case-sensitive, so "Secondary", "Primary", an empty string and a
    // missing property must all draw like "secondary".
    for (const juce::var& style : {juce::var (), juce::var ("Secondary"), juce::var ("Primary"), juce::var ("")})
        EXPECT_TRUE (sameImage (draw (style), secondary)) << "style \"" << style.toString () << "\"";
    // Checks that draw can produce a different image at all, so the equalities above are not
    // trivially true.
    EXPECT_FALSE (sameImage (draw ("primary"), secondary));
    EXPECT_FALSE (sameImage (draw ("danger"), secondary));
}

TEST_F (LookAndFeelTest, PressedWinsOverHighlightedAndDependsOnTheTheme)
{
    struct Case
    {
        int theme;
        bool highlighted, down;
        juce::uint32 expected;
    };
    // 0xff3a4352 brightened by 0.05, 0.08 and 0.1.
    const Case cases[] = {
        {0, false, false, 0xff3a4352}, {0, true, false, 0xff434b5a},  {0, false, true, 0xff48505e},
        {0, true, true, 0xff48505e},   {1, false, false, 0xff3a4352}, {1, true, false, 0xff434b5a},
        {1, false, true, 0xff4b5461},  {1, true, true, 0xff4b5461},   {2, true, true, 0xff48505e},
    };
    // Pressed wins over highlighted: highlighted and down together give the pressed shade. Only
    // pressed depends on the theme, and theme 2 shades like classic.
    for (const auto& c : cases)
    {
        const ScopedTheme scopedTheme (c.theme);
        EXPECT_EQ (shadeForButtonState (juce::Colour (0xff3a4352), c.highlighted, c.down).getARGB (), c.expected)
            << "theme " << c.theme << ", highlighted " << c.highlighted << ", down " << c.down;
    }
}

// A disabled body fades to about 0.4 of full alpha for tabs and about 0.35 for other styles (102
// and 89 of 255). Only non-tab styles fade their outline.
TEST_F (LookAndFeelTest, DisabledButtonsFadeTheirBodyAndOnlyNonTabsTheirOutline)
{
    struct Case
    {
        const char* style;
        int bodyAlpha;
        bool outlineFaded;
    };
    const Case cases[] = {{"tab", 102, false}, {"secondary", 89, true}, {"danger", 89, true}};
    for (const auto& c : cases)
    {
        juce::TextButton button ("Button");
        button.setSize (120, 40);
        button.getProperties ().set ("style", c.style);
        button.setEnabled (false);
        juce::Image image (juce::Image::ARGB, 120, 40, true);
        {
            juce::Graphics g (image);
            // Drawn highlighted and down, so the check also shows that the disabled fade takes
            // precedence over those states.
            lookAndFeel.drawButtonBackground (g, button, getOutlineColour (), true, true);
        }
        // Below the gloss the body alone shows; the left edge is the outline over half a pixel of body.
        EXPECT_NEAR (image.getPixelAt (60, 30).getAlpha (), c.bodyAlpha, 2) << c.style;
        // Column 0 at mid-height lies on the left outline.
        const auto edgeAlpha = image.getPixelAt (0, 20).getAlpha ();
        // A faded outline must fall below half alpha, while a tab's outline stays nearly opaque.
        if (c.outlineFaded)
            EXPECT_LT (edgeAlpha, 128) << c.style;
        else
            EXPECT_GT (edgeAlpha, 250) << c.style;
    }
}

TEST_F (LookAndFeelTest, SegmentsRoundOnlyTheirOuterCorners)
{
    struct Case
    {
        const char* style;
        bool squareLeft, squareRight;
    };
    const Case cases[] = {
        {"segment-left", false, true},
        {"segment-right", true, false},
        {"secondary", false, false},
    };
    // The inner corner of a segment is square so that neighbouring segments meet flush. A
    // secondary button rounds all four corners.
    for (const auto& c : cases)
    {
        juce::TextButton button ("Segment");
        button.setSize (80, 30);
        button.getProperties ().set ("style", c.style);
        juce::Image image (juce::Image::ARGB, 80, 30, true);
        {
            juce::Graphics g (image);
            lookAndFeel.drawButtonBackground (g, button, getPanelColour (), false, false);
        }
        // A square corner is painted right into the image's corner pixels; a
        // 7 px rounding leaves them empty.
        for (const auto& [column, square] : {std::pair{0, c.squareLeft}, std::pair{79, c.squareRight}})
            for (const int row : {0, 29})
                EXPECT_EQ (image.getPixelAt (column, row).getAlpha () > 128, square)
                    << c.style << " at (" << column << ", " << row << ")";
    }
}

// The three box heights check both the chevron's direction and its vertical centring against fixed
// rows for its ends and apex.
TEST_F (LookAndFeelTest, ComboChevronPointsDownAndIsCentredAtEveryHeight)
{
    struct Case
    {
        int height;
        float ends, apex; // rows of the chevron's ends and apex
    };
    // The 34 and 46 pixel boxes keep their shallow and deep chevrons; a 22
    // pixel box used to get one whose apex stood above its ends.
    const Case cases[] = {{22, 11.0f, 13.0f}, {34, 17.0f, 19.0f}, {46, 17.0f, 31.0f}};

    for (const auto& c : cases)
    {
        juce::ComboBox box;
        const int width = 240;
        box.setSize (width, c.height);
        // A wide button area spreads the chevron over enough columns to measure.
        const int buttonX = 150, buttonW = 64, a = buttonW - 24;
        juce::Image image (juce::Image::ARGB, width, c.height, true);
        {
            juce::Graphics g (image);
            lookAndFeel.drawComboBox (g, width, c.height, false, buttonX, 0, buttonW, c.height, box);
        }

        // One column in from the left end, so that column's centre is 1.5 px along the slope. The
        // apex is sampled at the span's middle column.
        const auto endRow = chevronRowAt (image, buttonX + 12 + 1);
        const auto apexRow = chevronRowAt (image, buttonX + 12 + a / 2);
        // Rows grow downward, so an apex more than a pixel below the ends means the chevron points
        // down.
        EXPECT_GT (apexRow, endRow + 1.0f) << "height " << c.height;
        EXPECT_NEAR (apexRow, c.apex, 1.0f) << "height " << c.height;
        // The measured column's centre lies 1.5 px along the slope from the end.
        EXPECT_NEAR (endRow, c.ends + (c.apex - c.ends) * 1.5f / (static_cast<float> (a) / 2.0f), 1.0f) << "height " << c.height;
        // Checks the case table itself: (11 + 13) / 2 = 12 lies within 1 px of 22 / 2 = 11.
        EXPECT_NEAR ((c.ends + c.apex) / 2.0f, static_cast<float> (c.height) / 2.0f, 1.0f) << "height " << c.height;
    }
}

// Unlike the test above, the box paints itself through its own arrow area, at the 22 px height the
// editor uses.
TEST_F (LookAndFeelTest, ComboChevronOfTheEditorsShortBoxesPointsDown)
{
    const ScopedTheme scopedTheme (EditorTheme::classic);
    juce::ComboBox box;
    box.setLookAndFeel (&lookAndFeel);
    box.setSize (180, 22); // the bank box on the Main page
    const auto image = box.createComponentSnapshot (box.getLocalBounds ());
    // Clears the box's pointer to the fixture's look-and-feel once the snapshot is taken.
    box.setLookAndFeel (nullptr);

    // The box's own arrow area is its right 29 px; the chevron spans its middle.
    const int left = 180 - 29 + 12, a = 29 - 24;
    const auto endRow = chevronRowAt (image, left);
    const auto apexRow = chevronRowAt (image, left + a / 2);
    EXPECT_GT (apexRow, endRow + 0.5f) << "the chevron's apex lies above its ends";
    EXPECT_NEAR (apexRow, 11.0f, 3.0f);
}

// Tabs and segments show their selected body only when the button colour exactly equals the
// current theme's accent or dark accent. Stale or nearly equal colours draw as unselected.
TEST_F (LookAndFeelTest, SelectedTabAndActiveSegmentNeedTheExactThemeColour)
{
    // Sets the colour both as the button's colour id and as the colour argument, then samples the
    // lower body below the gloss.
    const auto bodyColour = [this] (const char* style, juce::Colour buttonColour)
    {
        juce::TextButton button ("Button");
        button.setSize (120, 40);
        button.getProperties ().set ("style", style);
        button.setColour (juce::TextButton::buttonColourId, buttonColour);
        juce::Image image (juce::Image::ARGB, 120, 40, true);
        juce::Graphics g (image);
        lookAndFeel.drawButtonBackground (g, button, buttonColour, false, false);
        return image.getPixelAt (60, 30);
    };

    for (const int theme : {0, 1})
    {
        const ScopedTheme scopedTheme (theme);
        // The other theme's accent and dark accent, taken from the palette table above, act as the
        // colours left over from before a theme switch.
        const auto otherAccent = theme == 1 ? juce::Colour (0xffe5c27d) : juce::Colour (0xffc9a04e);
        const auto otherDarkAccent = theme == 1 ? juce::Colour (0xff9f7736) : juce::Colour (0xff8c6c30);

        const auto selectedTab = bodyColour ("tab", getAccentColour ());
        const auto staleTab = bodyColour ("tab", otherAccent);
        // A brightening of 0.01 must already drop the selection, which shows that the match is
        // exact rather than approximate.
        const auto nearlyAccentTab = bodyColour ("tab", getAccentColour ().brighter (0.01f));
        EXPECT_LT (channelDistance (selectedTab, getAccentDarkColour ()), channelDistance (selectedTab, getPanelColour ()));
        EXPECT_LT (channelDistance (staleTab, getPanelColour ()), channelDistance (staleTab, getAccentDarkColour ()));
        EXPECT_EQ (nearlyAccentTab, staleTab);

        const auto activeSegment = bodyColour ("segment-left", getAccentDarkColour ());
        const auto staleSegment = bodyColour ("segment-left", otherDarkAccent);
        // The active body runs from the dark accent to a dark brown, the panel is bluish grey.
        const auto warmth = [] (juce::Colour c) { return c.getRed () - c.getBlue (); };
        EXPECT_GT (warmth (activeSegment), 10);
        EXPECT_LT (warmth (staleSegment), 0);
    }
}

// drawLinearSlider receives a fixed position of 150 whatever the value, so the marker must be
// placed from the slider's value.
TEST_F (LookAndFeelTest, HorizontalSliderThumbFollowsTheValueNotTheSliderPosition)
{
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setRange (0.0, 10.0);
    slider.setSize (300, 46);

    // The marker is the thumb's only opaque accent: find its column.
    const auto markerColumn = [&] (double value)
    {
        slider.setValue (value, juce::dontSendNotification);
        juce::Image image (juce::Image::ARGB, 300, 46, true);
        {
            juce::Graphics g (image);
            lookAndFeel.drawLinearSlider (g, 0, 0, 300, 46, 150.0f, 0.0f, 300.0f, juce::Slider::LinearHorizontal, slider);
        }
        // Finds the column on row 24 whose colour is closest to the accent, which is where the
        // marker is.
        int best = -1, bestDistance = 1 << 30;
        for (int x = 0; x < 300; ++x)
        {
            const auto distance = channelDistance (image.getPixelAt (x, 24), getAccentColour ());
            if (distance < bestDistance)
                bestDistance = distance, best = x;
        }
        return best;
    };

    // The thumb travels between 18 px insets: value 5 gives 18 + 0.5 x (300 - 36) = 150.
    EXPECT_NEAR (markerColumn (0.0), 18, 1);
    EXPECT_NEAR (markerColumn (10.0), 300 - 18, 1);
    EXPECT_NEAR (markerColumn (5.0), 150, 1);
}

namespace
{
// Works on a full editor, so it sees the colours the editor itself gave its buttons.
struct ThemeChangeTest : EditorFixture
{
    // Red minus blue in the lower body of a button: the selected and active
    // bodies are dark gold and brown, the others bluish or neutral grey.
    int bodyWarmth (const juce::String& buttonName) const
    {
        auto& button = access ().button (buttonName);
        const auto image = button.createComponentSnapshot (button.getLocalBounds ());
        // Samples the horizontal middle at three quarters of the height, below the gloss.
        const auto pixel = image.getPixelAt (image.getWidth () / 2, image.getHeight () * 3 / 4);
        return pixel.getRed () - pixel.getBlue ();
    }
};
} // namespace

// A theme switch alone leaves the selected tab and bank buttons with the old accents, so they draw
// as unselected. Only the editor's page step gives them the new theme's accents again.
TEST_F (ThemeChangeTest, SelectedTabAndActiveSegmentsStaySelectedOnceThePageStepRunsInTheNewTheme)
{
    editor->setPage (EditorPage::main);
    ASSERT_GT (bodyWarmth ("mainTabButton"), 10);
    ASSERT_GT (bodyWarmth ("mainBankButton"), 10);

    const ScopedTheme modern (EditorTheme::modern);
    // The colours the page step gave in the old theme no longer match the new accents.
    EXPECT_LT (bodyWarmth ("mainTabButton"), 10);
    EXPECT_LT (bodyWarmth ("mainBankButton"), 10);

    editor->updatePageVisibility ();
    EXPECT_GT (bodyWarmth ("mainTabButton"), 10);
    EXPECT_GT (bodyWarmth ("mainBankButton"), 10);
    // Buttons that are not selected stay cool after the page step.
    EXPECT_LT (bodyWarmth ("libraryTabButton"), 10);
    EXPECT_LT (bodyWarmth ("mainFavoritesButton"), 10);
}
