#include "platform/profile.h"

#include "platform/file.h"
#include "platform/text.h"

#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

// A settings or parameter file is a few kilobytes; anything this large is not
// one of ours and is refused rather than read into memory.
static constexpr int64_t MAX_PROFILE_BYTES = 16 * 1024 * 1024;

struct PfProfile {
    std::vector<std::string> lines;   // without line ends
    int byteOrderMark = 0;            // the text began with UTF-8's mark, which a save keeps
};

static const char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

// ---- parsing ----------------------------------------------------------------

static int IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Works on the half-open range [from, to). A range of blanks gives an empty string, because the
// second loop stops at the already advanced from.
static std::string Trim(const std::string &s, size_t from, size_t to)
{
    while (from < to && IsBlank(s[from]))
        ++from;
    while (to > from && IsBlank(s[to - 1]))
        --to;
    return s.substr(from, to - from);
}

// Folds only the ASCII letters, whatever the locale; other bytes must match exactly. Both texts
// must end together, so "Key" does not match "Keys".
static int EqualNoCase(const std::string &a, const char *b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = (char)(y - 'A' + 'a');
        if (x != y)
            return 0;
    }
    return i == a.size() && b[i] == '\0';
}

enum LineKind { LINE_OTHER, LINE_SECTION, LINE_KEY };

struct ParsedLine {
    LineKind kind;
    std::string name;    // section name or key
    std::string value;   // key lines: the value as read
};

// The order of the tests decides the kind: "; a=b" is a comment although it holds '=', and "[a=b]"
// is a section. A header without ']' takes the rest of the line as its name.
static ParsedLine ParseLine(const std::string &line)
{
    ParsedLine out{LINE_OTHER, {}, {}};
    size_t start = 0;
    while (start < line.size() && IsBlank(line[start]))
        ++start;
    if (start == line.size() || line[start] == ';')
        return out;
    if (line[start] == '[') {
        size_t close = line.find(']', start + 1);
        out.kind = LINE_SECTION;
        out.name = Trim(line, start + 1, close == std::string::npos ? line.size() : close);
        return out;
    }
    // The first '=' splits the line, so "a=b=c" gives key "a" and value "b=c".
    size_t eq = line.find('=', start);
    if (eq == std::string::npos)
        return out;
    out.kind = LINE_KEY;
    out.name = Trim(line, start, eq);
    out.value = Trim(line, eq + 1, line.size());
    // The length test keeps a lone quote as a value. Quotes come off after trimming, so blanks
    // inside them are kept.
    if (out.value.size() >= 2 && out.value.front() == '"' && out.value.back() == '"')
        out.value = out.value.substr(1, out.value.size() - 2);
    return out;
}

// The first section named section: *header receives its header line, *end the
// line after its last line. Returns 0 when there is none.
static int FindSection(const PfProfile *p, const char *section, size_t *header, size_t *end)
{
    size_t n = p->lines.size();
    for (size_t i = 0; i < n; ++i) {
        ParsedLine pl = ParseLine(p->lines[i]);
        if (pl.kind != LINE_SECTION || !EqualNoCase(pl.name, section))
            continue;
        // A section ends at the next header of whatever name, or at the end of the lines.
        size_t j = i + 1;
        while (j < n && ParseLine(p->lines[j]).kind != LINE_SECTION)
            ++j;
        *header = i;
        *end = j;
        return 1;
    }
    return 0;
}

// The first line in [from, to) holding key, or to.
static size_t FindKey(const PfProfile *p, size_t from, size_t to, const char *key,
                      std::string *value)
{
    for (size_t i = from; i < to; ++i) {
        ParsedLine pl = ParseLine(p->lines[i]);
        if (pl.kind == LINE_KEY && EqualNoCase(pl.name, key)) {
            if (value)
                *value = pl.value;
            return i;
        }
    }
    return to;
}

// ---- the in-memory profile --------------------------------------------------

int PfProfileKeys(const PfProfile *profile, const char *section,
                  void (*visit)(const char *key, void *context), void *context)
{
    // Returns -1 for a missing section and 0 for one without keys. The key text passed to visit
    // lives only during that call, and a repeated key is visited and counted each time.
    size_t header = 0, end = 0;
    if (profile == nullptr || !FindSection(profile, section, &header, &end))
        return -1;
    int count = 0;
    for (size_t i = header + 1; i < end; ++i) {
        ParsedLine pl = ParseLine(profile->lines[i]);
        if (pl.kind != LINE_KEY)
            continue;
        ++count;
        if (visit)
            visit(pl.name.c_str(), context);
    }
    return count;
}

