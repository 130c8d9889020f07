#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

// The SoundFont 2 synthesis core: plain records read from a .sf2 file, a voice
// pool and a channel table. It has no locking: the engine lock serialises every
// call, rendering included.

// The reader's only view of its input.
struct Sf2Stream
{
    void* data = nullptr;
    // Bytes delivered; 0 is failure. A short read still counts as success.
    size_t (*read) (void* data, void* destination, size_t byteCount) = nullptr;
    // Moves forward; true when it worked.
    bool (*skip) (void* data, std::uint64_t byteCount) = nullptr;
    // Bytes of the whole input when known: no table or sample buffer is sized
    // beyond what is really there. Unknown inputs are read in growing pieces.
    std::uint64_t totalSize = unknownSize;

    static constexpr std::uint64_t unknownSize = ~std::uint64_t{};
};

struct Sf2Hydra;

// Leaves new elements uninitialised on resize: the reader writes every sample
// itself, so a bank of hundreds of megabytes is not cleared first.
template <typename T> struct Sf2UninitialisedAllocator : std::allocator<T>
{
    template <typename U> struct rebind
    {
        using other = Sf2UninitialisedAllocator<U>;
    };

    Sf2UninitialisedAllocator() noexcept = default;
    template <typename U> Sf2UninitialisedAllocator (const Sf2UninitialisedAllocator<U>&) noexcept {}

    template <typename U, typename... Args> void construct (U* place, Args&&... args)
    {
        ::new (static_cast<void*> (place)) U (std::forward<Args> (args)...);
    }
    template <typename U> void construct (U* place) noexcept { ::new (static_cast<void*> (place)) U; }
};

using Sf2SampleBuffer = std::vector<float, Sf2UninitialisedAllocator<float>>;

enum class Sf2LoopMode : int
{
    None = 0,       // play once to the end
    Continuous = 1, // loop for as long as the voice sounds
    Sustain = 2     // loop until the note is released, then play on to the end
};

enum class Sf2OutputMode : int
{
    StereoInterleaved = 0,
    StereoSplit = 1, // all left samples of the call, then all right samples
    Mono = 2
};

enum class Sf2EnvelopeSegment : std::uint8_t
{
    None = 0,
    Delay = 1,
    Attack = 2,
    Hold = 3,
    Decay = 4,
    Sustain = 5,
    Release = 6,
    Done = 7
};

// While generators are applied: times in timecents, volume sustain in
// centibels of attenuation, modulation sustain per mille, key scaling in
// timecents per key. After building: seconds and a 0..1 sustain level (hold and
// decay stay timecents while their key scaling is not 0).
struct Sf2EnvelopeParams
{
    float delay = 0.0f;
    float attack = 0.0f;
    float hold = 0.0f;
    float decay = 0.0f;
    float sustain = 0.0f;
    float release = 0.0f;
    float keynumToHold = 0.0f;
    float keynumToDecay = 0.0f;
};

struct Sf2Region
{
    enum class Level
    {
        Absolute, // instrument level: the generator defaults
        Relative  // preset level: offsets added on top
    };

    // Laid out without padding, so that records built alike compare equal byte for byte.
    std::uint32_t sampleRate = 0;
    std::uint8_t loKey = 0, hiKey = 127;
    std::uint8_t loVel = 0, hiVel = 127;
    std::uint32_t offset = 0;
    std::uint32_t end = 0; // exclusive
    std::uint32_t loopStart = 0, loopEnd = 0; // inclusive
    int loopMode = 0;      // Sf2LoopMode
    int transpose = 0;     // semitones
    int tune = 0;          // cents
    int pitchKeyTrack = 100;
    float attenuation = 0.0f; // decibels
    float pan = 0.0f;         // -0.5 .. 0.5
    Sf2EnvelopeParams ampEnv, modEnv;
    float delayModLfo = -12000.0f;
    float delayVibLfo = -12000.0f;
    // Generators clamped into 16 bits once the preset level is merged in;
    // before that each holds one raw amount.
    std::int16_t initialFilterQ = 0;      // centibels
    std::int16_t initialFilterFc = 13500; // absolute cents
    std::int16_t modEnvToPitch = 0, modEnvToFilterFc = 0;
    std::int16_t modLfoToFilterFc = 0;
    std::int16_t modLfoToVolume = 0; // centibels
    std::int16_t freqModLfo = 0;
    std::int16_t modLfoToPitch = 0;
    std::int16_t freqVibLfo = 0;
    std::int16_t vibLfoToPitch = 0;
    std::int16_t pitchKeyCenter = -1;
    std::uint16_t group = 0; // exclusive class, 0 = none

