#pragma once

#if QUORVANE_HAVE_FLUIDSYNTH
#include <fluidsynth.h>

// FluidSynth set up as the measuring reference of the render benchmarks: one
// core, reverb and chorus off, linear interpolation, and no memory locking,
// since ours does not lock.
struct FluidSynthPlayer
{
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;

    FluidSynthPlayer() = default;
    FluidSynthPlayer (const FluidSynthPlayer&) = delete;
    FluidSynthPlayer& operator= (const FluidSynthPlayer&) = delete;

    ~FluidSynthPlayer()
    {
        if (synth != nullptr)
            delete_fluid_synth (synth);
        if (settings != nullptr)
            delete_fluid_settings (settings);
    }

    // False when the synth cannot be made or the bank cannot be loaded.
    bool openPlayer (double sampleRate, int polyphony, const char* bankPath)
    {
        fluid_set_log_function (FLUID_WARN, nullptr, nullptr);
        fluid_set_log_function (FLUID_INFO, nullptr, nullptr);
        settings = new_fluid_settings();
        fluid_settings_setnum (settings, "synth.sample-rate", sampleRate);
        fluid_settings_setint (settings, "synth.reverb.active", 0);
        fluid_settings_setint (settings, "synth.chorus.active", 0);
        fluid_settings_setint (settings, "synth.polyphony", polyphony);
        fluid_settings_setint (settings, "synth.cpu-cores", 1);
        fluid_settings_setint (settings, "synth.lock-memory", 0);
        synth = new_fluid_synth (settings);
        if (synth == nullptr || fluid_synth_sfload (synth, bankPath, 1) == FLUID_FAILED)
            return false;
        fluid_synth_set_interp_method (synth, -1, FLUID_INTERP_LINEAR);
        return true;
    }
};
#endif