PfProfile *PfProfileNew()
{
    return new (std::nothrow) PfProfile;
}

void PfProfileFree(PfProfile *profile)
{
    delete profile;
}

static void SplitLines(PfProfile *p, const std::string &text)
{
    size_t start = 0;
    if (text.compare(0, 3, BYTE_ORDER_MARK) == 0) {
        p->byteOrderMark = 1;
        start = 3;
    }
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl;
        size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
        p->lines.push_back(text.substr(start, stop - start));
        start = end + 1;
    }
}

static int ReadWhole(PfHandle h, std::string *text, int *err)
{
    int64_t size = 0;
    if (!PfSize(h, &size, err))
        return 0;
    if (size > MAX_PROFILE_BYTES) {
        *err = PF_ERROR_GENERIC;
        return 0;
    }
    // The size was checked first, so the limit bounds this allocation. A read may deliver less
    // than asked, hence the loop; if the file ends early, the text is cut to what arrived.
    text->resize((size_t)size);
    size_t total = 0;
    while (total < text->size()) {
        size_t got = 0;
        if (!PfRead(h, &(*text)[total], text->size() - total, &got, err))
            return 0;
        if (got == 0)
            break;
        total += got;
    }
    text->resize(total);
    return 1;
}

PfProfile *PfProfileFromText(const char *text, size_t len)
{
    PfProfile *p = PfProfileNew();
    if (p != nullptr)
        SplitLines(p, std::string(text, len));
    return p;
}

// A missing file counts as an empty profile with PF_OK, so a first write can create it. Other
// failures return null, which keeps a later save from replacing a file that could not be read. The
// caller frees the result.
PfProfile *PfProfileLoad(const char *path, int *err)
{
    int e = PF_OK;
    PfProfile *p = PfProfileNew();
    if (p == nullptr) {
        if (err)
            *err = PF_ERROR_NO_MEMORY;
        return nullptr;
    }
    PfHandle h = PF_INVALID_HANDLE;
    if (!PfOpenRead(path, &h, &e)) {
        if (e == PF_ERROR_NOT_FOUND) {
            if (err)
                *err = PF_OK;
            return p;
        }
        PfProfileFree(p);
        if (err)
            *err = e;
        return nullptr;
    }
    std::string text;
    int ok = ReadWhole(h, &text, &e);
    // The close error is dropped so that e still holds the read's own error.
    PfClose(h, nullptr);
    if (!ok) {
        PfProfileFree(p);
        if (err)
            *err = e;
        return nullptr;
    }
    SplitLines(p, text);
    if (err)
        *err = PF_OK;
    return p;
}

// ---- reading a file for its values only ---------------------------------------

// Takes the bytes of a file a piece at a time into lines, skipping a line
// that grows past the line limit and everything past the limit of the whole.
struct LineReader {
    PfProfile *profile;
    PfProfileReading *reading;
    std::string line;
    int skipping;       // the current line is too long: its bytes are dropped
    size_t kept;        // bytes kept in lines so far, with what holding each line costs
    size_t seen;        // bytes looked at so far
};

static void EndLine(LineReader *r)
{
    if (r->skipping) {
        r->reading->skippedLines++;
    } else {
        if (!r->line.empty() && r->line.back() == '\r')
            r->line.pop_back();
        r->profile->lines.push_back(std::move(r->line));
        // What holding a line costs besides its bytes, so that many short
        // lines meet the limit too.
        r->kept += sizeof(std::string);
    }
    r->line.clear();
    r->skipping = 0;
}

// Returns 0 when nothing more is to be read.
static int TakeBytes(LineReader *r, const char *bytes, size_t size)
{
    PfProfileReading *reading = r->reading;
    size_t at = 0;
    int first = r->seen == 0;
    r->seen += size;
    if (first && size >= 2 &&
        (((unsigned char)bytes[0] == 0xFF && (unsigned char)bytes[1] == 0xFE) ||
         ((unsigned char)bytes[0] == 0xFE && (unsigned char)bytes[1] == 0xFF))) {
        reading->utf16 = 1;
        return 0;
    }
    if (first && size >= 3 && memcmp(bytes, BYTE_ORDER_MARK, 3) == 0) {
        r->profile->byteOrderMark = 1;
        at = 3;
    }
    for (; at < size; ++at) {
        char c = bytes[at];
        if (c == '\0') {
            reading->notText = 1;
            return 0;
        }
        if (c == '\n') {
            EndLine(r);
            continue;
        }
        if (r->skipping)
            continue;
        if (r->line.size() >= PF_PROFILE_LINE_CAP) {
            r->skipping = 1;
            r->kept -= r->line.size();
            std::string().swap(r->line);
            continue;
        }
        if (r->kept >= (size_t)MAX_PROFILE_BYTES) {
            reading->cut = 1;
            return 0;
        }
        r->line += c;
        r->kept++;
    }
    return 1;
}

