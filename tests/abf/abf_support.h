// Shared helpers of the ABF layer's tests: generated recordings in a private
// temporary folder, byte-level patching of files, and an open file that
// closes itself.
#pragma once

#include "abf/abf.h"
#include "tools/abfgen/abfgen.h"
#include "support/test_files.h"

#include <cstdint>
#include <string>
#include <vector>

// A path in this test run's temporary folder (removed when the run ends).
std::string TestPath(const std::string &name);
// A real recording kept in tests/data/abf.
std::string RealRecording(const std::string &name);
// Writes gen to TestPath(name) and returns the path (a test failure when the
// generator refuses).
std::string Generate(const AbfGenSpec &gen, const std::string &name);

using test_files::ReadBytes;
using test_files::WriteBytes;
void PutI16(std::vector<unsigned char> &bytes, size_t offset, int value);
void PutI32(std::vector<unsigned char> &bytes, size_t offset, int32_t value);
void PutF32(std::vector<unsigned char> &bytes, size_t offset, float value);
// Copy of the file at `from` with some header bytes changed, saved as `name`.
struct BytePatch {
    size_t offset;
    char type;   // 's' int16, 'i' int32, 'f' float
    double value;
};
std::string PatchedCopy(const std::string &from, const std::string &name, const std::vector<BytePatch> &patches);

// An open data file for one test; closed when it goes out of scope.
struct OpenedFile {
    int ok = 0;
    int fileNumber = -1;
    int error = 0;
    unsigned maxSamples = 0;
    unsigned sweepCount = 0;
    AbfHeader header;
    OpenedFile(const std::string &path, unsigned flags = 0, unsigned frame = 0);
    ~OpenedFile();
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;
    // One channel of one sweep as raw samples; empty with *error on failure.
    std::vector<int16_t> Channel(int channel, unsigned sweep, int *error = nullptr);
    AbfSynchEntry Entry(unsigned sweep);
};

// Number of open file descriptors of this process (a leak check).
int OpenDescriptorCount();
