/*
 * Wraps two instrument back ends, an SF2 synth and an SFZ player, behind one object that holds at
 * most one of them at a time, as recorded in engineKind. A load first reads and prepares the new
 * instrument from a snapshot of the settings without the lock, then swaps it in under the lock and
 * frees the old one only after releasing it. Setters clamp each value, store it under the lock and
 * pass it to whichever back end is live, and later loads read it back through copyLoadSettings. On
 * the audio thread, processBlock splits each host block at MIDI events: it batches channel
 * messages into render calls and handles all other messages between them.
 */
#include "engine/SoundFontEngine.h"

#include "engine/sfz/SfzParser.h"
#include "engine/sfz/SfzPlayer.h"
#include "support/DebugLog.h"
#include "support/Platform.h"

#include <cstring>
#include <utility>

namespace
{
// These are the texts that the load, scan and file-listing paths put into the caller's error
// string when they fail.
const char* const fileMissingMessage = "The selected instrument file does not exist.";
const char* const unsupportedExtensionMessage = "Only .sf2 and .sfz files are supported.";
const char* const sf2OpenFailedMessage = "The SoundFont could not be opened. Check that it is a valid .sf2 file.";
const char* const voiceAllocationFailedMessage = "The synth engine could not allocate voices for this SoundFont.";
const char* const noPresetsMessage = "The SoundFont contains no presets.";

// The message for a SoundFont that did not load, naming the file when it is too large.
juce::String sf2FailureMessage (const juce::File& file, Sf2LoadError error)
{
    // Only TooLarge gets its own text; every other code falls back to the generic open-failure
    // message, including None when the core returned null without setting one.
    if (error == Sf2LoadError::TooLarge)
        return "The SoundFont has more regions than can be loaded: " + file.getFileName();
    return sf2OpenFailedMessage;
}

bool isExistingFile (const juce::File& file)
{
    // An empty path is rejected before the file system is asked, so a default-constructed File
    // never counts as present.
    return file.getFullPathName().isNotEmpty() && file.existsAsFile();
}

bool isSf2File (const juce::File& file) { return file.hasFileExtension (".sf2"); }
bool isSfzFile (const juce::File& file) { return file.hasFileExtension (".sfz"); }

// Preset names are 20 bytes from the file, not necessarily zero-terminated or
// valid UTF-8; bytes that are not UTF-8 are read as Latin-1.
juce::String presetNameToText (const char (&name)[20])
{
    // The length stops at the first zero byte but never reads more than 19 bytes, so a name that
    // fills all 20 bytes without a terminator is cut to 19 characters.
    const auto length = (int) ::strnlen (name, sizeof (name) - 1);
    if (juce::CharPointer_UTF8::isValidString (name, length))
        return juce::String::fromUTF8 (name, length);

    // In the fallback each byte becomes the code point of the same value; for example, a lone 0xE9
    // byte is invalid UTF-8 and becomes U+00E9.
    juce::String text;
    for (int i = 0; i < length; ++i)
        text += juce::String::charToString ((juce::juce_wchar) (unsigned char) name[i]);
    return text;
}

// The instrument that a swap or an unload replaced. It is handed out of the
// locked section and freed after the lock is released: freeing hundreds of
// megabytes of samples must not hold up the audio thread waiting for the lock.
struct RetiredInstrument
{
    std::unique_ptr<Sf2Synth> sf2Synth;
    std::unique_ptr<SoundFontEngine::SfzState> sfzState;
};
} // namespace

SoundFontEngine::SoundFontEngine()
    : renderEvents (maximumRenderEvents), renderUpdates (maximumRenderEvents)
{
    // -1 marks "no note" in every per-channel key array; the zero-initialised glide arrays need no
    // setup here.
    glideBaseNote.fill (-1);
    glideTargetNote.fill (-1);
    lastNote.fill (-1);
    phraseNote.fill (-1);
    for (auto& keys : handedOverVoiceKey)
        keys.fill (-1);
}

SoundFontEngine::~SoundFontEngine()
{
    // Destruction goes through the same retire path as an explicit unload, so the SFZ player is
    // silenced before both back ends are released.
    unload();
}

std::vector<PresetEntry> SoundFontEngine::getPresets() const
{
    const juce::ScopedLock sl (lock);
    return presets;
}

int SoundFontEngine::getCurrentBank() const
{
    const juce::ScopedLock sl (lock);
    return currentBank;
}

