// Error numbers and their texts.
#include "abf/abf.h"
#include "platform/text.h"

namespace {

// Turns error numbers into texts for the user. ERROR_TEXTS holds the wording, and AbfGetErrorText
// finds a row by its number. AbfFormatError puts the file name into the text through Substitute,
// but hands numbers above ABF_ERROR_HEADER_READ to AbfFormatHeaderError, which copies the text as
// it stands. Both fall back on FormatUnknown, which builds a message around the number from
// another row of the same table. They return 1 for a text of the error's own and 0 otherwise.
struct ErrorText {
    int number;
    const char *text;
};

// Both prefixes are literals that the compiler joins to the literal after them, so no comma may
// stand between the two in a row.
#define USER_LIST "There is an error in the User List.\n\n"
#define USER_LIST_CHARS "The User List contains invalid characters.\n\n"

// Rows are found by number, so their order is free, but a repeated number would only ever give its
// first row. Gaps such as 1007 and 1024 count as unknown errors. The last six rows share the
// number space with the errors: asking for error 5 gives "Math".
const ErrorText ERROR_TEXTS[] = {
    {1001, "File '%s' is of unknown file type."},
    {1002, "INTERNAL ERROR: bad file index."},
    {1003, "INTERNAL ERROR: too many files open."},
    {1004, "Cannot open file '%s'."},
    {1005, "File '%s' has invalid parameters."},
    {1006, "File '%s': error reading data."},
    {1008, "Out of memory reading file '%s'."},
    {1009, "File '%s': error reading synch array."},
    {1010, "File '%s': has a corrupted synch array."},
    {1011, "INTERNAL ERROR: File '%s': episode out of range."},
    {1012, "INTERNAL ERROR: File '%s': invalid channel number."},
    {1013, "File '%s': has an invalid episode size."},
    {1014, "INTERNAL ERROR: file '%s' is read only."},
    {1015, "Disk full writing file '%s'."},
    {1016, "INTERNAL ERROR: File '%s' does not contain any tag information."},
    {1017, "Error reading tag from file '%s'."},
    {1018, "INTERNAL ERROR: No synch array is present in file '%s'."},
    {1019, "Error reading DAC episode from file '%s'."},
    {1020, "INTERNAL ERROR: No waveform defined."},
    {1021, "INTERNAL ERROR: Bad waveform definition."},
    {1022, "INTERNAL ERROR: Bad math channel description."},
    {1023, "Could not create a temporary file."},
    {1025, "No DOS file handles were available - too many files open."},
    {1026, "INTERNAL ERROR: File '%s' does not contain any scope configuration information."},
    {1027, "Error reading scope configuration from file '%s'."},
    {1028, "INTERNAL ERROR: Bad CRC on reading ABF file -- file may be corrupted."},
    {1029, "Data compression is not supported on this platform."},
    {1030, "Error reading delta from file '%s'."},
    {1031, "INTERNAL ERROR: File '%s' does not contain any delta information."},
    {1032, "INTERNAL ERROR: ABFDelta has an unknown parameter ID."},
    {1033, "INTERNAL ERROR: file '%s' is write only."},
    {1034, "INTERNAL ERROR: File '%s' does not contain a statistics window configuration structure."},
    {1035, "INTERNAL ERROR: Error reading statistics window configuration from file '%s'."},
    {1036, "INTERNAL ERROR: Cannot modify raw data files."},
    {1037, "INTERNAL ERROR: Cannot modify math channels."},
    {1038, "File '%s' has an unknown sample format."},
    {1039, "File '%s' has a damaged header: a scale factor or time unit is zero, out of range or not a number."},
    {2001, "Error reading file header."},
    {2002, "Error writing file header."},
    {2003, "Not a valid ABF file."},
    {2004, "Not a valid ABF file."},
    {2005, "The requested Analog IN channel was not sampled."},
    {2006, "The requested epoch is not present."},
    {2007, "No waveform was defined."},
    {2008, "Waveform was defined by a DAC file."},
    {2009, "Out of memory!"},
    {2010, "Invalid sample interval."},
    {2011, "Invalid second sample interval."},
    {2012, "The first and second sampling intervals must be integer multiples of each other."},
    {2013, USER_LIST "Conditioning trains must be enabled in order to vary this parameter."},
    {2014, USER_LIST "The conditioning train duration is too long.  Either reduce the duration or increase the sweep start to start time."},
    {2015, USER_LIST "The number of pulses in the conditioning train must be between 1 and 10000."},
    {2016, USER_LIST "The conditioning train baseline duration must be between 0.01 and 10000 ms."},
    {2017, USER_LIST "The conditioning train baseline level is out of range."},
    {2018, USER_LIST "The conditioning train post-train duration must be between 0 and 10000 ms."},
    {2019, USER_LIST "The conditioning train post-train level is out of range."},
    {2020, USER_LIST "The time between sweep starts is too short."},
    {2021, USER_LIST "The inactive analog OUT holding level is out of range."},
    {2022, USER_LIST_CHARS "Valid characters are: 0..9 E e + - ."},
    {2023, USER_LIST "The waveform digital outputs must be enabled in order to vary this parameter."},
    {2024, USER_LIST "The waveform digital inter-sweep holding level is out of range."},
    {2025, USER_LIST "P/N leak subtraction must be enabled in order to vary this parameter."},
    {2026, USER_LIST "The number of P/N leak subtraction sub-sweeps must be between 1 and 8."},
    {2027, USER_LIST "The waveform epoch requested in the user list must be enabled in order to vary this parameter."},
    {2028, USER_LIST "The waveform duration is too long.  Either reduce the waveform duration or increase the sweep duration."},
    {2029, USER_LIST "The waveform initial level is out of range."},
    {2030, USER_LIST "The waveform digital pattern is out of range."},
    {2031, USER_LIST "The conditioning train step duration must be between 0.01 and 10000 ms."},
    {2032, USER_LIST "The conditioning train step level is out of range."},
    {2033, USER_LIST_CHARS "Valid characters for binary values are: 0 1 ,"},
    {4, "INTERNAL ERROR: No message string assigned to error %d."},
    {5, "Math"},
    {1, "Tag #    Time (s)  Episode  Comment"},
    {2, "Tag #    Time (s)   Comment"},
    {3, "<none>"},
    {6, "This version of ABFInfo is out of date."},
};
// Counts rows only: adding or dropping one stops the build until this number is changed too, but a
// repeated error number goes unnoticed.
static_assert(sizeof ERROR_TEXTS / sizeof ERROR_TEXTS[0] == 76, "the table holds 76 texts");

// Formats text with its first "%s" or "%d" replaced by value, into dst.
void Substitute(char *dst, size_t cap, const char *text, const char *marker, const char *value)
{
    // Example: "Cannot open file '%s'." with the value a.abf is put together from "Cannot open
    // file '", a.abf and "'.". A text without the marker, such as 1002, is copied whole and the
    // value is dropped.
    const char *at = strstr(text, marker);
    if (at == nullptr) {
        TextCopy(dst, cap, text);
        return;
    }
    char head[128];
    size_t n = (size_t)(at - text) < sizeof head - 1 ? (size_t)(at - text) : sizeof head - 1;
    memcpy(head, text, n);
    head[n] = '\0';
    TextCopy(dst, cap, head);
    TextAppend(dst, cap, value);
    // Both markers are two characters long, hence the 2. The value itself is not searched, so a
    // percent sign in a file name comes out unchanged.
    TextAppend(dst, cap, at + 2);
}

// limit is the longest template to fetch, in characters, and limit + 1 must fit the 128 bytes of
// format. Error 1007 gives "INTERNAL ERROR: No message string assigned to error 1007." The result
// is 0 so that the formatters can return it directly.
int FormatUnknown(int error, char *text, unsigned size, size_t limit)
{
    char format[128];
    AbfGetErrorText(ABF_TEXT_NO_MESSAGE, format, limit + 1);
    char number[16];
    TextFormat(number, sizeof number, "%d", error);
    Substitute(text, size, format, "%d", number);
    return 0;
}

} // namespace

