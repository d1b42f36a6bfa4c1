// The ABF data file layer: reads ABF 1.x recordings, ABF 2 recordings and the
// two older kinds of the same family (both converted into an ABF header on
// opening), and hands out their header, sweeps, channels, tags, time base and
// stimulus epochs.
//
// Conventions of every operation here: the result is 1 on success and 0 on
// failure; an error number (AbfError, the ABF_ERROR_* constants below) is
// stored through the last argument, which may be null. An open data file is
// named by its file number, an index 0..ABF_MAX_FILES-1 into the layer's table.
// Sweeps are numbered from 1, tags from 0, channels are physical analog input
// numbers 0..15.
//
// A data file comes from anywhere: every count, length, block number and
// offset read from it is checked before it sizes a buffer, drives a loop or
// positions a read, so a damaged file fails with an error number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// Sizes and limits

constexpr int ABF_BLOCK_SIZE = 512;                // sections start at block number x 512
constexpr int ABF_OLD_HEADER_SIZE = 2048;          // header of files below version 1.6
constexpr int ABF_EXTENDED_HEADER_SIZE = 6144;     // header of files from version 1.6 on
constexpr int ABF_HEADER_SIZE = ABF_EXTENDED_HEADER_SIZE;
constexpr int ABF_MAX_FILES = 64;                  // slots of the open-file table
constexpr int ABF_MAX_CHANNELS = 16;               // entries of samplingSequence
constexpr int ABF_DAC_COUNT = 2;
constexpr int ABF_EPOCH_COUNT = 10;                // epochs A..J
constexpr int ABF_EPOCH_HOLDING = -1;              // AbfGetEpochLimits: the holding period
constexpr int ABF_EPOCH_AFTER_LAST = 10;           // AbfGetEpochLimits: last epoch's end to sweep end
constexpr int ABF_CHANNEL_NAME_LEN = 10;
constexpr int ABF_CHANNEL_UNIT_LEN = 8;
constexpr int ABF_USER_LIST_LEN = 256;
constexpr int ABF_PATH_LEN = 260;                  // path buffers, terminator included
constexpr unsigned ABF_DEFAULT_FRAME_TOTAL = 8192; // default gap-free frame, all channels
constexpr unsigned ABF_MAX_FRAME_SAMPLES = 103224; // largest gap-free frame, per channel
constexpr unsigned ABF_FRAME_WHOLE = 0xFFFFFFFFu;  // maxSamples in: one frame for the whole recording
constexpr unsigned ABF_START_UNAVAILABLE = 0xFFFFFFFFu; // sweep start not recorded
constexpr int ABF_SYNCH_WINDOW = 100;              // sweep-table entries held in memory per file
constexpr int ABF_SYNCH_DISK_ENTRY_SIZE = 8;       // on-disk synch array entry (start, length)
constexpr int ABF_TAG_SIZE = 64;
constexpr int ABF_TAG_COMMENT_LEN = 56;

// AbfOpenForRead flags.
constexpr unsigned ABF_OPEN_HEADER_ONLY = 1;       // read the header only, build no sweep table
constexpr unsigned ABF_OPEN_KEEP_OVERLAPS = 2;     // overlapping event sweeps keep their full length

// fileKind values.
constexpr int ABF_KIND_ABF = 1;
constexpr int ABF_KIND_OLD_CONTINUOUS = 2;         // older kind, parameter-block float 0 = 10
constexpr int ABF_KIND_OLD_EPISODIC = 3;           // older kind, parameter-block float 0 = 1
constexpr int ABF_KIND_ABF2 = 4;                   // ABF 2 file, its header converted on reading

// operationMode values.
constexpr int ABF_MODE_VARLEN_EVENTS = 1;
constexpr int ABF_MODE_FIXLEN_EVENTS = 2;
constexpr int ABF_MODE_GAPFREE = 3;
constexpr int ABF_MODE_HIGH_SPEED_OSC = 4;
constexpr int ABF_MODE_EPISODIC = 5;

// ---------------------------------------------------------------------------
// Error numbers (AbfError). Their texts come from AbfFormatError.

using AbfError = int;

