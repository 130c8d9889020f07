/*
 * Builds, paints and handles the editor's three lists: the main list (the presets of the selected
 * bank of the loaded instrument, or favourites across libraries), the instrument search across all
 * imported libraries, and the library list. rebuildMainPresetList and rebuildInstrumentSearch turn
 * the editor's libraries, bankPresets and stored favourites into row vectors. They pick the
 * playing row with rowIsPlaying and hand each list to refillList, whose guard flag stops the
 * resulting selection from reaching the row-chosen handlers. The nested list models forward the
 * row count, painting, selection and tooltips to editor methods that read those vectors, so a
 * vector must be rebuilt before its list is refilled. rowsOfLibrary caches each library's row
 * texts by identifier.
 */
#include "editor/VelmaroAudioProcessorEditor.h"

#include "editor/EditorPalette.h"
#include "processor/VelmaroAudioProcessor.h"

#include <array>

namespace
{
constexpr juce::uint32 emptyTextGrey = 0xff808080;

// The query as typed, without blanks at either end, in lower case.
juce::String queryOf (const juce::TextEditor& field)
{
    // Lower case makes matching case-insensitive, and a query of only blanks becomes empty, which
    // matches every row.
    return field.getText ().trim ().toLowerCase ();
}

bool matches (const juce::String& query, const juce::String& title, const juce::String& subtitle)
{
    // The query must already be lower case, as queryOf gives it. Title and subtitle are joined by
    // a space, so one query can span both: "piano strings" matches title "Piano" with a subtitle
    // that begins "Strings".
    return query.isEmpty () || (title + " " + subtitle).toLowerCase ().contains (query);
}

juce::String librarySubtitle (const juce::String& libraryName, int bank, int program)
{
    // Example: "Strings", bank 0, program 5 gives "Strings  [0:5]", with two spaces before the
    // bracket.
    return libraryName + "  [" + juce::String (bank) + ":" + juce::String (program) + "]";
}

void setTextIfDifferent (juce::Button& button, const juce::String& text)
{
    // Rebuilds call this every time; only an actual change of text reaches the button.
    if (button.getButtonText () != text)
        button.setButtonText (text);
}

juce::Colour accentAt (juce::uint8 alpha)
{
    return getAccentColour ().withAlpha (alpha);
}

void drawLine (juce::Graphics& g, const juce::String& text, juce::Font font, juce::Colour colour, juce::Rectangle<int> area,
               float minimumScale, juce::Justification justification = juce::Justification::centredLeft)
{
    // The same minimum scale goes to both measuring and drawing, so drawFittedText squeezes the
    // fitted font no further than fitOnOneLine allowed for.
    g.setFont (fitOnOneLine (font, text, static_cast<float> (area.getWidth ()), minimumScale));
    g.setColour (colour);
    g.drawFittedText (text, area, justification, 1, minimumScale);
}

// One text line of a list row: its place, font and the least horizontal scale
// it is narrowed to before it shrinks.
struct RowLine
{
    juce::String text;
    juce::Font font;
    juce::Rectangle<int> area;
    // 1.0 forbids any horizontal squeeze, so the text can only shrink in height.
    float minimumScale;
};

void drawLine (juce::Graphics& g, const RowLine& line, juce::Colour colour)
{
    drawLine (g, line.text, line.font, colour, line.area, line.minimumScale);
}

// A marked row leaves room for its LIVE tag, a favourite for its FAV tag.
std::array<RowLine, 2> mainRowLines (const PresetListRow& row, bool marked, int width, int height)
{
    // Example: a width of 400 on a favourite that is playing gives 400 − 18 − 58 − 50 = 274; the
    // floor of 84 keeps the text from vanishing on a very narrow list.
    const int textWidth = juce::jmax (84, width - 18 - (row.isFavorite ? 58 : 20) - (marked ? 50 : 0));
    // The title takes 18 px from y 7; the subtitle starts at y 22 and takes the row height less
    // 24.
    return {{{row.title, makeUiFont (13.5f, juce::Font::bold), {18, 7, textWidth, 18}, 0.8f},
             {row.subtitle, makeUiFont (11.5f, juce::Font::plain), {18, 22, textWidth, height - 24}, 0.84f}}};
}

// A marked row leaves room for its ACTIVE tag.
std::array<RowLine, 2> searchRowLines (const PresetListRow& row, bool marked, int width, int height)
{
    // Example: a width of 400 gives 288 on a playing row and 358 otherwise. The FAV prefix is part
    // of the title text, so fitting and the cut test measure it too.
    const int textWidth = juce::jmax (80, width - 18 - (marked ? 94 : 24));
    return {{{(row.isFavorite ? "FAV  " : "") + row.title, makeUiFont (15.0f, juce::Font::bold), {18, 7, textWidth, 20}, 0.82f},
             {row.subtitle, makeUiFont (12.5f, juce::Font::plain), {18, 28, textWidth, height - 30}, 0.84f}}};
}

RowLine libraryNameLine (const ImportedLibrary& library, int width)
{
    // There is no floor here: a list narrower than 28 px gives a width of zero or less, which
    // fitOnOneLine leaves unshrunk and isCutOnOneLine never reports as cut.
    return {library.displayName, makeUiFont (15.5f, juce::Font::bold), {14, 8, width - 28, 22}, 0.86f};
}

juce::String wholeTextsIfCut (std::initializer_list<RowLine> lines)
{
    juce::StringArray cut;
    for (const auto& line : lines)
        if (isCutOnOneLine (line.font, line.text, static_cast<float> (line.area.getWidth ()), line.minimumScale))
            cut.add (line.text);
    // One full text per cut line, joined by newlines; an empty string when every line fits.
    return cut.joinIntoString ("\n");
}
} // namespace

