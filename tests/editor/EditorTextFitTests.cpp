/*
 * Checks that every text the editor window shows is drawn whole, on one line, inside its control,
 * in both themes. It also checks that tooltips draw every letter inside themselves and that long
 * texts are cut with an ellipsis at a readable size. GlyphRecorder sits under a juce::Graphics and
 * logs each glyph with its font and its position in the image, keeping its own origin stack in
 * step with the renderer's state stack. drawn() puts a fresh editor into a case's page and state,
 * paints one control, list row or the whole window, and returns the glyphs with the area they must
 * fit. checkDrawnWhole then finds the case's text among those glyphs and measures it.
 */
#include "editor/EditorTestSupport.h"

#include "library/EditorTheme.h"

#include <functional>

using namespace editortests;

// Each text of the window, drawn by its control at the window's geometry, is
// measured from the glyphs the control really draws: all of them (nothing cut
// or replaced by an ellipsis), on one line, within the control.
namespace
{
// Software renderer that also records each glyph it draws. Glyph positions reach drawGlyph
// relative to the current origin, so the class tracks that origin itself to report positions in
// the image's coordinates.
class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    // One drawn glyph: its glyph number, the font in force when it was drawn, and its baseline
    // position in image coordinates.
    struct Glyph
    {
        int number;
        juce::Font font;
        float x, y;
    };

    explicit GlyphRecorder (const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer (image) {}

    // Adds the shift to the top entry, so offsets nest. For example, a child at (10, 20) inside
    // one at (5, 5) records its glyphs from (15, 25).
    void setOrigin (juce::Point<int> origin) override
    {
        origins.back () += origin.toFloat ();
        juce::LowLevelGraphicsSoftwareRenderer::setOrigin (origin);
    }
    void saveState () override
    {
        // Copies the top entry so that the matching restoreState drops only the shifts made since
        // this call.
        origins.push_back (origins.back ());
        juce::LowLevelGraphicsSoftwareRenderer::saveState ();
    }
    void restoreState () override
    {
        // The base entry is never popped, because drawGlyph always reads origins.back ().
        if (origins.size () > 1)
            origins.pop_back ();
        juce::LowLevelGraphicsSoftwareRenderer::restoreState ();
    }
    void beginTransparencyLayer (float opacity) override
    {
        // A transparency layer is bracketed like a saved state, so its origin changes are undone
        // when it ends.
        origins.push_back (origins.back ());
        juce::LowLevelGraphicsSoftwareRenderer::beginTransparencyLayer (opacity);
    }
    void endTransparencyLayer () override
    {
        if (origins.size () > 1)
            origins.pop_back ();
        juce::LowLevelGraphicsSoftwareRenderer::endTransparencyLayer ();
    }
    void setFont (const juce::Font& font) override
    {
        // Kept because drawGlyph receives only a glyph number, and the measurements need the font
        // that drew it.
        current = font;
        juce::LowLevelGraphicsSoftwareRenderer::setFont (font);
    }
    void drawGlyph (int glyphNumber, const juce::AffineTransform& transform) override
    {
        // The transform's translation (mat02, mat12) places the glyph relative to the current
        // origin; adding the tracked origin gives its place in the image.
        glyphs.push_back ({glyphNumber, current, origins.back ().x + transform.mat02, origins.back ().y + transform.mat12});
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, transform);
    }

    // Every glyph drawn through this renderer, in drawing order.
    std::vector<Glyph> glyphs;

private:
    juce::Font current;
    // Starts with one zero origin for the top-level state; saves and layers push copies onto it.
    std::vector<juce::Point<float>> origins{{0.0f, 0.0f}};
};

