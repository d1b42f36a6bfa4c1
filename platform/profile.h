// Profile (INI) files: sections in brackets and key=value lines.
//
// Reading follows the platform's private profile functions: sections and keys
// match without regard to case (ASCII), blanks around keys and values are
// removed, one pair of enclosing double quotes is removed from a value, and of
// two equal keys (or sections) the first wins. Lines starting with ';' are
// comments. Both LF and CR LF line ends are read; files are written with CR LF.
// A UTF-8 byte-order mark at the start is skipped, and a save keeps it.
//
// Writing keeps every other line of the file as it was and replaces the file
// atomically: the new text goes to a new temporary file in the same folder, is
// synced, and is renamed over the old one, so a crash or a full disk leaves
// either the old file or the new one. The user's setup of the file survives:
// a symbolic link stays a link (the file it leads to is replaced), the file
// keeps its permission bits, and a file the user may not write is refused
// rather than replaced. All I/O goes through platform/file.h.
//
// Writing many keys one by one rewrites the file each time; a batch
// (PfProfileBeginBatch .. PfProfileEndBatch) collects the writes to one file
// in memory and replaces the file once at the end.
#pragma once

#include <cstddef>

// A profile file held in memory, line by line.
struct PfProfile;

// An empty profile. Returns null when out of memory.
PfProfile *PfProfileNew();
// Loads path. A missing file gives an empty profile; any other failure
// (unreadable, a folder, larger than 16 MiB) returns null with the PfError in *err.
PfProfile *PfProfileLoad(const char *path, int *err);
// Lines longer than this are no key of ours; PfProfileRead skips them.
constexpr size_t PF_PROFILE_LINE_CAP = 64 * 1024;

// What PfProfileRead found besides the lines it kept.
struct PfProfileReading {
    int empty;            // the file has no byte
    int utf16;            // it begins with a UTF-16 byte-order mark: nothing was read
    int notText;          // it holds a NUL byte: the lines before it were kept
    int cut;              // past 16 MiB of lines: the rest was not read
    size_t skippedLines;  // lines longer than PF_PROFILE_LINE_CAP, skipped
};

// Loads path for its values only (the profile is not to be saved): a file
// of any size is read in pieces, a line longer than PF_PROFILE_LINE_CAP is
// skipped, and reading stops at a UTF-16 mark, at a NUL byte or after
// 16 MiB of lines (each counted with what holding it costs), as *reading
// says. Returns null with the PfError in *err when the file cannot be read
// (a missing file too).
PfProfile *PfProfileRead(const char *path, PfProfileReading *reading, int *err);
// A profile from the text of a file (len bytes, LF or CR LF line ends).
// Returns null when out of memory.
PfProfile *PfProfileFromText(const char *text, size_t len);
void PfProfileFree(PfProfile *profile);

// Copies the value of key in section into dst (capacity cap, always
// terminated, cut to cap - 1 characters), or def when the section or the key
// is missing. A present key with an empty value gives the empty text.
// Returns the length copied.
size_t PfProfileGet(const PfProfile *profile, const char *section, const char *key,
                    const char *def, char *dst, size_t cap);
// Calls visit with each key of section, in file order (the first section of
// that name only). Returns the number of keys, or -1 when there is no such
// section.
int PfProfileKeys(const PfProfile *profile, const char *section,
                  void (*visit)(const char *key, void *context), void *context);
// Sets key in section to value: the first equal key's line is replaced, a new
// key goes after the last line of its section, a new section at the end.
// Line breaks inside key or value become spaces. Returns 1.
int PfProfileSet(PfProfile *profile, const char *section, const char *key, const char *value);
// The file text (CR LF line ends) into dst (capacity cap, terminated).
// Returns the length of the whole text (>= cap means cut short).
size_t PfProfileText(const PfProfile *profile, char *dst, size_t cap);
// Replaces path atomically with the profile's text. Returns 1, or 0 with the
// PfError in *err (may be null; PF_ERROR_ACCESS for a file that may not be
// written); on failure the old file is untouched.
int PfProfileSave(const PfProfile *profile, const char *path, int *err);

// One-call forms, like the platform's private profile functions. Inside a
// batch on the same path they work on the batch's copy.
size_t PfReadProfileString(const char *section, const char *key, const char *def, char *dst,
                           size_t cap, const char *path);
// Returns 1, or 0 with the PfError in *err (may be null) when the file could
// not be read or replaced (an unreadable old file is never overwritten).
int PfWriteProfileString(const char *section, const char *key, const char *value,
                         const char *path, int *err);

// Starts collecting writes to path in memory (nested begins on the same path
// are counted). Returns 1; 0 with *err when the file cannot be read or a batch
// on another path is open, in which case writes go straight to the file.
int PfProfileBeginBatch(const char *path, int *err);
// Ends one level; the outermost end replaces the file. Returns 1 when the
// file was written (or an outer level remains), 0 with *err otherwise.
int PfProfileEndBatch(const char *path, int *err);
// 1 while a batch on path is open.
int PfProfileInBatch(const char *path);

// The user's home folder: $HOME, or when it is unset or empty the one the
// user database gives (/tmp only when there is none).
const char *PfHomeFolder();
// The program's settings file: $XDG_CONFIG_HOME/QUELDO.ini when that variable
// is an absolute path, else $HOME/.config/QUELDO.ini. Returns 1, or 0 when
// the path does not fit (dst then holds the empty text).
int PfSettingsFilePath(char *dst, size_t cap);