// Fills the list with its model's rows and selects one, or none, without the
// selection acting. The framework repaints only rows whose index or selection
// changed, so the whole list repaints: rows whose content changed, and the
// editor's message behind an empty list, show what the rows now hold.
void VelmaroAudioProcessorEditor::refillList (juce::ListBox& list, bool& guard, int row)
{
    // ListBox reports selection changes to its model at once, so the guard must be up while rows
    // are replaced and selected, or the row-chosen handlers would load a preset just because the
    // list was refilled.
    guard = true;
    list.updateContent ();
    if (row >= 0)
        list.selectRow (row, false, true);
    else
        list.deselectAllRows ();
    guard = false;
    list.repaint ();
}

// A list that selects its playing row before it has a size cannot scroll to
// it (a page not shown yet has laid out none of its controls): each list that
// has no size before a layout scrolls to its selected row once it gets one.
std::vector<juce::ListBox*> VelmaroAudioProcessorEditor::listsWithoutSize ()
{
    std::vector<juce::ListBox*> lists;
    for (auto* list : {&libraryListBox, &searchResultListBox, &mainPresetListBox})
        if (list->getBounds ().isEmpty ())
            lists.push_back (list);
    return lists;
}

void VelmaroAudioProcessorEditor::scrollToSelectedRow (juce::ListBox& list)
{
    // Does nothing for an unsized list or one without a selection, so it is harmless on any of the
    // three lists.
    if (!list.getBounds ().isEmpty () && list.getSelectedRow () >= 0)
        list.scrollToEnsureRowIsOnscreen (list.getSelectedRow ());
}

// The Bank list's rows belong to the loaded instrument: they carry the selected
// library's index only while that library is what the engine plays, so a
// favourite is never recorded under another instrument.
bool VelmaroAudioProcessorEditor::selectedLibraryIsLoaded () const
{
    // A stale index fails the range test, and a playingLibraryIndex of −1 never equals a valid
    // index.
    return isInside (selectedLibraryIndex, libraries.size ()) && selectedLibraryIndex == playingLibraryIndex;
}

// A row shows as playing only when its instrument is the one the engine plays
// (a row without a library is the loaded instrument's own) and its preset is
// the current one: a favourite of another library with the same numbers, or a
// row of the library still loading, is not playing.
bool VelmaroAudioProcessorEditor::rowIsPlaying (const PresetListRow& row) const
{
    // currentBank and currentProgram come from the latest snapshot, so the mark follows the
    // engine, not the list's selection.
    return instrumentLoaded && (row.libraryIndex < 0 || row.libraryIndex == playingLibraryIndex) && row.bank == currentBank &&
           row.program == currentProgram;
}

