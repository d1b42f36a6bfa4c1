// Inside the ABF layer: the raw file wrapper, the sweep table kept in a
// temporary file, the windowed record reader, and the slot of one open file.
// Only abf/*.cpp and the layer's own tests include this header.
#pragma once

#include "abf/abf.h"
#include "platform/file.h"

// ---------------------------------------------------------------------------
// Raw file: every read of a data file goes through here. Reads are served
// from a read-ahead block so that many small reads of neighbouring bytes cost
// one system call; callers see exact reads at 64-bit positions only.

constexpr size_t ABF_READ_AHEAD_SIZE = 128 * 1024;
// Reads at least this large go straight into the caller's buffer: one system
// call already carries them, and a copy through the read-ahead block would
// only cost time.
constexpr size_t ABF_DIRECT_READ_SIZE = 64 * 1024;

struct AbfRawFile {
    char path[ABF_PATH_LEN];
    PfHandle handle;
    int lastError;              // PfError of the last failed operation
    int64_t position;           // where the next read starts
    int64_t handlePosition;     // where the handle stands (-1: not known), to skip needless seeks
    unsigned char *ahead;       // read-ahead block (allocated on first read)
    int64_t aheadStart;         // file position of ahead[0]
    size_t aheadLength;         // valid bytes in ahead
};

void AbfRawInit(AbfRawFile *file);
// Opens path for reading (existing file only). Fails with the PfError in lastError.
int AbfRawOpenRead(AbfRawFile *file, const char *path);
// Reads exactly size bytes at the current position; a short read fails with
// PF_ERROR_END_OF_FILE (the unread part of buffer is zero-filled).
int AbfRawRead(AbfRawFile *file, void *buffer, size_t size);
// Moves to position; fails only for a negative position or a closed file.
int AbfRawSeek(AbfRawFile *file, int64_t position);
int AbfRawSize(AbfRawFile *file, int64_t *size);
// Closes the handle and frees the read-ahead block; the path becomes empty.
int AbfRawClose(AbfRawFile *file);

// ---------------------------------------------------------------------------
// Sweep table: a window of ABF_SYNCH_WINDOW entries in memory; a table that
// outgrows it goes on in a temporary file that the system deletes when it is
// closed (most recordings have fewer sweeps, and a file each costs more than
// their analysis where files are small).

struct AbfSynchTable {
    char fileName[ABF_PATH_LEN];  // the temporary file has no name here (anonymous)
    int open;
    PfHandle handle;              // made when the window first overflows
    int mode;                     // 0 appending, 1 reading
    uint32_t count;               // entries in the table
    uint32_t buffered;            // entries in the window
    uint32_t windowStart;         // index of the window's first entry
    AbfSynchEntry window[ABF_SYNCH_WINDOW];
    AbfSynchEntry last;           // the last appended entry
};

void AbfSynchInit(AbfSynchTable *table);
// Starts an empty table. Returns 1.
int AbfSynchCreate(AbfSynchTable *table);
int AbfSynchIsOpen(const AbfSynchTable *table);
// Appends an entry; offset 0 means "after the previous entry" (previous offset
// + 2 x its length). Fails when the window cannot be written out.
int AbfSynchAppend(AbfSynchTable *table, uint32_t start, uint32_t length, uint32_t offset);
// Mode 1 (reading) writes the window out; mode 0 reloads the tail for appending.
int AbfSynchSetMode(AbfSynchTable *table, int mode);
// Entry index (0-based) in reading mode; 0 when out of range or unreadable.
int AbfSynchGetEntry(AbfSynchTable *table, uint32_t index, AbfSynchEntry *entry);
// Closes target (deleting its file) and moves source into it; source is left empty.
void AbfSynchMove(AbfSynchTable *target, AbfSynchTable *source);
void AbfSynchClose(AbfSynchTable *table);

// ---------------------------------------------------------------------------
// Windowed reader of fixed-size records (the on-disk synch array).

struct AbfBlockReader {
    uint32_t recordSize;
    uint32_t windowSize;
    uint32_t total;
    int64_t base;
    AbfRawFile *file;
    uint32_t first;      // index of the window's first record
    uint32_t loaded;     // records in the window
    unsigned char *buffer;
};

// 0 when the window buffer cannot be allocated (the caller reports 1008).
int AbfBlockReaderSetup(AbfBlockReader *reader, uint32_t recordSize, uint32_t windowSize,
                        AbfRawFile *file, int64_t base, uint32_t total);
// Record i inside the window, or null when i is out of range or the read failed.
const unsigned char *AbfBlockReaderGet(AbfBlockReader *reader, uint32_t i);
void AbfBlockReaderFree(AbfBlockReader *reader);

// ---------------------------------------------------------------------------
// One open data file.

constexpr unsigned ABF_SLOT_HEADER_ONLY = 1;
constexpr unsigned ABF_SLOT_READING = 2;

