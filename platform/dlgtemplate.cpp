/*
 * Builds a dialog template as bytes in a caller's block and turns such bytes back into structs.
 * Writing starts with PfTemplateBegin, which sets up the writer and header, goes on with one
 * PfTemplateAddItem per control, and ends with PfTemplateSize. Reading goes through a
 * bounds-checked cursor that PfTemplateRead runs over the items twice, first to check them and
 * then to report them. Both directions carry on after a failure and rely on a flag, overflow or
 * bad, that is tested at the end of larger steps.
 */
#include "platform/dlgtemplate.h"

#include "platform/text.h"

#include <cstring>

// ---- writing ---------------------------------------------------------------

static void Put16(PfTemplateWriter *w, uint32_t v)
{
    // A word is written whole or not at all. As used then stays put, later words fail as well, so
    // callers need to look at overflow only once.
    if (w->used + 2 > w->capacity) {
        w->overflow = 1;
        return;
    }
    w->block[w->used] = (uint8_t)(v & 0xFF);
    w->block[w->used + 1] = (uint8_t)((v >> 8) & 0xFF);
    w->used += 2;
}

static void Put32(PfTemplateWriter *w, uint32_t v)
{
    Put16(w, v & 0xFFFF);
    Put16(w, v >> 16);
}

// Decodes one UTF-8 sequence at s; a byte that starts no valid sequence is
// taken as a Latin-1 character on its own.
static uint32_t NextCodePoint(const unsigned char **s)
{
    const unsigned char *p = *s;
    // The number of continuation bytes comes from the lead byte. The mask 0x3F >> extra keeps the
    // lead's payload bits: 0xE2 0x82 0xAC has extra 2 and mask 0x0F, giving 2, then 0x82, then
    // 0x20AC.
    int extra = p[0] >= 0xF0 && p[0] < 0xF5 ? 3 : p[0] >= 0xE0 ? 2 : p[0] >= 0xC2 && p[0] < 0xE0 ? 1 : 0;
    if (p[0] >= 0x80 && extra > 0) {
        uint32_t cp = p[0] & (0x3F >> extra);
        int ok = 1;
        for (int i = 1; i <= extra; ++i) {
            // The terminating NUL fails this test too, so a sequence cut off by the end of the
            // text is not read past it.
            if ((p[i] & 0xC0) != 0x80) {
                ok = 0;
                break;
            }
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (ok) {
            *s = p + extra + 1;
            return cp;
        }
    }
    *s = p + 1;
    return p[0];
}

static void PutText(PfTemplateWriter *w, const char *text)
{
    const unsigned char *s = (const unsigned char *)(text ? text : "");
    while (*s) {
        uint32_t cp = NextCodePoint(&s);
        // Code points above 16 bits become a surrogate pair. 0x1F600 less 0x10000 is 0xF600, which
        // gives 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            Put16(w, 0xD800 + (cp >> 10));
            Put16(w, 0xDC00 + (cp & 0x3FF));
        } else {
            Put16(w, cp);
        }
    }
    Put16(w, 0);
}

// Since used grows by two, at most one zero word is added. The overflow test ends the loop when
// the padding does not fit, because used would then never reach a multiple of 4.
static void AlignTo4(PfTemplateWriter *w)
{
    while (w->used % 4 != 0 && !w->overflow)
        Put16(w, 0);
}

void PfTemplateBegin(PfTemplateWriter *w, void *block, size_t capacity, uint32_t style,
                     uint32_t exStyle, int x, int y, int width, int height, const char *title,
                     int pointSize, const char *faceName)
{
    w->block = (uint8_t *)block;
    w->capacity = capacity;
    w->used = 0;
    w->overflow = 0;
    Put32(w, style);
    Put32(w, exStyle);
    // Remembers where the item count sits, at offset 8 after the two 32-bit styles, so that
    // PfTemplateAddItem can raise the zero written here.
    w->countOffset = w->used;
    Put16(w, 0);
    Put16(w, (uint32_t)x);
    Put16(w, (uint32_t)y);
    Put16(w, (uint32_t)width);
    Put16(w, (uint32_t)height);
    Put16(w, 0);  // no menu
    Put16(w, 0);  // the standard dialog class
    PutText(w, title);
    if (faceName) {
        Put16(w, (uint32_t)pointSize);
        PutText(w, faceName);
    }
}

