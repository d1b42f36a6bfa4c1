/*
 * Builds output names from a data file's path by inserting letters or overwriting characters
 * counted from the end. Both ways measure from the last folder separator, so the folder part stays
 * unchanged. Overwriting is used only once its positions are known to fit; otherwise letters are
 * inserted.
 */
#include "analysis/output_names.h"

#include "platform/text.h"

#include <cstring>

size_t OutputFileNameStart(const char *path)
{
    size_t start = 0;
    for (size_t i = 0; path[i]; ++i)
        if (path[i] == '/' || path[i] == '\\')
            start = i + 1;
    return start;
}

int OutputOldRuleFits(const char *prnName, int channelLettered)
{
    size_t length = strlen(prnName);
    size_t reach = channelLettered ? 12 : 7;
    // Length is tested first because the unsigned subtraction would wrap; "a/b.prn" gives 7 - 7 =
    // 0, below start 2, so it fails.
    if (length < reach || length - reach < OutputFileNameStart(prnName))
        return 0;
    // A letter put over a byte of a multi-byte character breaks the name.
    const unsigned char *name = reinterpret_cast<const unsigned char *>(prnName);
    return name[length - 7] < 0x80 && (!channelLettered || name[length - 12] < 0x80);
}

static int NewRuleName(char *dst, size_t cap, const char *prnName, char letter, char channelLetter)
{
    size_t start = OutputFileNameStart(prnName);
    const char *point = strrchr(prnName + start, '.');
    size_t cut = point ? static_cast<size_t>(point - prnName) : strlen(prnName);
    // A zero channelLetter ends the string after one letter.
    char letters[3] = {letter, channelLetter, '\0'};
    // Reserves two letters and the terminator, keeping the memcpy within dst.
    if (cut + 3 > cap)
        return 0;
    memcpy(dst, prnName, cut);
    dst[cut] = '\0';
    TextAppend(dst, cap, letters);
    return TextAppend(dst, cap, prnName + cut) < cap;
}

int OutputFileName(char *dst, size_t cap, const char *prnName, int newFormat, char letter,
                   char channelLetter)
{
    if (newFormat || !OutputOldRuleFits(prnName, channelLetter != 0))
        return NewRuleName(dst, cap, prnName, letter, channelLetter);
    if (TextCopy(dst, cap, prnName) >= cap)
        return 0;
    size_t length = strlen(dst);
    dst[length - 7] = letter;
    if (channelLetter)
        dst[length - 12] = channelLetter;
    return 1;
}

size_t OutputExtensionStart(const char *name)
{
    size_t length = strlen(name);
    size_t start = OutputFileNameStart(name);
    // Counting from start keeps a folder's point from matching.
    if (length >= start + 4 && name[length - 4] == '.')
        return length - 4;
    return length;
}

int OutputSameFolder(const char *a, const char *b)
{
    size_t folderA = OutputFileNameStart(a), folderB = OutputFileNameStart(b);
    // Folders are compared as spelled: "./a" and "a" differ.
    return folderA == folderB && strncmp(a, b, folderA) == 0;
}