PfProfile *PfProfileRead(const char *path, PfProfileReading *reading, int *err)
{
    *reading = PfProfileReading{};
    int e = PF_OK;
    PfHandle h = PF_INVALID_HANDLE;
    if (!PfOpenRead(path, &h, &e)) {
        if (err)
            *err = e;
        return nullptr;
    }
    PfProfile *p = PfProfileNew();
    LineReader r = {p, reading, {}, 0, 0, 0};
    std::vector<char> piece(64 * 1024);
    int more = p != nullptr;
    e = p ? PF_OK : PF_ERROR_NO_MEMORY;
    while (more) {
        size_t got = 0;
        if (!PfRead(h, piece.data(), piece.size(), &got, &e))
            break;
        more = got > 0 && TakeBytes(&r, piece.data(), got);
        if (got == 0 && (!r.line.empty() || r.skipping))
            EndLine(&r);
    }
    PfClose(h, nullptr);
    if (e != PF_OK) {
        PfProfileFree(p);
        p = nullptr;
    }
    reading->empty = p && r.seen == 0;
    if (err)
        *err = e;
    return p;
}

// A null profile, section or key not found gives def. The result is limited to what fits: a length
// of 10 with cap 8 returns 7.
size_t PfProfileGet(const PfProfile *profile, const char *section, const char *key,
                    const char *def, char *dst, size_t cap)
{
    size_t header = 0, end = 0;
    std::string value;
    const char *result = def;
    if (profile && FindSection(profile, section, &header, &end)
        && FindKey(profile, header + 1, end, key, &value) < end)
        result = value.c_str();
    size_t len = TextCopy(dst, cap, result);
    return cap == 0 ? 0 : len < cap ? len : cap - 1;
}