// The glyphs a font draws for the text: blanks draw none.
std::vector<int> drawnGlyphsOf (const juce::String& text, const juce::Font& font)
{
    // Walks the text's characters in step with the font's glyph numbers and keeps those of
    // non-blank characters. This matches the recorder, which sees no glyph for a blank. For
    // example, "A B" gives the glyphs of A and B only.
    juce::Array<int> numbers;
    juce::Array<float> offsets;
    font.getGlyphPositions (text, numbers, offsets);
    std::vector<int> drawn;
    int i = 0;
    // Stops at whichever runs out first, the characters or the glyph numbers, so it never reads
    // past the array.
    for (auto c = text.getCharPointer (); !c.isEmpty () && i < numbers.size (); ++c, ++i)
        if (!juce::CharacterFunctions::isWhitespace (*c))
            drawn.push_back (numbers[i]);
    return drawn;
}

// Empty when the glyphs hold the whole text on one line inside the area;
// otherwise what went wrong.
juce::String checkDrawnWhole (const std::vector<GlyphRecorder::Glyph>& glyphs, const juce::String& text,
                              juce::Rectangle<float> area)
{
    // Leading and trailing blanks draw nothing, and they would distort the width measured below,
    // so they are dropped first.
    const auto trimmed = text.trim ();
    // Every glyph is tried as the start of the text, because a control or the window may draw
    // other texts before it.
    for (size_t start = 0; start < glyphs.size (); ++start)
    {
        const auto& font = glyphs[start].font;
        // Glyph numbers depend on the font, so the expected run is built from the font of the
        // candidate start glyph.
        const auto expected = drawnGlyphsOf (trimmed, font);
        // Skips a start when the text draws no glyphs or when too few recorded glyphs remain to
        // hold it.
        if (expected.empty () || start + expected.size () > glyphs.size ())
            continue;
        bool same = true;
        for (size_t k = 0; k < expected.size () && same; ++k)
            same = glyphs[start + k].number == expected[k];
        if (!same)
            continue;

        // A matching run whose glyphs do not all share the first glyph's baseline (within 0.01)
        // has been split across lines.
        for (size_t k = 0; k < expected.size (); ++k)
            if (std::abs (glyphs[start + k].y - glyphs[start].y) > 0.01f)
                return "on more than one line";
        const auto left = glyphs[start].x;
        // The right edge comes from the font's width of the whole text rather than from the last
        // glyph's position, so the last glyph's own width is counted.
        const auto right = left + font.getStringWidthFloat (trimmed);
        // The vertical extent is the ascent above the baseline and the descent below it.
        const auto top = glyphs[start].y - font.getAscent ();
        const auto bottom = glyphs[start].y + font.getDescent ();
        // Allows half a pixel horizontally and one pixel vertically for rounding.
        if (left < area.getX () - 0.5f || right > area.getRight () + 0.5f)
            return "from x " + juce::String (left, 1) + " to " + juce::String (right, 1) + ", outside " + area.toString ();
        if (top < area.getY () - 1.0f || bottom > area.getBottom () + 1.0f)
            return "from y " + juce::String (top, 1) + " to " + juce::String (bottom, 1) + ", outside " + area.toString ();
        // The first full match decides the result; later matches are not checked.
        return {};
    }
    // Reached when no run of recorded glyphs equals the whole text, for example when only part of
    // it was drawn.
    return "not drawn whole (cut or wrapped)";
}

// One text to check: the page it appears on, where it is drawn, the exact text, and an optional
// step that puts the editor into the state that shows it.
struct TextCase
{
    int page;
    const char* control; // a control's name, or "editor", "mainRow", "searchRow", "libraryRow"
    juce::String text;
    // Runs after the page is set and before messages are delivered.
    std::function<void (const EditorTestAccess&)> show = {};
};

