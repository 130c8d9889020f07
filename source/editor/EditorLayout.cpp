#include "editor/VelmaroAudioProcessorEditor.h"

void VelmaroAudioProcessorEditor::resized ()
{
    layoutHeader ();
    if (currentPage == EditorPage::main)
        layoutMainPage ();
    else if (currentPage == EditorPage::libraryBrowser)
        layoutLibraryBrowserPage ();
    else if (currentPage == EditorPage::settings)
        layoutSettingsPage ();
}

void VelmaroAudioProcessorEditor::layoutHeader () {}
void VelmaroAudioProcessorEditor::layoutMainPage () {}
void VelmaroAudioProcessorEditor::layoutLibraryBrowserPage () {}
void VelmaroAudioProcessorEditor::layoutSettingsPage () {}