    static void clear (Sf2Region& region, Level level);
    // One generator with its raw two-byte amount.
    static void applyGenerator (Sf2Region& region, int generator, std::uint16_t amount);
    // Adds the preset level's values with scaling and clamps.
    static void applyGenerator (Sf2Region& instrumentRegion, const Sf2Region& presetRegion);
    static void convertEnvelope (Sf2EnvelopeParams& envelope, bool isVolumeEnvelope);
};

struct Sf2Preset
{
    char name[20] = {}; // the 20th character is always zero
    std::uint16_t program = 0;
    std::uint16_t bank = 0;
    std::vector<Sf2Region> regions;
    int regionCount = 0;
};

struct Sf2Envelope
{
    Sf2EnvelopeSegment segment = Sf2EnvelopeSegment::None;
    bool exponential = false;
    bool isAmp = false;
    std::int16_t velocity = 0;
    float level = 0.0f;
    float slope = 0.0f;
    int samplesLeft = 0;
    Sf2EnvelopeParams params;
    // The last exponential step over a count of samples, with its inputs:
    // every full block repeats the same one.
    float powerSlope = std::numeric_limits<float>::quiet_NaN();
    int powerCount = 0;
    float power = 1.0f;

    // What moves as the envelope runs, kept and put back as one.
    struct Stage
    {
        Sf2EnvelopeSegment segment;
        bool exponential;
        float level, slope;
        int samplesLeft;
    };
    Stage stage() const noexcept { return { segment, exponential, level, slope, samplesLeft }; }
    void setStage (const Stage& kept) noexcept
    {
        segment = kept.segment;
        exponential = kept.exponential;
        level = kept.level;
        slope = kept.slope;
        samplesLeft = kept.samplesLeft;
    }

    void setup (const Sf2EnvelopeParams& newParams, int key, int newVelocity, bool isVolumeEnvelope, float outputRate);
    void process (int sampleCount, float outputRate);
    void nextSegment (Sf2EnvelopeSegment leaving, float outputRate);
};

struct Sf2Lowpass
{
    double qInv = 0.0, a0 = 0.0, a1 = 0.0, b1 = 0.0, b2 = 0.0, z1 = 0.0, z2 = 0.0;
    bool active = false;

    void setup (double ratio);
    double process (double input) noexcept
    {
        const double output = a0 * input + z1;
        z1 = a1 * input + z2 - b1 * output;
        z2 = a0 * input - b2 * output;
        return output;
    }
};

struct Sf2Lfo
{
    int delaySamples = 0;
    float level = 0.0f; // -1 .. 1
    float delta = 0.0f; // level change per sample

    void setup (float delaySeconds, int frequencyCents, float outputRate);
    void process (int sampleCount);
};

// What a voice's region modulates block by block, and where its reads end:
// fixed when the voice starts.
struct Sf2VoiceModulation
{
    bool runModEnv = false, runModLfo = false, runVibLfo = false; // modulators advanced
    bool dynamicFilter = false, dynamicPitch = false, dynamicGain = false; // recomputed
    std::uint32_t readableEnd = 0; // one frame before the sample data ends, at most
};