struct EditorTextFitTest : EditorFixture
{
    // What the control draws with its text shown, glyph by glyph, and the area it must fit.
    std::pair<std::vector<GlyphRecorder::Glyph>, juce::Rectangle<float>> drawn (const TextCase& c) const
    {
        auto a = access ();
        // The page is set before the case's step, and messages are delivered after it, so
        // asynchronous refreshes reach the controls before painting.
        editor->setPage (c.page);
        if (c.show)
            c.show (a);
        deliverMessages ();

        // The image has the window's fixed size and a cleared background, so any control painted
        // at its own origin fits inside it.
        juce::Image image (juce::Image::ARGB, 940, 686, true);
        GlyphRecorder recorder (image);
        juce::Graphics g (recorder);
        const juce::String name (c.control);

        // Texts that the window paints itself, such as empty-list messages, are checked against
        // the whole window.
        if (name == "editor")
        {
            editor->paint (g);
            editor->paintOverChildren (g);
            return {recorder.glyphs, editor->getLocalBounds ().toFloat ()};
        }
        // Row cases paint row 0 of the named list through its model, as a selected row at the
        // list's visible width. The area is that one row.
        if (name.endsWith ("Row"))
        {
            const auto& list = a.listBox (name == "mainRow"     ? "mainPresetListBox"
                                          : name == "searchRow" ? "searchResultListBox"
                                                                : "libraryListBox");
            auto& model = name == "mainRow" ? a.mainModel () : name == "searchRow" ? a.searchModel () : a.libraryModel ();
            const int width = list.getVisibleRowWidth ();
            model.paintListBoxItem (0, g, width, list.getRowHeight (), true);
            return {recorder.glyphs, juce::Rectangle<int> (width, list.getRowHeight ()).toFloat ()};
        }

        // A named control is given the case's text first. A combo box selects the item with that
        // text and keeps its selection if none matches. A text field is left unchanged, and its
        // empty-field prompt must equal the text.
        auto& control = a.control (name);
        if (auto* label = dynamic_cast<juce::Label*> (&control))
            label->setText (c.text, juce::dontSendNotification);
        else if (auto* button = dynamic_cast<juce::TextButton*> (&control))
            button->setButtonText (c.text);
        else if (auto* combo = dynamic_cast<juce::ComboBox*> (&control))
        {
            for (int i = 0; i < combo->getNumItems (); ++i)
            {
                if (combo->getItemText (i) == c.text)
                    combo->setSelectedItemIndex (i, juce::dontSendNotification);
            }
        }
        else if (auto* field = dynamic_cast<juce::TextEditor*> (&control))
        {
            EXPECT_EQ (field->getTextToShowWhenEmpty (), c.text);
        }
        // Paints the control and its children from the control's own origin, so the area is its
        // local bounds.
        control.paintEntireComponent (g, true);
        return {recorder.glyphs, control.getLocalBounds ().toFloat ()};
    }
};

const char* themeName (int theme)
{
    return theme == EditorTheme::modern ? "modern" : "classic";
}
} // namespace