void PfTemplateAddItem(PfTemplateWriter *w, uint32_t style, uint32_t exStyle, int x, int y,
                       int width, int height, int id, uint16_t classAtom, const char *text)
{
    AlignTo4(w);
    Put32(w, style);
    Put32(w, exStyle);
    Put16(w, (uint32_t)x);
    Put16(w, (uint32_t)y);
    Put16(w, (uint32_t)width);
    Put16(w, (uint32_t)height);
    Put16(w, (uint32_t)id);
    Put16(w, 0xFFFF);
    Put16(w, classAtom);
    PutText(w, text);
    Put16(w, 0);  // no creation data
    // The count is raised only once the whole record is in the block, so it never includes a
    // partly written item.
    if (w->overflow)
        return;
    uint32_t count = (uint32_t)w->block[w->countOffset] | ((uint32_t)w->block[w->countOffset + 1] << 8);
    ++count;
    w->block[w->countOffset] = (uint8_t)(count & 0xFF);
    w->block[w->countOffset + 1] = (uint8_t)(count >> 8);
}

size_t PfTemplateSize(const PfTemplateWriter *w)
{
    return w->overflow ? 0 : w->used;
}

// ---- reading ---------------------------------------------------------------

namespace {
struct Reader {
    const uint8_t *p;
    size_t size;
    size_t at;
    int bad;
};
} // namespace

static uint32_t Get16(Reader *r)
{
    // A failed read yields 0 and leaves the position alone, which lets callers read several fields
    // and test bad afterwards.
    if (r->at + 2 > r->size) {
        r->bad = 1;
        return 0;
    }
    uint32_t v = (uint32_t)r->p[r->at] | ((uint32_t)r->p[r->at + 1] << 8);
    r->at += 2;
    return v;
}

static uint32_t Get32(Reader *r)
{
    // The low half is read in its own statement because the order of two calls within one
    // expression is not fixed.
    uint32_t low = Get16(r);
    return low | (Get16(r) << 16);
}

static int GetSigned16(Reader *r)
{
    // Going through int16_t restores the sign: the writer stores -10 as 0xFFF6, and this gives -10
    // again.
    return (int)(int16_t)Get16(r);
}

static void Align4(Reader *r)
{
    // Rounds up relative to the start of the block, as the writer does: 50 becomes 52, and 52
    // stays.
    r->at = (r->at + 3) & ~(size_t)3;
    if (r->at > r->size)
        r->bad = 1;
}