enum : int {
    ABF_ERROR_NONE = 0,
    // Further texts of the layer (not errors).
    ABF_TEXT_TAG_HEADING_EPISODIC = 1,
    ABF_TEXT_TAG_HEADING = 2,
    ABF_TEXT_NONE = 3,
    ABF_TEXT_NO_MESSAGE = 4,           // fallback format, holds %d
    ABF_TEXT_MATH = 5,
    ABF_TEXT_OUT_OF_DATE = 6,
    // File errors (texts may hold %s for the file name).
    ABF_ERROR_UNKNOWN_FILE_TYPE = 1001,
    ABF_ERROR_BAD_FILE_INDEX = 1002,
    ABF_ERROR_TOO_MANY_FILES = 1003,
    ABF_ERROR_OPEN_FILE = 1004,
    ABF_ERROR_INVALID_PARAMETERS = 1005,
    ABF_ERROR_READ_DATA = 1006,
    ABF_ERROR_OUT_OF_MEMORY = 1008,
    ABF_ERROR_READ_SYNCH = 1009,
    ABF_ERROR_BAD_SYNCH = 1010,
    ABF_ERROR_EPISODE_RANGE = 1011,
    ABF_ERROR_INVALID_CHANNEL = 1012,
    ABF_ERROR_EPISODE_SIZE = 1013,
    ABF_ERROR_READ_ONLY = 1014,
    ABF_ERROR_DISK_FULL = 1015,
    ABF_ERROR_NO_TAGS = 1016,
    ABF_ERROR_READ_TAG = 1017,
    ABF_ERROR_NO_SYNCH = 1018,
    ABF_ERROR_READ_DAC_EPISODE = 1019,
    ABF_ERROR_NO_WAVEFORM = 1020,
    ABF_ERROR_BAD_WAVEFORM = 1021,
    ABF_ERROR_BAD_MATH_CHANNEL = 1022,
    ABF_ERROR_TEMP_FILE = 1023,
    ABF_ERROR_NO_HANDLES = 1025,
    ABF_ERROR_NO_SCOPE_CONFIG = 1026,
    ABF_ERROR_READ_SCOPE_CONFIG = 1027,
    ABF_ERROR_BAD_CRC = 1028,
    ABF_ERROR_NO_COMPRESSION = 1029,
    ABF_ERROR_READ_DELTA = 1030,
    ABF_ERROR_NO_DELTAS = 1031,
    ABF_ERROR_BAD_DELTA = 1032,
    ABF_ERROR_WRITE_ONLY = 1033,
    ABF_ERROR_NO_STATS_CONFIG = 1034,
    ABF_ERROR_READ_STATS_CONFIG = 1035,
    ABF_ERROR_WRITE_RAW_DATA = 1036,
    ABF_ERROR_WRITE_MATH_CHANNEL = 1037,
    ABF_ERROR_SAMPLE_FORMAT = 1038,        // neither 16-bit integers nor 32-bit floats
    ABF_ERROR_DAMAGED_SCALING = 1039,      // a scale, shift, interval or time unit that is no number
    // Header and stimulus-protocol errors (no file name).
    ABF_ERROR_HEADER_READ = 2001,
    ABF_ERROR_HEADER_WRITE = 2002,
    ABF_ERROR_HEADER_VERSION = 2003,
    ABF_ERROR_HEADER_UNKNOWN = 2004,
    ABF_ERROR_CHANNEL_NOT_SAMPLED = 2005,
    ABF_ERROR_EPOCH_NOT_PRESENT = 2006,
    ABF_ERROR_NO_WAVEFORM_DEFINED = 2007,
    ABF_ERROR_DAC_FILE_WAVEFORM = 2008,
    ABF_ERROR_HEADER_MEMORY = 2009,
    ABF_ERROR_SAMPLE_INTERVAL = 2010,
    ABF_ERROR_SECOND_SAMPLE_INTERVAL = 2011,
    ABF_ERROR_INTERVAL_MULTIPLES = 2012,
};

// ---------------------------------------------------------------------------
// The header: byte for byte the 6144-byte on-disk header of a current file.
// Fields are read and written through the little-endian helpers below at the
// offsets ABF_OFF_*; nothing casts the bytes to a packed structure.

struct AbfHeader {
    alignas(8) unsigned char bytes[ABF_HEADER_SIZE];
};
static_assert(sizeof(AbfHeader) == 6144, "AbfHeader is the on-disk extended header");