// Fields in the order rendering reads them: what every block touches first,
// what only note starts, releases and modulated regions touch last.
struct Sf2Voice
{
    int preset = -1; // -1 = free
    int key = 0;
    int channel = 0;
    bool sustainHeld = false;
    // The grid offset of the note on, until the voice reaches its first grid
    // line, over which its gain rises from silence; -1 from there on.
    int onsetOffset = -1;
    const Sf2Region* region = nullptr;
    // Frames in 32.32 fixed point: whole frames in the upper half. Every step
    // adds exactly, at the same precision anywhere in a sample.
    std::uint64_t position = 0;
    double pitchTimecents = 0.0;
    double pitchFactor = 0.0;
    // Results of the per-block modulation kept with the inputs they came from,
    // so that a pitch or gain at rest is not recomputed. NaN never matches.
    double stepCents = std::numeric_limits<double>::quiet_NaN();
    double stepPitchFactor = std::numeric_limits<double>::quiet_NaN();
    double step = 0.0;
    float noteGainDb = std::numeric_limits<float>::quiet_NaN();
    float noteGain = 0.0f;
    float gainDb = 0.0f;
    float panLeft = 0.0f, panRight = 0.0f;
    // The output gains the last rendered block ended at: the next block ramps
    // from them, so a gain change never jumps between two samples.
    float lastGainLeft = 0.0f, lastGainRight = 0.0f;
    // The voice's current block of modulation. Blocks end on the synth's grid
    // of Sf2Synth::blockSize samples, whatever the render calls' lengths, so
    // neither the host's buffer size nor another voice's events change how a
    // voice sounds. A block starts at a grid line, at the voice's start, or
    // where an event on the voice itself cut the one before.
    bool blockOpen = false;
    int blockStart = 0; // grid offset
    double blockModCents = 0.0;  // the LFOs' and modulation envelope's pitch at the block's start
    float blockModGainDb = 0.0f; // the modulation LFO's volume at the block's start
    // The gains at grid offset n of the block: base + slope * (n + 1) / blockSize,
    // the form every voice mixed in one group shares; start is the ramp's first value.
    float rampBaseLeft = 0.0f, rampBaseRight = 0.0f;
    float rampSlopeLeft = 0.0f, rampSlopeRight = 0.0f;
    float rampStartLeft = 0.0f, rampStartRight = 0.0f;
    std::uint32_t loopStart = 0, loopEnd = 0;
    float loopStartSample = 0.0f; // the sample at loopStart
    Sf2VoiceModulation modulation;
    Sf2Envelope ampEnv;
    Sf2Lowpass lowpass;
    Sf2Envelope modEnv;
    Sf2Lfo modLfo, vibLfo;
    std::uint32_t serial = 0;
    float filterCents = std::numeric_limits<float>::quiet_NaN();
    float filterRate = std::numeric_limits<float>::quiet_NaN();
    // The note in semitones before any channel shift, and the pitch factor, for
    // the output rate they were computed at: a glide or the wheel moves the note only.
    float pitchRate = std::numeric_limits<float>::quiet_NaN();
    double noteBase = 0.0;
    // The modulators as the block found them, so a release inside the block
    // moves them from there by the samples really played.
    Sf2Envelope::Stage blockAmpStage {}, blockModStage {};
    Sf2Lfo blockModLfo, blockVibLfo;
};

struct Sf2Channel
{
    std::uint16_t presetIndex = 0;
    std::uint16_t bank = 0;
    std::uint16_t pitchWheel = 8192;
    std::uint16_t midiPan = 8192;
    std::uint16_t midiVolume = 16383;
    std::uint16_t midiExpression = 16383;
    std::uint16_t midiRpn = 0xFFFF;
    std::uint16_t midiData = 0; // data entry in bits 0..13, sustain pedal in bit 14
    float panOffset = 0.0f;
    float gainDb = 0.0f;
    float pitchRange = 2.0f;
    float tuning = 0.0f;
};

struct Sf2ChannelTable
{
    int channelCount = 0;
    int activeChannel = 0;
    std::vector<Sf2Channel> channels;
};

// Why a SoundFont did not load, for the message the user sees.
enum class Sf2LoadError
{
    None,
    Unreadable, // not a SoundFont, damaged, or not a regular file
    TooLarge    // more regions or work than any real bank needs
};

// A channel message of a render call with events: a pitch wheel move (status
// 0xE0) or a controller that changes at most the channel's gain, pan or pitch.
struct Sf2ChannelEvent
{
    int position; // frame of the render call
    int channel;
    std::uint8_t status, data1, data2;
};

// What a channel message does to each of the channel's voices, kept until the
// voices reach the message's position.
struct Sf2VoiceUpdate
{
    enum class Kind : std::uint8_t
    {
        Gain,  // decibels added
        Pan,   // the channel's pan, 0 .. 1
        Pitch  // the channel's pitch shift in semitones
    };
    int position;
    int channel;
    Kind kind;
    float value;
};

struct Sf2Synth
{
    std::vector<Sf2Preset> presets;
    int presetCount = 0;
    // Converted sample data, followed by guard frames so interpolation never
    // reads past the end; sampleCount counts the real frames only.
    Sf2SampleBuffer samples;
    std::uint32_t sampleCount = 0;
    static constexpr std::uint32_t guardFrames = 4; // zeros after the last real frame
    std::vector<Sf2Voice> voices;
    int voiceCount = 0;
    std::unique_ptr<Sf2ChannelTable> channels;
    static constexpr int blockSize = 64; // samples between two lines of the modulation grid
    int gridOffset = 0;                  // samples rendered since the last grid line
    int maxVoices = 0;
    int noteSerial = 0;
    Sf2OutputMode outputMode = Sf2OutputMode::StereoInterleaved;
    float outputSampleRate = 44100.0f;
    float globalGainDb = 0.0f;