int SoundFontEngine::getCurrentProgram() const
{
    const juce::ScopedLock sl (lock);
    return currentProgram;
}

juce::String SoundFontEngine::getLoadedFileName() const
{
    const juce::ScopedLock sl (lock);
    return platform::fileNameFromPath (loadedPath);
}

juce::String SoundFontEngine::getLoadedPath() const
{
    const juce::ScopedLock sl (lock);
    return loadedPath;
}

bool SoundFontEngine::isLoaded() const
{
    const juce::ScopedLock sl (lock);
    return engineKind != EngineKind::None;
}

void SoundFontEngine::setMasterGain (float gain)
{
    const juce::ScopedLock sl (lock);
    // Gain is held in the range 0..2. The SF2 core gets at least minimumCoreVolume, so a gain of 0
    // reaches it as 0.0001, while masterGain itself stays 0 for later loads.
    masterGain = juce::jlimit (0.0f, 2.0f, gain);
    if (engineKind == EngineKind::Sf2 && sf2Synth != nullptr)
        sf2Synth->setVolume (juce::jmax (masterGain, minimumCoreVolume));
    else if (engineKind == EngineKind::Sfz && sfzState != nullptr)
        sfzState->masterGain = masterGain;
}

void SoundFontEngine::setPolyphony (int voices)
{
    const juce::ScopedLock sl (lock);
    // Values below 1 become 1, and prepare reuses this count when it re-prepares the SFZ player.
    polyphony = juce::jmax (1, voices);
    if (engineKind == EngineKind::Sf2 && sf2Synth != nullptr)
        sf2Synth->setMaxVoices (polyphony);
    else if (engineKind == EngineKind::Sfz && sfzState != nullptr)
        sfzState->setVoiceCount (polyphony);
}

void SoundFontEngine::setTranspose (float semitones)
{
    const juce::ScopedLock sl (lock);
    transpose = juce::jlimit (-24.0f, 24.0f, semitones);
    // SF2 takes the new value through applyChannelTuning. The SFZ player keeps its own copy and
    // refreshes its pitches with updateAllPitches.
    if (engineKind == EngineKind::Sf2 && sf2Synth != nullptr)
        applyChannelTuning();
    else if (engineKind == EngineKind::Sfz && sfzState != nullptr)
    {
        sfzState->transpose = transpose;
        sfzState->updateAllPitches();
    }
}

void SoundFontEngine::setPitchBendRange (float semitones)
{
    const juce::ScopedLock sl (lock);
    pitchBendRange = juce::jlimit (0.0f, 24.0f, semitones);
    if (engineKind == EngineKind::Sf2 && sf2Synth != nullptr)
        applyPitchBendRange();
    else if (engineKind == EngineKind::Sfz && sfzState != nullptr)
    {
        sfzState->pitchBendRange = pitchBendRange;
        sfzState->updateAllPitches();
    }
}

void SoundFontEngine::setGlissandoTimeMs (float milliseconds)
{
    const juce::ScopedLock sl (lock);
    // With SF2 loaded, glissando time and sweep offset are only stored here; a later SFZ load or
    // prepare passes them on through copyLoadSettings.
    glissandoTimeMs = juce::jlimit (0.0f, 2000.0f, milliseconds);
    if (engineKind == EngineKind::Sfz && sfzState != nullptr)
        sfzState->glissandoTimeMs = glissandoTimeMs;
}

void SoundFontEngine::setSweepOffsetSemitones (float semitones)
{
    const juce::ScopedLock sl (lock);
    sweepOffsetSemitones = juce::jlimit (-24.0f, 24.0f, semitones);
    if (engineKind == EngineKind::Sfz && sfzState != nullptr)
        sfzState->sweepOffsetSemitones = sweepOffsetSemitones;
}

void SoundFontEngine::setGlideMode (int mode)
{
    const juce::ScopedLock sl (lock);
    // The mode is stored without clamping; its meaning is decided where it is read.
    glideMode = mode;
    if (engineKind == EngineKind::Sfz && sfzState != nullptr)
        sfzState->glideMode = mode;
}

