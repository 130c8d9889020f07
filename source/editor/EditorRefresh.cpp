#include "editor/VelmaroAudioProcessorEditor.h"

#include "library/ImportService.h"
#include "library/PresetNaming.h"
#include "processor/VelmaroAudioProcessor.h"
#include "support/Platform.h"

namespace
{
juce::String bracketed (int bank, int program)
{
    return "[" + juce::String (bank) + ":" + juce::String (program) + "]";
}

// The path a stored instrument has once the engine loaded it; empty when it names no file here.
juce::String loadedFormOf (const juce::String& storedPath)
{
    return library::fileFromStoredPath (storedPath).getFullPathName ();
}

// The library whose stored file the engine plays, the selected one first; -1
// for none, or for an instrument from outside the library.
int findPlayingLibrary (const EditorSnapshot& snapshot)
{
    if (!snapshot.instrumentLoaded || snapshot.loadedInstrumentPath.isEmpty ())
        return -1;
    const auto plays = [&snapshot] (int index)
    {
        return index >= 0 && index < static_cast<int> (snapshot.libraries.size ()) &&
               loadedFormOf (snapshot.libraries[static_cast<size_t> (index)].storedFilePath) == snapshot.loadedInstrumentPath;
    };
    if (plays (snapshot.selectedLibraryIndex))
        return snapshot.selectedLibraryIndex;
    for (int i = 0; i < static_cast<int> (snapshot.libraries.size ()); ++i)
        if (plays (i))
            return i;
    return -1;
}
} // namespace

void VelmaroAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &pluginProcessor)
        refreshFromProcessor ();
}

// A choice the user made in the library or bank box whose change message has
// not been delivered yet is remembered before the refill overwrites it, by what
// it names rather than by its position.
void VelmaroAudioProcessorEditor::rememberUndeliveredComboChoices ()
{
    const int libraryId = libraryCombo.getSelectedId ();
    if (libraryId != libraryComboSeenId && libraryId != 0)
    {
        if (libraryId == 1)
            libraryComboChoice = juce::String ();
        else if (isInside (libraryId - 2, libraries.size ()))
            libraryComboChoice = libraries[static_cast<size_t> (libraryId - 2)].identifier;
    }

    const int bankId = bankCombo.getSelectedId ();
    if (bankId != bankComboSeenId && isInside (bankId - 1, bankIds.size ()))
        bankComboChoice = bankIds[static_cast<size_t> (bankId - 1)];
}