// Offsets of the named fields (bytes from the start of the header).
enum : int {
    ABF_OFF_SIGNATURE = 0,                  // char[4] "ABF "
    ABF_OFF_FILE_VERSION = 4,               // float
    ABF_OFF_OPERATION_MODE = 8,             // int16
    ABF_OFF_TOTAL_SAMPLE_COUNT = 10,        // int32
    ABF_OFF_LEADING_SAMPLES_TO_SKIP = 14,   // int16
    ABF_OFF_SWEEP_COUNT = 16,               // int32
    ABF_OFF_START_DATE = 20,                // int32 yyyymmdd
    ABF_OFF_HEADER_VERSION = 32,            // float
    ABF_OFF_FILE_KIND = 36,                 // int16
    ABF_OFF_MBF_FLOATS = 38,                // int16
    ABF_OFF_DATA_BLOCK = 40,                // int32
    ABF_OFF_TAG_BLOCK = 44,                 // int32
    ABF_OFF_TAG_COUNT = 48,                 // int32
    ABF_OFF_OLD_DAC_FILE_BLOCK = 60,        // int32 (old single-DAC form)
    ABF_OFF_OLD_DAC_FILE_SWEEPS = 64,       // int32 (old single-DAC form)
    ABF_OFF_SYNCH_BLOCK = 92,               // int32
    ABF_OFF_SYNCH_COUNT = 96,               // int32
    ABF_OFF_SAMPLE_FORMAT = 100,            // int16: 0 int16 samples, 1 float samples
    ABF_OFF_CHANNEL_COUNT = 120,            // int16
    ABF_OFF_SAMPLE_INTERVAL_US = 122,       // float
    ABF_OFF_SECOND_SAMPLE_INTERVAL_US = 126,// float
    ABF_OFF_SYNCH_TIME_UNIT_US = 130,       // float
    ABF_OFF_SAMPLES_PER_SWEEP = 138,        // int32
    ABF_OFF_BELOW_14_I16_A = 168,           // int16, fixed for versions below 1.4 (role not used)
    ABF_OFF_BELOW_14_I16_B = 170,           // int16, fixed for versions below 1.4 (role not used)
    ABF_OFF_SWEEP_START_TO_START_S = 178,   // float, episodic start-to-start time
    ABF_OFF_SECOND_INTERVAL_START = 194,    // int32, all-channel sample of the interval change
    ABF_OFF_BELOW_14_SAMPLES = 214,         // int32, multiplied into the float at 234 below 1.4
    ABF_OFF_BELOW_14_SECONDS = 234,         // float, set from 214 below 1.4 (role not used)
    ABF_OFF_BELOW_14_I32 = 238,             // int32, set to 5 below 1.4 (role not used)
    ABF_OFF_ADC_RANGE_VOLTS = 244,          // float
    ABF_OFF_DAC_RANGE_VOLTS = 248,          // float
    ABF_OFF_ADC_RESOLUTION = 252,           // int32
    ABF_OFF_DAC_RESOLUTION = 256,           // int32
    ABF_OFF_OLD_TELEGRAPH_ENABLED = 262,    // int16 (old form, of the channel at 264)
    ABF_OFF_OLD_TELEGRAPH_CHANNEL = 264,    // int16 (old form): 0..15
    ABF_OFF_OLD_TELEGRAPH_I16 = 266,        // int16 (old form), copied, not interpreted
    ABF_OFF_OLD_TELEGRAPH_GAIN = 268,       // float (old form)
    ABF_OFF_OLD_TELEGRAPH_F1 = 272,         // float (old form), copied, not interpreted
    ABF_OFF_OLD_TELEGRAPH_F2 = 276,         // float (old form), copied, not interpreted
    ABF_OFF_OLD_FILTER_SWITCH = 280,        // int16: its being non-zero sets the int16 at 368
    ABF_OFF_CREATOR = 294,                  // char[6], the program that wrote the file
    ABF_OFF_COMMENT_OLD = 310,              // char[56]
    ABF_OFF_FILTER_SWITCH = 368,            // int16 (role not used)
    ABF_OFF_SAMPLING_SEQUENCE = 410,        // int16[16]
    ABF_OFF_CHANNEL_NAME = 442,             // char[16][10]
    ABF_OFF_CHANNEL_UNIT = 602,             // char[16][8]
    ABF_OFF_ADC_GAIN = 730,                 // float[16]
    ABF_OFF_CHANNEL_SCALE = 922,            // float[16]
    ABF_OFF_CHANNEL_OFFSET = 986,           // float[16]
    ABF_OFF_CONDITIONER_GAIN = 1050,        // float[16]
    ABF_OFF_CONDITIONER_OFFSET = 1114,      // float[16]
    ABF_OFF_BELOW_14_F32_A = 1178,          // float[16], marks a byte of 1988 below 1.4
    ABF_OFF_BELOW_14_F32_B = 1242,          // float[16], marks a byte of 2004 below 1.4
    ABF_OFF_CONDITIONER_PRESENT = 1410,     // int16
    ABF_OFF_OLD_STIMULUS_SWITCH = 1436,     // int16
    ABF_OFF_OLD_WAVEFORM_SOURCE = 1438,     // int16 (old single-DAC form)
    ABF_OFF_ACTIVE_DAC = 1440,              // int16
    // The old single-DAC stimulus fields of DAC activeDac (old form); the
    // extended form keeps them in the per-DAC places below.
    ABF_OFF_OLD_DAC_SPARE = 1442,           // int16, copied, not interpreted
    ABF_OFF_OLD_EPOCH_TYPE = 1444,          // int16[10]
    ABF_OFF_OLD_EPOCH_INIT_LEVEL = 1464,    // float[10]
    ABF_OFF_OLD_EPOCH_LEVEL_INC = 1504,     // float[10]
    ABF_OFF_OLD_EPOCH_INIT_DURATION = 1544, // int16[10]
    ABF_OFF_OLD_EPOCH_DURATION_INC = 1564,  // int16[10]
    ABF_OFF_OLD_EPOCHS_END = 1584,
    ABF_OFF_OLD_DAC_FILE_SCALE = 1620,      // float
    ABF_OFF_OLD_DAC_FILE_OFFSET = 1624,     // float
    ABF_OFF_OLD_DAC_FILE_SWEEP_NUMBER = 1630, // int16
    ABF_OFF_OLD_DAC_FILE_CHANNEL = 1632,    // int16
    ABF_OFF_OLD_DAC_FILE_PATH = 1634,       // char[84]
    ABF_OFF_OLD_TRAIN_ENABLE = 1718,        // int16
    ABF_OFF_OLD_TRAIN_DAC = 1720,           // int16: the DAC the train belongs to
    ABF_OFF_OLD_TRAIN_VALUES = 1722,        // 32-bit[5]: values 0..4 of the train
    ABF_OFF_OLD_TRAIN_LAST = 1746,          // 32-bit: value 6 of the train
    ABF_OFF_OLD_TRAIN_END = 1750,
    ABF_OFF_OLD_USER_LIST_PARAM = 1762,     // int16
    ABF_OFF_OLD_USER_LIST = 1764,           // char[80]
    ABF_OFF_NORMALISED_I16_A = 1860,        // int16, at least 1 after opening (role not used)
    ABF_OFF_BELOW_14_I32_B = 1876,          // int32, set to 3 below 1.4 (role not used)
    ABF_OFF_MATH_ENABLE = 1880,             // int16
    ABF_OFF_MATH_CHANNEL = 1890,            // int16: source channel of the math channel
    ABF_OFF_MATH_OPERATOR = 1910,           // char[2]
    ABF_OFF_MATH_TEXT = 1912,               // char[8] after the operator (role not used)
    ABF_OFF_NORMALISED_I16_B = 1928,        // int16, 0 or 1 after opening (role not used)
    ABF_OFF_OLD_LEAK_ENABLE = 1932,         // int16 (old form)
    ABF_OFF_OLD_LEAK_I16_A = 1936,          // int16 (old form), copied, not interpreted
    ABF_OFF_LEAK_SUBSWEEPS = 1938,          // int16
    ABF_OFF_OLD_LEAK_I16_B = 1940,          // int16 (old form), copied, not interpreted
    ABF_OFF_OLD_LEAK_F32 = 1942,            // float (old form), copied, not interpreted
    ABF_OFF_LEAK_TIME_MS = 1946,            // float
    ABF_OFF_LEAK_PERIOD_MS = 1950,          // float
    ABF_OFF_OLD_LEAK_END = 1954,
    ABF_OFF_OLD_USER_LIST_ENABLE = 1966,    // int16 (old form)
    ABF_OFF_OLDER_I16_A = 1968,             // int16[2], 0 in the older kinds (role not used)
    ABF_OFF_OLDER_I16_B = 1972,             // int16[2], 1 in the older kinds (role not used)
    ABF_OFF_OLDER_I16_C = 1976,             // int16[2], 1 in the older kinds (role not used)
    ABF_OFF_NORMALISED_I16_C = 1980,        // int16, with 1982: 64 and 1 when both are 0
    ABF_OFF_NORMALISED_I32 = 1982,          // int32 (role not used)
    ABF_OFF_BELOW_14_MARKS_A = 1988,        // byte[16], see 1178
    ABF_OFF_BELOW_14_MARKS_B = 2004,        // byte[16], see 1242
    ABF_OFF_NORMALISED_F32 = 2022,          // float, at least 0.001 after opening (role not used)
    ABF_OFF_NORMALISED_I16_D = 2028,        // int16, -1, -2 or -3 after opening (role not used)
    ABF_OFF_BELOW_15_I16 = 2032,            // int16, set to 2 below 1.5 (role not used)
    ABF_OFF_HEADER_LENGTH = 2034,           // int32
    ABF_OFF_TELEGRAPH_ENABLED = 4512,       // int16[16]
    ABF_OFF_TELEGRAPH_GAIN = 4576,          // float[16]
    ABF_OFF_UPGRADED = 4832,                // int16, set to 1 by the upgrade of an old header
    ABF_OFF_COMMENT = 5154,                 // char[128] (extended form; the old form's 56 land here)
};