bool SoundFontEngine::selectPreset (int bank, int program)
{
    const juce::ScopedLock sl (lock);
    if (engineKind == EngineKind::Sfz && sfzState != nullptr)
    {
        // An SFZ with no regions rejects every selection and is not reset.
        if (sfzState->regions.empty())
            return false;
        // The single SFZ preset is re-selected only as bank 0, program 0, but
        // any selection silences the instrument.
        sfzState->reset();
        if (bank != 0 || program != 0)
            return false;
        currentBank = 0;
        currentProgram = 0;
        return true;
    }
    // An unknown bank and program pair leaves the current preset and all sounding voices
    // untouched.
    if (engineKind != EngineKind::Sf2 || sf2Synth == nullptr || sf2Synth->getPresetIndex (bank, program) < 0)
        return false;

    // Voices and channel state are cleared before the new bank and program are recorded, so
    // applyPresetToAllChannels sends the new preset to clean channels.
    sf2Synth->reset();
    resetAllChannels();
    currentBank = bank;
    currentProgram = program;
    applyPresetToAllChannels();
    return true;
}

// Audio thread.
void SoundFontEngine::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The buffer is cleared before the lock is taken, so the host gets silence whenever nothing is
    // loaded.
    buffer.clear();
    const juce::ScopedLock sl (lock);

    if (engineKind != EngineKind::None)
    {
        const int numSamples = buffer.getNumSamples();
        int previous = 0;
        int pending = 0; // channel messages read ahead, rendered with the span from `previous`
        for (const auto event : midi)
        {
            // Positions are clamped to the block, so an event stamped outside it acts at the first
            // or last sample.
            const int position = juce::jlimit (0, numSamples, event.samplePosition);
            if (takesAsRenderEvent (event.data, event.numBytes))
            {
                // When the batch is full, the span up to this event is rendered with the queued
                // events and a new span starts at this event. For example, with 1024 events
                // already queued, the 1025th event opens a new span at its own position.
                if (pending == (int) renderEvents.size())
                {
                    renderBlockWithEvents (buffer, previous, position - previous, pending);
                    pending = 0;
                    previous = position;
                }
                // Offsets are relative to `previous`, the start of the span that will be rendered.
                // The channel is the low nibble of the status byte, and both data bytes are masked
                // to 7 bits.
                renderEvents[(size_t) pending++] = { position - previous, event.data[0] & 0x0F, event.data[0],
                                                     (juce::uint8) (event.data[1] & 0x7F), (juce::uint8) (event.data[2] & 0x7F) };
                continue;
            }
            // Any other message flushes the span up to its position and is then handled directly,
            // so it takes effect at its own sample. For example, a pitch wheel at 100 and a
            // note-on at 200 in a 512-sample block render 0–200 with one event at offset 100,
            // handle the note-on, then render 200–512 with no events.
            renderBlockWithEvents (buffer, previous, position - previous, pending);
            pending = 0;
            handleMidiMessage (event.getMessage());
            previous = position;
        }
        renderBlockWithEvents (buffer, previous, numSamples - previous, pending);
    }

    // The MIDI is consumed here, so none of it passes through to the host's output.
    midi.clear();
}

void SoundFontEngine::unload()
{
    // The object is declared before the lock, so its destructor runs after the lock is released.
    RetiredInstrument retired; // freed when this returns, after the lock
    const juce::ScopedLock sl (lock);
    retired.sf2Synth = std::move (sf2Synth);
    // The SFZ player is silenced while the lock is still held, before it leaves the engine.
    if (sfzState != nullptr)
        sfzState->reset();
    retired.sfzState = std::move (sfzState);
    engineKind = EngineKind::None;
    loadedPath.clear();
    presets.clear();
    renderScratch.clear();
    currentBank = 0;
    currentProgram = 0;
    resetAllChannels();
}

// Room for the announced block, rounded up to whole 64-sample steps of the
// core's renderer, so a longer block rendered piece by piece sounds the same.
void SoundFontEngine::sizeRenderScratch()
{
    constexpr int coreStep = 64;
    // For example, a 100-sample block gives 128 frames, 256 scratch floats (two per frame), 6
    // slices (128 / 32 + 2) and 96 slice tunings across 16 channels.
    const int frames = (blockSize + coreStep - 1) / coreStep * coreStep;
    renderScratch.resize ((size_t) (2 * frames), 0.0f);
    const int slices = frames / glideSliceSamples + 2;
    sliceLengths.resize ((size_t) slices, 0);
    sliceTunings.resize ((size_t) (slices * midiChannelCount), 0.0f);
}

SoundFontEngine::LoadSettings SoundFontEngine::copyLoadSettings() const
{
    const juce::ScopedLock sl (lock);
    return { sampleRate, masterGain, transpose, pitchBendRange, glissandoTimeMs, sweepOffsetSemitones, glideMode };
}

