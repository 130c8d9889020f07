// The synth's render calls: each call cut into pieces at the grid lines of
// the voices' blocks and wherever an event or a new slice's tuning changes a
// voice, each piece rendered for a group of up to laneCount voices. Audio thread only.
#include "engine/sf2/Sf2VoiceLanes.h"

#include <algorithm>
#include <cmath>

using namespace sf2voice;

namespace
{
// Renders one piece of a call for up to laneCount voices, consecutive in pool
// order: frames [pieceStart, pieceStart + pieceLength) of a buffer of
// frameCount frames, starting at grid offset `offset` and ending at the next
// grid line at the latest. A voice without an open block opens one here.
// Where `changes` only retunes voices (Changes::pitchStopAfter), the lanes
// take their new steps without the piece being cut.
template <typename Changes>
void renderPiece (const Sf2Synth& synth, VoiceRun* runs, int runCount, float* buffer, int frameCount, int pieceStart,
                  int pieceLength, int offset, Changes& changes) noexcept
{
    const bool mono = synth.outputMode == Sf2OutputMode::Mono;
    bool anySounding = false;
    for (int k = 0; k < runCount; ++k)
    {
        VoiceRun& run = runs[k];
        if (run.sounding)
            run.sounding = run.voice->preset >= 0
                           && (run.voice->blockOpen || beginBlock (run, offset, synth.outputSampleRate, mono))
                           && refreshRun (run);
        anySounding = anySounding || run.sounding;
    }
    if (! anySounding)
        return;

    BlockOutput output {};
    output.stride = synth.outputMode == Sf2OutputMode::StereoInterleaved ? 2 : 1;
    output.left = buffer + static_cast<size_t> (pieceStart) * static_cast<size_t> (output.stride);
    output.right = synth.outputMode == Sf2OutputMode::StereoSplit ? buffer + frameCount + pieceStart : output.left + 1;
    const int pieceEnd = pieceStart + pieceLength;
    if (pieceLength < shortPieceSamples && changes.pitchStopAfter (pieceStart) >= pieceEnd)
    {
        renderShortPiece (synth.samples.data(), runs, runCount, output, pieceLength, mono, gridWeights + offset);
    }
    else
    {
        LaneSet lanes;
        alignas (32) LaneOutput laneOutput[renderBlockSize];
        for (int done = 0; done < pieceLength;)
        {
            const int stop = std::min (pieceEnd, changes.pitchStopAfter (pieceStart + done)) - pieceStart;
            if (done == 0)
                loadLanes (lanes, synth.samples, runs, runCount, stop);
            else
                checkLanes (lanes, stop - done);
            renderLanes (synth.samples.data(), lanes, laneOutput + done, stop - done);
            done = stop;
            if (done < pieceLength)
            {
                changes.applyAt (pieceStart + done);
                retuneLanes (lanes, runs, runCount, changes.retuned, laneOutput, done, pieceLength);
            }
        }
        storeLanes (lanes, runs);
        mixLanes (laneOutput, runs, runCount, output, pieceLength, mono, gridWeights + offset);
    }

    if (offset + pieceLength == renderBlockSize)
        for (int k = 0; k < runCount; ++k)
            if (runs[k].sounding)
                runs[k].sounding = endBlock (runs[k]);
}

// Renders one group of voices over a whole call, in pieces that end at grid
// lines and wherever `changes` changes one of the group's voices. Changes:
// applyAt (position) changes the voices for the frames from `position` on;
// nextAfter (position) is the next position where it will, or frameCount.
template <typename Changes>
void renderGroup (const Sf2Synth& synth, Sf2Voice* const* group, int groupCount, float* buffer, int frameCount,
                  Changes& changes) noexcept
{
    VoiceRun runs[laneCount];
    for (int k = 0; k < groupCount; ++k)
        startRun (runs[k], *group[k]);
    for (int position = 0;;)
    {
        changes.applyAt (position);
        if (position >= frameCount)
            return;
        const int offset = (synth.gridOffset + position) % renderBlockSize;
        const int end = std::min ({ frameCount, position + renderBlockSize - offset, changes.nextAfter (position) });
        renderPiece (synth, runs, groupCount, buffer, frameCount, position, end - position, offset, changes);
        position = end;
    }
}

// Calls the renderer for each group of up to laneCount voices in pool order,
// with the changes `makeChanges` gives for that group.
template <typename MakeChanges>
void renderGroups (Sf2Synth& synth, float* buffer, int frameCount, MakeChanges&& makeChanges) noexcept
{
    Sf2Voice* group[laneCount];
    int groupCount = 0;
    for (int v = 0; v <= synth.voiceCount; ++v)
    {
        if (v < synth.voiceCount && synth.voices[static_cast<size_t> (v)].preset >= 0)
            group[groupCount++] = &synth.voices[static_cast<size_t> (v)];
        if (groupCount == laneCount || (v == synth.voiceCount && groupCount > 0))
        {
            auto changes = makeChanges (group, groupCount);
            renderGroup (synth, group, groupCount, buffer, frameCount, changes);
            groupCount = 0;
        }
    }
}

// Which channels change their tuning between the slices of one sliced render
// call: the tuning of slice k is row k; row 0 is already in force.
struct SliceTuning
{
    static constexpr int maximumChannels = 64;
    const Sf2ChannelTable* table = nullptr;
    const float* rows = nullptr;
    int rowLength = 0;
    int channelCount = 0;
    bool glides[maximumChannels] = {};