namespace
{
bool samePresets (const std::vector<PresetEntry>& a, const std::vector<PresetEntry>& b)
{
    // The four-iterator std::equal also compares lengths. Only bank, program and presetName decide
    // whether cached texts are still good.
    return std::equal (a.begin (), a.end (), b.begin (), b.end (),
                       [] (const PresetEntry& x, const PresetEntry& y)
                       { return x.bank == y.bank && x.program == y.program && x.presetName == y.presetName; });
}

// The favourites of one library, as (bank, program) pairs.
std::vector<std::pair<int, int>> favouritesOf (const std::vector<FavoriteInstrument>& favourites, const juce::String& identifier)
{
    std::vector<std::pair<int, int>> found;
    for (const auto& favourite : favourites)
        if (favourite.libraryIdentifier == identifier)
            found.emplace_back (favourite.bank, favourite.program);
    return found;
}

bool holdsPair (const std::vector<std::pair<int, int>>& pairs, int bank, int program)
{
    return std::find (pairs.begin (), pairs.end (), std::make_pair (bank, program)) != pairs.end ();
}
} // namespace

const VelmaroAudioProcessorEditor::LibraryRows& VelmaroAudioProcessorEditor::rowsOfLibrary (const ImportedLibrary& library)
{
    // operator[] adds an empty entry for an identifier not seen before; the check below then fails
    // and fills it, unless the library is itself unnamed and empty, for which the empty entry is
    // already right.
    auto& rows = libraryRowCache[library.identifier];
    // The size check keeps the titles, subtitles and matchTexts vectors indexable by the same
    // preset position p as presets.
    if (rows.displayName == library.displayName && samePresets (rows.presets, library.presets) &&
        rows.titles.size () == library.presets.size ())
        return rows;

    // All vectors are reset and refilled together, so entry p of each describes presets[p].
    rows = {library.displayName, library.presets, {}, {}, {}};
    for (const auto& entry : library.presets)
    {
        rows.titles.push_back (VelmaroAudioProcessor::getPresetDisplayName (entry));
        rows.subtitles.push_back (librarySubtitle (library.displayName, entry.bank, entry.program));
        rows.matchTexts.push_back ((rows.titles.back () + " " + rows.subtitles.back ()).toLowerCase ());
    }
    return rows;
}