// Offsets of the per-DAC stimulus fields (d = DAC 0/1, e = epoch 0..9).
constexpr int AbfOffDacFileBlock(int d) { return 2048 + 4 * d; }        // int32
constexpr int AbfOffDacFileSweeps(int d) { return 2056 + 4 * d; }       // int32
constexpr int AbfOffWaveformEnable(int d) { return 2296 + 2 * d; }      // int16
constexpr int AbfOffWaveformSource(int d) { return 2300 + 2 * d; }      // int16: 1 epochs, 2 DAC file
constexpr int AbfOffEpochType(int d, int e) { return 2308 + 20 * d + 2 * e; }        // int16
constexpr int AbfOffEpochInitLevel(int d, int e) { return 2348 + 40 * d + 4 * e; }   // float
constexpr int AbfOffEpochLevelInc(int d, int e) { return 2428 + 40 * d + 4 * e; }    // float
constexpr int AbfOffEpochInitDuration(int d, int e) { return 2508 + 40 * d + 4 * e; }// int32
constexpr int AbfOffEpochDurationInc(int d, int e) { return 2588 + 40 * d + 4 * e; } // int32
constexpr int AbfOffDacFileScale(int d) { return 2708 + 4 * d; }        // float
constexpr int AbfOffDacFileOffset(int d) { return 2716 + 4 * d; }       // float
constexpr int AbfOffDacFileSweepNumber(int d) { return 2724 + 4 * d; }  // int32
constexpr int AbfOffDacFileChannel(int d) { return 2732 + 2 * d; }      // int16
constexpr int AbfOffDacFilePath(int d) { return 2736 + 256 * d; }       // char[256]
constexpr int AbfOffTrainEnable(int d) { return 3260 + 2 * d; }         // int16
constexpr int AbfOffTrainPulses(int d) { return 3264 + 4 * d; }         // int32
constexpr int AbfOffTrainBaselineMs(int d) { return 3272 + 4 * d; }     // float
constexpr int AbfOffTrainStepMs(int d) { return 3288 + 4 * d; }         // float
constexpr int AbfOffTrainPostMs(int d) { return 3304 + 4 * d; }         // float
constexpr int AbfOffUserListEnable(int d) { return 3360 + 2 * d; }      // int16
constexpr int AbfOffUserListParam(int d) { return 3368 + 2 * d; }       // int16: 21+e level, 31+e duration
constexpr int AbfOffUserList(int d) { return 3376 + 256 * d; }          // char[256]
constexpr int AbfOffLeakEnable(int d) { return 4456 + 2 * d; }          // int16
// Extended places that only carry old fields along (copied, not interpreted).
constexpr int AbfOffDacSpare(int d) { return 2304 + 2 * d; }            // int16
constexpr int AbfOffTrainValue(int d, int k) { return 3264 + 4 * d + 8 * k; }  // 32-bit, k 0..6
constexpr int AbfOffLeakI16A(int d) { return 4460 + 2 * d; }            // int16
constexpr int AbfOffLeakI16B(int d) { return 4464 + 2 * d; }            // int16
constexpr int AbfOffLeakF32(int d) { return 4468 + 4 * d; }             // float
constexpr int AbfOffTelegraphI16(int c) { return 4544 + 2 * c; }        // int16
constexpr int AbfOffTelegraphF1(int c) { return 4640 + 4 * c; }         // float
constexpr int AbfOffTelegraphF2(int c) { return 4704 + 4 * c; }         // float
// Set to 1.0 and 0.0 when a header is made extended (roles not used).
constexpr int AbfOffFilterFactor(int k) { return 2074 + 4 * k; }        // float, k 0..3
constexpr int AbfOffFilterOffset(int k) { return 2090 + 4 * k; }        // float, k 0..3
// Per physical channel c (0..15).
constexpr int AbfOffSamplingSequence(int i) { return ABF_OFF_SAMPLING_SEQUENCE + 2 * i; }
constexpr int AbfOffChannelName(int c) { return ABF_OFF_CHANNEL_NAME + ABF_CHANNEL_NAME_LEN * c; }
constexpr int AbfOffChannelUnit(int c) { return ABF_OFF_CHANNEL_UNIT + ABF_CHANNEL_UNIT_LEN * c; }
constexpr int AbfOffAdcGain(int c) { return ABF_OFF_ADC_GAIN + 4 * c; }
constexpr int AbfOffChannelScale(int c) { return ABF_OFF_CHANNEL_SCALE + 4 * c; }
constexpr int AbfOffChannelOffset(int c) { return ABF_OFF_CHANNEL_OFFSET + 4 * c; }
constexpr int AbfOffConditionerGain(int c) { return ABF_OFF_CONDITIONER_GAIN + 4 * c; }
constexpr int AbfOffConditionerOffset(int c) { return ABF_OFF_CONDITIONER_OFFSET + 4 * c; }
constexpr int AbfOffTelegraphEnabled(int c) { return ABF_OFF_TELEGRAPH_ENABLED + 2 * c; }
constexpr int AbfOffTelegraphGain(int c) { return ABF_OFF_TELEGRAPH_GAIN + 4 * c; }
// Names and units of the four analog outputs, right after the float[16]
// at 1242, where the recordings hold them.
constexpr int ABF_DAC_NAME_COUNT = 4;
constexpr int AbfOffDacChannelName(int d) { return 1306 + 10 * d; }     // char[10]
constexpr int AbfOffDacChannelUnit(int d) { return 1346 + 8 * d; }      // char[8]