    float at (int slice, int channel) const noexcept { return rows[slice * rowLength + channel]; }
    bool changesAt (int slice, int channel) const noexcept
    {
        const float before = slice == 1 ? table->channels[static_cast<size_t> (channel)].tuning : at (slice - 1, channel);
        return ! (at (slice, channel) == before);
    }
    bool glidesOn (const Sf2Voice& voice) const noexcept
    {
        return voice.channel >= 0 && voice.channel < channelCount && glides[voice.channel];
    }
};

// The voices of gliding channels take their channel's tuning at the start of each slice.
struct SliceChanges
{
    const Sf2Synth& synth;
    Sf2Voice* const* group;
    int groupCount;
    const int* sliceLengths;
    int sliceCount;
    const SliceTuning& tuning;
    int frameCount;
    bool glides = false;
    int slice = 0;      // the slice in force
    int sliceStart = 0; // where it starts
    unsigned retuned = 0; // the voices the last applyAt retuned, one bit each

    void applyAt (int position) noexcept
    {
        retuned = 0;
        if (! glides)
            return;
        while (slice + 1 < sliceCount && sliceStart + std::max (0, sliceLengths[slice]) <= position)
        {
            sliceStart += std::max (0, sliceLengths[slice++]);
            for (int k = 0; k < groupCount; ++k)
            {
                Sf2Voice& voice = *group[k];
                if (voice.preset >= 0 && tuning.glidesOn (voice) && tuning.changesAt (slice, voice.channel))
                {
                    synth.channelTuneVoice (voice, tuning.at (slice, voice.channel));
                    retuned |= 1u << k;
                }
            }
        }
    }
    // A new slice only retunes voices: the pieces run on through it.
    int nextAfter (int) const noexcept { return frameCount; }
    int pitchStopAfter (int) const noexcept
    {
        return glides && slice + 1 < sliceCount ? sliceStart + std::max (0, sliceLengths[slice]) : frameCount;
    }
};

// The updates of a render call with events that reach the group's voices.
struct UpdateChanges
{
    const Sf2Synth& synth;
    Sf2Voice* const* group;
    int groupCount;
    const Sf2VoiceUpdate* updates;
    int updateCount;
    int frameCount;
    std::uint64_t channels = 0; // of the group's voices
    int next = 0;
    int upcoming = -1; // the first update from `next` on that reaches the group, once looked for

    bool reaches (const Sf2VoiceUpdate& update) const noexcept
    {
        return update.channel >= 0 && update.channel < 64 && (channels >> update.channel & 1) != 0;
    }
    void applyAt (int position) noexcept
    {
        for (; next < updateCount && updates[next].position <= position; ++next)
        {
            const Sf2VoiceUpdate& update = updates[next];
            if (! reaches (update))
                continue;
            const int offset = (synth.gridOffset + update.position) % renderBlockSize;
            for (int k = 0; k < groupCount; ++k)
                if (group[k]->preset >= 0 && group[k]->channel == update.channel)
                    synth.applyVoiceUpdate (*group[k], update.kind, update.value, offset);
        }
    }
    static constexpr unsigned retuned = 0;
    int pitchStopAfter (int) const noexcept { return frameCount; }
    int nextAfter (int) noexcept
    {
        if (upcoming < next)
            for (upcoming = next; upcoming < updateCount && ! reaches (updates[upcoming]); ++upcoming) {}
        return upcoming < updateCount ? std::min (frameCount, updates[upcoming].position) : frameCount;
    }
};
} // namespace

