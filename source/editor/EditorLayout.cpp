/*
 * Lays out the editor by cutting rectangles. resized takes the window less a 24 px margin and lets
 * layoutHeader place tabs, title and buttons at fixed y positions. It then skips the header band
 * and hands the rest to the layout of the current page. Each page method slices its area with
 * removeFrom..., so controls get space in the order they are cut and the leftover goes to the last
 * one. Font fitting and list scrolling run only after every bound is set.
 */
#include "editor/VelmaroAudioProcessorEditor.h"

namespace
{
// The heading above a box, a small gap, then the box itself. Rectangle's
// removeFrom... never takes more than there is, so a small area stays valid.
void layoutColumn (juce::Rectangle<int> column, juce::Component& heading, juce::Component& box)
{
    // 20 + 4 + 50 px. In the main page's 74 px selection card, reduced by 14 top and bottom to 46,
    // the box gets only the 22 px left.
    heading.setBounds (column.removeFromTop (20));
    column.removeFromTop (4);
    box.setBounds (column.removeFromTop (50));
}
} // namespace

void VelmaroAudioProcessorEditor::resized ()
{
    // Taken before the layout changes any bounds; the lists it returns are scrolled to their
    // selected row only once they have been given bounds below.
    const auto unsizedLists = listsWithoutSize ();
    auto content = getLocalBounds ().reduced (24);
    // layoutHeader works on a copy with absolute y values, so content is unchanged and the
    // header's 106 px are removed next.
    layoutHeader (content);

    content.removeFromTop (106);
    statusMessageLabel.setBounds (content.removeFromTop (14));
    const auto pageArea = content;

    // A page other than these three leaves its controls where they were.
    if (currentPage == EditorPage::main)
        layoutMainPage (pageArea);
    else if (currentPage == EditorPage::libraryBrowser)
        layoutLibraryBrowserPage (pageArea);
    else if (currentPage == EditorPage::settings)
        layoutSettingsPage (pageArea);

    // The fields' fonts fit the widths just given.
    fitFieldFonts ();

    for (auto* list : unsizedLists)
        scrollToSelectedRow (*list);
}

void VelmaroAudioProcessorEditor::layoutHeader (juce::Rectangle<int> content)
{
    // The three tabs take 144 + 12 + 192 + 12 + 170 = 530 px from the right.
    auto tabs = juce::Rectangle<int> (content.getX (), 26, content.getWidth () - 2, 52);
    settingsTabButton.setBounds (tabs.removeFromRight (144));
    tabs.removeFromRight (12);
    libraryTabButton.setBounds (tabs.removeFromRight (192));
    tabs.removeFromRight (12);
    mainTabButton.setBounds (tabs.removeFromRight (170));

    // 562 px leave the tabs' 530 px plus a 32 px gap free of the title.
    titleLabel.setBounds (content.getX (), 36, content.getWidth () - 562, 76);

    auto buttonRow = juce::Rectangle<int> (content.getX (), 91, content.getWidth (), 28);
    unloadButton.setBounds (buttonRow.removeFromRight (106));
    buttonRow.removeFromRight (10);
    importButton.setBounds (buttonRow.removeFromRight (148));

    // The status line stops 40 px short of the import button, so it depends on that button being
    // placed first.
    statusLineLabel.setBounds (content.getX (), 108, importButton.getX () - 40, 22);
}

void VelmaroAudioProcessorEditor::layoutMainPage (juce::Rectangle<int> page)
{
    auto topBand = page.removeFromTop (74);
    const auto patchCard = topBand.removeFromLeft (250);
    topBand.removeFromLeft (14);
    const auto selectionCard = topBand;

    auto patch = patchCard.reduced (18, 14);
    currentPatchHeading.setBounds (patch.removeFromTop (20));
    currentPatchValueLabel.setBounds (patch);

    auto selection = selectionCard.reduced (18, 14);
    layoutColumn (selection.removeFromLeft (370), libraryFileHeading, libraryCombo);
    selection.removeFromLeft (14);
    layoutColumn (selection.removeFromLeft (180), bankLabel, bankCombo);

    page.removeFromTop (14);
    // 36 % of the width, at most 350 px: 900 px gives 324, 1200 gives 350.
    const auto presetsWidth = juce::jmin (page.getWidth (), juce::jmin (static_cast<int> (page.getWidth () * 0.36), 350));
    const auto presetsCard = page.removeFromLeft (presetsWidth);
    page.removeFromLeft (14);
    const auto parameterCard = page;

    auto presets = presetsCard.reduced (18, 16);
    auto headerRow = presets.removeFromTop (28);
    // Favourites takes 122 of the 194 px; the other button gets the remaining 72.
    auto segments = headerRow.removeFromRight (194);
    mainFavoritesButton.setBounds (segments.removeFromRight (122).reduced (0, 2));
    mainBankButton.setBounds (segments.reduced (0, 2));
    presetListHeading.setBounds (headerRow);

    presets.removeFromTop (8);
    auto searchRow = presets.removeFromTop (24);
    mainFavoriteButton.setBounds (searchRow.removeFromRight (138).reduced (0, 1));
    findPresetHeading.setBounds (searchRow.withTrimmedRight (10));

    presets.removeFromTop (6);
    presetSearchEditor.setBounds (presets.removeFromTop (30));
    presets.removeFromTop (10);
    mainPresetListBox.setBounds (presets);

    auto parameters = parameterCard.reduced (18);
    // Spread the seven 46 px rows over the card, within reason.
    const auto rowGap = juce::jlimit (8, 16, (parameters.getHeight () - 322) / 8);
    const std::pair<juce::Component*, juce::Component*> rows[] = {
        {&volumeLabel, &volumeSlider},          {&polyphonyLabel, &polyphonySlider},
        {&transposeLabel, &transposeSlider},    {&pitchBendRangeLabel, &pitchBendRangeSlider},
        {&glissandoLabel, &glissandoSlider},    {&glideModeLabel, &glideModeCombo},
        {&sweepOffsetLabel, &sweepOffsetSlider}};
    for (const auto& [label, control] : rows)
    {
        parameters.removeFromTop (rowGap);
        const auto row = parameters.removeFromTop (46);
        // The label is at most 146 px; the control gets the rest less a 12 px gap and 12 px at the
        // right, never below zero.
        const auto labelWidth = juce::jmin (row.getWidth (), 146);
        label->setBounds (row.getX (), row.getY () + 5, labelWidth, 32);
        control->setBounds (row.getX () + labelWidth + 12, row.getY (), juce::jmax (0, row.getWidth () - labelWidth - 24),
                            row.getHeight ());
    }
}