struct AbfFile {
    AbfRawFile file;
    AbfSynchTable synch;
    unsigned flags;
    int error;
    unsigned char *readBuffer;
    unsigned char *planeBuffer;   // the cached sweep split by channel (2 or 4 channels of int16)
    unsigned directPlanes;        // bit n: the plane of position n is not in planeBuffer
    int cachedSweep;
    uint32_t cachedSamples;
    uint32_t sweepCount;
    uint32_t totalSamples;        // as the header says, or as far as a cut-short gap-free file goes
    int64_t presentBytes;         // data bytes the file really holds (fewer when it was cut short)
    uint32_t lastSweepSamples;    // frames cut without a synch array: the last one's length
    int64_t declaredSamples;      // the data section as the header says, all channels
    uint32_t declaredSynch;       // synch entries the header declares
    uint32_t synchInFile;         // of them, those that lie wholly in the file
    int overlapFound;
    char fileName[ABF_PATH_LEN];
    // The geometry fixed when the file was opened. Reads size and bound
    // themselves by these, whatever header a caller passes later.
    int hasTable;
    int channelCount;
    int sampleSize;
    int operationMode;
    uint32_t samplesPerSweep;   // all channels; what readBuffer holds
    int64_t dataOffset;
};

// Takes the first empty slot: its index, or -1 with 1003 (table full) or 1008.
int AbfAllocateSlot(int *error);
// Frees the slot's buffers, closes its sweep table and raw file, empties the entry.
void AbfReleaseSlot(int fileNumber);
// Opens path into the slot for reading and creates its sweep table's
// temporary file. Errors 1025, 1004, 1023.
int AbfOpenSlotForRead(AbfFile *slot, const char *path, int *error);
// Identifies the file and fills header (read in the form the caller's header
// has). Errors 2001 (read failure), 2003 (version not 1.x), 2004 (unknown kind).
int AbfReadHeader(AbfRawFile *file, AbfHeader *header, int *error);
// Converts the header of an ABF 2 file (signature "ABF2") into header, fileKind
// ABF_KIND_ABF2, fileVersion the file's 2.x version. Errors 2001 (a section,
// count, item size or string index that does not fit the file), 2003 (not 2.x).
int AbfConvertAbf2Header(AbfRawFile *file, AbfHeader *header, int *error);
// The slot of fileNumber, or null with 1002.
AbfFile *AbfGetSlot(int fileNumber, int *error);
// Sweep n (1-based) of an open file; 0 (caller reports 1011) when out of range.
int AbfGetSweepEntry(AbfFile *slot, unsigned sweep, AbfSynchEntry *entry);

// Header internals shared by the opening code.
void AbfUpgradeHeader(AbfHeader *header);
int32_t AbfWidenDate(int32_t date);

// ---------------------------------------------------------------------------
// Data files of other kinds than ABF 1.x. Each kind is one row of the table in
// open.cpp: a recogniser that looks at the first ABF_IDENTIFY_SIZE bytes, and
// a converter that fills the private header from the file.

constexpr int ABF_IDENTIFY_SIZE = 40;

// What a recogniser learnt from the first bytes.
struct AbfRecognition {
    int fileKind;     // ABF_KIND_*
    int mbfFloats;    // 1 when the file's floats are in Microsoft Binary Format
    float version;    // the file's format version
};

// 1 when first (ABF_IDENTIFY_SIZE bytes) belongs to the kind; fills *what.
using AbfRecogniseFunction = int (*)(const unsigned char *first, AbfRecognition *what);
// Fills header (the caller's copied-in header) from the file of fileSize
// bytes. Errors 2001 (a read failed) and 2003 (values that make no recording).
using AbfConvertFunction = int (*)(AbfRawFile *file, const AbfRecognition *what, int64_t fileSize,
                                   AbfHeader *header, int *error);

// The two older kinds (fileKind 2 and 3): a block of 80 floats, IEEE or MBF,
// and two texts instead of the ABF header.
int AbfRecogniseOlderKind(const unsigned char *first, AbfRecognition *what);
int AbfConvertOlderKind(AbfRawFile *file, const AbfRecognition *what, int64_t fileSize,
                        AbfHeader *header, int *error);
// The older kinds' sweep table, from their synch array of {int16 count,
// int16 length in bytes} entries. Errors 1008, 1009, 1010, 1018, 1023.
int AbfBuildOlderSweeps(AbfFile *slot, AbfHeader *header, int *error);
// An MBF single-precision value (as its 32 bits) in IEEE form.
float AbfMbfToIeee(uint32_t bits);
// The fixes of headers written by versions below 1.4 and 1.5, run on a
// converted older-kind header before the upgrade.
void AbfOlderVersionFixes(AbfHeader *header);

// Saturating conversion of a computed time or count to 32 bits: NaN and
// negative values give 0, values beyond the range the largest value.
uint32_t AbfClampToU32(double value);