    // Reader and preset builder.
    static std::unique_ptr<Sf2Synth> loadFromFile (const char* utf8Path, Sf2LoadError* error = nullptr);
    static std::unique_ptr<Sf2Synth> loadFromStream (Sf2Stream& stream);
    static std::unique_ptr<Sf2Synth> loadFromMemory (const void* data, size_t size);
    // The same presets and regions as loadFromFile, without the sample data:
    // the sample chunk is measured and skipped, not read (for preset lists).
    static std::unique_ptr<Sf2Synth> loadPresetsOnlyFromFile (const char* utf8Path, Sf2LoadError* error = nullptr);
    static std::unique_ptr<Sf2Synth> loadPresetsOnlyFromStream (Sf2Stream& stream);
    static bool loadPresets (Sf2Synth& synth, const Sf2Hydra& hydra, std::uint32_t sampleFrameCount,
                             Sf2LoadError* error = nullptr);

    // Voices and rendering.
    bool noteOn (int presetIndex, int key, float velocity);
    void noteOff (int presetIndex, int key);
    void endVoice (Sf2Voice& voice);
    void endVoiceQuick (Sf2Voice& voice);
    void calcVoicePitch (Sf2Voice& voice, float shiftSemitones, float outputRate) const;
    void renderFloat (float* buffer, int sampleCount) noexcept;
    // As renderFloat up to each event's position, the event, and so on to
    // frameCount. `updates` holds room for eventCount updates. Only events for
    // which isRenderEvent is true.
    void renderFloatWithEvents (float* buffer, int frameCount, const Sf2ChannelEvent* events, int eventCount,
                                Sf2VoiceUpdate* updates) noexcept;
    static bool isRenderEvent (int status, int data1) noexcept;
    // renderFloat over consecutive slices, as one call per slice with the
    // channel tunings of row k (tuningCount values) set before slice k > 0;
    // row 0 is not read. The channels end tuned as in the last row.
    void renderFloatSliced (float* buffer, const int* sliceLengths, int sliceCount, const float* sliceTunings,
                            int tuningCount) noexcept;
    // pan: -0.5 (left) .. 0.5 (right), clamped.
    static void setVoicePan (Sf2Voice& voice, float pan) noexcept;

    // Channels and controllers.
    Sf2Channel* channelInit (int channel);
    bool channelNoteOn (int channel, int key, float velocity);
    bool channelNoteOff (int channel, int key);
    bool channelNoteOffAll (int channel);
    bool channelSoundsOff (int channel);
    bool channelSetSustain (int channel, bool down);
    bool channelSetPitchWheel (int channel, int value);
    bool channelSetPitchRange (int channel, float semitones);
    bool channelSetTuning (int channel, float semitones);
    // channelSetTuning for channels 0 .. count - 1 at once, in one pass over the
    // voices. With `voicesLater`, only the channels take it now; their voices
    // take it when the next render call starts, in one pass for all the
    // tunings set until then (nothing else reads a voice's pitch in between).
    bool channelsSetTuning (const float* semitones, int count, bool voicesLater = false);
    void retuneWaitingVoices() noexcept;
    std::uint64_t retuneWaiting = 0; // channels whose voices have not taken their tuning yet
    bool channelApplyPitch (int channel);
    bool channelSetVolume (int channel, float gain);
    bool channelSetPan (int channel, float pan);
    bool channelSetBankPreset (int channel, int bank, int program);
    bool channelSetPresetNumber (int channel, int program, bool drums);
    bool channelMidiControl (int channel, int controller, int value);
    void channelSetupVoice (Sf2Voice& voice);
    // The channel's voices take the update now, or at the position of the
    // event being read ahead when `updateQueue` is set.
    void updateChannelVoices (int channel, Sf2VoiceUpdate::Kind kind, float value);
    // At grid offset `offset`: a gain or pan change ramps from the gain the
    // voice has reached to its new target at the block's end.
    void applyVoiceUpdate (Sf2Voice& voice, Sf2VoiceUpdate::Kind kind, float value, int offset) const noexcept;
    // Ends the voice's block where rendering stands, before an event changes its envelopes.
    void cutVoiceBlock (Sf2Voice& voice) const noexcept;
    Sf2VoiceUpdate* updateQueue = nullptr;
    int updateCount = 0;
    int updateCapacity = 0;
    int updatePosition = 0;
    // The voice's pitch as if its channel's tuning were `semitones`.
    void channelTuneVoice (Sf2Voice& voice, float semitones) const noexcept;

    // Synth settings.
    bool setMaxVoices (int count);
    void setVolume (float gain);
    void setOutput (Sf2OutputMode mode, int sampleRate, float gainDb);
    int getPresetIndex (int bank, int program) const;
    void reset();
    static void close (std::unique_ptr<Sf2Synth>& synth);
};

// Unit conversions shared by the preset builder, the voices and the channels.
namespace sf2units
{
float gainToDecibels (float gain);
float decibelsToGain (float decibels);
float timecentsToSeconds (float timecents);
float centsToHertz (float cents);
} // namespace sf2units
