/*
 * Paints the editor's backdrop and page cards behind its child components. paint fills the window,
 * draws a sunken frame, reserves a header band and hands the body rectangle below it to the
 * painter of currentPage. Each page painter splits the body into cards with fixed sizes and gaps
 * that are clamped so no size goes negative, and writes a muted message over any list box with no
 * rows. paintOverChildren then draws the focus ring and, on the library page while files are
 * dragged, the drop overlay on top of the children.
 */
#include "editor/EditorPalette.h"
#include "editor/VelmaroAudioProcessorEditor.h"

namespace
{
constexpr float cardRadius = 12.0f;

// Every page card has the same 12-pixel radius and outline colour. Only the fill and the highlight
// change.
void drawPageCard (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour fill, bool highlighted = false)
{
    drawCard (g, bounds, cardRadius, fill, getOutlineColour (), highlighted);
}

// One line, centred, in the context's font made small enough to show all of it.
void drawWholeLine (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area)
{
    // drawText is told to use an ellipsis, so a text the fitted font still cannot hold is cut with
    // one.
    g.setFont (fitOnOneLine (g.getCurrentFont (), text, area.getWidth (), 1.0f));
    g.drawText (text, area, juce::Justification::centred, true);
}

// Shown where a list has no rows, so an empty page still says why.
void drawEmptyListMessage (juce::Graphics& g, const juce::String& message, juce::Rectangle<int> listBounds, int inset)
{
    g.setColour (getMutedTextColour ());
    drawWholeLine (g, message, listBounds.reduced (inset).toFloat ());
}
} // namespace

void VelmaroAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Draws, in order, a vertical gradient over the whole window, then a sunken frame card inset 8
    // pixels, then the cards of the current page.
    const auto width = static_cast<float> (getWidth ());
    const auto height = static_cast<float> (getHeight ());

    g.setGradientFill (juce::ColourGradient (windowBaseColour ().brighter (0.03f), width / 2.0f, 0.0f,
                                             windowBaseColour ().darker (0.08f), width / 2.0f, height, false));
    g.fillAll ();

    drawCard (g, {8.0f, 8.0f, juce::jmax (width - 16.0f, 0.0f), juce::jmax (height - 16.0f, 0.0f)}, 16.0f, sunkenCardColour (),
              getOutlineColour (), false);

    // The header band holds the title, tabs and status lines without a card.
    const auto contentWidth = juce::jmax (width - 48.0f, 0.0f);
    const auto contentHeight = juce::jmax (height - 48.0f, 0.0f);
    const auto headerHeight = juce::jmin (106.0f, contentHeight);
    const auto gap = juce::jmin (14.0f, contentHeight - headerHeight);
    const juce::Rectangle<float> body (24.0f, 24.0f + headerHeight + gap, contentWidth, contentHeight - headerHeight - gap);

    // Any page value other than these three paints no cards.
    if (currentPage == EditorPage::main)
        paintMainPage (g, body);
    else if (currentPage == EditorPage::libraryBrowser)
        paintLibraryBrowserPage (g, body);
    else if (currentPage == EditorPage::settings)
        paintSettingsPage (g, body);
}

void VelmaroAudioProcessorEditor::paintMainPage (juce::Graphics& g, juce::Rectangle<float> body) const
{
    const auto x = body.getX ();
    const auto cw = body.getWidth ();

    // The top row is 74 pixels: a highlighted 250-pixel card on the left and a card filling the
    // rest beside it.
    const auto topHeight = juce::jmin (74.0f, body.getHeight ());
    const auto patchWidth = juce::jmin (250.0f, cw);
    const auto topGap = juce::jmin (14.0f, cw - patchWidth);
    drawPageCard (g, {x, body.getY (), patchWidth, topHeight}, raisedCardColour (), true);
    drawPageCard (g, {x + patchWidth + topGap, body.getY (), cw - patchWidth - topGap, topHeight}, raisedCardColour ());

    const auto rest = body.getHeight () - topHeight;
    const auto rowGap = juce::jmin (14.0f, rest);
    const auto lowerY = body.getY () + topHeight + rowGap;
    const auto lowerHeight = rest - rowGap;
    // The presets card takes 36% of the width, rounded down, up to 350 pixels. For a 752-pixel
    // body that is 270, leaving 468 pixels for the parameters card after the 14-pixel gap.
    const auto presetsWidth = juce::jmin (350.0f, static_cast<float> (static_cast<int> (0.36 * cw)), cw);
    const auto lowerGap = juce::jmin (14.0f, cw - presetsWidth);
    drawPageCard (g, {x, lowerY, presetsWidth, lowerHeight}, raisedCardColour ());

    const juce::Rectangle<float> parameters (x + presetsWidth + lowerGap, lowerY, cw - presetsWidth - lowerGap, lowerHeight);
    drawPageCard (g, parameters, sunkenCardColour ());

    const auto dividerWidth = juce::jmax (parameters.getWidth () - 68.0f, 0.0f);
    // A 1-pixel divider inset 34 pixels at the sides and 18 from the top. It shrinks to nothing
    // when the card is 36 pixels tall or less.
    const auto dividerHeight = juce::jmin (juce::jmax (parameters.getHeight () - 36.0f, 0.0f), 1.0f);
    g.setColour (juce::Colour (0xffffffff).withAlpha (static_cast<juce::uint8> (15)));
    g.fillRoundedRectangle (parameters.getX () + 34.0f, parameters.getY () + 18.0f, dividerWidth, dividerHeight, 0.5f);
    // An accent overlay covers the first 38% of the divider.
    g.setColour (getAccentColour ().withAlpha (static_cast<juce::uint8> (46)));
    g.fillRoundedRectangle (parameters.getX () + 34.0f, parameters.getY () + 18.0f, juce::jmax (0.38f * dividerWidth, 0.0f),
                            dividerHeight, 0.5f);

    if (mainRows.empty ())
        // While an instrument loads its presets are not known yet.
        drawEmptyListMessage (g,
                              bankPresets.empty () ? (backgroundLoading ? "Loading selected soundbank..."
                                                                        : "No presets available for the selected bank.")
                                                   : "No presets match this search.",
                              mainPresetListBox.getBounds (), 12);
}