void Sf2Synth::renderFloat (float* buffer, int frameCount) noexcept
{
    renderFloatSliced (buffer, &frameCount, 1, nullptr, 0);
}

void Sf2Synth::renderFloatWithEvents (float* buffer, int frameCount, const Sf2ChannelEvent* events, int eventCount,
                                      Sf2VoiceUpdate* updates) noexcept
{
    // The channels take every event now; the voices get what the events do to
    // them as updates, when they reach each event's position.
    retuneWaitingVoices();
    updateQueue = updates;
    updateCount = 0;
    updateCapacity = eventCount;
    for (int e = 0; e < eventCount; ++e)
    {
        const Sf2ChannelEvent& event = events[e];
        updatePosition = std::clamp (event.position, 0, std::max (frameCount, 0));
        if ((event.status & 0xF0) == 0xE0)
            channelSetPitchWheel (event.channel, event.data2 * 128 + event.data1);
        else if (isRenderEvent (event.status, event.data1))
            channelMidiControl (event.channel, event.data1, event.data2);
    }
    updateQueue = nullptr;
    const int queued = updateCount;
    frameCount = std::max (frameCount, 0);

    const size_t floats = static_cast<size_t> (frameCount) * (outputMode == Sf2OutputMode::Mono ? 1 : 2);
    std::fill (buffer, buffer + floats, 0.0f);
    renderGroups (*this, buffer, frameCount,
                  [&] (Sf2Voice* const* group, int groupCount)
                  {
                      UpdateChanges changes { *this, group, groupCount, updates, queued, frameCount };
                      for (int k = 0; k < groupCount; ++k)
                          if (group[k]->channel >= 0 && group[k]->channel < 64)
                              changes.channels |= std::uint64_t { 1 } << group[k]->channel;
                      return changes;
                  });
    gridOffset = (gridOffset + frameCount) % blockSize;
}

// As one renderFloat call per slice, with the channels' tunings set between
// the slices (row k of sliceTunings before slice k, row 0 being the tunings in
// force). Only groups holding a gliding channel's voice are rendered slice by slice.
void Sf2Synth::renderFloatSliced (float* buffer, const int* sliceLengths, int sliceCount, const float* sliceTunings,
                                  int tuningCount) noexcept
{
    int frameCount = 0;
    for (int slice = 0; slice < sliceCount; ++slice)
        frameCount += std::max (0, sliceLengths[slice]);
    if (frameCount <= 0)
        return;
    retuneWaitingVoices();
    const size_t floats = static_cast<size_t> (frameCount) * (outputMode == Sf2OutputMode::Mono ? 1 : 2);
    std::fill (buffer, buffer + floats, 0.0f);

    SliceTuning tuning;
    tuning.table = channels.get();
    tuning.rows = sliceTunings;
    tuning.rowLength = tuningCount;
    tuning.channelCount = channels == nullptr ? 0 : std::min ({ tuningCount, channels->channelCount, SliceTuning::maximumChannels });
    for (int channel = 0; channel < tuning.channelCount; ++channel)
        for (int slice = 1; slice < sliceCount; ++slice)
            tuning.glides[channel] = tuning.glides[channel] || tuning.changesAt (slice, channel);

    renderGroups (*this, buffer, frameCount,
                  [&] (Sf2Voice* const* group, int groupCount)
                  {
                      SliceChanges changes { *this, group, groupCount, sliceLengths, sliceCount, tuning, frameCount };
                      for (int k = 0; k < groupCount; ++k)
                          changes.glides = changes.glides || tuning.glidesOn (*group[k]);
                      return changes;
                  });
    gridOffset = (gridOffset + frameCount) % blockSize;

    // The channels end tuned as after the last slice.
    if (sliceCount > 1)
        for (int channel = 0; channel < tuning.channelCount; ++channel)
            channels->channels[static_cast<size_t> (channel)].tuning = tuning.at (sliceCount - 1, channel);
}
