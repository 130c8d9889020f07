#pragma once

#include "engine/PresetEntry.h"
#include "engine/sf2/Sf2Synth.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The one object through which the rest of the system uses sound: loads an
// instrument, lists its presets and files, dispatches MIDI and renders audio.
// Every public operation holds `lock`, except loading (only for the swap) and
// the two static listings (none).
class SoundFontEngine
{
public:
    enum class EngineKind : int
    {
        None = 0,
        Sf2 = 1,
        Sfz = 2
    };

    // The SFZ player; defined in engine/sfz/SfzPlayer.h.
    struct SfzState;

    SoundFontEngine();
    ~SoundFontEngine();

    SoundFontEngine (const SoundFontEngine&) = delete;
    SoundFontEngine& operator= (const SoundFontEngine&) = delete;

    std::vector<PresetEntry> getPresets() const;
    int getCurrentBank() const;
    int getCurrentProgram() const;
    juce::String getLoadedFileName() const;
    juce::String getLoadedPath() const; // full path; empty when nothing is loaded
    bool isLoaded() const;

    void setMasterGain (float gain);
    void setPolyphony (int voices);
    void setTranspose (float semitones);
    void setPitchBendRange (float semitones);
    void setGlissandoTimeMs (float milliseconds);
    void setSweepOffsetSemitones (float semitones);
    void setGlideMode (int mode);

    bool selectPreset (int bank, int program);
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void unload();
    bool loadSoundFont (const juce::File& file,
                        int polyphony,
                        const std::vector<PresetEntry>* knownPresets,
                        juce::String& error);
    void reset();
    void prepare (double newSampleRate, int newBlockSize);

    static bool collectRequiredFiles (const juce::File& file, juce::Array<juce::File>& files, juce::String& error);
    static bool scanSoundFontPresets (const juce::File& file, std::vector<PresetEntry>& presets, juce::String& error);

    juce::CriticalSection& getLock() const noexcept { return lock; }

private:
    friend struct SoundFontEngineTestAccess;

    static constexpr int midiChannelCount = 16;
    // While a channel glides its tuning is updated after every slice this long.
    static constexpr int glideSliceSamples = 32;
    static constexpr int midiKeyCount = 128;

    // A channel's held-note stack, pre-sized so note-ons on the audio thread
    // never allocate. It holds every key once; a push beyond that is refused.
    struct HeldNoteStack
    {
        std::array<int, midiKeyCount> keys {};
        int size = 0;

        bool empty() const noexcept { return size == 0; }
        int top() const noexcept { return keys[(size_t) (size - 1)]; }
        bool push (int key) noexcept;
        bool contains (int key) const noexcept;
        void clear() noexcept { size = 0; }
    };

    // The settings a load applies to the new instrument, copied under the lock
    // so the load can prepare it without holding the lock.
    struct LoadSettings
    {
        double sampleRate;
        float masterGain;
        float transpose;
        float pitchBendRange;
        float glissandoTimeMs;
        float sweepOffsetSemitones;
        int glideMode;
    };

    // Below this the core would turn the gain into an infinite attenuation.
    static constexpr float minimumCoreVolume = 0.0001f;

    static int coreOutputRate (double rate) noexcept;
    void sizeRenderScratch();
    LoadSettings copyLoadSettings() const;
    bool loadSf2 (const juce::File& file, int voices, std::vector<PresetEntry>& newPresets, juce::String& error);
    static void applySfzSettings (SfzState& state, const LoadSettings& settings);
    bool loadSfz (const juce::File& file, int voices, std::vector<PresetEntry>& newPresets, juce::String& error);

    // MIDI dispatch and glides; all run with `lock` held.
    void handleMidiMessage (const juce::MidiMessage& message);
    void renderBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples);
    bool takesAsRenderEvent (const juce::uint8* data, int size) const noexcept;
    void renderBlockWithEvents (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int eventCount);
    void noteOnSweep (int channel, int key, float velocity);
    void noteOnSlide (int channel, int key, float velocity);
    void noteOnLegato (int channel, int key, float velocity);
    void noteOnAlways (int channel, int key, float velocity);
    void startNoteGliding (int channel, int key, float velocity, float startOffset);
    void noteOnWithStack (int channel, int key, float velocity, bool legato);
    void noteOff (int channel, int key);
    void noteOffWithStack (int channel, int key);
    void handOverPhraseVoice (int channel);
    static void removeHeldNote (HeldNoteStack& stack, int key) noexcept;
    void startGlide (int channel, float targetOffset);
    bool advanceGlideOffsets (int numSamples);
    bool isAnyChannelGliding() const noexcept;
    float channelTuning (int channel) const noexcept;
    void applyChannelTuning();
    void applyPitchBendRange();
    void applyPresetToAllChannels();
    void configureEngineOutput();
    void resetAllChannels();
    void resetChannel (int channel);

    mutable juce::CriticalSection lock;
    EngineKind engineKind = EngineKind::None;
    std::unique_ptr<Sf2Synth> sf2Synth;
    std::unique_ptr<SfzState> sfzState;
    juce::String loadedPath;
    std::vector<PresetEntry> presets;
    std::vector<float> renderScratch;
    // The slices of one render call and the channel tunings before each, sized
    // with the scratch buffer.
    std::vector<int> sliceLengths;
    std::vector<float> sliceTunings;
    // Channel messages of a host block that the synth takes with the render
    // call (pitch wheel, volume, expression, pan...), positioned from the
    // call's start, and room for what they do to the voices.
    static constexpr int maximumRenderEvents = 1024;
    std::vector<Sf2ChannelEvent> renderEvents;
    std::vector<Sf2VoiceUpdate> renderUpdates;
    double sampleRate = 44100.0;
    int blockSize = 512;
    int polyphony = 64;
    float masterGain = 0.85f;
    float transpose = 0.0f;
    float pitchBendRange = 2.0f;
    float glissandoTimeMs = 0.0f;
    float sweepOffsetSemitones = -2.0f;
    int glideMode = 0;
    std::array<int, midiChannelCount> glideBaseNote;
    std::array<int, midiChannelCount> glideTargetNote;
    std::array<int, midiChannelCount> lastNote;
    std::array<float, midiChannelCount> glideOffset {};
    std::array<float, midiChannelCount> glideTargetOffset {};
    std::array<int, midiChannelCount> glideSamplesRemaining {};
    std::array<HeldNoteStack, midiChannelCount> heldNotes;
    int currentBank = 0;
    int currentProgram = 0;

    // Which note-ons still wait for their note-off, so each note-off ends what
    // its own note-on started even when the glide mode changed in between:
    // the key the open phrase's voice was started with (-1 when no phrase is
    // open), and per key the count of voices started outside a phrase.
    std::array<int, midiChannelCount> phraseNote;
    std::array<std::array<std::uint8_t, midiKeyCount>, midiChannelCount> directNoteCount {};
    // Per key, the key of a phrase voice that this key's note-off ends (-1:
    // none): a voice handed over by a program change after its own key was released.
    std::array<std::array<std::int8_t, midiKeyCount>, midiChannelCount> handedOverVoiceKey;
};
