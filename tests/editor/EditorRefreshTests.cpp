/*
 * Checks that the header and the Main page's top band reflect each processor state as it stands.
 * shown() reads every label, editor, button, combo and combo item into one Shown value. Each
 * scenario starts afresh, sets up processor state, and settles, and then every field is compared
 * with the expected Shown. Two further tests check that a change message from another broadcaster
 * is ignored, and that a refresh does not overwrite a rename the user is typing.
 */
#include "editor/EditorTestSupport.h"

#include <functional>

using namespace editortests;

namespace
{
struct EditorRefreshTest : EditorFixture
{
    // Everything the header and the Main page's top band show the user.
    struct Shown
    {
        juce::String statusLine, statusMessage, currentPatch, libraryStatus, renameText;
        bool unloadEnabled, removeEnabled, renameEnabled, libraryComboEnabled, bankComboEnabled;
        juce::StringArray libraryItems;
        juce::String libraryChoice, bankChoice;
        int bankItems;
    };

    // The library combo's items are read by index, so their order is part of what is compared.
    Shown shown () const
    {
        auto a = access ();
        auto& libraryCombo = a.combo ("libraryCombo");
        auto& bankCombo = a.combo ("bankCombo");
        juce::StringArray items;
        for (int i = 0; i < libraryCombo.getNumItems (); ++i)
            items.add (libraryCombo.getItemText (i));
        return {a.label ("statusLineLabel").getText (),
                a.label ("statusMessageLabel").getText (),
                a.label ("currentPatchValueLabel").getText (),
                a.label ("libraryStatusValueLabel").getText (),
                a.textEditor ("renameEditor").getText (),
                a.button ("unloadButton").isEnabled (),
                a.button ("removeLibraryButton").isEnabled (),
                a.button ("renameLibraryButton").isEnabled (),
                libraryCombo.isEnabled (),
                bankCombo.isEnabled (),
                items,
                libraryCombo.getText (),
                bankCombo.getText (),
                bankCombo.getNumItems ()};
    }

    // A stored copy made unreadable, so its load fails.
    void damageStoredCopy (int index) const
    {
        // The index must name an imported library. The file at its stored path is overwritten in
        // place.
        const juce::File stored (processor->getEditorSnapshot ().libraries[static_cast<size_t> (index)].storedFilePath);
        ASSERT_TRUE (stored.replaceWithText ("not a SoundFont"));
    }
};

// arrange runs after startAfresh and before settle. expected is the state once everything has
// settled.
struct RefreshScenario
{
    const char* name;
    std::function<void (EditorRefreshTest&)> arrange;
    EditorRefreshTest::Shown expected;
};
} // namespace

