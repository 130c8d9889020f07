#include "editor/VelmaroAudioProcessorEditor.h"

#include "editor/ClosedWindowRepaint.h"
#include "processor/VelmaroAudioProcessor.h"
#include "support/Platform.h"

namespace
{
constexpr int importFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                            juce::FileBrowserComponent::canSelectMultipleItems;
constexpr int folderFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;

bool hasInstrumentExtension (const juce::File& file)
{
    return file.hasFileExtension (".sf2;.sfz");
}

bool isAcceptableImport (const juce::String& path)
{
    if (path.isEmpty () || !juce::File::isAbsolutePath (path))
        return false;
    const juce::File file (path);
    return hasInstrumentExtension (file) && file.existsAsFile ();
}
} // namespace

// The dialog's file patterns match names with the case the file system keeps,
// so every spelling of the two extensions is listed, as the drop accepts them.
juce::String VelmaroAudioProcessorEditor::instrumentFilePatterns ()
{
    juce::StringArray patterns;
    for (const juce::String extension : {"sf2", "sfz"})
        for (int mask = 0; mask < 1 << extension.length (); ++mask)
        {
            juce::String spelling;
            for (int i = 0; i < extension.length (); ++i)
            {
                const auto character = juce::String::charToString (extension[i]);
                spelling << ((mask >> i) & 1 ? character.toUpperCase () : character);
            }
            patterns.addIfNotAlreadyThere ("*." + spelling);
        }
    return patterns.joinIntoString (";");
}

bool VelmaroAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& paths)
{
    return containsSupportedInstrumentFile (paths);
}

void VelmaroAudioProcessorEditor::fileDragEnter (const juce::StringArray& paths, int, int)
{
    fileDragActive = containsSupportedInstrumentFile (paths);
    repaint ();
}

void VelmaroAudioProcessorEditor::fileDragExit (const juce::StringArray&)
{
    fileDragActive = false;
    repaint ();
}

void VelmaroAudioProcessorEditor::filesDropped (const juce::StringArray& paths, int, int)
{
    fileDragActive = false;
    repaint ();
    importFiles (paths);
}

bool VelmaroAudioProcessorEditor::containsSupportedInstrumentFile (const juce::StringArray& paths)
{
    for (const auto& path : paths)
        if (path.isNotEmpty () && hasInstrumentExtension (juce::File::createFileWithoutCheckingPath (path)))
            return true;
    return false;
}

// Of several files only the last acceptable one is loaded after its import.
void VelmaroAudioProcessorEditor::importFiles (const juce::StringArray& paths)
{
    int last = -1;
    for (int i = 0; i < paths.size (); ++i)
        if (isAcceptableImport (paths[i]))
            last = i;

    int imported = 0;
    for (int i = 0; i < paths.size (); ++i)
        if (isAcceptableImport (paths[i]) && pluginProcessor.importSoundFont (juce::File (paths[i]), i == last))
            ++imported;

    if (imported > 0)
        refreshFromProcessor ();
}

// Both dialogs are this framework's own, not the desktop's: the desktop dialog
// runs as a helper program that changes the host's working folder while it is open.
void VelmaroAudioProcessorEditor::launchImportChooser ()
{
    fileChooser = std::make_unique<juce::FileChooser> ("Import SF2 or SFZ files", platform::getUserProfileDirectory (),
                                                       instrumentFilePatterns (), false);
    juce::Component::SafePointer<VelmaroAudioProcessorEditor> safeEditor (this);
    fileChooser->launchAsync (importFlags,
                              [safeEditor] (const juce::FileChooser& chooser)
                              {
                                  if (safeEditor == nullptr)
                                      return;
                                  juce::StringArray paths;
                                  for (const auto& file : chooser.getResults ())
                                      paths.add (file.getFullPathName ());
                                  safeEditor->importFiles (paths);
                              });
    themeOpenDialog ();
}

void VelmaroAudioProcessorEditor::launchStorageFolderChooser ()
{
    const auto storage = pluginProcessor.getLibraryStorageFolder ();
    const bool storageExists = storage.getFullPathName ().isNotEmpty () && storage.exists ();
    fileChooser = std::make_unique<juce::FileChooser> ("Choose saved-bank storage folder",
                                                       storageExists ? storage : platform::getUserProfileDirectory (),
                                                       juce::String (), false);
    juce::Component::SafePointer<VelmaroAudioProcessorEditor> safeEditor (this);
    fileChooser->launchAsync (folderFlags,
                              [safeEditor] (const juce::FileChooser& chooser)
                              {
                                  if (safeEditor != nullptr)
                                      safeEditor->applyChosenStorageFolder (chooser);
                              });
    themeOpenDialog ();
}

// The framework's own dialog opens in a window of its own, drawn in the
// framework's default look; given the editor's, it shows the theme's colours
// and fonts as the editor does. What it covers is drawn again once it closes.
void VelmaroAudioProcessorEditor::themeOpenDialog ()
{
    if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent ()))
    {
        dialog->setLookAndFeel (&editorLookAndFeel);
        dialog->setBackgroundColour (editorLookAndFeel.findColour (juce::ResizableWindow::backgroundColourId));
        repaintWhatItCoversOnceClosed (*dialog);
    }
}

void VelmaroAudioProcessorEditor::applyChosenStorageFolder (const juce::FileChooser& chooser)
{
    applyStorageFolder (chooser.getResult ());
}

// A cancelled dialog gives no folder; a folder that cannot be made leaves the
// field as it was, and the processor's status says why.
void VelmaroAudioProcessorEditor::applyStorageFolder (const juce::File& folder)
{
    if (folder == juce::File ())
        return;
    if (!pluginProcessor.setCustomStorageFolder (folder))
        return;
    showStorageFolder ();
}

void VelmaroAudioProcessorEditor::openDownloadPage ()
{
    juce::URL (downloadPageAddress).launchInDefaultBrowser ();
}
