// Helpers shared by the tools tests: scratch paths and raw file bytes.
#pragma once

#include "support/test_files.h"

#include <cstdint>
#include <string>
#include <vector>

// A path in a scratch folder of this process, removed when the process ends.
std::string ToolsTempPath(const char *name);
// The whole file, or an empty vector when it cannot be read.
using test_files::ReadBytes;
// Little-endian fields of a byte vector (0 when out of range, so a test fails
// on the value rather than crashing).
int ToolsI16(const std::vector<unsigned char> &b, size_t offset);
int32_t ToolsI32(const std::vector<unsigned char> &b, size_t offset);
float ToolsF32(const std::vector<unsigned char> &b, size_t offset);
std::string ToolsText(const std::vector<unsigned char> &b, size_t offset, size_t width);
// Runs a command line through the shell; returns its exit status and its
// standard output in *out.
int ToolsRun(const std::string &command, std::string *out);
