// Placeholder so the processor can build against the engine's interface; the
// engine itself replaces it.
#include "engine/SoundFontEngine.h"

#include "engine/SfzPlayer.h"
#include "support/Platform.h"

SoundFontEngine::SoundFontEngine()
{
    glideBaseNote.fill (-1);
    glideTargetNote.fill (-1);
    lastNote.fill (-1);
}

SoundFontEngine::~SoundFontEngine() = default;

std::vector<PresetEntry> SoundFontEngine::getPresets() const { const juce::ScopedLock sl (lock); return presets; }
int SoundFontEngine::getCurrentBank() const { const juce::ScopedLock sl (lock); return currentBank; }
int SoundFontEngine::getCurrentProgram() const { const juce::ScopedLock sl (lock); return currentProgram; }
juce::String SoundFontEngine::getLoadedFileName() const { const juce::ScopedLock sl (lock); return platform::fileNameFromPath (loadedPath); }
bool SoundFontEngine::isLoaded() const { const juce::ScopedLock sl (lock); return engineKind != EngineKind::None; }

void SoundFontEngine::setMasterGain (float gain) { const juce::ScopedLock sl (lock); masterGain = juce::jlimit (0.0f, 2.0f, gain); }
void SoundFontEngine::setPolyphony (int voices) { const juce::ScopedLock sl (lock); polyphony = juce::jmax (1, voices); }
void SoundFontEngine::setTranspose (float semitones) { const juce::ScopedLock sl (lock); transpose = juce::jlimit (-24.0f, 24.0f, semitones); }
void SoundFontEngine::setPitchBendRange (float semitones) { const juce::ScopedLock sl (lock); pitchBendRange = juce::jlimit (0.0f, 24.0f, semitones); }
void SoundFontEngine::setGlissandoTimeMs (float milliseconds) { const juce::ScopedLock sl (lock); glissandoTimeMs = juce::jlimit (0.0f, 2000.0f, milliseconds); }
void SoundFontEngine::setSweepOffsetSemitones (float semitones) { const juce::ScopedLock sl (lock); sweepOffsetSemitones = juce::jlimit (-24.0f, 24.0f, semitones); }
void SoundFontEngine::setGlideMode (int mode) { const juce::ScopedLock sl (lock); glideMode = mode; }

bool SoundFontEngine::selectPreset (int, int) { return false; }

void SoundFontEngine::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    buffer.clear();
    const juce::ScopedLock sl (lock);
    midi.clear();
}

void SoundFontEngine::unload() {}

bool SoundFontEngine::loadSoundFont (const juce::File&, int, const std::vector<PresetEntry>*, juce::String& error)
{
    error = "The selected instrument file does not exist.";
    return false;
}

void SoundFontEngine::reset() {}

void SoundFontEngine::prepare (double newSampleRate, int newBlockSize)
{
    const juce::ScopedLock sl (lock);
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    blockSize = juce::jmax (1, newBlockSize);
}

bool SoundFontEngine::collectRequiredFiles (const juce::File&, juce::Array<juce::File>& files, juce::String& error)
{
    files.clear();
    error = "The selected instrument file does not exist.";
    return false;
}

bool SoundFontEngine::scanSoundFontPresets (const juce::File&, std::vector<PresetEntry>& list, juce::String& error)
{
    list.clear();
    error = "The selected instrument file does not exist.";
    return false;
}
