/*
 * Runs command lines for the tools tests and picks fields out of file bytes, low byte first. The
 * field readers check the range before they touch the vector and give 0 or empty text outside it;
 * ToolsF32 gets this check by going through ToolsI32.
 */
#include "tools_support.h"

#include "support/test_files.h"

#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

std::string ToolsTempPath(const char *name)
{
    return test_files::ProcessScratchFolder("queldo-tools").File(name);
}

int ToolsI16(const std::vector<unsigned char> &b, size_t offset)
{
    if (offset + 2 > b.size()) {
        return 0;
    }
    return (int16_t)(uint16_t)(b[offset] | (b[offset + 1] << 8));
}

int32_t ToolsI32(const std::vector<unsigned char> &b, size_t offset)
{
    if (offset + 4 > b.size()) {
        return 0;
    }
    // Each byte is widened to unsigned first, as a high byte shifted by 24 would overflow an int.
    return (int32_t)((uint32_t)b[offset] | ((uint32_t)b[offset + 1] << 8) | ((uint32_t)b[offset + 2] << 16) |
                     ((uint32_t)b[offset + 3] << 24));
}

float ToolsF32(const std::vector<unsigned char> &b, size_t offset)
{
    uint32_t bits = (uint32_t)ToolsI32(b, offset);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

std::string ToolsText(const std::vector<unsigned char> &b, size_t offset, size_t width)
{
    if (offset + width > b.size()) {
        return std::string();
    }
    return std::string(b.begin() + (long)offset, b.begin() + (long)(offset + width));
}

int ToolsRun(const std::string &command, std::string *out)
{
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        return -1;
    }
    char chunk[4096];
    size_t n;
    out->clear();
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) {
        out->append(chunk, n);
    }
    int status = pclose(p);
    // pclose returns a wait status that has to be unpacked; a command ended by a signal gives -1,
    // like a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