// Two banks are imported, library 0 is selected, and its preset 0:0 is made a favourite, so rows
// show both normal and favourite labels.
TEST_F (EditorTextFitTest, EveryTextFitsItsControlOnOneLineInBothThemes)
{
    import (writeBank ("General MIDI Bank.sf2", generalMidiPresets ()), true);
    import (writeBank ("Other.sf2", otherBankPresets ()), false);
    processor->selectLibrary (0);
    processor->toggleFavorite (0, 0, 0);
    settle ();

    // Builds a case step that types a query into a search field.
    const auto search = [] (const char* field, const juce::String& query)
    { return [field, query] (const EditorTestAccess& a) { a.textEditor (field).setText (query, true); }; };
    // Builds a case step that clicks one segment button.
    const auto mode = [] (const char* segment) { return [segment] (const EditorTestAccess& a) { a.click (segment); }; };
    // Clears both searches and selects the Bank and All segments, so each list shows its
    // unfiltered rows.
    const auto none = [] (const EditorTestAccess& a)
    {
        a.textEditor ("presetSearchEditor").setText ({}, true);
        a.textEditor ("instrumentSearchEditor").setText ({}, true);
        a.click ("mainBankButton");
        a.click ("browserAllButton");
    };
    // Raises the drag flag so the window paints its drop prompt.
    const auto dragging = [] (const EditorTestAccess& a) { a.fileDragActive () = true; };
    // Empties the library list so the browser paints its nothing-imported texts.
    const auto nothingImported = [] (const EditorTestAccess& a) { a.libraries ().clear (); };

    const int main = EditorPage::main, browser = EditorPage::libraryBrowser, settings = EditorPage::settings;
    const std::vector<TextCase> cases{
        {main, "titleLabel", "Quorvane"},
        {main, "statusLineLabel",
         "No patch loaded. Drag and drop an SF2 or SFZ file here, or click Import SF2/SFZ to get started."},
        {main, "statusLineLabel", "Loading library in the background: General MIDI Bank"},
        {main, "statusLineLabel", "Loaded: General MIDI Bank"},
        {main, "statusMessageLabel", "Loading selected soundbank..."},
        {main, "statusMessageLabel", "Saved-bank storage folder reset to the default location."},
        {main, "mainTabButton", "Main"},
        {main, "libraryTabButton", "Library Browser"},
        {main, "settingsTabButton", "Settings"},
        {main, "importButton", "Import SF2/SFZ"},
        {main, "unloadButton", "Unload"},
        {main, "currentPatchHeading", "Current Patch"},
        {main, "currentPatchValueLabel", "[0:0] Acoustic Grand Piano"},
        {main, "currentPatchValueLabel", "[128:127] Orchestra Kit Variation"},
        {main, "currentPatchValueLabel", "No patch loaded"},
        {main, "currentPatchValueLabel", "Loading..."},
        {main, "libraryFileHeading", "Library File"},
        {main, "libraryCombo", "None"},
        {main, "libraryCombo", "General MIDI Bank"},
        {main, "bankLabel", "Bank"},
        {main, "bankCombo", "Bank 128 (Drums)"},
        {main, "presetListHeading", "Current Bank Presets"},
        {main, "presetListHeading", "Bank Presets"},
        {main, "presetListHeading", "Bank Presets  (128)"},
        {main, "presetListHeading", "Favourites  (128)"},
        {main, "mainBankButton", "Bank"},
        {main, "mainFavoritesButton", "Favourites"},
        {main, "findPresetHeading", "Find Preset"},
        {main, "findPresetHeading", "Find Favourite"},
        {main, "mainFavoriteButton", "Add Favourite"},
        {main, "mainFavoriteButton", "Remove Favourite"},
        {main, "presetSearchEditor", "Search presets in this bank", none},
        {main, "presetSearchEditor", "Search favourite instruments", mode ("mainFavoritesButton")},
        {main, "volumeLabel", "Volume"},
        {main, "polyphonyLabel", "Polyphony"},
        {main, "transposeLabel", "Transpose"},
        {main, "pitchBendRangeLabel", "Pitch Bend Range"},
        {main, "glissandoLabel", "Glissando"},
        {main, "glideModeLabel", "Glide Mode"},
        {main, "sweepOffsetLabel", "Sweep Offset"},
        {main, "glideModeCombo", "Sweep"},
        {main, "glideModeCombo", "Slide"},
        {main, "glideModeCombo", "Legato"},
        {main, "glideModeCombo", "Always"},
        {main, "glideModeCombo", "Stepped"},
        {main, "mainRow", "Acoustic Grand Piano", none},
        {main, "mainRow", "Program 0", none},
        {main, "mainRow", "FAV", none},
        {main, "mainRow", "LIVE", none},
        {main, "editor", "No presets available for the selected bank.",
         [] (const EditorTestAccess& a)
         {
             // Both row sources are emptied so the main list has no rows and the window paints its
             // empty-bank text.
             a.mainRows ().clear ();
             a.bankPresets ().clear ();
         }},
        {main, "editor", "No presets match this search.", search ("presetSearchEditor", "zzz")},
        {browser, "searchInstrumentsHeading", "Search Instruments"},
        {browser, "instrumentSearchEditor", "Search all imported instruments by preset, bank, program, or library name", none},
        {browser, "browserSummaryLabel", "2 imported files, 12 matching instruments"},
        {browser, "browserSummaryLabel", "200 imported files, 25600 matching instruments"},
        {browser, "importedFilesHeading", "Imported Files"},
        {browser, "renameLibraryHeading", "Rename Selected Library"},
        {browser, "renameEditor", "Rename selected imported file",
         [] (const EditorTestAccess& a) { a.textEditor ("renameEditor").clear (); }},
        {browser, "renameLibraryButton", "Rename"},
        {browser, "removeLibraryButton", "Remove Selected"},
        {browser, "instrumentResultsHeading", "Instrument Results"},
        {browser, "browserAllButton", "All"},
        {browser, "browserFavoritesButton", "Favourites"},
        {browser, "browserFavoriteButton", "Add To Favourites"},
        {browser, "browserFavoriteButton", "Remove Favourite"},
        {browser, "searchRow", "FAV  Acoustic Grand Piano", none},
        {browser, "searchRow", "General MIDI Bank  [0:0]", none},
        {browser, "searchRow", "ACTIVE", none},
        {browser, "libraryRow", "General MIDI Bank", none},
        {browser, "libraryRow", "8 instruments", none},
        {browser, "editor", "No instruments match this search.", search ("instrumentSearchEditor", "zzz")},
        {browser, "editor", "No favourite instruments match this search.",
         [] (const EditorTestAccess& a)
         {
             // The favourites segment comes first, so the query filters favourites and the
             // favourite-specific message appears.
             a.click ("browserFavoritesButton");
             a.textEditor ("instrumentSearchEditor").setText ("zzz", true);
         }},
        {browser, "editor", "No imported files yet.", nothingImported},
        {browser, "editor", "Use Import SF2/SFZ or drag files here.", nothingImported},
        {browser, "editor", "Drop SF2 or SFZ files to import them into the local library", dragging},
        {settings, "storageFolderHeading", "Saved Banks Storage Folder"},
        {settings, "chooseStorageFolderButton", "Choose Folder"},
        {settings, "useDefaultStorageButton", "Use Default"},
        {settings, "themeHeading", "App Theme"},
        {settings, "themeCombo", "Classic (Metallic)"},
        {settings, "themeCombo", "Modern (Flat)"},
        {settings, "versionHeading", "Version"},
        {settings, "versionValueLabel", "v0.1.0"},
        {settings, "downloadButton", "Get Latest Version"},
    };

    // Every case runs in each theme, because the themes draw with different fonts and sizes.
    for (const int theme : {EditorTheme::classic, EditorTheme::modern})
    {
        const ScopedTheme scoped (theme);
        for (const auto& c : cases)
        {
            // Each text in an editor opened in the theme, in the state its case needs.
            editor = std::make_unique<VelmaroAudioProcessorEditor> (*processor);
            deliverMessages ();
            const auto [glyphs, area] = drawn (c);
            // An empty result means the text fits. Otherwise the failure names the theme, the
            // control and the text.
            EXPECT_EQ (checkDrawnWhole (glyphs, c.text, area), juce::String ())
                << themeName (theme) << ", " << c.control << ": \"" << c.text << "\"";
        }
    }
}