void VelmaroAudioProcessorEditor::rebuildMainPresetList ()
{
    // Cleared first, so the early return for no instrument leaves an empty list and no selection.
    mainRows.clear ();
    selectedMainRow = -1;
    const auto query = queryOf (presetSearchEditor);
    const int selected = selectedLibraryIndex;

    // Favourites view: rows follow library order, then preset order within each library, and each
    // row carries its library index.
    if (mainShowsFavorites != 0)
    {
        const auto favourites = pluginProcessor.getFavoriteInstruments ();
        for (size_t i = 0; i < libraries.size (); ++i)
        {
            const auto ofLibrary = favouritesOf (favourites, libraries[i].identifier);
            // Libraries with no favourite are skipped before rowsOfLibrary, so their row texts are
            // not built here.
            if (ofLibrary.empty ())
                continue;
            const auto& rows = rowsOfLibrary (libraries[i]);
            for (size_t p = 0; p < rows.presets.size (); ++p)
            {
                const auto& entry = rows.presets[p];
                // matchTexts holds the same lower-cased title-and-subtitle text that matches()
                // builds, so both views filter alike.
                if (holdsPair (ofLibrary, entry.bank, entry.program) && (query.isEmpty () || rows.matchTexts[p].contains (query)))
                    mainRows.push_back (
                        {static_cast<int> (i), entry.bank, entry.program, true, rows.titles[p], rows.subtitles[p]});
            }
        }
    }
    else
    {
        // With nothing loaded the list, headings and button return to their empty state, and the
        // search for a playing row is skipped.
        if (!instrumentLoaded)
        {
            refillList (mainPresetListBox, updatingMainList, -1);
            presetSearchEditor.setTextToShowWhenEmpty ("Search presets in this bank", juce::Colour (emptyTextGrey));
            findPresetHeading.setText ("Find Preset", juce::dontSendNotification);
            presetListHeading.setText ("Bank Presets", juce::dontSendNotification);
            mainFavoriteButton.setEnabled (false);
            setTextIfDifferent (mainFavoriteButton, "Add Favourite");
            return;
        }

        // An instrument loaded from outside the library lists its presets as
        // well: its rows carry no library, so none can become a favourite.
        const int rowLibrary = selectedLibraryIsLoaded () ? selected : -1;
        // With no library row, ofLibrary is empty and no row is marked as a favourite.
        const auto ofLibrary = rowLibrary >= 0 ? favouritesOf (pluginProcessor.getFavoriteInstruments (),
                                                               libraries[static_cast<size_t> (rowLibrary)].identifier)
                                               : std::vector<std::pair<int, int>> ();
        for (const auto& entry : bankPresets)
        {
            // Rows come from bankPresets, the presets of the bank chosen in the bank box; their
            // subtitle is just "Program N".
            PresetListRow row{rowLibrary,
                              entry.bank,
                              entry.program,
                              holdsPair (ofLibrary, entry.bank, entry.program),
                              VelmaroAudioProcessor::getPresetDisplayName (entry),
                              "Program " + juce::String (entry.program)};
            if (matches (query, row.title, row.subtitle))
                mainRows.push_back (std::move (row));
        }
    }

    // The first playing row is selected; a later row with the same bank and program stays
    // unselected.
    for (size_t i = 0; i < mainRows.size (); ++i)
    {
        if (rowIsPlaying (mainRows[i]))
        {
            selectedMainRow = static_cast<int> (i);
            break;
        }
    }
    refillList (mainPresetListBox, updatingMainList, selectedMainRow);

    const juce::String count (static_cast<int> (mainRows.size ()));
    if (mainShowsFavorites != 0)
    {
        presetSearchEditor.setTextToShowWhenEmpty ("Search favourite instruments", juce::Colour (emptyTextGrey));
        findPresetHeading.setText ("Find Favourite", juce::dontSendNotification);
        presetListHeading.setText ("Favourites  (" + count + ")", juce::dontSendNotification);
    }
    else
    {
        presetSearchEditor.setTextToShowWhenEmpty ("Search presets in this bank", juce::Colour (emptyTextGrey));
        findPresetHeading.setText ("Find Preset", juce::dontSendNotification);
        // With no banks the heading carries no count.
        presetListHeading.setText (bankIds.empty () ? juce::String ("Bank Presets") : "Bank Presets  (" + count + ")",
                                   juce::dontSendNotification);
    }

    if (isInside (selectedMainRow, mainRows.size ()))
    {
        const auto& row = mainRows[static_cast<size_t> (selectedMainRow)];
        // Rows without a library, from an instrument outside the library, cannot be made
        // favourites, so the button stays disabled for them.
        mainFavoriteButton.setEnabled (row.libraryIndex >= 0);
        setTextIfDifferent (mainFavoriteButton, row.isFavorite ? "Remove Favourite" : "Add Favourite");
    }
    else
    {
        mainFavoriteButton.setEnabled (false);
        setTextIfDifferent (mainFavoriteButton, "Add Favourite");
    }
}

