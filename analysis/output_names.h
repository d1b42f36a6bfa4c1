// The two rules that name a data file's outputs, and the path pieces they
// are built from.
#pragma once

#include <cstddef>

// Naming: prnName is the data file's name with its last three characters
// replaced by "prn". letter is the output letter; channelLetter is 'A' + the
// physical channel, or 0 for none. New rule ('Y'): the letters go just before
// the last point ("99318001U.prn", "99318001XA.prn"). Old rule: the letter
// overwrites the 7th character from the end and the channel letter the 12th
// ("99318U01.prn", "A9318X01.prn"); when the file name is too short for a
// position (it would fall on a folder or before the start), the new rule is
// used. Writes the name into dst (capacity cap); returns 0 if it did not fit.
int OutputFileName(char *dst, size_t cap, const char *prnName, int newFormat, char letter,
                   char channelLetter);

// 1 when the old rule can name every output of a data file whose prn name is
// prnName, with channel letters when channelLettered is non-zero.
int OutputOldRuleFits(const char *prnName, int channelLettered);

// Where the three-character extension of name's file part starts (its point),
// or strlen(name) when it has none: "a/b.abf" -> 3, "a.b/rec" -> 7.
size_t OutputExtensionStart(const char *name);

// Index of the first character of path's file name (after the last folder
// separator, "/" or "\\").
size_t OutputFileNameStart(const char *path);

// 1 when the two paths lie in the same folder as written.
int OutputSameFolder(const char *a, const char *b);