// Returns the full length of the text even when buffer is null or too short for it, so callers can
// use the result to test whether a number is known. 0 means unknown.
size_t AbfGetErrorText(int number, char *buffer, size_t size)
{
    for (const ErrorText &entry : ERROR_TEXTS)
        if (entry.number == number) {
            if (buffer != nullptr && size > 0)
                TextCopy(buffer, size, entry.text);
            return strlen(entry.text);
        }
    if (buffer != nullptr && size > 0)
        buffer[0] = '\0';
    return 0;
}

int AbfFormatHeaderError(int error, char *text, unsigned size)
{
    // One character and the terminator need two bytes. This 0 leaves text untouched, while the 0
    // from FormatUnknown comes with a message in it.
    if (text == nullptr || size < 2)
        return 0;
    if (AbfGetErrorText(error, text, size) > 0)
        return 1;
    return FormatUnknown(error, text, size, 79);
}

int AbfFormatError(int error, const char *fileName, char *text, unsigned size)
{
    if (text == nullptr || size < 2)
        return 0;
    // The comparison is strict, so ABF_ERROR_HEADER_READ itself takes the file name path below.
    // Higher numbers go straight into the caller's buffer, without the 128-byte step.
    if (error > ABF_ERROR_HEADER_READ)
        return AbfFormatHeaderError(error, text, size);
    char message[128];
    if (AbfGetErrorText(error, message, sizeof message) > 0) {
        // A null file name counts as an empty one, so 1004 then reads "Cannot open file ''."
        Substitute(text, size, message, "%s", fileName != nullptr ? fileName : "");
        return 1;
    }
    return FormatUnknown(error, text, size, 127);
}