TEST_F (EditorRefreshTest, ShowsEachStateOfTheProcessorAsItIs)
{
    // Shown as the status line whenever no patch is loaded.
    const juce::String hint = "No patch loaded. Drag and drop an SF2 or SFZ file here, or click Import SF2/SFZ to get started.";
    // Once the load of "General" has ended, whether it was watched or not.
    const EditorRefreshTest::Shown generalLoaded{"Loaded: General",
                                                 "Restored General.sf2",
                                                 "[0:0] Acoustic Grand Piano",
                                                 "Library: 1 file, General",
                                                 "General",
                                                 true,
                                                 true,
                                                 true,
                                                 true,
                                                 true,
                                                 {"None", "General"},
                                                 "General",
                                                 "Bank 0",
                                                 3};
    // Each scenario starts from the same fresh processor, so the order of scenarios does not
    // matter.
    const std::vector<RefreshScenario> scenarios{
        {"fresh start",
         [] (EditorRefreshTest&) {},
         {hint, "", "No patch loaded", "Library: 0 files", "", false, false, false, false, false, {"None"}, "None", "", 0}},
        {"imported and loaded",
         [] (EditorRefreshTest& t) { t.import (t.writeBank ("General.sf2", generalMidiPresets ()), true); }, generalLoaded},
        {"loading",
         [] (EditorRefreshTest& t)
         {
             // The load waits for the audio callback's lock that the test holds.
             const juce::ScopedLock heldCallback (t.processor->getCallbackLock ());
             // The import is started while the lock is held, so the checks below see the loading
             // state. Once the lambda returns, the lock is released and the loop's settle
             // completes the load, which is why the expected state is generalLoaded.
             EXPECT_TRUE (t.processor->importSoundFont (t.writeBank ("General.sf2", generalMidiPresets ()), true));
             t.deliverMessages ();
             // Forces a refresh now, rather than waiting for the load to finish.
             t.access ().refresh ();
             const auto s = t.shown ();
             EXPECT_EQ (s.statusLine, "Loading library in the background: General");
             EXPECT_EQ (s.statusMessage, "Loading selected soundbank...");
             EXPECT_EQ (s.currentPatch, "Loading...");
             EXPECT_FALSE (s.unloadEnabled);
         },
         generalLoaded},
        {"failed load of the selected library while another plays",
         [] (EditorRefreshTest& t)
         {
             t.import (t.writeBank ("General.sf2", generalMidiPresets ()), true);
             t.import (t.writeBank ("Other.sf2", otherBankPresets ()), false);
             // Damages Other's copy, then selects and loads it. The load fails, General keeps
             // playing, and the library fields show Other while the status line still names
             // General.sf2.
             t.damageStoredCopy (1);
             t.processor->selectLibrary (1);
             t.processor->loadImportedLibrary (1);
             t.settle ();
         },
         {"Loaded: General.sf2",
          "The SoundFont could not be opened. Check that it is a valid .sf2 file.",
          "[0:0] Acoustic Grand Piano",
          "Library: 2 files, Other",
          "Other",
          true,
          true,
          true,
          true,
          true,
          {"None", "General", "Other"},
          "Other",
          "Bank 0",
          3}},
        {"SFZ imported and loaded",
         [] (EditorRefreshTest& t) { t.import (t.writeSfz ("Kit"), true); },
         {"Loaded: Kit",
          "Restored Kit.sfz",
          "[0:0] Kit",
          "Library: 1 file, Kit",
          "Kit",
          true,
          true,
          true,
          true,
          true,
          {"None", "Kit"},
          "Kit",
          "Bank 0",
          1}},
        {"libraries present, none selected",
         [] (EditorRefreshTest& t)
         {
             t.import (t.writeBank ("General.sf2", generalMidiPresets ()), false);
             t.import (t.writeBank ("Other.sf2", otherBankPresets ()), false);
             // -1 deselects every library, so no patch is loaded even though two libraries exist,
             // and the rename, remove and unload controls are disabled.
             t.processor->selectLibrary (-1);
         },
         {hint,
          "Imported Other into the local library.",
          "No patch loaded",
          "Library: 2 files",
          "",
          false,
          false,
          false,
          true,
          false,
          {"None", "General", "Other"},
          "None",
          "",
          0}},
        {"loaded without a library",
         [] (EditorRefreshTest& t)
         {
             // Loads a file that is not in the library. It shows as [1:61], with no rename or
             // remove, because no library entry exists for it.
             t.processor->startBackgroundRestore (t.writeBank ("Loose.sf2", otherBankPresets ()).getFullPathName (), 1, 61);
             t.settle ();
         },
         {"Loaded: Loose.sf2",
          "Restored Loose.sf2",
          "[1:61] Brass Variation",
          "Library: 0 files",
          "",
          true,
          false,
          false,
          false,
          true,
          {"None"},
          "None",
          "Bank 1",
          3}},
    };

    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (scenario.name);
        // Clears the previous scenario's libraries and editor state.
        startAfresh ();

        scenario.arrange (*this);
        settle ();
        const auto s = shown ();
        const auto& e = scenario.expected;
        EXPECT_EQ (s.statusLine, e.statusLine);
        EXPECT_EQ (s.statusMessage, e.statusMessage);
        EXPECT_EQ (s.currentPatch, e.currentPatch);
        EXPECT_EQ (s.libraryStatus, e.libraryStatus);
        EXPECT_EQ (s.renameText, e.renameText);
        EXPECT_EQ (s.unloadEnabled, e.unloadEnabled);
        EXPECT_EQ (s.removeEnabled, e.removeEnabled);
        EXPECT_EQ (s.renameEnabled, e.renameEnabled);
        EXPECT_EQ (s.libraryComboEnabled, e.libraryComboEnabled);
        EXPECT_EQ (s.bankComboEnabled, e.bankComboEnabled);
        EXPECT_EQ (s.libraryItems, e.libraryItems);
        EXPECT_EQ (s.libraryChoice, e.libraryChoice);
        EXPECT_EQ (s.bankChoice, e.bankChoice);
        EXPECT_EQ (s.bankItems, e.bankItems);
    }
}

// Only change messages from the processor trigger a refresh, so a callback from another
// broadcaster must leave the new status message unshown.
TEST_F (EditorRefreshTest, AMessageFromAnotherBroadcasterChangesNothing)
{
    import (writeBank ("General.sf2", generalMidiPresets ()), true);
    processor->setStatusMessage ("Changed behind the editor's back");
    juce::ChangeBroadcaster other;
    editor->changeListenerCallback (&other);
    EXPECT_NE (access ().label ("statusMessageLabel").getText (), "Changed behind the editor's back");
}

TEST_F (EditorRefreshTest, TheRenameFieldKeepsWhatTheUserIsTyping)
{
    import (writeBank ("General.sf2", generalMidiPresets ()), true);
    auto& field = access ().textEditor ("renameEditor");
    ASSERT_EQ (field.getText (), "General");

    // A refresh with the same library and name leaves a half-typed name alone.
    field.setText ("My Gen", false);
    processor->setStatusMessage ("Something else happened");
    settle ();
    EXPECT_EQ (field.getText (), "My Gen");

    // A rename from elsewhere is shown, but not while the user types in the field.
    editor->setPage (EditorPage::libraryBrowser);
    // The editor must be on the desktop and in front before the field can take keyboard focus.
    editor->addToDesktop (0);
    editor->setVisible (true);
    editor->toFront (true);
    deliverMessages ();
    field.grabKeyboardFocus ();
    // ASSERT, because the rest of the test depends on the focus being held.
    ASSERT_TRUE (field.hasKeyboardFocus (true));
    processor->renameLibrary (0, "Renamed Elsewhere");
    settle ();
    EXPECT_EQ (field.getText (), "My Gen");

    // Once focus leaves the field, the next refresh shows the rename made in the processor.
    field.giveAwayKeyboardFocus ();
    processor->setStatusMessage ("And again");
    settle ();
    EXPECT_EQ (field.getText (), "Renamed Elsewhere");
    editor->removeFromDesktop ();
}