// A line break inside a written key or value would start a new line of the
// file, that is, smuggle in other keys or sections.
static std::string OneLine(const char *text)
{
    std::string s = text ? text : "";
    for (char &c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return s;
}

// Reading trims blanks around a value and removes one pair of enclosing
// quotes, so a value that starts or ends with a blank, or is itself enclosed
// in quotes, is written inside quotes to be read back exactly.
static std::string StoredValue(const char *value)
{
    // For example, "x" with its quotes is stored as ""x"", and reading removes just the outer
    // pair. A lone quote needs no wrapping, since the reader strips only values of two or more
    // characters.
    std::string s = OneLine(value);
    int needsQuotes = !s.empty() && (IsBlank(s.front()) || IsBlank(s.back())
                                     || (s.size() >= 2 && s.front() == '"' && s.back() == '"'));
    if (needsQuotes) {
        s.insert(s.begin(), '"');
        s.push_back('"');
    }
    return s;
}

int PfProfileSet(PfProfile *profile, const char *section, const char *key, const char *value)
{
    // Built by appending: GCC 12 warns wrongly (-Wrestrict) about chains of +.
    std::string line = OneLine(key);
    line += '=';
    line += StoredValue(value);
    size_t header = 0, end = 0;
    if (!FindSection(profile, section, &header, &end)) {
        std::string sectionLine = OneLine(section);
        sectionLine.insert(sectionLine.begin(), '[');
        sectionLine.push_back(']');
        profile->lines.push_back(sectionLine);
        profile->lines.push_back(line);
        return 1;
    }
    // A found key has its whole line replaced in place, including the old spelling of the key and
    // its spacing.
    size_t at = FindKey(profile, header + 1, end, key, nullptr);
    if (at < end) {
        profile->lines[at] = line;
        return 1;
    }
    // After the section's last non-blank line, so blank lines that separate
    // it from the next section stay between them.
    size_t insert = end;
    // With the header at 0, a key at 1, a blank line at 2 and the next header at 3, insert moves
    // from 3 to 2. It never passes header + 1, so the new line stays below its header.
    while (insert > header + 1 && Trim(profile->lines[insert - 1], 0,
                                       profile->lines[insert - 1].size()).empty())
        --insert;
    profile->lines.insert(profile->lines.begin() + (std::ptrdiff_t)insert, line);
    return 1;
}

static std::string JoinLines(const PfProfile *profile)
{
    std::string text = profile->byteOrderMark ? BYTE_ORDER_MARK : "";
    for (const std::string &l : profile->lines) {
        text += l;
        text += "\r\n";
    }
    return text;
}

size_t PfProfileText(const PfProfile *profile, char *dst, size_t cap)
{
    std::string text = JoinLines(profile);
    TextCopy(dst, cap, text.c_str());
    // This is the full length, whatever cap is, so a caller can tell that dst was too small.
    return text.size();
}

// ---- saving ---------------------------------------------------------------------

int PfProfileSave(const PfProfile *profile, const char *path, int *err)
{
    // A settings or parameter file reached through a link stays linked: the
    // file the link leads to is the one replaced.
    std::string text = JoinLines(profile);
    return PfReplaceFile(path, PF_REPLACE_THROUGH_LINKS, text.data(), text.size(), err);
}

// ---- one-call forms and batches ---------------------------------------------

struct Batch {
    std::string path;
    PfProfile *profile;
    int depth;
};
// One batch exists at a time for the whole process; profile is non-null exactly while depth is
// above 0.
static Batch gBatch{{}, nullptr, 0};

static PfProfile *BatchFor(const char *path)
{
    // Paths are compared as text, so another spelling of the same file is not in the batch.
    return gBatch.depth > 0 && gBatch.path == path ? gBatch.profile : nullptr;
}

int PfProfileInBatch(const char *path)
{
    return BatchFor(path) != nullptr;
}

size_t PfReadProfileString(const char *section, const char *key, const char *def, char *dst,
                           size_t cap, const char *path)
{
    if (PfProfile *batch = BatchFor(path))
        return PfProfileGet(batch, section, key, def, dst, cap);
    PfProfile *p = PfProfileLoad(path, nullptr);
    // p may be null after a failed load; the lookup then yields def, so a read error looks like a
    // missing key.
    size_t len = PfProfileGet(p, section, key, def, dst, cap);
    PfProfileFree(p);
    return len;
}

int PfWriteProfileString(const char *section, const char *key, const char *value,
                         const char *path, int *err)
{
    // Inside a batch only memory changes; PF_OK here says nothing about the disk, whose errors
    // appear when the batch ends.
    if (PfProfile *batch = BatchFor(path)) {
        if (err)
            *err = PF_OK;
        return PfProfileSet(batch, section, key, value);
    }
    PfProfile *p = PfProfileLoad(path, err);
    if (p == nullptr)
        return 0;
    PfProfileSet(p, section, key, value);
    int ok = PfProfileSave(p, path, err);
    PfProfileFree(p);
    return ok;
}

int PfProfileBeginBatch(const char *path, int *err)
{
    // Nesting is allowed for the same path only, and each successful begin needs its own end.
    if (gBatch.depth > 0) {
        if (gBatch.path != path) {
            if (err)
                *err = PF_ERROR_GENERIC;
            return 0;
        }
        ++gBatch.depth;
        if (err)
            *err = PF_OK;
        return 1;
    }
    PfProfile *p = PfProfileLoad(path, err);
    if (p == nullptr)
        return 0;
    gBatch.path = path;
    gBatch.profile = p;
    gBatch.depth = 1;
    return 1;
}

int PfProfileEndBatch(const char *path, int *err)
{
    if (BatchFor(path) == nullptr) {
        if (err)
            *err = PF_ERROR_GENERIC;
        return 0;
    }
    // Inner ends only count down: with depth 2 the first end returns 1 without saving, and the
    // second one saves.
    if (--gBatch.depth > 0) {
        if (err)
            *err = PF_OK;
        return 1;
    }
    // The profile is released whether or not the save worked, so the return value and err are the
    // only signs that the edits were not stored.
    int ok = PfProfileSave(gBatch.profile, path, err);
    PfProfileFree(gBatch.profile);
    gBatch.profile = nullptr;
    gBatch.path.clear();
    return ok;
}

// ---- the settings location --------------------------------------------------

const char *PfHomeFolder()
{
    const char *home = getenv("HOME");
    if (home && home[0])
        return home;
    // A job started without HOME (by a scheduler, by cron) still has the
    // user's own folder: a shared folder such as /tmp would let another user
    // plant the settings file, or a link in its place.
    const struct passwd *user = getpwuid(getuid());
    return user && user->pw_dir && user->pw_dir[0] ? user->pw_dir : "/tmp";
}

int PfSettingsFilePath(char *dst, size_t cap)
{
    const char *config = getenv("XDG_CONFIG_HOME");
    size_t need = config && config[0] == '/'
                      ? TextFormat(dst, cap, "%s/QUELDO.ini", config)
                      : TextFormat(dst, cap, "%s/.config/QUELDO.ini", PfHomeFolder());
    if (need >= cap) {
        if (cap)
            dst[0] = '\0';
        return 0;
    }
    return 1;
}
