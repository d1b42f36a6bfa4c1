// The table of open data files, the raw file wrapper with its read-ahead
// block, the sweep table in its temporary file and the windowed record reader.
#include "abf/abf_internal.h"
#include "platform/text.h"

#include <cstdlib>
#include <new>

// Keeps the open data files in a fixed table of slots, whose index is the file number callers
// hold. After AbfInitialize, AbfAllocateSlot makes a slot, AbfOpenSlotForRead opens its file and
// AbfClose frees what it owns. A slot holds an AbfRawFile, which serves short reads from a
// read-ahead block, and an AbfSynchTable, which is appended to in mode 0, read in mode 1 and
// spilled to a temporary file once it outgrows its window. AbfBlockReader fetches fixed-size
// records through an AbfRawFile it borrows, moving that file's position.
static AbfFile *gSlots[ABF_MAX_FILES];
static void *gInstance;
static int gInitialized;

// ---------------------------------------------------------------------------
// Raw file

void AbfRawInit(AbfRawFile *file)
{
    file->path[0] = '\0';
    file->handle = PF_INVALID_HANDLE;
    file->lastError = PF_OK;
    file->position = 0;
    // -1 means the place of the system handle is unknown, which forces a seek before the next real
    // read. It differs from position whenever bytes are served from the ahead block.
    file->handlePosition = -1;
    file->ahead = nullptr;
    file->aheadStart = 0;
    file->aheadLength = 0;
}

static int RawFail(AbfRawFile *file, int error)
{
    file->lastError = error;
    return 0;
}

int AbfRawOpenRead(AbfRawFile *file, const char *path)
{
    int err = PF_OK;
    if (!PfOpenRead(path, &file->handle, &err)) {
        file->handle = PF_INVALID_HANDLE;
        return RawFail(file, err);
    }
    TextCopy(file->path, path);
    file->position = 0;
    file->handlePosition = 0;
    file->aheadLength = 0;
    return 1;
}

// Moves the handle to the current position unless it stands there: sweeps
// are read one after the other, and a seek is a system call.
static int RawSeekHandle(AbfRawFile *file, int *err)
{
    if (file->handlePosition == file->position)
        return 1;
    // Marked unknown first, so that a failed seek cannot leave a stale place for a later read to
    // rely on.
    file->handlePosition = -1;
    if (!PfSeek(file->handle, file->position, err))
        return 0;
    file->handlePosition = file->position;
    return 1;
}

// Reads straight from the file at the current position into out.
static int RawReadDirect(AbfRawFile *file, unsigned char *out, size_t size)
{
    int err = PF_OK;
    if (!RawSeekHandle(file, &err)) {
        memset(out, 0, size);
        return RawFail(file, err);
    }
    // A failed read may stop anywhere, so the handle's place stays unknown until success. position
    // then still names the start of the failed read.
    file->handlePosition = -1;
    if (!PfReadExact(file->handle, out, size, &err))
        return RawFail(file, err);
    file->position += (int64_t)size;
    file->handlePosition = file->position;
    return 1;
}

// Fills the read-ahead block from the current position. 0 at the end of the
// file or on an error.
static int RawFillAhead(AbfRawFile *file)
{
    int err = PF_OK;
    size_t got = 0;
    file->aheadLength = 0;
    file->aheadStart = file->position;
    if (!RawSeekHandle(file, &err))
        return RawFail(file, err);
    file->handlePosition = -1;
    if (!PfRead(file->handle, file->ahead, ABF_READ_AHEAD_SIZE, &got, &err))
        return RawFail(file, err);
    file->handlePosition = file->position + (int64_t)got;
    file->aheadLength = got;
    if (got == 0)
        return RawFail(file, PF_ERROR_END_OF_FILE);
    return 1;
}