void VelmaroAudioProcessorEditor::layoutLibraryBrowserPage (juce::Rectangle<int> page)
{
    auto search = page.removeFromTop (96).reduced (16, 12);
    searchInstrumentsHeading.setBounds (search.removeFromTop (18));
    browserSummaryLabel.setBounds (search.removeFromBottom (20));
    search.removeFromTop (8);
    instrumentSearchEditor.setBounds (search.removeFromTop (36));

    page.removeFromTop (14);
    // The imported-files card takes 39 % of the width, the results card the rest.
    const auto importedCard = page.removeFromLeft (juce::jmin (page.getWidth (), static_cast<int> (page.getWidth () * 0.39)));
    page.removeFromLeft (14);
    const auto resultsCard = page;

    auto imported = importedCard.reduced (18, 16);
    importedFilesHeading.setBounds (imported.removeFromTop (20));
    imported.removeFromTop (10);
    // The rename block's 92 px are cut from the bottom first, so the list above gets whatever
    // height is left, less 12 px.
    auto rename = imported.removeFromBottom (92);
    libraryListBox.setBounds (imported.withTrimmedBottom (12));

    renameLibraryHeading.setBounds (rename.removeFromTop (18));
    rename.removeFromTop (6);
    auto renameRow = rename.removeFromTop (30);
    renameLibraryButton.setBounds (renameRow.removeFromRight (96).reduced (0, 2));
    renameEditor.setBounds (renameRow.withTrimmedRight (8));
    rename.removeFromTop (10);
    removeLibraryButton.setBounds (rename.removeFromTop (34));

    auto results = resultsCard.reduced (18, 16);
    auto headerRow = results.removeFromTop (34);
    // Favourites takes 120 of the 194 px; All gets the remaining 74.
    auto segments = headerRow.removeFromRight (194);
    browserFavoritesButton.setBounds (segments.removeFromRight (120).reduced (0, 2));
    browserAllButton.setBounds (segments.reduced (0, 2));
    instrumentResultsHeading.setBounds (headerRow.removeFromLeft (170));

    results.removeFromTop (8);
    // The button is cut from the bottom before the list is sized, so the list fills the height
    // between.
    browserFavoriteButton.setBounds (results.removeFromBottom (38));
    searchResultListBox.setBounds (results.withTrimmedBottom (10));
}

void VelmaroAudioProcessorEditor::layoutSettingsPage (juce::Rectangle<int> page)
{
    // The column stands inside the Settings card that paint draws below the
    // page's top band.
    page.removeFromTop (142);
    // A further 14 px gap below that band.
    page.removeFromTop (14);
    // The column is inset 34 px on both sides and 14 px more from the top.
    auto column = page.reduced (34, 0).withTrimmedTop (14);

    // Each heading takes 22 px plus a 10 px gap and each control row 34 px plus 22 px, so a
    // section is 88 px tall.
    const auto heading = [&column] (juce::Component& label)
    {
        label.setBounds (column.removeFromTop (22));
        column.removeFromTop (10);
    };
    const auto controlRow = [&column]
    {
        const auto row = column.removeFromTop (34);
        column.removeFromTop (22);
        return row;
    };

    heading (storageFolderHeading);
    auto storageRow = controlRow ();
    // Buttons are cut from the right, so the path field gets the width left after 118 + 8 + 134 +
    // 10 px.
    useDefaultStorageButton.setBounds (storageRow.removeFromRight (118));
    storageRow.removeFromRight (8);
    chooseStorageFolderButton.setBounds (storageRow.removeFromRight (134));
    storageRow.removeFromRight (10);
    storagePathEditor.setBounds (storageRow);

    heading (themeHeading);
    auto themeRow = controlRow ();
    themeCombo.setBounds (themeRow.removeFromLeft (200));

    heading (versionHeading);
    auto versionRow = controlRow ();
    // Download takes 176 px at the right; the version text gets 132 px at the left.
    downloadButton.setBounds (versionRow.removeFromRight (176));
    versionRow.removeFromRight (10);
    versionValueLabel.setBounds (versionRow.removeFromLeft (132));
}