void VelmaroAudioProcessorEditor::refreshFromProcessor ()
{
    rememberUndeliveredComboChoices ();

    const auto snapshot = pluginProcessor.getEditorSnapshot ();
    libraries = snapshot.libraries;
    for (auto cached = libraryRowCache.begin (); cached != libraryRowCache.end ();)
    {
        const bool listed =
            std::any_of (libraries.begin (), libraries.end (),
                         [&cached] (const ImportedLibrary& library) { return library.identifier == cached->first; });
        cached = listed ? std::next (cached) : libraryRowCache.erase (cached);
    }
    selectedLibraryIndex = snapshot.selectedLibraryIndex;
    instrumentLoaded = snapshot.instrumentLoaded;
    backgroundLoading = snapshot.restoreInProgress;
    currentBank = snapshot.bank;
    currentProgram = snapshot.program;
    playingLibraryIndex = findPlayingLibrary (snapshot);
    // Until the instrument asked for is in place, the one still playing is on
    // its way out: no box or list offers its banks and presets under the name
    // of the one that loads.
    instrumentBeingReplaced = snapshot.restoreInProgress && snapshot.instrumentLoaded &&
                              loadedFormOf (snapshot.instrumentPath) != snapshot.loadedInstrumentPath;
    const bool selectionValid = isInside (selectedLibraryIndex, libraries.size ());

    juce::String statusLine;
    if (backgroundLoading)
    {
        statusLine = "Loading library in the background";
        if (selectionValid)
            statusLine << ": " << libraries[static_cast<size_t> (selectedLibraryIndex)].displayName;
    }
    else if (instrumentLoaded)
        statusLine = "Loaded: " + getLoadedSourceName (snapshot);
    else
        statusLine = "No patch loaded. Drag and drop an SF2 or SFZ file here, or click Import SF2/SFZ to get started.";
    statusLineLabel.setText (statusLine, juce::dontSendNotification);

    auto message = snapshot.restoreInProgress ? juce::String ("Loading selected soundbank...") : snapshot.statusMessage;
    if (!snapshot.instrumentLoaded && message == "Import an SF2 or SFZ to get started.")
        message.clear ();
    statusMessageLabel.setText (message, juce::dontSendNotification);

    unloadButton.setEnabled (snapshot.instrumentLoaded);
    removeLibraryButton.setEnabled (selectionValid);
    renameLibraryButton.setEnabled (selectionValid);
    libraryCombo.setEnabled (!libraries.empty ());

    libraryFileHeading.setText ("Library File", juce::dontSendNotification);
    storageNoteLabel.setText ("Storage changes apply to future imports. Existing imported libraries stay where they are.",
                              juce::dontSendNotification);

    refreshPatchInfo (snapshot);
    refreshBankCombo (snapshot);
    refreshLibraryCombo ();

    updatingBankPresetCombos = true;
    const auto bankPosition = std::find (bankIds.begin (), bankIds.end (), snapshot.bank);
    if (bankPosition != bankIds.end ())
        bankCombo.setSelectedItemIndex (static_cast<int> (bankPosition - bankIds.begin ()), juce::dontSendNotification);
    else
        bankCombo.setSelectedId (0, juce::dontSendNotification);
    bankComboSeenId = bankCombo.getSelectedId ();
    refreshPresetCombo (snapshot);
    const auto presetPosition =
        std::find_if (bankPresets.begin (), bankPresets.end (),
                      [&snapshot] (const PresetEntry& entry) { return entry.program == snapshot.program; });
    if (presetPosition != bankPresets.end ())
        presetCombo.setSelectedItemIndex (static_cast<int> (presetPosition - bankPresets.begin ()), juce::dontSendNotification);
    else
        presetCombo.setSelectedId (0, juce::dontSendNotification);
    updatingBankPresetCombos = false;

    refillList (libraryListBox, updatingLibraryList, selectionValid ? selectedLibraryIndex : -1);

    refreshRenameField ();

    if (pluginProcessor.getLibraryStorageFolder ().getFullPathName () != storagePathEditor.getText ())
        showStorageFolder ();

    rebuildMainPresetList ();
    rebuildInstrumentSearch ();
}

// A path longer than the field shows from its start, as the rename field does.
void VelmaroAudioProcessorEditor::showStorageFolder ()
{
    storagePathEditor.setText (pluginProcessor.getLibraryStorageFolder ().getFullPathName (), false);
    storagePathEditor.setCaretPosition (0);
}

// The field keeps what the user is typing: it is rewritten only when the
// selected library, or that library's name, changed since it was last filled,
// and never while it has the keyboard focus.
void VelmaroAudioProcessorEditor::refreshRenameField ()
{
    juce::String identifier, name;
    if (isInside (selectedLibraryIndex, libraries.size ()))
    {
        identifier = libraries[static_cast<size_t> (selectedLibraryIndex)].identifier;
        name = libraries[static_cast<size_t> (selectedLibraryIndex)].displayName;
    }

    const bool changed = identifier != renameFieldLibraryIdentifier || name != renameFieldLibraryName;
    if (!changed || renameEditor.hasKeyboardFocus (true))
        return;

    renameFieldLibraryIdentifier = identifier;
    renameFieldLibraryName = name;
    if (identifier.isNotEmpty ())
    {
        // A name longer than the field shows from its start, not scrolled to its end.
        renameEditor.setText (name, false);
        renameEditor.setCaretPosition (0);
    }
    else
        renameEditor.clear ();
}

void VelmaroAudioProcessorEditor::refreshPatchInfo (const EditorSnapshot& snapshot)
{
    const auto patchText = getCurrentPatchText (snapshot);
    const auto sourceName = getLoadedSourceName (snapshot);
    currentPatchValueLabel.setText (backgroundLoading ? juce::String ("Loading...") : patchText, juce::dontSendNotification);
    loadedFileValueLabel.setText (sourceName, juce::dontSendNotification);
    currentPatchValueLabel.setTooltip (backgroundLoading ? juce::String ("Loading selected soundbank...") : patchText);
    loadedFileValueLabel.setTooltip (sourceName);

    const auto count = static_cast<int> (libraries.size ());
    juce::String libraryStatus = "Library: " + juce::String (count) + " file" + (count == 1 ? "" : "s");
    if (isInside (selectedLibraryIndex, libraries.size ()))
        libraryStatus << ", " << libraries[static_cast<size_t> (selectedLibraryIndex)].displayName;
    libraryStatusValueLabel.setText (libraryStatus, juce::dontSendNotification);
    libraryStatusValueLabel.setTooltip (libraryStatus);
}