// Restore or message thread: reads and decodes without the lock, then swaps.
bool SoundFontEngine::loadSoundFont (const juce::File& file,
                                     int requestedPolyphony,
                                     const std::vector<PresetEntry>* knownPresets,
                                     juce::String& error)
{
    const ScopedLogTimer timer ("loadSoundFont " + file.getFullPathName());

    if (! isExistingFile (file))
    {
        error = fileMissingMessage;
        return false;
    }

    std::vector<PresetEntry> newPresets;
    // A caller-supplied preset list skips the scan, but an empty list is treated as unknown and
    // scanned. Either way newPresets is non-empty past this point, which loadSf2 and loadSfz rely
    // on when they read presets.front().
    if (knownPresets != nullptr)
        newPresets = *knownPresets;
    if (newPresets.empty() && ! scanSoundFontPresets (file, newPresets, error))
        return false;

    const int voices = juce::jmax (requestedPolyphony, 1);
    // Any file that does not end in .sfz goes to the SF2 loader.
    const bool loaded = isSfzFile (file) ? loadSfz (file, voices, newPresets, error)
                                         : loadSf2 (file, voices, newPresets, error);
    if (loaded)
        error.clear();
    return loaded;
}

bool SoundFontEngine::loadSf2 (const juce::File& file, int voices, std::vector<PresetEntry>& newPresets, juce::String& error)
{
    // The settings are copied under the lock, so the decode below runs without holding it.
    const auto settings = copyLoadSettings();

    auto loadError = Sf2LoadError::None;
    auto synth = Sf2Synth::loadFromFile (file.getFullPathName().toRawUTF8(), &loadError);
    if (synth == nullptr)
    {
        error = sf2FailureMessage (file, loadError);
        return false;
    }

    synth->setOutput (Sf2OutputMode::StereoSplit, coreOutputRate (settings.sampleRate), 0.0f);
    // On failure the half-built synth is closed and the engine keeps its current instrument.
    if (! synth->setMaxVoices (voices))
    {
        Sf2Synth::close (synth);
        error = voiceAllocationFailedMessage;
        return false;
    }
    synth->setVolume (juce::jmax (settings.masterGain, minimumCoreVolume));

    RetiredInstrument retired; // freed when this returns, after the lock
    const juce::ScopedLock sl (lock);
    // Channel state is cleared before the swap, and both old back ends go to `retired` whichever
    // kind was loaded.
    resetAllChannels();
    retired.sf2Synth = std::exchange (sf2Synth, std::move (synth));
    retired.sfzState = std::move (sfzState);
    engineKind = EngineKind::Sf2;
    loadedPath = file.getFullPathName();
    presets = std::move (newPresets);
    polyphony = voices;
    // The first preset in the list becomes current.
    currentBank = presets.front().bank;
    currentProgram = presets.front().program;
    // The scratch buffers and output setup are sized for the new synth, then every channel
    // receives the first preset.
    sizeRenderScratch();
    configureEngineOutput();
    applyPresetToAllChannels();
    return true;
}

void SoundFontEngine::applySfzSettings (SfzState& state, const LoadSettings& settings)
{
    // Values are clamped to the same ranges the setters use. Master gain and transpose are not set
    // here; loadSfz passes them to loadFromFile instead.
    state.pitchBendRange = juce::jlimit (0.0f, 24.0f, settings.pitchBendRange);
    state.updateAllPitches();
    state.glissandoTimeMs = juce::jlimit (0.0f, 2000.0f, settings.glissandoTimeMs);
    state.sweepOffsetSemitones = juce::jlimit (-24.0f, 24.0f, settings.sweepOffsetSemitones);
    state.glideMode = settings.glideMode;
}

bool SoundFontEngine::loadSfz (const juce::File& file, int voices, std::vector<PresetEntry>& newPresets, juce::String& error)
{
    const auto settings = copyLoadSettings();

    auto state = std::make_unique<SfzState>();
    // The player is prepared at the snapshot's rate before the settings are applied and the file
    // is read.
    state->prepare (settings.sampleRate, voices);
    applySfzSettings (*state, settings);
    if (! state->loadFromFile (file, voices, settings.masterGain, settings.transpose, error))
        return false;

    RetiredInstrument retired; // freed when this returns, after the lock
    const juce::ScopedLock sl (lock);
    // The host may have changed its rate while the file was decoded.
    if (sampleRate != settings.sampleRate)
        state->prepare (sampleRate, voices);
    resetAllChannels();
    retired.sf2Synth = std::move (sf2Synth);
    retired.sfzState = std::exchange (sfzState, std::move (state));
    engineKind = EngineKind::Sfz;
    loadedPath = file.getFullPathName();
    presets = std::move (newPresets);
    polyphony = voices;
    currentBank = presets.front().bank;
    currentProgram = presets.front().program;
    return true;
}