// Little-endian access at a byte offset. Offsets are the program's own
// constants; a field must lie inside the 6144 bytes.
inline int16_t AbfGetI16(const AbfHeader *h, int off) {
    const unsigned char *p = h->bytes + off;
    return (int16_t)(uint16_t)(p[0] | (p[1] << 8));
}
inline int32_t AbfGetI32(const AbfHeader *h, int off) {
    const unsigned char *p = h->bytes + off;
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}
inline uint32_t AbfGetU32(const AbfHeader *h, int off) { return (uint32_t)AbfGetI32(h, off); }
inline float AbfGetF32(const AbfHeader *h, int off) {
    uint32_t u = AbfGetU32(h, off);
    float f;
    memcpy(&f, &u, 4);
    return f;
}
inline void AbfSetI16(AbfHeader *h, int off, int v) {
    h->bytes[off] = (unsigned char)(v & 0xFF);
    h->bytes[off + 1] = (unsigned char)((v >> 8) & 0xFF);
}
inline void AbfSetI32(AbfHeader *h, int off, int32_t v) {
    uint32_t u = (uint32_t)v;
    for (int i = 0; i < 4; i++) h->bytes[off + i] = (unsigned char)((u >> (8 * i)) & 0xFF);
}
inline void AbfSetF32(AbfHeader *h, int off, float v) {
    uint32_t u;
    memcpy(&u, &v, 4);
    AbfSetI32(h, off, (int32_t)u);
}
// Writes text into the fixed field of width bytes at off, blank-padded, cut
// to width.
void AbfSetText(AbfHeader *h, int off, int width, const char *text);
// Copies the fixed field of width bytes at off into dst (capacity cap) without
// its trailing blanks and zero bytes; always terminated when cap > 0.
// Returns the length copied.
size_t AbfGetText(const AbfHeader *h, int off, int width, char *dst, size_t cap);

