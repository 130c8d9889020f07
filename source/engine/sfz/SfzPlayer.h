#pragma once

#include "engine/SoundFontEngine.h"
#include "engine/sfz/SfzParser.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// One loaded SFZ instrument and the voices that play it. Built on the loading
// thread; afterwards every call comes under the engine lock, and `render` and
// `handleMidiMessage` (audio thread) allocate nothing and take no lock.
struct SoundFontEngine::SfzState
{
    using SampleBuffer = juce::AudioBuffer<float>;

    // One decoded sample file. The buffer holds `frameCount` frames and one
    // silent guard frame after them.
    struct LoadedSample
    {
        std::shared_ptr<const SampleBuffer> buffer;
        double sampleRate = 44100.0;
        int frameCount = 0;
    };

    // One playable region: the parsed opcodes with the decoded sample. `offset`
    // lies inside the sample and `end` is one past the last frame played.
    struct Region : SfzParsedRegion
    {
        std::shared_ptr<const SampleBuffer> buffer;
        double sampleRate = 44100.0;
        int frameCount = 0;
    };

    struct Voice
    {
        std::shared_ptr<const Region> region;
        std::int32_t channel = -1;
        std::int32_t note = -1;
        bool active = false;
        bool held = false;
        bool sustained = false;
        bool looping = false;
        double position = 0.0; // frames
        double step = 1.0;     // frames per output sample
        float gainLeft = 1.0f;
        float gainRight = 1.0f;
        std::uint64_t startSerial = 0;
        juce::ADSR envelope;
        float attack = 0.1f;
        float decay = 0.1f;
        float sustain = 1.0f;
        float release = 0.1f;
        std::int32_t group = 0;
    };

    struct ChannelState
    {
        std::int32_t pitchWheel = 8192;
        float volume = 1.0f;
        bool sustainPedal = false;
        std::int32_t glideTargetNote = -1;
        std::int32_t lastNote = -1;
        float glideOffset = 0.0f;       // semitones
        float glideTargetOffset = 0.0f; // semitones
        std::int32_t glideSamplesRemaining = 0;
        std::vector<std::int32_t> heldNotes;
        // Which note-ons still wait for their note-off, so each note-off ends
        // what its own note-on started even when the glide mode changed in
        // between: the key the open phrase's voice was started with (-1: no
        // phrase), and per key the note-ons that started voices of their own.
        std::int32_t phraseNote = -1;
        std::array<std::uint8_t, 128> directNoteCount{};
    };

    static constexpr int midiChannelCount = 16;
    // The pool's storage is reserved for this many voices, so the polyphony
    // parameter's whole range resizes it without allocating.
    static constexpr int reservedVoiceCount = 256;

    SfzState ();

    void prepare (double newSampleRate, int newVoiceCount);
    void reset () noexcept;
    bool loadFromFile (const juce::File& file, int newVoiceCount, float gain, float newTranspose, juce::String& error);
    void render (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;
    void handleMidiMessage (const juce::MidiMessage& message) noexcept;
    void updateAllPitches () noexcept;

    // Resizes the voice pool; allocates only beyond the reserved storage.
    void setVoiceCount (int count);

    // Decodes one sample file whole (runs on the loading thread).
    bool loadAudioSample (const juce::File& file, LoadedSample& sample, juce::String& error) const;
    // Decodes each distinct file once, on several threads; on failure `error`
    // holds the message of the first failing file in list order.
    bool loadAudioSamples (const std::vector<juce::String>& paths, std::vector<LoadedSample>& samples, juce::String& error) const;

    juce::AudioFormatManager formatManager;
    std::vector<std::shared_ptr<const Region>> regions;
    std::vector<Voice> voices;
    std::array<ChannelState, midiChannelCount> channels;
    std::vector<std::uint32_t> roundRobinCounters; // one per region: the note events that reached it
    juce::Random random;
    juce::String path;
    double sampleRate = 44100.0;
    std::int32_t voiceCount = 64;
    float masterGain = 0.85f;
    float transpose = 0.0f;      // semitones
    float pitchBendRange = 2.0f; // semitones
    float glissandoTimeMs = 0.0f;
    float sweepOffsetSemitones = -2.0f;
    std::int32_t glideMode = 0;
    std::uint64_t voiceSerial = 0;
    // Velocity of the note-on that started each key (0: none), for release triggers.
    std::array<std::array<std::uint8_t, 128>, midiChannelCount> noteOnVelocity{};

private:
    void triggerNote (int channel, int note, int velocity, SfzTrigger trigger) noexcept;
    void startVoice (Voice& voice, const std::shared_ptr<const Region>& region, int channel, int note, int velocity) noexcept;
    void releaseVoice (Voice& voice, bool honourPedal) noexcept;
    void noteOff (int channel, int note) noexcept;
    void handleNoteOn (int channel, int note, int velocity) noexcept;
    void handleNoteOff (int channel, int note, int releaseVelocity) noexcept;
    void noteOffWithStack (int channel, int note) noexcept;
    void chokeVoice (Voice& voice) noexcept;
    void noteOnSweep (int channel, int note, int velocity) noexcept;
    void startGlide (int channel, float targetOffset) noexcept;
    void resetChannelGlide (int channel) noexcept;
    // Slide and Legato: a phrase opened on `note` with its glide state cleared;
    // `note` added to the open phrase, true when the phrase's voice now glides to it.
    void openPhrase (int channel, int note) noexcept;
    bool glideWithinPhrase (int channel, int note) noexcept;
    void advanceGlides (int sampleCount) noexcept;
    void updateChannelPitches (int channel) noexcept;
    void updateVoicePitch (Voice& voice) const noexcept;
    void renderVoice (Voice& voice, juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;
    bool isChannelSounding (int channel) const noexcept;
    bool isAnyChannelGliding () const noexcept;
    int glideSampleCount () const noexcept;
    static void pushHeldNote (std::vector<std::int32_t>& stack, int note) noexcept;
    static void removeHeldNote (std::vector<std::int32_t>& stack, int note) noexcept;
};
