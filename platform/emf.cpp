// The enhanced metafile writer: every drawing call becomes one or more
// records of the EMF format (little-endian, 4-byte aligned records), written
// after a header that holds the bounds, the frame, the record count, the
// object-table size and the description.
#include "platform/draw_internal.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// These values are fixed by the EMF format; each goes into the first four bytes of its record.
enum : uint32_t {
    EMR_HEADER = 1,
    EMR_EOF = 14,
    EMR_SETBKMODE = 18,
    EMR_SETROP2 = 20,
    EMR_SETTEXTALIGN = 22,
    EMR_SETTEXTCOLOR = 24,
    EMR_SETBKCOLOR = 25,
    EMR_MOVETOEX = 27,
    EMR_SELECTOBJECT = 37,
    EMR_CREATEPEN = 38,
    EMR_CREATEBRUSHINDIRECT = 39,
    EMR_DELETEOBJECT = 40,
    EMR_ELLIPSE = 42,
    EMR_RECTANGLE = 43,
    EMR_LINETO = 54,
    EMR_EXTCREATEFONTINDIRECTW = 82,
    EMR_EXTTEXTOUTW = 84,
    EMR_POLYGON16 = 86,
    EMR_POLYLINE16 = 87,
};
constexpr uint32_t SIGNATURE = 0x464D4520;  // " EMF"
// A set high bit makes an object index name a predefined object instead of a slot of the table:
// 0x80000005 is the null brush and needs no create or delete record.
constexpr uint32_t STOCK = 0x80000000u;
constexpr uint32_t STOCK_WHITE_BRUSH = 0, STOCK_NULL_BRUSH = 5, STOCK_BLACK_PEN = 7,
                   STOCK_SYSTEM_FONT = 13;
constexpr uint32_t HEADER_SIZE = 108;      // header with both extensions
constexpr uint32_t LOG_FONT_PANOSE_SIZE = 320;

// The state behind one metafile canvas. Records pile up here without a header, because the header
// needs the final bounds, size and count; PfMetafileFinish puts it in front. The reference canvas
// is borrowed: deleting this struct leaves it alone.
struct Metafile {
    PfCanvas reference;
    int width, height;
    int32_t frame[4];
    std::u16string description;
    std::vector<uint8_t> records;
    uint32_t recordCount = 0;
    // Keyed by the tool's address, so an entry has to go when its tool is deleted (EmfForget); a
    // later tool at the same address would otherwise pass for the old one.
    std::map<PfTool, uint32_t> handles;  // tools written into the object table
    std::vector<bool> slotUsed{true};    // slot 0 is the metafile itself
    // Starts inverted, so the first Widen sets all four sides; a left still greater than the right
    // means nothing was drawn.
    int32_t bounds[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
};

// Builds one record in memory, little-endian whatever the host. The constructor writes the type
// and a zero size; AppendTo fills in the size once the length is known.
class Record {
  public:
    explicit Record(uint32_t type) { U32(type).U32(0); }
    Record &U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Record &I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    Record &I16(int v)
    {
        // Clamped rather than wrapped: 40000 becomes 32767, so a far point stays on its own side
        // of the drawing.
        auto u = static_cast<uint16_t>(std::clamp(v, -32768, 32767));
        bytes_.push_back(static_cast<uint8_t>(u));
        bytes_.push_back(static_cast<uint8_t>(u >> 8));
        return *this;
    }
    Record &U8(uint8_t v)
    {
        bytes_.push_back(v);
        return *this;
    }
    Record &Zeros(size_t n)
    {
        bytes_.insert(bytes_.end(), n, 0);
        return *this;
    }
    // The cast to a signed 16-bit value comes before the clamp in I16, so units above 0x7FFF keep
    // their bits instead of becoming 0x7FFF.
    Record &Utf16(const std::u16string &text)
    {
        for (char16_t ch : text)
            I16(static_cast<int16_t>(ch));
        return *this;
    }
    size_t Size() const { return bytes_.size(); }
    void Align() { bytes_.resize((bytes_.size() + 3) & ~size_t(3), 0); }
    // Pads to a multiple of four first, since the size at bytes 4 to 7 must cover the padding: 30
    // bytes of content are stored as 32.
    void AppendTo(Metafile *m)
    {
        Align();
        auto size = static_cast<uint32_t>(bytes_.size());
        for (int i = 0; i < 4; ++i)
            bytes_[4 + i] = static_cast<uint8_t>(size >> (8 * i));
        m->records.insert(m->records.end(), bytes_.begin(), bytes_.end());
        ++m->recordCount;
    }

