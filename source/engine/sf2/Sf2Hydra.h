#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The nine record tables of a SoundFont 2 "pdta" list, as read from the file.
// They live only while the presets are built.

struct Sf2PresetHeader
{
    char name[20];
    std::uint16_t preset, bank, presetBagIndex;
    std::uint32_t library, genre, morphology;
};

struct Sf2Bag
{
    std::uint16_t generatorIndex, modulatorIndex;
};

struct Sf2Modulator
{
    std::uint16_t sourceOperator, destinationOperator;
    std::int16_t amount;
    std::uint16_t amountSourceOperator, transformOperator;
};

struct Sf2Generator
{
    std::uint16_t generatorOperator;
    std::uint16_t amount; // signed, unsigned or low/high byte, by operator
};

struct Sf2InstrumentHeader
{
    char name[20];
    std::uint16_t instrumentBagIndex;
};

struct Sf2SampleHeader
{
    char name[20];
    std::uint32_t start, end, loopStart, loopEnd, sampleRate;
    std::uint8_t originalPitch;
    std::int8_t pitchCorrection; // cents
    std::uint16_t sampleLink, sampleType;
};

// A table that was never read stays missing, which fails the load; a table
// read from an empty chunk is present with no records.
template <typename Record> struct Sf2Table
{
    std::vector<Record> records;
    bool present = false;

    size_t size () const noexcept { return records.size (); }
    const Record& operator[] (size_t index) const noexcept { return records[index]; }
};

struct Sf2Hydra
{
    Sf2Table<Sf2PresetHeader> phdr;
    Sf2Table<Sf2Bag> pbag;
    Sf2Table<Sf2Modulator> pmod;
    Sf2Table<Sf2Generator> pgen;
    Sf2Table<Sf2InstrumentHeader> inst;
    Sf2Table<Sf2Bag> ibag;
    Sf2Table<Sf2Modulator> imod;
    Sf2Table<Sf2Generator> igen;
    Sf2Table<Sf2SampleHeader> shdr;

    bool complete () const noexcept
    {
        return phdr.present && pbag.present && pmod.present && pgen.present && inst.present && ibag.present && imod.present &&
               igen.present && shdr.present;
    }
};