// Named readers for the fields the analysis and the tools use.
inline float AbfFileVersion(const AbfHeader *h) { return AbfGetF32(h, ABF_OFF_FILE_VERSION); }
inline int AbfOperationMode(const AbfHeader *h) { return AbfGetI16(h, ABF_OFF_OPERATION_MODE); }
inline int32_t AbfTotalSampleCount(const AbfHeader *h) { return AbfGetI32(h, ABF_OFF_TOTAL_SAMPLE_COUNT); }
inline int AbfLeadingSamplesToSkip(const AbfHeader *h) { return AbfGetI16(h, ABF_OFF_LEADING_SAMPLES_TO_SKIP); }
inline int32_t AbfSweepCount(const AbfHeader *h) { return AbfGetI32(h, ABF_OFF_SWEEP_COUNT); }
inline int32_t AbfStartDate(const AbfHeader *h) { return AbfGetI32(h, ABF_OFF_START_DATE); }
inline float AbfHeaderVersion(const AbfHeader *h) { return AbfGetF32(h, ABF_OFF_HEADER_VERSION); }
inline int AbfFileKind(const AbfHeader *h) { return AbfGetI16(h, ABF_OFF_FILE_KIND); }
inline int AbfMbfFloats(const AbfHeader *h) { return AbfGetI16(h, ABF_OFF_MBF_FLOATS); }
// 1 when the file's data, synch array and tags have the ABF layout (kinds 1 and 4).
inline int AbfHasAbfSections(const AbfHeader *h) {
    return AbfFileKind(h) == ABF_KIND_ABF || AbfFileKind(h) == ABF_KIND_ABF2;
}
inline int32_t AbfDataBlock(const AbfHeader *h) { return AbfGetI32(h, ABF_OFF_DATA_BLOCK); }
inline int32_t AbfTagBlock(const AbfHeader *h) { return AbfGetI32(h, ABF_OFF_TAG_BLOCK); }
inline int32_t AbfTagCount(const AbfHeader *h) { return AbfGetI32(h, ABF_OFF_TAG_COUNT); }
inline int32_t AbfSynchBlock(const AbfHeader *h) { return AbfGetI32(h, ABF_OFF_SYNCH_BLOCK); }
inline int32_t AbfSynchCount(const AbfHeader *h) { return AbfGetI32(h, ABF_OFF_SYNCH_COUNT); }
inline int AbfSampleFormat(const AbfHeader *h) { return AbfGetI16(h, ABF_OFF_SAMPLE_FORMAT); }
inline int AbfChannelCount(const AbfHeader *h) { return AbfGetI16(h, ABF_OFF_CHANNEL_COUNT); }
inline float AbfSampleIntervalUs(const AbfHeader *h) { return AbfGetF32(h, ABF_OFF_SAMPLE_INTERVAL_US); }
inline float AbfSecondSampleIntervalUs(const AbfHeader *h) { return AbfGetF32(h, ABF_OFF_SECOND_SAMPLE_INTERVAL_US); }
inline float AbfSynchTimeUnitUs(const AbfHeader *h) { return AbfGetF32(h, ABF_OFF_SYNCH_TIME_UNIT_US); }
inline int32_t AbfSamplesPerSweep(const AbfHeader *h) { return AbfGetI32(h, ABF_OFF_SAMPLES_PER_SWEEP); }
inline float AbfAdcRangeVolts(const AbfHeader *h) { return AbfGetF32(h, ABF_OFF_ADC_RANGE_VOLTS); }
inline float AbfDacRangeVolts(const AbfHeader *h) { return AbfGetF32(h, ABF_OFF_DAC_RANGE_VOLTS); }
inline int32_t AbfAdcResolution(const AbfHeader *h) { return AbfGetI32(h, ABF_OFF_ADC_RESOLUTION); }
inline int32_t AbfDacResolution(const AbfHeader *h) { return AbfGetI32(h, ABF_OFF_DAC_RESOLUTION); }
// Entry i (0..15) of the sampling sequence: a physical channel, or -1.
inline int AbfSamplingSequence(const AbfHeader *h, int i) { return AbfGetI16(h, AbfOffSamplingSequence(i)); }
inline float AbfAdcGain(const AbfHeader *h, int c) { return AbfGetF32(h, AbfOffAdcGain(c)); }
inline float AbfChannelScale(const AbfHeader *h, int c) { return AbfGetF32(h, AbfOffChannelScale(c)); }
inline float AbfChannelOffset(const AbfHeader *h, int c) { return AbfGetF32(h, AbfOffChannelOffset(c)); }
inline float AbfConditionerGain(const AbfHeader *h, int c) { return AbfGetF32(h, AbfOffConditionerGain(c)); }
inline float AbfConditionerOffset(const AbfHeader *h, int c) { return AbfGetF32(h, AbfOffConditionerOffset(c)); }
inline int AbfConditionerPresent(const AbfHeader *h) { return AbfGetI16(h, ABF_OFF_CONDITIONER_PRESENT); }
inline int AbfTelegraphEnabled(const AbfHeader *h, int c) { return AbfGetI16(h, AbfOffTelegraphEnabled(c)); }
inline float AbfTelegraphGain(const AbfHeader *h, int c) { return AbfGetF32(h, AbfOffTelegraphGain(c)); }
inline int AbfActiveDac(const AbfHeader *h) { return AbfGetI16(h, ABF_OFF_ACTIVE_DAC); }
inline int32_t AbfHeaderLength(const AbfHeader *h) { return AbfGetI32(h, ABF_OFF_HEADER_LENGTH); }
// Channel name and unit of physical channel c (0..15), trailing blanks removed.
inline size_t AbfChannelName(const AbfHeader *h, int c, char *dst, size_t cap) {
    return AbfGetText(h, AbfOffChannelName(c), ABF_CHANNEL_NAME_LEN, dst, cap);
}
inline size_t AbfChannelUnit(const AbfHeader *h, int c, char *dst, size_t cap) {
    return AbfGetText(h, AbfOffChannelUnit(c), ABF_CHANNEL_UNIT_LEN, dst, cap);
}
// Stimulus fields of DAC d, epoch e.
inline int AbfWaveformEnable(const AbfHeader *h, int d) { return AbfGetI16(h, AbfOffWaveformEnable(d)); }
inline int AbfWaveformSource(const AbfHeader *h, int d) { return AbfGetI16(h, AbfOffWaveformSource(d)); }
inline int AbfEpochType(const AbfHeader *h, int d, int e) { return AbfGetI16(h, AbfOffEpochType(d, e)); }
inline float AbfEpochInitLevel(const AbfHeader *h, int d, int e) { return AbfGetF32(h, AbfOffEpochInitLevel(d, e)); }
inline float AbfEpochLevelInc(const AbfHeader *h, int d, int e) { return AbfGetF32(h, AbfOffEpochLevelInc(d, e)); }
inline int32_t AbfEpochInitDuration(const AbfHeader *h, int d, int e) { return AbfGetI32(h, AbfOffEpochInitDuration(d, e)); }
inline int32_t AbfEpochDurationInc(const AbfHeader *h, int d, int e) { return AbfGetI32(h, AbfOffEpochDurationInc(d, e)); }
inline int AbfUserListEnable(const AbfHeader *h, int d) { return AbfGetI16(h, AbfOffUserListEnable(d)); }
inline int AbfUserListParam(const AbfHeader *h, int d) { return AbfGetI16(h, AbfOffUserListParam(d)); }