void SoundFontEngine::reset()
{
    const juce::ScopedLock sl (lock);
    // Channel state is cleared for both kinds; only SF2 needs its preset sent to the channels
    // again afterwards.
    resetAllChannels();
    if (engineKind == EngineKind::Sf2 && sf2Synth != nullptr)
    {
        sf2Synth->reset();
        applyPresetToAllChannels();
    }
    else if (engineKind == EngineKind::Sfz && sfzState != nullptr)
    {
        sfzState->reset();
    }
}

void SoundFontEngine::prepare (double newSampleRate, int newBlockSize)
{
    const juce::ScopedLock sl (lock);
    // A non-positive rate falls back to 44100 and the block size is kept at 1 or more, so
    // sizeRenderScratch always gets a positive size.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    blockSize = juce::jmax (1, newBlockSize);
    sizeRenderScratch();

    if (engineKind == EngineKind::Sf2 && sf2Synth != nullptr)
    {
        configureEngineOutput();
    }
    else if (engineKind == EngineKind::Sfz && sfzState != nullptr)
    {
        // After the SFZ player is re-prepared at the new rate, the stored settings are applied
        // again. copyLoadSettings locks a second time here, which juce::CriticalSection allows
        // because it is re-entrant.
        sfzState->prepare (sampleRate, polyphony);
        applySfzSettings (*sfzState, copyLoadSettings());
    }
}

bool SoundFontEngine::collectRequiredFiles (const juce::File& file, juce::Array<juce::File>& files, juce::String& error)
{
    const ScopedLogTimer timer ("collectRequiredFiles " + file.getFullPathName());
    files.clear();

    if (! isExistingFile (file))
    {
        error = fileMissingMessage;
        return false;
    }
    if (isSf2File (file))
    {
        // An SF2 file needs only itself.
        files.add (file);
        error.clear();
        return true;
    }
    if (isSfzFile (file))
    {
        SfzParseResult result;
        if (! parseSfzFile (file, result, error))
            return false;
        // For SFZ, the list is whatever the parser reports as required.
        for (const auto& path : result.requiredFiles)
            files.add (juce::File (path));
        error.clear();
        return true;
    }
    error = unsupportedExtensionMessage;
    return false;
}

bool SoundFontEngine::scanSoundFontPresets (const juce::File& file, std::vector<PresetEntry>& list, juce::String& error)
{
    const ScopedLogTimer timer ("scanSoundFontPresets " + file.getFullPathName());
    list.clear();

    if (! isExistingFile (file))
    {
        error = fileMissingMessage;
        return false;
    }
    if (isSfzFile (file))
    {
        SfzParseResult result;
        if (! parseSfzFile (file, result, error))
            return false;
        // An SFZ file counts as a single preset at bank 0, program 0, index 0, named from the
        // parse result.
        list.push_back ({ 0, 0, 0, result.name });
        error.clear();
        return true;
    }
    if (! isSf2File (file))
    {
        error = unsupportedExtensionMessage;
        return false;
    }

    auto loadError = Sf2LoadError::None;
    auto synth = Sf2Synth::loadPresetsOnlyFromFile (file.getFullPathName().toRawUTF8(), &loadError);
    if (synth == nullptr)
    {
        error = sf2FailureMessage (file, loadError);
        return false;
    }

    // This guards against a preset count larger than the array actually holds; a negative count
    // gives an empty list.
    const int count = juce::jmin (synth->presetCount, (int) synth->presets.size());
    list.reserve ((size_t) juce::jmax (count, 0));
    for (int i = 0; i < count; ++i)
    {
        const auto& preset = synth->presets[(size_t) i];
        // The third field records the preset's position in the file's own list.
        list.push_back ({ (int) preset.bank, (int) preset.program, i, presetNameToText (preset.name) });
    }
    // The synth is closed before the empty check, so it is released on both outcomes.
    Sf2Synth::close (synth);

    if (list.empty())
    {
        error = noPresetsMessage;
        return false;
    }
    error.clear();
    return true;
}