void VelmaroAudioProcessorEditor::rebuildInstrumentSearch ()
{
    searchRows.clear ();
    selectedSearchRow = -1;
    const auto query = queryOf (instrumentSearchEditor);

    // The favourites are fetched once and split per library in the loop.
    const auto favourites = pluginProcessor.getFavoriteInstruments ();
    for (size_t i = 0; i < libraries.size (); ++i)
    {
        const auto ofLibrary = favouritesOf (favourites, libraries[i].identifier);
        // With browserShowsFavorites at 1 only favourites are listed, so libraries without one are
        // skipped before their rows are built.
        if (browserShowsFavorites == 1 && ofLibrary.empty ())
            continue;
        const auto& rows = rowsOfLibrary (libraries[i]);
        for (size_t p = 0; p < rows.presets.size (); ++p)
        {
            const auto& entry = rows.presets[p];
            const bool favourite = holdsPair (ofLibrary, entry.bank, entry.program);
            // A row is dropped if the query misses its text, or if favourites only are shown and
            // it is not one.
            if ((!query.isEmpty () && !rows.matchTexts[p].contains (query)) || (browserShowsFavorites == 1 && !favourite))
                continue;
            searchRows.push_back (
                {static_cast<int> (i), entry.bank, entry.program, favourite, rows.titles[p], rows.subtitles[p]});
        }
    }

    for (size_t i = 0; i < searchRows.size (); ++i)
    {
        if (searchRows[i].libraryIndex >= 0 && rowIsPlaying (searchRows[i]))
        {
            selectedSearchRow = static_cast<int> (i);
            break;
        }
    }
    refillList (searchResultListBox, updatingSearchList, selectedSearchRow);

    const auto libraryCount = static_cast<int> (libraries.size ());
    // The count is of rows listed, after both the query and the favourites filter.
    browserSummaryLabel.setText (juce::String (libraryCount) + " imported file" + (libraryCount == 1 ? "" : "s") + ", " +
                                     juce::String (static_cast<int> (searchRows.size ())) + " matching instruments",
                                 juce::dontSendNotification);

    if (isInside (selectedSearchRow, searchRows.size ()))
    {
        browserFavoriteButton.setEnabled (true);
        setTextIfDifferent (browserFavoriteButton, searchRows[static_cast<size_t> (selectedSearchRow)].isFavorite
                                                       ? "Remove Favourite"
                                                       : "Add To Favourites");
    }
    else
    {
        browserFavoriteButton.setEnabled (false);
        setTextIfDifferent (browserFavoriteButton, "Add To Favourites");
    }
}

void VelmaroAudioProcessorEditor::mainRowChosen (int rowNumber)
{
    // The guard drops selections made by refillList; −1, sent when the list is deselected, fails
    // the range test.
    if (updatingMainList || !isInside (rowNumber, mainRows.size ()))
        return;
    selectedMainRow = rowNumber;
    // A copy, so nothing below depends on mainRows keeping its contents.
    const auto row = mainRows[static_cast<size_t> (rowNumber)];
    // A row without a library, or one of the selected library in the bank view, only changes the
    // preset in the loaded instrument. A favourite row, even one of the selected library, or a row
    // of another library selects that library and loads it at the row's preset.
    if (row.libraryIndex < 0 || (row.libraryIndex == selectedLibraryIndex && mainShowsFavorites != 1))
    {
        pluginProcessor.selectPreset (row.bank, row.program);
        return;
    }
    pluginProcessor.selectLibrary (row.libraryIndex);
    pluginProcessor.loadImportedPreset (row.libraryIndex, row.bank, row.program);
}

void VelmaroAudioProcessorEditor::searchRowChosen (int rowNumber)
{
    if (updatingSearchList || !isInside (rowNumber, searchRows.size ()))
        return;
    selectedSearchRow = rowNumber;
    const auto row = searchRows[static_cast<size_t> (rowNumber)];
    // Search rows always select and load their library, even when it is already the selected one.
    pluginProcessor.selectLibrary (row.libraryIndex);
    pluginProcessor.loadImportedPreset (row.libraryIndex, row.bank, row.program);
}

void VelmaroAudioProcessorEditor::libraryRowChosen (int rowNumber)
{
    if (updatingLibraryList || !isInside (rowNumber, libraries.size ()))
        return;
    // Row numbers are library indexes, because the list shows libraries in order.
    pluginProcessor.selectLibrary (rowNumber);
    pluginProcessor.loadImportedLibrary (rowNumber);
}