// Each pass copies what the block holds, then reads a large remainder directly or refills the
// block. With a block covering bytes 0 to 4095, a read of 200 bytes at 4000 copies 96, refills
// from 4096 and copies 104, provided 104 is below ABF_DIRECT_READ_SIZE.
int AbfRawRead(AbfRawFile *file, void *buffer, size_t size)
{
    unsigned char *out = static_cast<unsigned char *>(buffer);
    if (file->handle == PF_INVALID_HANDLE) {
        memset(out, 0, size);
        return RawFail(file, PF_ERROR_INVALID_HANDLE);
    }
    size_t done = 0;
    while (done < size) {
        int64_t aheadEnd = file->aheadStart + (int64_t)file->aheadLength;
        if (file->aheadLength > 0 && file->position >= file->aheadStart && file->position < aheadEnd) {
            size_t avail = (size_t)(aheadEnd - file->position);
            size_t n = size - done < avail ? size - done : avail;
            memcpy(out + done, file->ahead + (file->position - file->aheadStart), n);
            done += n;
            file->position += (int64_t)n;
            continue;
        }
        if (size - done >= ABF_DIRECT_READ_SIZE)
            return RawReadDirect(file, out + done, size - done);
        if (file->ahead == nullptr) {
            file->ahead = static_cast<unsigned char *>(malloc(ABF_READ_AHEAD_SIZE));
            if (file->ahead == nullptr)
                return RawReadDirect(file, out + done, size - done);
        }
        if (!RawFillAhead(file)) {
            // Bytes already copied stay valid and position stands behind them; only the rest is
            // zeroed.
            memset(out + done, 0, size - done);
            return 0;
        }
    }
    return 1;
}

// Only notes the position. The handle moves at the next real read, and the ahead block is kept, so
// going back inside it needs no system call. A position past the end is accepted here and fails on
// reading.
int AbfRawSeek(AbfRawFile *file, int64_t position)
{
    if (file->handle == PF_INVALID_HANDLE)
        return RawFail(file, PF_ERROR_INVALID_HANDLE);
    if (position < 0)
        return RawFail(file, PF_ERROR_GENERIC);
    file->position = position;
    return 1;
}

int AbfRawSize(AbfRawFile *file, int64_t *size)
{
    int err = PF_OK;
    if (!PfSize(file->handle, size, &err))
        return RawFail(file, err);
    return 1;
}

// Also works on a file that never opened, once AbfRawInit has run. The handle is given up even
// when closing fails, so a second call does not close it again.
int AbfRawClose(AbfRawFile *file)
{
    free(file->ahead);
    file->ahead = nullptr;
    file->aheadLength = 0;
    int ok = 1;
    if (file->handle != PF_INVALID_HANDLE) {
        int err = PF_OK;
        if (!PfClose(file->handle, &err))
            ok = RawFail(file, err);
    }
    file->handle = PF_INVALID_HANDLE;
    file->handlePosition = -1;
    file->path[0] = '\0';
    return ok;
}

// ---------------------------------------------------------------------------
// Sweep table

static void PutU32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}