TEST_F (EditorTextFitTest, ATooltipDrawsEveryLetterOfItsTextInsideItself)
{
    // Builds two long paths: one with blanks inside its folder names, where lines can break, and
    // one with no blanks at all.
    juce::String folders, word;
    for (int i = 0; i < 12; ++i)
    {
        folders << "/Orchestral Strings Collection " << i;
        word << "/OrchestralStrings" << i;
    }
    const juce::String texts[] = {
        "[0:0] Acoustic Grand Piano",
        "Import failed: sample not found at /home/player" + folders + "/Violin Sustain Legato.wav",
        "/home/player" + word + "/ViolinSustainLegato.wav",
    };
    auto& look = access ().lookAndFeel ();
    const juce::Rectangle<int> parent (940, 686);
    for (const auto& text : texts)
    {
        // Asks for a tooltip at (300, 200) inside a window-sized parent, which the bounds must
        // stay within.
        const auto bounds = look.getTooltipBounds (text, {300, 200}, parent);
        ASSERT_TRUE (parent.contains (bounds)) << bounds.toString ();

        juce::Image image (juce::Image::ARGB, bounds.getWidth (), bounds.getHeight (), true);
        GlyphRecorder recorder (image);
        {
            juce::Graphics g (recorder);
            look.drawTooltip (g, text, bounds.getWidth (), bounds.getHeight ());
        }
        // Counts the non-blank characters. Each must produce exactly one recorded glyph, so no
        // letter is dropped or replaced.
        int letters = 0;
        for (auto c = text.getCharPointer (); !c.isEmpty (); ++c)
            letters += juce::CharacterFunctions::isWhitespace (*c) ? 0 : 1;
        EXPECT_EQ (static_cast<int> (recorder.glyphs.size ()), letters) << text;
        for (const auto& glyph : recorder.glyphs)
        {
            // Each glyph starts at least 4 pixels before the right edge, and its ascent and
            // descent stay within the tooltip's height.
            EXPECT_TRUE (glyph.x >= 0.0f && glyph.x < static_cast<float> (bounds.getWidth ()) - 4.0f) << text;
            EXPECT_TRUE (glyph.y - glyph.font.getAscent () >= 0.0f &&
                         glyph.y + glyph.font.getDescent () <= static_cast<float> (bounds.getHeight ()))
                << text;
        }
    }
}