  private:
    std::vector<uint8_t> bytes_;
};

// One byte gives one UTF-16 unit, so the result has as many units as the text has bytes. EmfText
// relies on that to index both alike.
std::u16string Utf16From1252(const char *text)
{
    std::u16string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        out.push_back(static_cast<char16_t>(PfCodePoint1252(*p)));
    return out;
}

// Takes corners in either order, so a line drawn from right to left widens the bounds correctly.
void Widen(Metafile *m, int l, int t, int r, int b)
{
    m->bounds[0] = std::min(m->bounds[0], std::min(l, r));
    m->bounds[1] = std::min(m->bounds[1], std::min(t, b));
    m->bounds[2] = std::max(m->bounds[2], std::max(l, r));
    m->bounds[3] = std::max(m->bounds[3], std::max(t, b));
}

// Hands out the lowest free slot, or a new one at the end. The vector does not shrink, so its size
// at the end is the largest table a reader needs, slot 0 included, and goes into the header.
uint32_t FreeSlot(Metafile *m)
{
    for (size_t i = 1; i < m->slotUsed.size(); ++i)
        if (!m->slotUsed[i]) {
            m->slotUsed[i] = true;
            return static_cast<uint32_t>(i);
        }
    m->slotUsed.push_back(true);
    return static_cast<uint32_t>(m->slotUsed.size() - 1);
}

// Writes 20 bytes of numbers, 8 of flags and 64 of face name, 92 in all, then zeros up to the full
// 320 bytes.
void WriteLogFont(Record *r, const PfFontRequest &f)
{
    r->I32(f.height).I32(f.width).I32(f.escapement).I32(f.orientation).I32(f.weight);
    r->U8(f.italic).U8(f.underline).U8(f.strikeOut).U8(f.charSet);
    r->U8(f.outPrecision).U8(f.clipPrecision).U8(f.quality).U8(f.pitchAndFamily);
    std::u16string face = Utf16From1252(f.face);
    // The face field has a fixed width of 32 units: shorter names are padded with zeros, longer
    // ones cut.
    face.resize(32, u'\0');
    r->Utf16(face);
    // Full name, style, version, style size, match, reserved, vendor, culture, panose.
    r->Zeros(LOG_FONT_PANOSE_SIZE - 92);
}

// Writes the create record for a caller's tool and remembers its slot. The tool's values are
// recorded as they are now, at its first selection, and reused for later ones.
uint32_t CreateObject(Metafile *m, PfTool tool)
{
    uint32_t handle = FreeSlot(m);
    if (tool->kind == PF_TOOL_PEN) {
        Record r(EMR_CREATEPEN);
        r.U32(handle).U32(static_cast<uint32_t>(tool->penStyle)).I32(tool->penWidth).I32(0);
        r.U32(tool->color).AppendTo(m);
    } else if (tool->kind == PF_TOOL_BRUSH) {
        Record r(EMR_CREATEBRUSHINDIRECT);
        r.U32(handle).U32(tool->hollow ? 1 : 0).U32(tool->color).U32(0).AppendTo(m);
    } else {
        Record r(EMR_EXTCREATEFONTINDIRECTW);
        r.U32(handle);
        WriteLogFont(&r, tool->font);
        r.AppendTo(m);
    }
    m->handles[tool] = handle;
    return handle;
}

// The canvas's own tools map to predefined objects, which take no slot. For a brush the hollow
// flag decides; colour and width of such a tool are not looked at.
uint32_t StockIndex(PfTool tool)
{
    switch (tool->kind) {
    case PF_TOOL_PEN:
        return STOCK | STOCK_BLACK_PEN;
    case PF_TOOL_BRUSH:
        return STOCK | (tool->hollow ? STOCK_NULL_BRUSH : STOCK_WHITE_BRUSH);
    case PF_TOOL_FONT:
        break;
    }
    return STOCK | STOCK_SYSTEM_FONT;
}

// A caller's tool is created in the file on its first selection; later ones reuse the slot. The
// create record has to come before the select record that names it.
void EmfSelect(void *impl, PfTool tool)
{
    auto *m = static_cast<Metafile *>(impl);
    uint32_t index;
    if (tool->owner) {
        index = StockIndex(tool);
    } else {
        auto it = m->handles.find(tool);
        index = it != m->handles.end() ? it->second : CreateObject(m, tool);
    }
    Record(EMR_SELECTOBJECT).U32(index).AppendTo(m);
}

// A tool that was not selected on this canvas has no slot, so nothing is written. Otherwise the
// slot becomes free for the next CreateObject.
void EmfForget(void *impl, PfTool tool)
{
    auto *m = static_cast<Metafile *>(impl);
    auto it = m->handles.find(tool);
    if (it == m->handles.end())
        return;
    Record(EMR_DELETEOBJECT).U32(it->second).AppendTo(m);
    m->slotUsed[it->second] = false;
    m->handles.erase(it);
}

void EmfAttribute(void *impl, const char *name, int value)
{
    static const struct {
        const char *name;
        uint32_t type;
    } ATTRIBUTES[] = {{"textcolor", EMR_SETTEXTCOLOR}, {"backcolor", EMR_SETBKCOLOR},
                       {"backmode", EMR_SETBKMODE},     {"align", EMR_SETTEXTALIGN},
                       {"mix", EMR_SETROP2}};
    // A name that is not in the table writes no record.
    for (const auto &a : ATTRIBUTES)
        if (strcmp(a.name, name) == 0)
            Record(a.type).U32(static_cast<uint32_t>(value)).AppendTo(static_cast<Metafile *>(impl));
}

// Leaves the bounds alone, as a move draws nothing; EmfLineTo counts the starting point when a
// line really leaves it.
void EmfMoveTo(void *impl, const PfCanvasState *, int x, int y)
{
    Record(EMR_MOVETOEX).I32(x).I32(y).AppendTo(static_cast<Metafile *>(impl));
}

// The record holds just the end point. A reader starts from its current position, so the start
// must already be there from an earlier move or line record; here it serves the bounds.
void EmfLineTo(void *impl, const PfCanvasState *, int x0, int y0, int x1, int y1)
{
    auto *m = static_cast<Metafile *>(impl);
    Widen(m, x0, y0, x1, y1);
    Record(EMR_LINETO).I32(x1).I32(y1).AppendTo(m);
}

// Shared by polylines and polygons. The box and the count are 32-bit, the points 16-bit, so
// coordinates beyond that range are clamped in the points but not in the box.
void PointRecord(Metafile *m, uint32_t type, const PfPoint *p, int n)
{
    int l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    for (int i = 0; i < n; ++i) {
        l = std::min(l, p[i].x);
        t = std::min(t, p[i].y);
        r = std::max(r, p[i].x);
        b = std::max(b, p[i].y);
    }
    Widen(m, l, t, r, b);
    Record rec(type);
    rec.I32(l).I32(t).I32(r).I32(b).U32(static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i)
        rec.I16(p[i].x).I16(p[i].y);
    rec.AppendTo(m);
}

void EmfPolyline(void *impl, const PfCanvasState *, const PfPoint *p, int n)
{
    PointRecord(static_cast<Metafile *>(impl), EMR_POLYLINE16, p, n);
}

void EmfPolygon(void *impl, const PfCanvasState *, const PfPoint *p, int n)
{
    PointRecord(static_cast<Metafile *>(impl), EMR_POLYGON16, p, n);
}

void BoxRecord(Metafile *m, uint32_t type, int l, int t, int r, int b)
{
    // Right and bottom edges lie outside the figure: a box from 10 to 20 covers up to 19. The
    // record itself keeps the original 20.
    Widen(m, l, t, r - 1, b - 1);
    Record(type).I32(l).I32(t).I32(r).I32(b).AppendTo(m);
}

void EmfEllipse(void *impl, const PfCanvasState *, int l, int t, int r, int b)
{
    BoxRecord(static_cast<Metafile *>(impl), EMR_ELLIPSE, l, t, r, b);
}

void EmfRectangle(void *impl, const PfCanvasState *, int l, int t, int r, int b)
{
    BoxRecord(static_cast<Metafile *>(impl), EMR_RECTANGLE, l, t, r, b);
}

void EmfMeasure(void *impl, const PfToolRecord *font, const char *text, int *w, int *h)
{
    auto *m = static_cast<Metafile *>(impl);
    // The reference measures with its own canvas state, so ask it with a
    // font of the same request selected for the duration of the call.
    if (!m->reference || font->owner) {
        PfFixedTextExtent(font, text, w, h);
        return;
    }
    // The font selected before is put back after measuring, so the reference canvas keeps its own
    // selection.
    PfTool previous = PfSelectTool(m->reference, const_cast<PfTool>(font));
    PfTextExtent(m->reference, text, w, h);
    PfSelectTool(m->reference, previous);
}

void EmfText(void *impl, const PfCanvasState *s, int x, int y, const char *text)
{
    auto *m = static_cast<Metafile *>(impl);
    std::u16string wide = Utf16From1252(text);
    auto n = static_cast<uint32_t>(wide.size());
    // Advances of each character, so every reader places the glyphs as the
    // reference device measured them.
    std::vector<int32_t> dx(n);
    int before = 0, width = 0, height = 0;
    std::string prefix;
    for (uint32_t i = 0; i < n; ++i) {
        prefix.push_back(text[i]);
        // Measuring growing prefixes and taking differences keeps rounding from adding up: prefix
        // widths of 7, 12 and 20 give advances of 7, 5 and 8, which sum to the full width.
        EmfMeasure(impl, s->font, prefix.c_str(), &width, &height);
        dx[i] = width - before;
        before = width;
    }
    if (n == 0)
        EmfMeasure(impl, s->font, "", &width, &height);
    // Alignment is not consulted, so the bounds grow by the whole extent on each side of the
    // point; they may be larger than the text, which does no harm to a bounding box.
    Widen(m, x - width, y - height, x + width, y + height);
    // The fixed part takes 76 bytes and the string follows it directly. The advances start at the
    // next multiple of four: 3 characters take 6 bytes, padded to 8, so offDx is 84. Any field
    // added before the string moves both offsets.
    const uint32_t offString = 76;
    const uint32_t offDx = offString + ((n * 2 + 3) & ~3u);
    Record r(EMR_EXTTEXTOUTW);
    r.I32(0).I32(0).I32(-1).I32(-1);       // bounds not computed
    r.U32(1);                              // compatible graphics mode
    r.U32(0).U32(0);                       // scales (unused in that mode)
    r.I32(x).I32(y).U32(n).U32(offString).U32(0);
    r.I32(0).I32(0).I32(-1).I32(-1);       // no clip rectangle
    r.U32(offDx);
    r.Utf16(wide);
    // Padding here must agree with the rounding in offDx, or readers would take the advances from
    // the wrong place.
    r.Align();
    for (int32_t d : dx)
        r.I32(d);
    r.AppendTo(m);
}

void EmfDestroy(void *impl) { delete static_cast<Metafile *>(impl); }

// The entries are matched by position to PfCanvasOps. The address of this table also identifies a
// metafile canvas when PfMetafileFinish asks for its impl.
const PfCanvasOps METAFILE_OPS = {
    EmfSelect,  EmfForget,  EmfAttribute, EmfMoveTo, EmfLineTo,  EmfPolyline,
    EmfPolygon, EmfEllipse, EmfRectangle, EmfText,   EmfMeasure, EmfDestroy,
    nullptr,    // runs: a move and a line each
};

// Builds the header from the final state. Its length does not depend on totalBytes or records, so
// it can be built once with zeros just to learn its size.
std::vector<uint8_t> HeaderRecord(const Metafile *m, uint32_t totalBytes, uint32_t records)
{
    Record r(EMR_HEADER);
    const int32_t *b = m->bounds;
    if (b[0] > b[2])
        r.I32(0).I32(0).I32(-1).I32(-1);   // empty picture
    else
        r.I32(b[0]).I32(b[1]).I32(b[2]).I32(b[3]);
    for (int i = 0; i < 4; ++i)
        r.I32(m->frame[i]);
    r.U32(SIGNATURE).U32(0x10000).U32(totalBytes).U32(records);
    // The count includes reserved slot 0, so a file that creates no objects says 1.
    r.I16(static_cast<int>(m->slotUsed.size())).I16(0);
    r.U32(static_cast<uint32_t>(m->description.size())).U32(HEADER_SIZE);
    r.U32(0);                              // palette entries
    // The reference device: the drawing area and the frame's size, so that
    // the whole drawing maps onto the frame.
    r.I32(m->width).I32(m->height);
    // The frame is in hundredths of a millimetre. A width of 21000 gives 210 millimetres here and
    // 210000 micrometres in the last field.
    r.I32((m->frame[2] - m->frame[0]) / 100).I32((m->frame[3] - m->frame[1]) / 100);
    r.U32(0).U32(0).U32(0);                // no pixel format, no OpenGL
    r.I32((m->frame[2] - m->frame[0]) * 10).I32((m->frame[3] - m->frame[1]) * 10);
    r.Utf16(m->description);
    r.Align();
    // A throwaway metafile lets AppendTo pad the record and fill in its size without touching the
    // records and count of m.
    Metafile scratch;
    r.AppendTo(&scratch);
    return scratch.records;
}

} // namespace