void VelmaroAudioProcessorEditor::paintMainRow (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) const
{
    if (!isInside (rowNumber, mainRows.size ()))
        return;
    const auto& row = mainRows[static_cast<size_t> (rowNumber)];
    // Worked out at paint time, so a repaint after a snapshot shows the new playing row.
    const bool marked = rowIsPlaying (row);
    const auto w = static_cast<float> (width), h = static_cast<float> (height);

    drawCard (g, {3.0f, 2.0f, w - 6.0f, h - 4.0f}, 6.0f, rowIsSelected ? getPanelColour () : raisedCardColour (),
              marked ? highlightOutlineColour () : getOutlineColour (), marked);
    if (marked)
    {
        g.setColour (getAccentColour ());
        // An accent stripe at x 7, 2.5 px wide, inset 8 px top and bottom.
        g.fillRoundedRectangle (7.0f, 8.0f, 2.5f, h - 16.0f, 1.0f);
    }

    const auto lines = mainRowLines (row, marked, width, height);
    drawLine (g, lines[0], getTextColour ());
    drawLine (g, lines[1], marked ? accentAt (204) : getMutedTextColour ());
    if (row.isFavorite)
        drawLine (g, "FAV", makeCondensedFont (smallestTextHeight), accentAt (217), {width - 108, 9, 30, 18}, 1.0f,
                  juce::Justification::centred);
    if (marked)
        drawLine (g, "LIVE", makeCondensedFont (11.0f), getAccentColour (), {width - 70, 9, 44, 18}, 1.0f,
                  juce::Justification::centred);
}

void VelmaroAudioProcessorEditor::paintSearchRow (int rowNumber, juce::Graphics& g, int width, int height,
                                                  bool rowIsSelected) const
{
    if (!isInside (rowNumber, searchRows.size ()))
        return;
    const auto& row = searchRows[static_cast<size_t> (rowNumber)];
    const bool marked = row.libraryIndex >= 0 && rowIsPlaying (row);
    const auto w = static_cast<float> (width), h = static_cast<float> (height);

    drawCard (g, {4.0f, 3.0f, w - 8.0f, h - 6.0f}, 8.0f, rowIsSelected ? getPanelColour () : raisedCardColour (),
              marked ? highlightOutlineColour () : getOutlineColour (), marked);
    if (marked)
    {
        g.setColour (getAccentColour ());
        g.fillRoundedRectangle (8.0f, 6.0f, 3.0f, h - 12.0f, 1.5f);
    }

    const auto lines = searchRowLines (row, marked, width, height);
    drawLine (g, lines[0], getTextColour ());
    drawLine (g, lines[1], marked ? accentAt (209) : getMutedTextColour ());
    if (marked)
        drawLine (g, "ACTIVE", makeUiFont (11.5f, juce::Font::bold), getAccentColour (), {width - 80, 8, 66, 20}, 1.0f,
                  juce::Justification::centred);
}

void VelmaroAudioProcessorEditor::paintLibraryRow (int rowNumber, juce::Graphics& g, int width, int height,
                                                   bool rowIsSelected) const
{
    if (!isInside (rowNumber, libraries.size ()))
        return;
    const auto& library = libraries[static_cast<size_t> (rowNumber)];
    const auto w = static_cast<float> (width), h = static_cast<float> (height);

    // The library list highlights the selected library, not the playing one.
    drawCard (g, {4.0f, 3.0f, w - 8.0f, h - 6.0f}, 8.0f, rowIsSelected ? getPanelColour () : raisedCardColour (),
              rowIsSelected ? highlightOutlineColour () : getOutlineColour (), rowIsSelected);

    const int textWidth = width - 28;
    drawLine (g, libraryNameLine (library, width), getTextColour ());
    const auto count = juce::String (static_cast<int> (library.presets.size ())) + " instruments";
    // Shrinks by height only, as the minimum scale of 1.0 allows no squeeze; drawText below cuts
    // with an ellipsis whatever still overflows.
    g.setFont (fitOnOneLine (makeUiFont (12.5f, juce::Font::plain), count, static_cast<float> (textWidth), 1.0f));
    g.setColour (rowIsSelected ? accentAt (209) : getMutedTextColour ());
    g.drawText (count, 14, 31, textWidth, height - 33, juce::Justification::centredLeft, true);
}

