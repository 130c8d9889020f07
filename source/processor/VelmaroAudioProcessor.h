#pragma once

#include "engine/SoundFontEngine.h"
#include "library/EditorSnapshot.h"
#include "library/LibraryRecords.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>
#include <vector>

// The plug-in's audio processor: a thin adapter between the host and the
// engine that also owns the instrument library of this instance.
class VelmaroAudioProcessor : public juce::AudioProcessor, public juce::ChangeBroadcaster, public juce::AsyncUpdater
{
public:
    VelmaroAudioProcessor ();
    ~VelmaroAudioProcessor () override;

    const juce::String getName () const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources () override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds () const override;
    bool acceptsMidi () const override;
    bool producesMidi () const override;
    bool isMidiEffect () const override;
    juce::AudioProcessorEditor* createEditor () override;
    bool hasEditor () const override;
    int getNumPrograms () override;
    int getCurrentProgram () override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void handleAsyncUpdate () override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout ();

    juce::AudioProcessorValueTreeState& getValueTreeState () noexcept { return valueTreeState; }

    // Loading, preset selection and the status message.
    bool selectPreset (int bank, int program);
    void unloadInstrument ();
    void setStatusMessage (juce::String text);
    bool isValidLibraryIndex (int index) const;

    // The library state file.
    void saveGlobalLibraryState ();

    // Instrument import and the storage folder; message thread.
    bool importSoundFont (const juce::File& file, bool loadAfterImport);
    juce::File getLibraryStorageFolder () const;
    static juce::File getDefaultLibraryStorageFolder ();
    juce::String getStorageFolderPath () const;
    bool setCustomStorageFolder (const juce::File& folder);
    void resetStorageFolderToDefault ();
    juce::File createImportFolder (const juce::File& chosenFile) const;
    static juce::File findCommonParentFolder (const juce::Array<juce::File>& files);
    static juce::String normaliseRelativePath (const juce::String& path);
    static bool deleteFromLibraryStorage (const juce::File& target, const juce::File& storageFolder);
    static bool isImportableInstrumentFile (const juce::File& file);

    // Library operations and favourites; message thread.
    bool loadImportedPreset (int index, int bank, int program);
    bool loadImportedLibrary (int index);
    bool selectLibrary (int index);
    bool renameLibrary (int index, const juce::String& newName);
    bool removeLibrary (int index);
    bool toggleFavorite (int index, int bank, int program);
    bool isFavorite (int index, int bank, int program) const;

    // Background restore and on-demand preset scan.
    void startBackgroundRestore (juce::String path, int bank, int program);
    bool ensureImportedLibraryPresetsLoaded (int index, ImportedLibrary& library, juce::String& error);

    // Editor snapshot and preset naming.
    EditorSnapshot getEditorSnapshot () const;
    juce::String getPresetLabel (int bank, int program) const;

private:
    // Audio thread, and the end of prepareToPlay.
    void syncParametersToEngine ();
    void keepParameterChildrenInCreationOrder ();

    // Instrument library operations.
    void loadGlobalLibraryState ();
    void startBackgroundLibraryHydration ();
    void writeImportedLibraries (juce::ValueTree& root);
    void writeFavoriteInstruments (juce::ValueTree& root);
    void readImportedLibraries (const juce::ValueTree& root);
    void readFavoriteInstruments (const juce::ValueTree& root);
    int findLibraryIndexByStoredPath (const juce::String& path) const; // caller holds libraryLock

    juce::AudioProcessorValueTreeState valueTreeState;

public:
    // The editor reads the loaded instrument's preset list through it.
    SoundFontEngine engine;

private:
    juce::CriticalSection libraryLock;
    std::vector<ImportedLibrary> importedLibraries;
    std::vector<FavoriteInstrument> favoriteInstruments;
    juce::String currentInstrumentPath;
    juce::String statusMessage{"Import an SF2 or SFZ to get started."};
    juce::String customStoragePath;
    std::thread hydrationThread;
    std::thread restoreThread;
    juce::CriticalSection restoreRequestLock;
    juce::String pendingRestorePath;
    int pendingRestoreBank = 0;
    int pendingRestoreProgram = 0;
    std::atomic<bool> hydrationInProgress{false};
    std::atomic<bool> restoreInProgress{false};
    int selectedLibraryIndex = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmaroAudioProcessor)
};
