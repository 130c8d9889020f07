#pragma once

#include "engine/PresetEntry.h"
#include "engine/Sf2Synth.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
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

    // The SFZ player; defined in engine/SfzPlayer.h.
    struct SfzState;

    SoundFontEngine();
    ~SoundFontEngine();

    SoundFontEngine (const SoundFontEngine&) = delete;
    SoundFontEngine& operator= (const SoundFontEngine&) = delete;

    std::vector<PresetEntry> getPresets() const;
    int getCurrentBank() const;
    int getCurrentProgram() const;
    juce::String getLoadedFileName() const;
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
    static constexpr int midiChannelCount = 16;

    mutable juce::CriticalSection lock;
    EngineKind engineKind = EngineKind::None;
    std::unique_ptr<Sf2Synth> sf2Synth;
    std::unique_ptr<SfzState> sfzState;
    juce::String loadedPath;
    std::vector<PresetEntry> presets;
    std::vector<float> renderScratch;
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
    std::array<std::vector<int>, midiChannelCount> heldNotes;
    int currentBank = 0;
    int currentProgram = 0;
};