// The banks and presets come from the same snapshot as the selections, so the
// boxes and what they select always describe one instrument.
void VelmaroAudioProcessorEditor::refreshBankCombo (const EditorSnapshot& snapshot)
{
    bankIds = instrumentBeingReplaced ? std::vector<int> () : library::getBankNumbers (snapshot.presets);
    bankCombo.clear (juce::dontSendNotification);
    for (size_t i = 0; i < bankIds.size (); ++i)
        bankCombo.addItem (VelmaroAudioProcessor::getBankDisplayName (bankIds[i]), static_cast<int> (i) + 1);
    bankCombo.setEnabled (!bankIds.empty ());
}

void VelmaroAudioProcessorEditor::refreshPresetCombo (const EditorSnapshot& snapshot)
{
    presetCombo.clear (juce::dontSendNotification);
    bankPresets.clear ();

    const int bankIndex = bankCombo.getSelectedItemIndex ();
    if (!isInside (bankIndex, bankIds.size ()))
    {
        presetCombo.setEnabled (false);
        return;
    }

    bankPresets = library::getPresetsForBank (snapshot.presets, bankIds[static_cast<size_t> (bankIndex)]);
    for (size_t k = 0; k < bankPresets.size (); ++k)
    {
        const auto& entry = bankPresets[k];
        presetCombo.addItem (bracketed (entry.bank, entry.program) + " " + VelmaroAudioProcessor::getPresetDisplayName (entry),
                             static_cast<int> (k) + 1);
    }
    presetCombo.setEnabled (!bankPresets.empty ());
}

void VelmaroAudioProcessorEditor::refreshLibraryCombo ()
{
    updatingLibraryCombo = true;
    libraryCombo.clear (juce::dontSendNotification);
    libraryCombo.addItem ("None", 1);
    for (size_t i = 0; i < libraries.size (); ++i)
        libraryCombo.addItem (libraries[i].displayName, static_cast<int> (i) + 2);

    // An index past the last item leaves nothing selected.
    const int item = selectedLibraryIndex < 0 ? 0 : selectedLibraryIndex + 1;
    if (item < libraryCombo.getNumItems ())
        libraryCombo.setSelectedItemIndex (item, juce::dontSendNotification);
    else
        libraryCombo.setSelectedId (0, juce::dontSendNotification);
    libraryComboSeenId = libraryCombo.getSelectedId ();
    updatingLibraryCombo = false;
}

// Names what the engine really plays: the selected library only when its
// stored file is the one loaded, so a load still running or one that failed
// never shows as the selected library.
juce::String VelmaroAudioProcessorEditor::getLoadedSourceName (const EditorSnapshot& snapshot) const
{
    if (isInside (selectedLibraryIndex, libraries.size ()))
    {
        const auto& selected = libraries[static_cast<size_t> (selectedLibraryIndex)];
        if (!snapshot.instrumentLoaded || loadedFormOf (selected.storedFilePath) == snapshot.loadedInstrumentPath)
            return selected.displayName;
    }
    if (snapshot.instrumentLoaded)
        return platform::fileNameFromPath (snapshot.loadedInstrumentPath);
    return selectedLibraryIndex < 0 ? "None" : "Nothing loaded";
}

juce::String VelmaroAudioProcessorEditor::getCurrentPatchText (const EditorSnapshot& snapshot) const
{
    for (const auto& entry : snapshot.presets)
        if (entry.bank == snapshot.bank && entry.program == snapshot.program)
            return bracketed (entry.bank, entry.program) + " " + VelmaroAudioProcessor::getPresetDisplayName (entry);

    if (snapshot.instrumentLoaded)
        return bracketed (snapshot.bank, snapshot.program);
    return "No patch loaded";
}