// The frame must point to four values, which are copied. The reference may be null, in which case
// text gets the fixed extents; otherwise it has to outlive the drawing of text. A null description
// counts as empty.
PfCanvas PfCanvasCreateMetafile(PfCanvas reference, int width, int height, const int32_t frame[4],
                                const char *description)
{
    auto *m = new Metafile;
    m->reference = reference;
    m->width = width;
    m->height = height;
    memcpy(m->frame, frame, sizeof m->frame);
    // The description ends in two terminators (an empty second part).
    m->description = Utf16From1252(description ? description : "");
    m->description.push_back(u'\0');
    m->description.push_back(u'\0');
    PfCanvas c = PfCanvasMake(&METAFILE_OPS, m, width, height);
    // Without a canvas nothing else holds the state, so it is freed here.
    if (!c)
        delete m;
    return c;
}

// Ends the drawing and hands over the file as one malloc block that the caller frees. A metafile
// canvas is released even when that allocation fails; a canvas of another kind gives 0 and is left
// alone.
int PfMetafileFinish(PfCanvas canvas, unsigned char **bytes, size_t *size)
{
    auto *m = static_cast<Metafile *>(PfCanvasImpl(canvas, &METAFILE_OPS));
    *bytes = nullptr;
    *size = 0;
    if (!m)
        return 0;
    Record eof(EMR_EOF);
    // The end record has no palette entries, an offset of 16 and its own size, 20, repeated as its
    // last field.
    eof.U32(0).U32(16).U32(20).AppendTo(m);
    uint32_t headerSize = static_cast<uint32_t>(HeaderRecord(m, 0, 0).size());
    auto total = static_cast<uint32_t>(headerSize + m->records.size());
    // The count gets one more for the header, which is not among the stored records; the end
    // record is already counted.
    std::vector<uint8_t> header = HeaderRecord(m, total, m->recordCount + 1);
    auto *out = static_cast<unsigned char *>(malloc(total));
    if (out) {
        memcpy(out, header.data(), header.size());
        memcpy(out + header.size(), m->records.data(), m->records.size());
        *bytes = out;
        *size = total;
    }
    // Comes last, because m belongs to the canvas and its records are copied just above.
    PfCanvasRelease(canvas);
    return out != nullptr;
}