// ---------------------------------------------------------------------------
// AbfTag: a time-stamped comment, 64 bytes in the file and in memory.

struct AbfTag {
    int32_t tagTime;                      // synch time units (all-channel samples when the unit is 0)
    char tagComment[ABF_TAG_COMMENT_LEN]; // blank-padded, not terminated
    int16_t tagKind;                      // not interpreted
    int16_t tagExtra;                     // not interpreted
};
static_assert(sizeof(AbfTag) == 64, "AbfTag is the on-disk tag record");

// One sweep of the sweep table (12 bytes, also its form in the temporary file).
struct AbfSynchEntry {
    uint32_t start;   // sweep start in synch time units, or ABF_START_UNAVAILABLE
    uint32_t length;  // samples of all channels in the sweep
    uint32_t offset;  // byte offset of the sweep's first sample from AbfDataOffset
};
static_assert(sizeof(AbfSynchEntry) == 12, "AbfSynchEntry is 12 bytes");

// ---------------------------------------------------------------------------
// Header operations

// Fills header with the defaults of a current (1.65, 6144-byte) ABF header.
void AbfInitializeHeader(AbfHeader *header);
// 1 when header is in the extended form: signature "ABF ", headerVersion >=
// 1.65 and headerLength 6144; a dataBlock outside 10..12 also counts.
int AbfIsExtendedHeader(const AbfHeader *header);
// Copies a caller's header into the layer's private 6144-byte form (moving the
// old single-DAC fields into their per-DAC places when the caller's buffer is
// not extended), and back out. Used by every operation that takes a header.
void AbfHeaderCopyIn(const AbfHeader *caller, AbfHeader *work);
void AbfHeaderCopyOut(const AbfHeader *work, AbfHeader *caller);
// Bytes per sample: 4 for float samples (sampleFormat != 0), else 2.
int AbfSampleSize(const AbfHeader *header);
// Byte position of the first sample: dataBlock x 512, plus the skipped leading
// samples of a gap-free file.
int64_t AbfDataOffset(const AbfHeader *header);
// The sample interval (which = 1: first, 2: second) in us per multiplexed
// sample, rounded so that one sampling cycle is whole tenths of a us.
// A channelCount below 1 is taken as 1.
double AbfRoundedSampleIntervalUs(const AbfHeader *header, int which);

// ---------------------------------------------------------------------------
// Files

// Empties the table of open files on the first call (instance is stored, not
// used otherwise) and raises the process's open-file limit. Returns 1.
int AbfInitialize(void *instance);

// 1 when the first size bytes of a file are the start of a data file of a
// kind this layer reads (by its signature or, for the older kinds, by the
// form of its first block): how a folder's data files are told from the
// rest. A file that starts like one may still fail to open.
int AbfLooksLikeDataFile(const unsigned char *first, size_t size);
// The bytes AbfLooksLikeDataFile looks at.
constexpr size_t ABF_LOOK_SIZE = 40;

// Opens path for reading. header: in, a buffer from AbfInitializeHeader (its
// form decides how many header bytes are read); out, the file's header.
// maxSamples: in, the gap-free frame length asked for, samples per channel
// (0 default, ABF_FRAME_WHOLE whole recording); out, samples per channel of
// the longest sweep (what a caller must allow for one channel of one sweep).
// sweepCount: out, number of sweeps. flags: ABF_OPEN_*.
// On success *fileNumber names the open file, which the caller closes with
// AbfClose. On failure *fileNumber is -1, nothing stays open, returns 0.
int AbfOpenForRead(const char *path, int *fileNumber, unsigned flags, AbfHeader *header,
                   unsigned *maxSamples, unsigned *sweepCount, int *error);
// Closes the file and deletes its temporary sweep table. 0 with 1002 when
// fileNumber names no open file.
int AbfClose(int fileNumber, int *error);

// ---------------------------------------------------------------------------
// Channel data

// Finds the position of physical channel `channel` in the first channelCount
// entries of the sampling sequence; a negative channel is the math channel's
// source when the math channel is on. Not found: *position = 0, returns 0.
int AbfFindChannelPosition(const AbfHeader *header, int channel, unsigned *position);
// Reads sweep `sweep` (1-based), all channels multiplexed, into buffer, which
// must hold samplesPerSweep samples; a shorter sweep is zero-filled to that
// size. *samples (may be null) = the sweep's length, all channels.
int AbfReadSweepRaw(int fileNumber, const AbfHeader *header, unsigned sweep, void *buffer,
                    unsigned *samples, int *error);
// *samples = the length of sweep `sweep` (1-based), all channels, as
// AbfReadSweepRaw would report it, without reading the sweep.
int AbfGetSweepLength(int fileNumber, unsigned sweep, unsigned *samples, int *error);
// A recording cut short (its data section ends before the header says) opens
// all the same. *sweep receives the first sweep that reaches past the end of
// the file, which fails to read with 1006, or 0 when every sweep lies wholly
// in the file. Returns 1; 0 with 1002 for a file number not open.
int AbfFirstCutSweep(int fileNumber, unsigned *sweep, int *error);