// A row's tooltip measures its texts as on a marked row, the narrowest they get.
juce::String VelmaroAudioProcessorEditor::mainRowTooltip (int rowNumber) const
{
    if (!isInside (rowNumber, mainRows.size ()))
        return {};
    // getVisibleRowWidth leaves out the scrollbar, so the measurement matches the width the rows
    // are painted at.
    const auto lines = mainRowLines (mainRows[static_cast<size_t> (rowNumber)], true, mainPresetListBox.getVisibleRowWidth (),
                                     mainPresetListBox.getRowHeight ());
    return wholeTextsIfCut ({lines[0], lines[1]});
}

juce::String VelmaroAudioProcessorEditor::searchRowTooltip (int rowNumber) const
{
    if (!isInside (rowNumber, searchRows.size ()))
        return {};
    const auto lines = searchRowLines (searchRows[static_cast<size_t> (rowNumber)], true,
                                       searchResultListBox.getVisibleRowWidth (), searchResultListBox.getRowHeight ());
    return wholeTextsIfCut ({lines[0], lines[1]});
}

juce::String VelmaroAudioProcessorEditor::libraryRowTooltip (int rowNumber) const
{
    if (!isInside (rowNumber, libraries.size ()))
        return {};
    // Only the name can be cut in a tooltip's sense; the instrument count line is not checked.
    return wholeTextsIfCut ({libraryNameLine (libraries[static_cast<size_t> (rowNumber)], libraryListBox.getVisibleRowWidth ())});
}

int VelmaroAudioProcessorEditor::MainPresetListModel::getNumRows ()
{
    // The models read the editor's vectors directly, so each count is only as current as the last
    // rebuild.
    return static_cast<int> (editor.mainRows.size ());
}

void VelmaroAudioProcessorEditor::MainPresetListModel::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height,
                                                                         bool rowIsSelected)
{
    editor.paintMainRow (rowNumber, g, width, height, rowIsSelected);
}

void VelmaroAudioProcessorEditor::MainPresetListModel::selectedRowsChanged (int lastRowSelected)
{
    // JUCE passes −1 when nothing is left selected; mainRowChosen ignores it.
    editor.mainRowChosen (lastRowSelected);
}

juce::String VelmaroAudioProcessorEditor::MainPresetListModel::getTooltipForRow (int rowNumber)
{
    return editor.mainRowTooltip (rowNumber);
}

int VelmaroAudioProcessorEditor::SearchListModel::getNumRows ()
{
    // The search count follows searchRows, rebuilt by rebuildInstrumentSearch before its list is
    // refilled.
    return static_cast<int> (editor.searchRows.size ());
}

void VelmaroAudioProcessorEditor::SearchListModel::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height,
                                                                     bool rowIsSelected)
{
    editor.paintSearchRow (rowNumber, g, width, height, rowIsSelected);
}

void VelmaroAudioProcessorEditor::SearchListModel::selectedRowsChanged (int lastRowSelected)
{
    // searchRowChosen ignores the call while updatingSearchList is set.
    editor.searchRowChosen (lastRowSelected);
}

juce::String VelmaroAudioProcessorEditor::SearchListModel::getTooltipForRow (int rowNumber)
{
    return editor.searchRowTooltip (rowNumber);
}

int VelmaroAudioProcessorEditor::LibraryListModel::getNumRows ()
{
    // One row per imported library, in the order of the editor's libraries vector.
    return static_cast<int> (editor.libraries.size ());
}

void VelmaroAudioProcessorEditor::LibraryListModel::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height,
                                                                      bool rowIsSelected)
{
    editor.paintLibraryRow (rowNumber, g, width, height, rowIsSelected);
}

void VelmaroAudioProcessorEditor::LibraryListModel::selectedRowsChanged (int lastRowSelected)
{
    // libraryRowChosen ignores the call while updatingLibraryList is set, or for −1.
    editor.libraryRowChosen (lastRowSelected);
}

juce::String VelmaroAudioProcessorEditor::LibraryListModel::getTooltipForRow (int rowNumber)
{
    return editor.libraryRowTooltip (rowNumber);
}
