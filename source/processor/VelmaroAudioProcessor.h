#pragma once

#include "engine/SoundFontEngine.h"
#include "library/EditorSnapshot.h"
#include "library/LibraryChanges.h"
#include "library/LibraryRecords.h"
#include "library/LibraryStateFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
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

    // Instrument loading, preset selection and the status message. A load runs
    // only on the restore thread; the others on the thread that asks.
    bool restoreSoundFontFromPath (const juce::String& path, int bank, int program, juce::String& statusText);
    void unloadInstrument ();
    bool selectPreset (int bank, int program);
    bool selectFirstPresetInBank (int bank);
    void setStatusMessage (juce::String text);
    int findLibraryIndexByStoredPath (const juce::String& path) const; // caller holds libraryLock
    bool isValidLibraryIndex (int index) const;

    // The per-user library state file. A save applies this instance's changes
    // to what the file holds now and then shows the result in this instance;
    // a failed save says why in the status message and returns false.
    static juce::File getLibraryStateFile ();
    bool saveGlobalLibraryState ();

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
    // With an identifier, the index must still name that library when the
    // lock is taken, so a list changed underneath never acts on another one.
    bool renameLibrary (int index, const juce::String& newName, const juce::String& expectedIdentifier = {});
    bool removeLibrary (int index, const juce::String& expectedIdentifier = {});
    bool toggleFavorite (int index, int bank, int program);
    bool isFavorite (int index, int bank, int program) const;

    // Background restore and library hydration.
    void startBackgroundRestore (juce::String path, int bank, int program);
    void startBackgroundLibraryHydration ();
    bool ensureImportedLibraryPresetsLoaded (int index, ImportedLibrary& library, juce::String& error);

    // What the editor shows, and the names it shows presets and banks by.
    EditorSnapshot getEditorSnapshot () const;
    juce::String getPresetLabel (int bank, int program) const;
    static juce::String getPresetDisplayName (const PresetEntry& entry);
    static juce::String getBankDisplayName (int bank);
    std::vector<PresetEntry> getPresetsForBank (int bank) const;
    std::vector<int> getBankNumbers () const;
    // A copy of the favourites, so a list of thousands of presets asks once.
    std::vector<FavoriteInstrument> getFavoriteInstruments () const;

private:
    // Audio thread, and the end of prepareToPlay.
    void syncParametersToEngine ();
    void keepParameterChildrenInCreationOrder ();
    void restoreDefaultsForNonFiniteValues (juce::ValueTree& state) const;

    // The library lists as trees, for the library state file and the instance state.
    void loadGlobalLibraryState ();
    void writeImportedLibraries (juce::ValueTree& root);
    void writeFavoriteInstruments (juce::ValueTree& root);
    // The restore's records that stand for another record of it (by
    // identifier), whose favourites go to that other record.
    std::map<juce::String, juce::String> readImportedLibraries (const juce::ValueTree& root);
    void readFavoriteInstruments (const juce::ValueTree& root, const std::map<juce::String, juce::String>& standsFor);
    // Caller holds libraryLock; the selection follows its library by
    // identifier. True when the lists differ from what they were.
    bool adoptLibraryLists (std::vector<ImportedLibrary> libraries, std::vector<FavoriteInstrument> favorites);
    void recordLibraryChange (library::LibraryChange::Kind kind, ImportedLibrary record, FavoriteInstrument favorite = {});
    // Caller holds libraryLock: takes back the last pending change of that
    // kind for that record, whose save failed or was refused.
    void erasePendingChange (library::LibraryChange::Kind kind, const ImportedLibrary& record,
                             const FavoriteInstrument& favorite = {});

    // The save behind saveGlobalLibraryState, which sets no status. With a
    // required library the save is refused, writing nothing, when the file no
    // longer holds that library (another instance removed it). afterWrite
    // runs once the file is written, still under the file's locks and
    // without libraryLock, with what was written.
    enum class SaveResult
    {
        saved,
        failed,
        libraryGone
    };
    using AfterWrite = std::function<void (const library::LibraryStateContents&)>;
    SaveResult saveLibraryState (juce::String& failure, const juce::String& requiredLibrary = {},
                                 const AfterWrite& afterWrite = {});

    // Bodies of the two background threads.
    void restoreSoundFontInBackground (juce::String path, int bank, int program);
    bool takePendingRestoreRequest (juce::String& path, int& bank, int& program);
    void hydrateImportedLibrariesInBackground ();

    // Overlapping suspensions of audio processing (a preset chosen while a
    // restore loads) resume only when the last of them ends.
    void beginSuspension ();
    void endSuspension ();
    struct ScopedSuspension;

    juce::AudioProcessorValueTreeState valueTreeState;

    // The parameters' current values, looked up once so the audio thread's
    // push reads them without searching by ID.
    struct ParameterValues
    {
        explicit ParameterValues (juce::AudioProcessorValueTreeState& state);

        std::atomic<float>* masterVolume;
        std::atomic<float>* polyphony;
        std::atomic<float>* transpose;
        std::atomic<float>* pitchBendRange;
        std::atomic<float>* glissandoTimeMs;
        std::atomic<float>* glideMode;
        std::atomic<float>* sweepOffsetSemitones;
    };
    const ParameterValues parameterValues{valueTreeState};

public:
    // The editor reads the loaded instrument's preset list through it.
    SoundFontEngine engine;

private:
    juce::CriticalSection libraryLock;
    std::vector<ImportedLibrary> importedLibraries;
    std::vector<FavoriteInstrument> favoriteInstruments;
    // This instance's changes that no save has put into the library state file yet.
    std::vector<library::LibraryChange> pendingLibraryChanges;
    // Storage folders the user chose, in this instance or as the library
    // state file says (a restored state's folder is not among them); every
    // save writes them into the file's list.
    std::vector<juce::String> trustedStorageFolders;
    juce::String currentInstrumentPath;
    // The bank and program asked for with currentInstrumentPath, saved with it
    // whatever the engine holds while a load runs or the file is missing.
    int requestedBank = 0;
    int requestedProgram = 0;
    juce::String statusMessage{"Import an SF2 or SFZ to get started."};
    juce::String customStoragePath;
    std::thread hydrationThread;
    std::thread restoreThread;
    juce::CriticalSection restoreRequestLock;
    juce::String pendingRestorePath;
    int pendingRestoreBank = 0;
    int pendingRestoreProgram = 0;
    // An empty path is a request too (unload), so the slot has its own flag.
    bool restoreRequestPending = false;
    std::atomic<bool> hydrationInProgress{false};
    std::atomic<bool> restoreInProgress{false};
    // Set by the destructor: the background scan ends after the file in hand.
    std::atomic<bool> hydrationStopRequested{false};
    int selectedLibraryIndex = -1;

    // Guarded by the framework's callback lock.
    int suspensionCount = 0;
    // Serialises the join and start of the hydration thread.
    std::mutex hydrationStartLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmaroAudioProcessor)
};