void VelmaroAudioProcessorEditor::paintLibraryBrowserPage (juce::Graphics& g, juce::Rectangle<float> body) const
{
    const auto x = body.getX ();
    const auto cw = body.getWidth ();

    // The search card is 96 pixels tall across the full width.
    const auto searchHeight = juce::jmin (96.0f, body.getHeight ());
    drawPageCard (g, {x, body.getY (), cw, searchHeight}, raisedCardColour ());

    const auto rest = body.getHeight () - searchHeight;
    const auto rowGap = juce::jmin (14.0f, rest);
    const auto lowerY = body.getY () + searchHeight + rowGap;
    const auto lowerHeight = rest - rowGap;
    // The imported files card takes 39% of the width, rounded down. A 752-pixel body gives 293 for
    // it and 445 for the results card.
    const auto importedWidth = juce::jmin (static_cast<float> (static_cast<int> (0.39 * cw)), cw);
    const auto lowerGap = juce::jmin (14.0f, cw - importedWidth);
    drawPageCard (g, {x, lowerY, importedWidth, lowerHeight}, raisedCardColour ());
    drawPageCard (g, {x + importedWidth + lowerGap, lowerY, cw - importedWidth - lowerGap, lowerHeight}, raisedCardColour ());

    if (libraries.empty ())
    {
        // Two lines, so this one is fitted rather than drawn on one line.
        g.setColour (getMutedTextColour ());
        // The minimum horizontal scale of 1 keeps the two lines from being squeezed sideways to
        // fit.
        g.drawFittedText ("No imported files yet.\nUse Import SF2/SFZ or drag files here.",
                          libraryListBox.getBounds ().reduced (16), juce::Justification::centred, 2, 1.0f);
    }

    if (searchRows.empty ())
        drawEmptyListMessage (
            g, browserShowsFavorites == 1 ? "No favourite instruments match this search." : "No instruments match this search.",
            searchResultListBox.getBounds (), 16);
}

// Over the lists and fields, so the message can be read on a full page. Files
// can be dropped on any page, but only this one shows where they go.
void VelmaroAudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    // The focus ring is drawn first, so a drop overlay covers it.
    if (auto* focused = controlShowingFocus ())
        EditorLookAndFeel::drawFocusOutline (g, boundsInWindow (*focused));
    if (currentPage == EditorPage::libraryBrowser && fileDragActive)
        paintDropOverlay (g);
}

void VelmaroAudioProcessorEditor::paintSettingsPage (juce::Graphics& g, juce::Rectangle<float> body) const
{
    // Only the card below a 142-pixel top area is drawn. The top area itself has no card.
    const auto topHeight = juce::jmin (142.0f, body.getHeight ());
    const auto gap = juce::jmin (14.0f, body.getHeight () - topHeight);
    drawPageCard (g, {body.getX (), body.getY () + topHeight + gap, body.getWidth (), body.getHeight () - topHeight - gap},
                  sunkenCardColour ());
}

void VelmaroAudioProcessorEditor::paintDropOverlay (juce::Graphics& g) const
{
    const auto width = static_cast<float> (getWidth ());
    const auto height = static_cast<float> (getHeight ());
    // The overlay is inset 18 pixels, inside the 8-pixel frame card. It fades from a faint accent
    // at its top to transparent at its bottom.
    const juce::Rectangle<float> overlay (18.0f, 18.0f, juce::jmax (width - 36.0f, 0.0f), juce::jmax (height - 36.0f, 0.0f));

    g.setGradientFill (juce::ColourGradient (getAccentColour ().withAlpha (0.16f), overlay.getCentreX (), 18.0f,
                                             juce::Colour (0x00000000), overlay.getCentreX (), overlay.getBottom (), false));
    g.fillRoundedRectangle (overlay, 14.0f);
    g.setColour (getAccentColour ());
    g.drawRoundedRectangle (overlay, 14.0f, 2.0f);

    g.setColour (getTextColour ());
    // The message is fitted on one line within an area inset 40 pixels from the window edges.
    drawWholeLine (g, "Drop SF2 or SFZ files to import them into the local library",
                   {40.0f, 40.0f, juce::jmax (width - 80.0f, 0.0f), juce::jmax (height - 80.0f, 0.0f)});
}