// Appends the code point as UTF-8 when it fits; dst stays terminated.
static void AppendUtf8(char *dst, size_t cap, size_t *len, uint32_t cp)
{
    char bytes[4];
    size_t n;
    if (cp < 0x80) {
        bytes[0] = (char)cp;
        n = 1;
    } else if (cp < 0x800) {
        bytes[0] = (char)(0xC0 | (cp >> 6));
        bytes[1] = (char)(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        bytes[0] = (char)(0xE0 | (cp >> 12));
        bytes[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = (char)(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        bytes[0] = (char)(0xF0 | (cp >> 18));
        bytes[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
        bytes[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
        bytes[3] = (char)(0x80 | (cp & 0x3F));
        n = 4;
    }
    // The >= keeps a byte for the terminator. A sequence goes in whole or is left out, so no
    // character is split.
    if (*len + n >= cap)
        return;
    memcpy(dst + *len, bytes, n);
    *len += n;
    dst[*len] = '\0';
}

// A NUL-terminated UTF-16 string into dst as UTF-8.
static void GetString(Reader *r, char *dst, size_t cap)
{
    size_t len = 0;
    dst[0] = '\0';
    for (;;) {
        // Reading goes on to the terminator even when dst is full, because the next field starts
        // right after it.
        uint32_t u = Get16(r);
        if (r->bad || u == 0)
            return;
        if (u >= 0xD800 && u < 0xDC00) {
            size_t mark = r->at;
            uint32_t low = Get16(r);
            if (!r->bad && low >= 0xDC00 && low < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            } else {
                // A high surrogate without its partner becomes U+FFFD, and the unit after it is
                // read again on its own. Clearing bad is sound because it was clear before this
                // read; if the block has ended, the next Get16 sets it again.
                r->bad = 0;
                r->at = mark;
                u = 0xFFFD;
            }
        }
        AppendUtf8(dst, cap, &len, u);
    }
}

// A menu, class or text field: none, an ordinal, or a string.
static void GetNameOrOrdinal(Reader *r, char *dst, size_t cap, uint32_t *ordinal)
{
    *ordinal = 0;
    dst[0] = '\0';
    size_t mark = r->at;
    uint32_t first = Get16(r);
    if (r->bad || first == 0)
        return;
    if (first == 0xFFFF) {
        *ordinal = Get16(r);
        return;
    }
    // The word was the string's first character, so step back and let GetString read it.
    r->at = mark;
    GetString(r, dst, cap);
}

static const char *AtomName(uint32_t atom)
{
    switch (atom) {
    case PF_ATOM_BUTTON:
        return "button";
    case PF_ATOM_EDIT:
        return "edit";
    case PF_ATOM_STATIC:
        return "static";
    default:
        return "";
    }
}

static int ReadHeader(Reader *r, PfTemplateHeader *h)
{
    memset(h, 0, sizeof *h);
    h->style = Get32(r);
    h->exStyle = Get32(r);
    h->itemCount = (int)Get16(r);
    h->x = GetSigned16(r);
    h->y = GetSigned16(r);
    h->width = GetSigned16(r);
    h->height = GetSigned16(r);
    char scratch[PF_TEMPLATE_CLASS_CAP];
    uint32_t ordinal;
    GetNameOrOrdinal(r, scratch, sizeof scratch, &ordinal);  // menu: not used
    GetNameOrOrdinal(r, scratch, sizeof scratch, &ordinal);  // class: the standard one
    GetString(r, h->title, sizeof h->title);
    // This bit alone tells the reader that a font follows, while the writer goes by faceName. The
    // two must agree, or item bytes would be taken for a font or the reverse.
    if (h->style & 0x40) {
        h->pointSize = (int)Get16(r);
        GetString(r, h->faceName, sizeof h->faceName);
    }
    return !r->bad;
}

static int ReadItem(Reader *r, PfTemplateItem *item)
{
    memset(item, 0, sizeof *item);
    Align4(r);
    item->style = Get32(r);
    item->exStyle = Get32(r);
    item->x = GetSigned16(r);
    item->y = GetSigned16(r);
    item->width = GetSigned16(r);
    item->height = GetSigned16(r);
    item->id = (int)Get16(r);
    uint32_t atom;
    GetNameOrOrdinal(r, item->className, sizeof item->className, &atom);
    // An atom leaves className empty until here; one that AtomName does not know gives an empty
    // name.
    if (atom)
        TextCopy(item->className, sizeof item->className, AtomName(atom));
    uint32_t textOrdinal;
    GetNameOrOrdinal(r, item->text, sizeof item->text, &textOrdinal);
    uint32_t extra = Get16(r);
    // Testing bad first matters: Align4 can move the position past the end, and the unsigned
    // subtraction would then wrap to a huge value.
    if (r->bad || extra > r->size - r->at) {
        r->bad = 1;
        return 0;
    }
    r->at += extra;
    return 1;
}

int PfTemplateRead(const void *block, size_t size, PfTemplateHeader *header,
                   void (*onItem)(const PfTemplateItem *item, void *context), void *context)
{
    Reader r = {(const uint8_t *)block, size, 0, 0};
    if (block == nullptr || !ReadHeader(&r, header))
        return 0;
    // First pass: every record must be whole before any control is made.
    size_t itemsStart = r.at;
    PfTemplateItem item;
    for (int i = 0; i < header->itemCount; ++i)
        if (!ReadItem(&r, &item))
            return 0;
    r.at = itemsStart;
    for (int i = 0; i < header->itemCount; ++i) {
        // The result can be ignored because the same bytes passed the first pass. The item is
        // reused on the next round, so onItem must copy what it wants to keep.
        ReadItem(&r, &item);
        if (onItem)
            onItem(&item, context);
    }
    return 1;
}