// How much of what the header declares a recording cut short really holds.
// Opening reads the synch entries that lie wholly in the file (a recording
// cut short before its synch array is read as one without, where its mode
// allows); the tags to read are those that lie wholly in the file.
struct AbfShortfall {
    int64_t samplesDeclared;     // data section, all channels
    int64_t samplesInFile;
    uint32_t synchDeclared;      // synch array entries (0 of 0: none)
    uint32_t synchInFile;
    uint32_t tagsDeclared;       // tags (0 of 0: none)
    uint32_t tagsInFile;
    unsigned firstCutSweep;      // as AbfFirstCutSweep: 0 when every sweep is whole
};
// Fills *shortfall for an open file (header: the one its open returned).
// Returns 1; 0 with 1002 for a file number not open.
int AbfGetShortfall(int fileNumber, const AbfHeader *header, AbfShortfall *shortfall, int *error);
// Reads one sweep of one physical channel into buffer, which must hold the
// maxSamples returned by AbfOpenForRead. Samples are raw (int16, or float for
// sampleFormat 1). *samplesRead (may be null) = samples of this channel.
// All channels of one sweep are served from one read of the file.
int AbfReadChannel(int fileNumber, const AbfHeader *header, int channel, unsigned sweep,
                   void *buffer, unsigned *samplesRead, int *error);
// Reads sweep once and puts the samples of channels[i] into buffers[i] for
// each i < count (16-bit data; each buffer holds maxSamples): every channel
// of a sweep for one read and one pass over it. *samplesRead (may be null) =
// samples per channel. Fails as AbfReadChannel does for the first channel not
// in the file or a sweep that cannot be read, and with 1005 for
// floating-point samples or a count outside 1..16.
int AbfReadChannels(int fileNumber, const AbfHeader *header, unsigned sweep, const int *channels,
                    int count, int16_t *const *buffers, unsigned *samplesRead, int *error);
// User value = raw x scale + shift for physical channel `channel` (single
// precision). Never fails.
void AbfGetChannelScaling(const AbfHeader *header, int channel, float *scale, float *shift);
// Synch time units to ms, and ms to the nearest synch time unit (negative ms
// gives 0, beyond the range gives 0xFFFFFFFF).
void AbfSampleToMs(const AbfHeader *header, unsigned units, double *ms);
unsigned AbfMsToSample(const AbfHeader *header, double ms);

// ---------------------------------------------------------------------------
// Tags

// Reads tags firstTag .. firstTag+count-1 into tags (count records).
// 1016 when the file has no tags, 1017 for a range beyond tagCount or a failed read.
int AbfReadTags(int fileNumber, const AbfHeader *header, unsigned firstTag, AbfTag *tags,
                unsigned count, int *error);
// A tag's time in seconds from the start of the recording: tagTime counts synch
// time units, or sample intervals when the header gives no unit.
double AbfTagSeconds(const AbfHeader *header, int32_t tagTime);

// ---------------------------------------------------------------------------
// Error texts

// Copies the text of `number` (an error number or one of ABF_TEXT_*) into
// buffer (at most size-1 characters, terminated). Returns the text's length,
// 0 when the number has no text.
size_t AbfGetErrorText(int number, char *buffer, size_t size);
// The user's message for error `error` on file fileName, into text (capacity
// size, cut and terminated). 1 when the number has a text; otherwise the
// "no message" text with the number, and 0. size < 2: 0, text untouched.
int AbfFormatError(int error, const char *fileName, char *text, unsigned size);
// The same for header and protocol errors, without a file name.
int AbfFormatHeaderError(int error, char *text, unsigned size);

// ---------------------------------------------------------------------------
// Sweep time base and stimulus epochs

// Start of sweep `sweep` in synch time units (ABF_START_UNAVAILABLE when not recorded).
int AbfGetSweepStartSample(int fileNumber, const AbfHeader *header, unsigned sweep,
                           unsigned *start, int *error);
// Time of the sweep's first sample of `channel`, ms from the start of the
// recording (0 when the start is not recorded).
int AbfGetSweepStartTime(int fileNumber, const AbfHeader *header, int channel, unsigned sweep,
                         double *startMs, int *error);
// Fills times[0..count-1] with the time in ms of each sample of one channel of
// a sweep, from startMs (stops after samplesPerSweep / channelCount values).
void AbfGetTimebase(const AbfHeader *header, double startMs, double *times, unsigned count);
// Level of epoch `epoch` (0 = A) of DAC `dac` in sweep `sweep` (1-based).
double AbfGetEpochLevel(const AbfHeader *header, int dac, unsigned sweep, int epoch);
// Duration of that epoch, samples per channel.
int AbfGetEpochDuration(const AbfHeader *header, int dac, unsigned sweep, int epoch);
// Holding period before the first epoch, samples of all channels.
int AbfGetHoldingSamples(const AbfHeader *header);
// First and last sample (one channel, within the sweep) of epoch `epoch`
// (ABF_EPOCH_HOLDING, 0..9, ABF_EPOCH_AFTER_LAST) for DAC activeDac, or for
// DAC `dac`. Errors 2005, 2006, 2007.
int AbfGetEpochLimits(const AbfHeader *header, int channel, unsigned sweep, int epoch,
                      unsigned *first, unsigned *last, int *error);
int AbfGetEpochLimitsForDac(const AbfHeader *header, int channel, int dac, unsigned sweep,
                            int epoch, unsigned *first, unsigned *last, int *error);
// Item `item` (1-based) of DAC dac's user list into text (capacity size): the
// item-th comma-separated piece, the last piece when there are fewer, empty
// for an empty list. Returns the length copied.
size_t AbfGetUserListItem(const AbfHeader *header, int dac, unsigned item, char *text, size_t size);
// Time between sweep starts of an episodic recording, us (0 for other modes).
double AbfGetInterSweepTimeUs(const AbfHeader *header);