TEST_F (EditorTextFitTest, ALongTextKeepsAReadableSizeAndIsCutWithAnEllipsisInBothThemes)
{
    // Gives library 0 a long name, so the combo box, the row and the status line all show a long
    // text.
    const auto name = longLibraryName ();
    import (writeBank ("General MIDI Bank.sf2", generalMidiPresets ()), true);
    processor->renameLibrary (0, name);
    settle ();
    const auto message = longStatusMessage ();

    const int main = EditorPage::main, browser = EditorPage::libraryBrowser;
    const std::vector<TextCase> cases{
        {main, "statusMessageLabel", message},
        {main, "statusLineLabel", "Loaded: " + name + " " + name},
        {main, "currentPatchValueLabel", "[0:0] Violin Sustain Legato Recorded Close With Every Dynamic Layer"},
        {main, "libraryCombo", name},
        {browser, "browserSummaryLabel", message},
        {browser, "libraryRow", name},
    };
    for (const int theme : {EditorTheme::classic, EditorTheme::modern})
    {
        const ScopedTheme scoped (theme);
        for (const auto& c : cases)
        {
            editor = std::make_unique<VelmaroAudioProcessorEditor> (*processor);
            deliverMessages ();
            const auto [drawnGlyphs, area] = drawn (c);
            const juce::String where = juce::String (themeName (theme)) + ", " + c.control;
            // Something must be drawn at all before the first glyph's font is used below.
            ASSERT_FALSE (drawnGlyphs.empty ()) << where;
            // A row's first line holds the text.
            std::vector<GlyphRecorder::Glyph> glyphs;
            // Keeps only glyphs on the first glyph's baseline.
            for (const auto& glyph : drawnGlyphs)
                if (std::abs (glyph.y - drawnGlyphs.front ().y) < 0.01f)
                    glyphs.push_back (glyph);
            // Of the long text only a start shows, ended by an ellipsis, in letters no
            // smaller or narrower than a reader can follow.
            const auto dot = drawnGlyphsOf (".", glyphs.front ().font);
            ASSERT_EQ (dot.size (), 1u);
            // Fewer glyphs than the full text shows that it was cut.
            EXPECT_LT (glyphs.size (), drawnGlyphsOf (c.text, glyphs.front ().font).size ()) << where;
            EXPECT_EQ (glyphs.back ().number, dot.front ()) << where;
            for (const auto& glyph : glyphs)
            {
                // smallestTextHeight and narrowestReadableScale set how far the text may shrink
                // before it is cut; the 0.01 allows for float error.
                EXPECT_GE (glyph.font.getHeight (), smallestTextHeight - 0.01f) << where;
                EXPECT_GE (glyph.font.getHorizontalScale (), narrowestReadableScale - 0.01f) << where;
                // Each glyph starts inside the control's right edge.
                EXPECT_LE (glyph.x, area.getRight ()) << where;
            }
        }
    }
}
