/*
 * Builds test recordings with the generator, rewrites chosen bytes in copies of them, and opens
 * the results through the ABF layer. Generate and PatchedCopy both return a path from TestPath,
 * which a test hands to OpenedFile; that object keeps the header and file number its later reads
 * use.
 */
#include "abf_support.h"

#include "abf/abf_internal.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

std::string TestPath(const std::string &name)
{
    return test_files::ProcessScratchFolder("queldo-abf").File(name);
}

std::string RealRecording(const std::string &name)
{
    return std::string(QUELDO_TESTDATA_DIR) + "/abf/" + name;
}

// The failure is recorded without stopping the test, and the path is returned even when nothing
// was written.
std::string Generate(const AbfGenSpec &gen, const std::string &name)
{
    std::string path = TestPath(name);
    int error = 0;
    char why[200] = "";
    if (!AbfGenCheckSpec(&gen, why, sizeof why, &error))
        ADD_FAILURE() << "generator refused " << name << ": " << why;
    else if (!AbfGenWrite(&gen, path.c_str(), nullptr, &error))
        ADD_FAILURE() << "generator failed on " << name << ": " << AbfGenErrorText(error);
    return path;
}

// Low byte first: -3 is stored as FD FF. Both bytes must already exist in the vector.
void PutI16(std::vector<unsigned char> &bytes, size_t offset, int value)
{
    bytes[offset] = (unsigned char)(value & 0xFF);
    bytes[offset + 1] = (unsigned char)((value >> 8) & 0xFF);
}

void PutI32(std::vector<unsigned char> &bytes, size_t offset, int32_t value)
{
    for (int i = 0; i < 4; i++)
        bytes[offset + i] = (unsigned char)(((uint32_t)value >> (8 * i)) & 0xFF);
}

void PutF32(std::vector<unsigned char> &bytes, size_t offset, float value)
{
    int32_t bits;
    memcpy(&bits, &value, 4);
    PutI32(bytes, offset, bits);
}

std::string PatchedCopy(const std::string &from, const std::string &name, const std::vector<BytePatch> &patches)
{
    std::vector<unsigned char> bytes = ReadBytes(from);
    for (const BytePatch &p : patches) {
        // Patches apply in list order, so a later one wins where two overlap.
        if (p.type == 's')
            PutI16(bytes, p.offset, (int)p.value);
        else if (p.type == 'i')
            PutI32(bytes, p.offset, (int32_t)(int64_t)p.value);
        else
            PutF32(bytes, p.offset, (float)p.value);
    }
    std::string path = TestPath(name);
    WriteBytes(path, bytes);
    return path;
}

OpenedFile::OpenedFile(const std::string &path, unsigned flags, unsigned frame)
{
    AbfInitialize(nullptr);
    AbfInitializeHeader(&header);
    // maxSamples carries the requested frame length in, and sizes the buffer in Channel after the
    // open.
    maxSamples = frame;
    ok = AbfOpenForRead(path.c_str(), &fileNumber, flags, &header, &maxSamples, &sweepCount, &error);
}

OpenedFile::~OpenedFile()
{
    if (ok)
        AbfClose(fileNumber, nullptr);
}

std::vector<int16_t> OpenedFile::Channel(int channel, unsigned sweep, int *error)
{
    // The extra element keeps the buffer non-empty even when maxSamples is 0.
    std::vector<int16_t> samples(maxSamples + 1);
    unsigned got = 0;
    if (!AbfReadChannel(fileNumber, &header, channel, sweep, samples.data(), &got, error))
        return {};
    samples.resize(got);
    return samples;
}

AbfSynchEntry OpenedFile::Entry(unsigned sweep)
{
    AbfSynchEntry entry{0, 0, 0};
    AbfFile *slot = AbfGetSlot(fileNumber, nullptr);
    if (slot == nullptr || !AbfGetSweepEntry(slot, sweep, &entry))
        ADD_FAILURE() << "no sweep " << sweep;
    return entry;
}

int OpenDescriptorCount()
{
    int count = 0;
    // The iterator's own descriptor on this folder is counted too, so only differences between two
    // calls mean anything.
    for (auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        count++;
    }
    return count;
}