static uint32_t GetU32(const unsigned char *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void AbfSynchInit(AbfSynchTable *table)
{
    table->fileName[0] = '\0';
    table->open = 0;
    table->handle = PF_INVALID_HANDLE;
    table->mode = 0;
    table->count = 0;
    table->buffered = 0;
    table->windowStart = 0;
    table->last = AbfSynchEntry{0, 0, 0};
}

int AbfSynchCreate(AbfSynchTable *table)
{
    AbfSynchInit(table);
    table->open = 1;
    return 1;
}

int AbfSynchIsOpen(const AbfSynchTable *table)
{
    return table->open;
}

static int Spilled(const AbfSynchTable *table) { return table->handle != PF_INVALID_HANDLE; }

// windowStart is the table index of window[0], and an entry takes 12 bytes in the file, so a
// window starting at entry 200 goes to byte 2400. The temporary file is created at the first
// write. On failure the window keeps its entries.
static int WriteWindow(AbfSynchTable *table)
{
    if (table->buffered == 0)
        return 1;
    unsigned char bytes[ABF_SYNCH_WINDOW * sizeof(AbfSynchEntry)];
    for (uint32_t i = 0; i < table->buffered; i++) {
        PutU32(bytes + 12 * i, table->window[i].start);
        PutU32(bytes + 12 * i + 4, table->window[i].length);
        PutU32(bytes + 12 * i + 8, table->window[i].offset);
    }
    int err = PF_OK;
    if (!Spilled(table) && !PfCreateTemp(nullptr, &table->handle, &err)) {
        table->handle = PF_INVALID_HANDLE;
        return 0;
    }
    if (!PfSeek(table->handle, (int64_t)table->windowStart * 12, &err) ||
        !PfWrite(table->handle, bytes, (size_t)table->buffered * 12, &err))
        return 0;
    table->windowStart += table->buffered;
    table->buffered = 0;
    return 1;
}

// start must not exceed count, as the subtraction is unsigned. buffered stays 0 until the bytes
// are in, so a failed read leaves no entries that look loaded.
static int ReadWindow(AbfSynchTable *table, uint32_t start)
{
    uint32_t n = table->count - start < ABF_SYNCH_WINDOW ? table->count - start : ABF_SYNCH_WINDOW;
    unsigned char bytes[ABF_SYNCH_WINDOW * sizeof(AbfSynchEntry)];
    int err = PF_OK;
    table->buffered = 0;
    table->windowStart = start;
    if (!PfSeek(table->handle, (int64_t)start * 12, &err) ||
        !PfReadExact(table->handle, bytes, (size_t)n * 12, &err))
        return 0;
    for (uint32_t i = 0; i < n; i++) {
        table->window[i].start = GetU32(bytes + 12 * i);
        table->window[i].length = GetU32(bytes + 12 * i + 4);
        table->window[i].offset = GetU32(bytes + 12 * i + 8);
    }
    table->buffered = n;
    return 1;
}

int AbfSynchAppend(AbfSynchTable *table, uint32_t start, uint32_t length, uint32_t offset)
{
    if (!table->open || table->mode != 0 || table->count == 0xFFFFFFFFu)
        return 0;
    // The window is written out only when one more entry arrives, so a table that exactly fills it
    // needs no temporary file.
    if (table->buffered == ABF_SYNCH_WINDOW && !WriteWindow(table))
        return 0;
    // Offset 0 after the first entry means directly behind the last one, at two bytes per unit of
    // length: a last entry at 400 with length 100 gives 600.
    if (offset == 0 && table->count > 0)
        offset = table->last.offset + 2 * table->last.length;
    AbfSynchEntry entry{start, length, offset};
    table->window[table->buffered++] = entry;
    table->last = entry;
    table->count++;
    return 1;
}

int AbfSynchSetMode(AbfSynchTable *table, int mode)
{
    if (table->mode == mode)
        return 1;
    // A table that never outgrew its window has it all: nothing to write out
    // or read back.
    if (!Spilled(table)) {
        table->mode = mode;
        return 1;
    }
    if (mode == 1) {
        if (!WriteWindow(table))
            return 0;
        table->mode = 1;
        table->buffered = 0;
        table->windowStart = table->count;
        return 1;
    }
    // Appending resumes with the last entries back in the window. With a window of 100 and 250
    // entries, 150 to 249 are loaded; the next append rewrites them in place and goes on at 250.
    uint32_t tail = table->count < ABF_SYNCH_WINDOW ? table->count : ABF_SYNCH_WINDOW;
    table->mode = 0;
    if (tail == 0) {
        table->buffered = 0;
        table->windowStart = 0;
        return 1;
    }
    return ReadWindow(table, table->count - tail);
}

int AbfSynchGetEntry(AbfSynchTable *table, uint32_t index, AbfSynchEntry *entry)
{
    if (!table->open || table->mode != 1 || index >= table->count)
        return 0;
    // Windows start at multiples of the window size, so reading in order loads each one once. A
    // table that never spilled holds all its entries from 0 on and does not get to ReadWindow,
    // which needs the file.
    if (index < table->windowStart || index >= table->windowStart + table->buffered)
        if (!ReadWindow(table, index - index % ABF_SYNCH_WINDOW))
            return 0;
    *entry = table->window[index - table->windowStart];
    return 1;
}

void AbfSynchClose(AbfSynchTable *table)
{
    if (table->handle != PF_INVALID_HANDLE) {
        int err = PF_OK;
        PfClose(table->handle, &err);
    }
    AbfSynchInit(table);
}

void AbfSynchMove(AbfSynchTable *target, AbfSynchTable *source)
{
    AbfSynchClose(target);
    *target = *source;
    // Reset rather than closed, because the handle now belongs to target.
    AbfSynchInit(source);
}

// ---------------------------------------------------------------------------
// Block reader

int AbfBlockReaderSetup(AbfBlockReader *reader, uint32_t recordSize, uint32_t windowSize,
                        AbfRawFile *file, int64_t base, uint32_t total)
{
    // The file is borrowed and must outlive the reader. windowSize must not be 0, as
    // AbfBlockReaderGet divides by it.
    reader->recordSize = recordSize;
    reader->windowSize = windowSize;
    reader->total = total;
    reader->base = base;
    reader->file = file;
    reader->first = 0;
    reader->loaded = 0;
    reader->buffer = static_cast<unsigned char *>(malloc((size_t)recordSize * windowSize));
    return reader->buffer != nullptr;
}

// The pointer lies in the reader's buffer and holds only until another window is loaded or the
// reader is freed. With 120 records and a window of 50, record 110 loads 100 to 119. Null means an
// index out of range, no buffer or a failed read.
const unsigned char *AbfBlockReaderGet(AbfBlockReader *reader, uint32_t i)
{
    if (reader->buffer == nullptr || i >= reader->total)
        return nullptr;
    if (i < reader->first || i >= reader->first + reader->loaded) {
        uint32_t start = i - i % reader->windowSize;
        uint32_t n = reader->total - start < reader->windowSize ? reader->total - start : reader->windowSize;
        reader->loaded = 0;
        if (!AbfRawSeek(reader->file, reader->base + (int64_t)start * reader->recordSize) ||
            !AbfRawRead(reader->file, reader->buffer, (size_t)n * reader->recordSize))
            return nullptr;
        reader->first = start;
        reader->loaded = n;
    }
    return reader->buffer + (size_t)(i - reader->first) * reader->recordSize;
}

void AbfBlockReaderFree(AbfBlockReader *reader)
{
    free(reader->buffer);
    reader->buffer = nullptr;
    reader->loaded = 0;
}

// ---------------------------------------------------------------------------
// Slots

int AbfInitialize(void *instance)
{
    if (gInitialized)
        return 1;
    gInitialized = 1;
    gInstance = instance;
    for (int i = 0; i < ABF_MAX_FILES; i++)
        gSlots[i] = nullptr;
    // A handle for every slot plus each slot's sweep table and a few for the program.
    PfRaiseOpenFileLimit(2 * ABF_MAX_FILES + 32);
    return 1;
}

static void SetError(int *error, int number)
{
    if (error != nullptr)
        *error = number;
}

// Takes the first empty slot. Returns its index, or -1 with 1003 or 1008.
int AbfAllocateSlot(int *error)
{
    // The lowest free index is taken, so the number of a closed file can come to stand for another
    // one.
    int index = 0;
    while (index < ABF_MAX_FILES && gSlots[index] != nullptr)
        index++;
    if (index == ABF_MAX_FILES) {
        SetError(error, ABF_ERROR_TOO_MANY_FILES);
        return -1;
    }
    AbfFile *slot = static_cast<AbfFile *>(calloc(1, sizeof(AbfFile)));
    if (slot == nullptr) {
        SetError(error, ABF_ERROR_OUT_OF_MEMORY);
        return -1;
    }
    // calloc leaves the buffer pointers null, which free accepts, but the handles need
    // PF_INVALID_HANDLE so that releasing an unopened slot closes nothing.
    AbfRawInit(&slot->file);
    AbfSynchInit(&slot->synch);
    slot->cachedSweep = -1;
    slot->directPlanes = 0;
    gSlots[index] = slot;
    return index;
}

AbfFile *AbfGetSlot(int fileNumber, int *error)
{
    if (fileNumber < 0 || fileNumber >= ABF_MAX_FILES || gSlots[fileNumber] == nullptr) {
        SetError(error, ABF_ERROR_BAD_FILE_INDEX);
        return nullptr;
    }
    return gSlots[fileNumber];
}

void AbfReleaseSlot(int fileNumber)
{
    // The index is not checked here; AbfClose has AbfGetSlot do that first.
    AbfFile *slot = gSlots[fileNumber];
    if (slot == nullptr)
        return;
    free(slot->readBuffer);
    free(slot->planeBuffer);
    AbfSynchClose(&slot->synch);
    AbfRawClose(&slot->file);
    free(slot);
    gSlots[fileNumber] = nullptr;
}

// Opens path into the slot: the raw file, then the sweep table's temporary file.
int AbfOpenSlotForRead(AbfFile *slot, const char *path, int *error)
{
    if (!AbfRawOpenRead(&slot->file, path)) {
        SetError(error, slot->file.lastError == PF_ERROR_TOO_MANY_OPEN ? ABF_ERROR_NO_HANDLES
                                                                       : ABF_ERROR_OPEN_FILE);
        return 0;
    }
    slot->flags = ABF_SLOT_READING;
    TextCopy(slot->fileName, path);
    // This only marks the table open; its file comes with the first spill in WriteWindow. On
    // failure the slot stays allocated, and releasing it is left to the caller.
    if (!AbfSynchCreate(&slot->synch)) {
        SetError(error, ABF_ERROR_TEMP_FILE);
        return 0;
    }
    return 1;
}

int AbfClose(int fileNumber, int *error)
{
    if (AbfGetSlot(fileNumber, error) == nullptr)
        return 0;
    AbfReleaseSlot(fileNumber);
    return 1;
}
