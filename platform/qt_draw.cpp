// The Qt surfaces of the drawing layer: a raster image, SVG, a PDF file and
// the printer, all drawn through one QPainter-based surface.
#include "platform/draw_internal.h"
#include "platform/png.h"
#include "platform/qt_draw.h"

#include <QApplication>
#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QMutex>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSvgGenerator>
#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <pthread.h>
#include <string>

namespace {

// Draws the layer's canvases through QPainter, whatever the target. A create function builds a
// QtSurface, points device at the image, generator, writer or printer it holds (or at the caller's
// device), opens the painter with BeginPainting and wraps the surface in a PfCanvas. Drawing then
// arrives through QT_OPS with the canvas state, from which pens, brushes and fonts are made anew
// on each call. Finishing, encoding and print functions check the surface's kind through SurfaceOf
// first. A printer canvas starts without an open painter: PfPrintStartDocument opens it, and
// shapes or text drawn before that are dropped.
enum SurfaceKind { SURFACE_IMAGE, SURFACE_SVG, SURFACE_PDF, SURFACE_PRINTER, SURFACE_DEVICE };

struct QtSurface {
    SurfaceKind kind;
    QImage image;
    QBuffer svgBuffer;
    QBuffer pdfBuffer;       // a PDF is put in place whole when it is finished
    std::string pdfPath;
    std::unique_ptr<QSvgGenerator> svg;
    std::unique_ptr<QPdfWriter> pdf;
    std::unique_ptr<QPrinter> printer;
    QPaintDevice *device = nullptr;
    QPainter painter;
    bool raster = false;     // pixel grid: lines on pixel centres, exclusive-or possible
    QRect part = QRect(0, 0, INT_MAX, INT_MAX);  // the pixels an image's band or part paints on
    bool pageStarted = false;
    // What the painter of a raster surface was last set up with for a line or
    // shape (Prepare): setting it again for every one of thousands of small
    // marks costs more than drawing them.
    struct Setup {
        bool valid;
        int penStyle, penWidth;
        PfColor penColor;
        bool brushHollow;
        PfColor brushColor;
        bool smooth, xorMix;
    } setup = {};
};

// Red sits in the lowest byte: 0xFF8000 gives red 0, green 128, blue 255.
QColor ToQColor(PfColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Each byte becomes one UTF-16 unit, so the result is as long as the input. The text must not be
// null.
QString From1252(const char *text)
{
    QString s;
    // Read as unsigned, because a plain char may be negative from 0x80 up and would give a wrong
    // code.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        s.append(QChar(static_cast<char16_t>(PfCodePoint1252(*p))));
    return s;
}

// Faces the program asks for by name, with the metric-compatible faces a
// Linux system ships.
QString LookUpFamily(const char *face)
{
    static const struct {
        const char *asked, *given;
    } SUBSTITUTES[] = {{"arial", "Liberation Sans"},
                        {"helvetica", "Liberation Sans"},
                        {"ms sans serif", "Liberation Sans"},
                        {"times new roman", "Liberation Serif"},
                        {"courier new", "Liberation Mono"}};
    QString asked = From1252(face);
    if (QFontDatabase::hasFamily(asked))
        return asked;
    for (const auto &s : SUBSTITUTES)
        if (asked.compare(QLatin1String(s.asked), Qt::CaseInsensitive) == 0 &&
            QFontDatabase::hasFamily(QLatin1String(s.given)))
            return QLatin1String(s.given);
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

// The family of each face asked for, looked up once: asking the font
// database goes through the system's font configuration, which cost most of
// a review picture's texts when it was asked for every text.
QString ResolveFamily(const char *face)
{
    // Bands of one image are drawn on several threads at once.
    static QMutex lock;
    static std::map<std::string, QString> cache;
    QMutexLocker locked(&lock);
    auto it = cache.find(face);
    if (it != cache.end())
        return it->second;
    QString family = LookUpFamily(face);
    cache[face] = family;
    return family;
}

// Cell height (ascent + descent) per pixel of font size, per family.
double CellPerPixel(const QString &family)
{
    // Bands of one image are drawn on several threads at once.
    static QMutex lock;
    static std::map<QString, double> cache;
    QMutexLocker locked(&lock);
    auto it = cache.find(family);
    if (it != cache.end())
        return it->second;
    QFont probe(family);
    probe.setPixelSize(1000);
    QFontMetricsF m(probe);
    double ratio = (m.ascent() + m.descent()) / 1000.0;
    if (ratio <= 0)
        ratio = 1.15;
    cache[family] = ratio;
    return ratio;
}

// An SVG names the face the program asked for, so that the program showing
// it picks its own copy (or its metric-compatible substitute).
QString NamedFace(const char *face)
{
    // "ARIAL" becomes "Arial", and "times new roman" becomes "Times new roman": only the first
    // letter is raised. The check for empty text protects the access to asked[0].
    QString asked = From1252(face).toLower();
    if (!asked.isEmpty())
        asked[0] = asked[0].toUpper();
    return asked;
}

// Turns a cell height into Qt's pixel size by dividing by the family's ratio: height -20 with a
// ratio of 1.25 gives 16 pixels. The ratio is that of the resolved family even when named puts the
// asked name on the font, so the size matches what QtMeasure reports.
QFont ToQFont(const PfToolRecord *tool, bool named = false)
{
    const PfFontRequest &request = tool->font;
    QString family = ResolveFamily(request.face);
    QFont font(family);
    // A tool with an owner keeps its resolved family even when the asked name is wanted.
    if (named && !tool->owner)
        font.setFamily(NamedFace(request.face));
    // Height 0 means no wish and gives a cell of 16.
    int cell = request.height > 0 ? request.height : (request.height < 0 ? -request.height : 16);
    // A negative height asks for the character height without the leading;
    // both are taken as the cell here.
    double pixels = cell / CellPerPixel(family);
    // Qt accepts only pixel sizes above zero, so tiny requests end at 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
    // Rounded down to a multiple of ten and held within 100 to 900: 755 gives 750, 5 gives 100.
    // Weight 0 leaves the font's default.
    if (request.weight > 0)
        font.setWeight(static_cast<QFont::Weight>(std::clamp(request.weight / 10 * 10, 100, 900)));
    font.setItalic(request.italic != 0);
    font.setUnderline(request.underline != 0);
    font.setStrikeOut(request.strikeOut != 0);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QPen ToQPen(const PfToolRecord *pen)
{
    if (pen->penStyle == PF_PEN_NONE)
        return QPen(Qt::NoPen);
    QPen p(ToQColor(pen->color));
    // Width 0 would be a cosmetic pen in Qt, which ignores scaling; the minimum of 1 keeps it in
    // device units.
    p.setWidth(std::max(1, pen->penWidth));
    p.setStyle(pen->penStyle == PF_PEN_DASH  ? Qt::DashLine
               : pen->penStyle == PF_PEN_DOT ? Qt::DotLine
                                             : Qt::SolidLine);
    p.setCapStyle(pen->penWidth > 1 ? Qt::RoundCap : Qt::FlatCap);
    p.setJoinStyle(pen->penWidth > 1 ? Qt::RoundJoin : Qt::MiterJoin);
    return p;
}

QBrush ToQBrush(const PfToolRecord *brush)
{
    return brush->hollow ? QBrush(Qt::NoBrush) : QBrush(ToQColor(brush->color));
}

QtSurface *Surface(void *impl) { return static_cast<QtSurface *>(impl); }

// Sets up the painter for a line or shape, changing only what differs from
// the last one; false when nothing can be drawn.
bool Prepare(QtSurface *q, const PfCanvasState *s, bool fill)
{
    if (!q->painter.isActive())
        return false;
    QtSurface::Setup want = {true,
                             s->pen->penStyle,
                             s->pen->penWidth,
                             s->pen->color,
                             !fill || s->brush->hollow != 0,
                             fill ? s->brush->color : 0,
                             s->smoothEdges != 0,
                             s->mix == PF_MIX_XOR && q->raster};
    QtSurface::Setup &was = q->setup;
    // A vector file writes a group of its own for each setting: those stay as
    // they are.
    was.valid = was.valid && q->raster;
    if (!was.valid || want.penStyle != was.penStyle || want.penWidth != was.penWidth ||
        want.penColor != was.penColor)
        q->painter.setPen(ToQPen(s->pen));
    if (!was.valid || want.brushHollow != was.brushHollow || want.brushColor != was.brushColor)
        q->painter.setBrush(want.brushHollow ? QBrush(Qt::NoBrush) : QBrush(ToQColor(want.brushColor)));
    if (!was.valid || want.smooth != was.smooth) {
        q->painter.setRenderHint(QPainter::Antialiasing, want.smooth);
        // Smoothed, a line of one device unit is centred on the pixels; crisp,
        // the pixels lie to the right of and below the given points, so that both
        // fill the same pixels when the line stands on the grid.
        if (q->raster)
            q->painter.setTransform(want.smooth ? QTransform::fromTranslate(0.5, 0.5) : QTransform());
    }
    if (!was.valid || want.xorMix != was.xorMix)
        q->painter.setCompositionMode(want.xorMix ? QPainter::RasterOp_SourceXorDestination
                                                  : QPainter::CompositionMode_SourceOver);
    was = want;
    return true;
}

void QtLineTo(void *impl, const PfCanvasState *s, int x0, int y0, int x1, int y1)
{
    QtSurface *q = Surface(impl);
    if (Prepare(q, s, false))
        q->painter.drawLine(QPointF(x0, y0), QPointF(x1, y1));
}

QPolygonF ToPolygon(const PfPoint *p, int n)
{
    QPolygonF polygon;
    for (int i = 0; i < n; ++i)
        polygon << QPointF(p[i].x, p[i].y);
    return polygon;
}

void QtPolyline(void *impl, const PfCanvasState *s, const PfPoint *p, int n)
{
    QtSurface *q = Surface(impl);
    if (Prepare(q, s, false))
        q->painter.drawPolyline(ToPolygon(p, n));
}

// Unlike the polyline, the outline is closed by Qt. With the odd-even rule, areas covered twice
// stay unfilled, such as the middle of a five-pointed star.
void QtPolygon(void *impl, const PfCanvasState *s, const PfPoint *p, int n)
{
    QtSurface *q = Surface(impl);
    if (Prepare(q, s, true))
        q->painter.drawPolygon(ToPolygon(p, n), Qt::OddEvenFill);
}

// The box left..right-1, top..bottom-1, with the outline on its edge pixels.
QRectF OutlineBox(int l, int t, int r, int b)
{
    // The outline runs along the rectangle's edge, so the width is one less than the box: 10 to 20
    // gives 9, and with the half-pixel shift the pen runs from 10.5 to 19.5, touching pixels 10 to
    // 19. An empty or reversed box gives size 0 rather than a negative one.
    return QRectF(l, t, std::max(0, r - l - 1), std::max(0, b - t - 1));
}

void QtEllipse(void *impl, const PfCanvasState *s, int l, int t, int r, int b)
{
    QtSurface *q = Surface(impl);
    if (Prepare(q, s, true))
        q->painter.drawEllipse(OutlineBox(l, t, r, b));
}

void QtRectangle(void *impl, const PfCanvasState *s, int l, int t, int r, int b)
{
    QtSurface *q = Surface(impl);
    if (!Prepare(q, s, true))
        return;
    // Without an outline to cover the last row and column, the fill takes the full size: 10 to 20
    // is 10 wide here, not 9.
    if (s->pen->penStyle == PF_PEN_NONE)
        q->painter.fillRect(QRectF(l, t, r - l, b - t), ToQBrush(s->brush));
    else
        q->painter.drawRect(OutlineBox(l, t, r, b));
}

void QtMeasure(void *impl, const PfToolRecord *font, const char *text, int *w, int *h)
{
    // Needs only the device, not an open painter, so a printer canvas can be measured before its
    // document starts. The resolved font is measured, also for SVG.
    QFontMetricsF m(ToQFont(font), Surface(impl)->device);
    *w = static_cast<int>(std::lround(m.horizontalAdvance(From1252(text))));
    *h = static_cast<int>(std::lround(m.ascent() + m.descent()));
}

void QtText(void *impl, const PfCanvasState *s, int x, int y, const char *text)
{
    QtSurface *q = Surface(impl);
    if (!q->painter.isActive())
        return;
    QFont font = ToQFont(s->font);
    QFontMetricsF m(font, q->device);
    if (q->kind == SURFACE_SVG)
        font = ToQFont(s->font, true);
    QString str = From1252(text);
    double width = m.horizontalAdvance(str);
    double dx = (s->textAlign & 6) == PF_ALIGN_CENTER ? -width / 2
                : (s->textAlign & 6) == PF_ALIGN_RIGHT ? -width
                                                        : 0;
    int vertical = s->textAlign & 24;
    double baseline = vertical == PF_ALIGN_BASELINE ? 0
                      : vertical == PF_ALIGN_BOTTOM  ? -m.descent()
                                                     : m.ascent();
    q->painter.save();
    q->painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    q->painter.setRenderHint(QPainter::Antialiasing, true);
    // Text sits on the grid as given, not on pixel centres.
    if (q->raster)
        q->painter.setTransform(QTransform());
    q->painter.translate(x, y);
    if (s->font->font.escapement != 0)
        q->painter.rotate(-s->font->font.escapement / 10.0);
    if (s->backMode == PF_BACK_OPAQUE)
        q->painter.fillRect(QRectF(dx, baseline - m.ascent(), width, m.ascent() + m.descent()),
                            ToQColor(s->backColor));
    q->painter.setFont(font);
    q->painter.setPen(ToQColor(s->textColor));
    q->painter.drawText(QPointF(dx, baseline), str);
    q->painter.restore();
}

// On an image the pixels are set directly: the painter draws no faster than
// one pixel at a time on a vertical stroke, with far more work per pixel.
void QtRuns(void *impl, const PfCanvasState *s, const PfRun *runs, int n)
{
    QtSurface *q = Surface(impl);
    if (q->kind != SURFACE_IMAGE) {
        // One path of all runs: a vector file holds them as one element.
        if (!Prepare(q, s, false))
            return;
        QPainterPath path;
        for (int i = 0; i < n; ++i) {
            path.moveTo(runs[i].x, runs[i].top);
            path.lineTo(runs[i].x, runs[i].bottom);
        }
        q->painter.drawPath(path);
        return;
    }
    if (s->pen->penStyle == PF_PEN_NONE)
        return;
    const QRgb color = qRgb(s->pen->color & 0xFF, (s->pen->color >> 8) & 0xFF, (s->pen->color >> 16) & 0xFF);
    // A band or part sets only its own pixels, as its painter would.
    const QRect inside = q->part & q->image.rect();
    const qsizetype stride = q->image.bytesPerLine();
    uchar *bits = q->image.bits();
    for (int i = 0; i < n; ++i) {
        const PfRun &r = runs[i];
        if (r.x < inside.left() || r.x > inside.right())
            continue;
        int top = std::max(inside.top(), r.top), bottom = std::min(inside.bottom() + 1, r.bottom);
        for (int y = top; y < bottom; ++y)
            reinterpret_cast<QRgb *>(bits + y * stride)[r.x] = color;
    }
}

// Ends the painter while its device still exists, then frees the surface with the devices it owns.
// A caller's device is left alone.
void QtDestroy(void *impl)
{
    QtSurface *q = Surface(impl);
    if (q->painter.isActive())
        q->painter.end();
    delete q;
}

const PfCanvasOps QT_OPS = {
    nullptr,   nullptr,   nullptr,     nullptr, QtLineTo, QtPolyline,
    QtPolygon, QtEllipse, QtRectangle, QtText,  QtMeasure, QtDestroy, QtRuns,
};

// Lines and shapes of one device unit fall on pixel centres.
void BeginPainting(QtSurface *q)
{
    q->setup.valid = false;
    if (!q->painter.begin(q->device))
        return;
    q->painter.setRenderHint(QPainter::Antialiasing, true);
    q->painter.setRenderHint(QPainter::TextAntialiasing, true);
    if (q->raster)
        q->painter.translate(0.5, 0.5);
}

// Takes over q in every case: if no canvas can be made the surface is deleted here, so callers
// must not touch q afterwards.
PfCanvas MakeCanvas(QtSurface *q, int width, int height)
{
    PfCanvas c = PfCanvasMake(&QT_OPS, q, width, height);
    if (!c)
        delete q;
    return c;
}

// Null for a surface of another kind, which keeps PNG encoding off a printer canvas, for example.
QtSurface *SurfaceOf(PfCanvas canvas, SurfaceKind kind)
{
    auto *q = static_cast<QtSurface *>(PfCanvasImpl(canvas, &QT_OPS));
    return q && q->kind == kind ? q : nullptr;
}

// The copy comes from malloc and belongs to the caller. Empty data still gets a one-byte block, so
// a null pointer means failure only.
int CopyOut(const QByteArray &data, unsigned char **bytes, size_t *size)
{
    *bytes = static_cast<unsigned char *>(malloc(data.size() > 0 ? data.size() : 1));
    if (!*bytes) {
        *size = 0;
        return 0;
    }
    memcpy(*bytes, data.constData(), data.size());
    *size = static_cast<size_t>(data.size());
    return 1;
}

// Shared by PfPrinterUsePdf, which sets it, and PfCanvasCreateDefaultPrinter, which reads it. An
// empty path selects the default printer.
std::string &PrinterPdfPath()
{
    static std::string path;
    return path;
}

// Without a desktop session (a batch run over ssh or on a cluster) the
// environment names no runtime folder, and Qt says on standard error, again
// and again, that it takes one of its own: nothing a user can act on, and
// it would drown the run's own lines. Every other message goes on as before.
QtMessageHandler gNextMessageHandler;

void PassMessagesOn(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (gNextMessageHandler) {
        gNextMessageHandler(type, context, message);
        return;
    }
    fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

void PfQtEnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    // A program without a window system of its own (the batch mode, a test)
    // draws offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the window system wants it, should it take this object over later.
    qputenv("QT_NO_GLIB", "1");
    static int argc = 1;
    static char name[] = "queldo";
    static char *argv[] = {name, nullptr};
    gNextMessageHandler = qInstallMessageHandler(PassMessagesOn);
    new QApplication(argc, argv);
}

namespace {

pthread_mutex_t gFontLoaderLock = PTHREAD_MUTEX_INITIALIZER;
pthread_t gFontLoader;
bool gFontLoaderRuns = false;

// What a picture's first text asks for: the font database, filled from the
// system's font configuration, and the face every picture uses.
void *LoadFonts(void *)
{
    CellPerPixel(ResolveFamily("ARIAL"));
    return nullptr;
}

} // namespace

void PfDrawingPrepare()
{
    PfQtEnsureApplication();
    static bool started = false;
    pthread_mutex_lock(&gFontLoaderLock);
    if (!started) {
        started = true;
        gFontLoaderRuns = pthread_create(&gFontLoader, nullptr, LoadFonts, nullptr) == 0;
    }
    pthread_mutex_unlock(&gFontLoaderLock);
}

void PfDrawingWaitPrepared()
{
    pthread_mutex_lock(&gFontLoaderLock);
    if (gFontLoaderRuns)
        pthread_join(gFontLoader, nullptr);
    gFontLoaderRuns = false;
    pthread_mutex_unlock(&gFontLoaderLock);
}

PfCanvas PfQtCanvasForDevice(QPaintDevice *device, int width, int height, int raster)
{
    PfQtEnsureApplication();
    auto *q = new QtSurface;
    q->kind = SURFACE_DEVICE;
    q->device = device;
    q->raster = raster != 0;
    // The painter stays open on the device until the canvas is destroyed, and Qt allows only one
    // painter on a device at a time.
    BeginPainting(q);
    return MakeCanvas(q, width, height);
}

static PfCanvas CreateImage(int width, int height, bool white)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    PfQtEnsureApplication();
    auto *q = new QtSurface;
    q->kind = SURFACE_IMAGE;
    q->image = QImage(width, height, QImage::Format_RGB32);
    if (q->image.isNull()) {
        delete q;
        return nullptr;
    }
    if (white)
        q->image.fill(Qt::white);
    q->device = &q->image;
    q->raster = true;
    BeginPainting(q);
    return MakeCanvas(q, width, height);
}

PfCanvas PfCanvasCreateImage(int width, int height) { return CreateImage(width, height, true); }

PfCanvas PfCanvasCreateImageUncleared(int width, int height) { return CreateImage(width, height, false); }

PfCanvas PfCanvasImagePart(PfCanvas image, int left, int top, int width, int height)
{
    QtSurface *whole = SurfaceOf(image, SURFACE_IMAGE);
    if (!whole || left < 0 || top < 0 || width <= 0 || height <= 0 || left > whole->image.width() - width ||
        top > whole->image.height() - height)
        return nullptr;
    auto *q = new QtSurface;
    q->kind = SURFACE_IMAGE;
    // The whole image's pixels, nothing copied, in its own coordinates, so
    // that every shape falls on the pixels it falls on there.
    QImage &pixels = whole->image;
    q->image = QImage(pixels.bits(), pixels.width(), pixels.height(), pixels.bytesPerLine(), pixels.format());
    q->part = QRect(left, top, width, height);
    q->device = &q->image;
    q->raster = true;
    BeginPainting(q);
    // The part's pixels only, cut on the pixel grid: the clip is set in
    // device pixels, and stays there whatever the transform afterwards.
    QTransform centred = q->painter.transform();
    q->painter.resetTransform();
    q->painter.setClipRect(q->part);
    q->painter.setTransform(centred);
    return MakeCanvas(q, pixels.width(), pixels.height());
}

PfCanvas PfCanvasImageBand(PfCanvas image, int top, int height)
{
    QtSurface *whole = SurfaceOf(image, SURFACE_IMAGE);
    return whole ? PfCanvasImagePart(image, 0, top, whole->image.width(), height) : nullptr;
}

void PfImageClearRows(PfCanvas canvas, int top, int height)
{
    QtSurface *q = SurfaceOf(canvas, SURFACE_IMAGE);
    if (!q)
        return;
    QRect rows = q->part & QRect(0, top, q->image.width(), height) & q->image.rect();
    // White in the image's format is every bit set.
    for (int y = rows.top(); y <= rows.bottom(); ++y)
        memset(q->image.scanLine(y) + (size_t)rows.left() * 4, 0xFF, (size_t)rows.width() * 4);
}

int PfImageEncodePng(PfCanvas canvas, unsigned char **bytes, size_t *size)
{
    QtSurface *q = SurfaceOf(canvas, SURFACE_IMAGE);
    *bytes = nullptr;
    *size = 0;
    if (!q)
        return 0;
    q->painter.end();
    const QImage &image = q->image;
    int ok = PfPngEncode(reinterpret_cast<const uint32_t *>(image.constBits()), image.width(), image.height(),
                         (size_t)image.bytesPerLine(), image.dotsPerMeterX(), image.dotsPerMeterY(), bytes, size);
    BeginPainting(q);
    return ok;
}

PfCanvas PfCanvasLoadPng(const char *path)
{
    PfQtEnsureApplication();
    QImage loaded;
    if (!path || !loaded.load(QString::fromLocal8Bit(path), "PNG"))
        return nullptr;
    auto *q = new QtSurface;
    q->kind = SURFACE_IMAGE;
    // The same format as a newly created image, so that drawing and pixel reading behave alike for
    // both.
    q->image = loaded.convertToFormat(QImage::Format_RGB32);
    q->device = &q->image;
    q->raster = true;
    BeginPainting(q);
    return MakeCanvas(q, q->image.width(), q->image.height());
}

PfColor PfImagePixel(PfCanvas canvas, int x, int y)
{
    QtSurface *q = SurfaceOf(canvas, SURFACE_IMAGE);
    // The 0 for a point outside the image is also the value of black, so callers cannot tell the
    // two apart.
    if (!q || !q->image.valid(x, y))
        return 0;
    QRgb p = q->image.pixel(x, y);
    return PfRgb(qRed(p), qGreen(p), qBlue(p));
}

PfCanvas PfCanvasCreateSvg(int width, int height, const char *title)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    PfQtEnsureApplication();
    auto *q = new QtSurface;
    q->kind = SURFACE_SVG;
    q->svg = std::make_unique<QSvgGenerator>();
    q->svgBuffer.open(QIODevice::WriteOnly);
    q->svg->setOutputDevice(&q->svgBuffer);
    q->svg->setSize(QSize(width, height));
    // View box and size are equal, so one SVG unit is one canvas unit.
    q->svg->setViewBox(QRect(0, 0, width, height));
    q->svg->setResolution(96);
    q->svg->setTitle(From1252(title ? title : ""));
    q->device = q->svg.get();
    BeginPainting(q);
    return MakeCanvas(q, width, height);
}

int PfSvgFinish(PfCanvas canvas, unsigned char **bytes, size_t *size)
{
    QtSurface *q = SurfaceOf(canvas, SURFACE_SVG);
    *bytes = nullptr;
    *size = 0;
    if (!q)
        return 0;
    // The SVG text is complete only once the painter has ended, so the buffer is copied after
    // this.
    q->painter.end();
    int ok = CopyOut(q->svgBuffer.data(), bytes, size);
    // The canvas is gone from here on, even if the copy failed. Only a canvas that is not an SVG
    // one is left to the caller.
    PfCanvasRelease(canvas);
    return ok;
}

PfCanvas PfCanvasCreatePdf(const char *path, int width, int height, double widthMm,
                           double heightMm, const char *title)
{
    if (!path || width <= 0 || height <= 0 || widthMm <= 0 || heightMm <= 0)
        return nullptr;
    PfQtEnsureApplication();
    auto *q = new QtSurface;
    q->kind = SURFACE_PDF;
    q->pdfPath = path;
    q->pdfBuffer.open(QIODevice::WriteOnly);
    q->pdf = std::make_unique<QPdfWriter>(&q->pdfBuffer);
    // The page is exactly width x height device units at a whole resolution
    // near the size asked for.
    int dpi = std::max(1, static_cast<int>(std::lround(width * 25.4 / widthMm)));
    q->pdf->setResolution(dpi);
    q->pdf->setPageSize(QPageSize(QSizeF(width * 25.4 / dpi, height * 25.4 / dpi),
                                  QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
    q->pdf->setPageMargins(QMarginsF(0, 0, 0, 0));
    q->pdf->setTitle(From1252(title ? title : ""));
    q->pdf->setCreator(QStringLiteral("Queldo"));
    q->device = q->pdf.get();
    BeginPainting(q);
    if (!q->painter.isActive()) {
        delete q;
        return nullptr;
    }
    return MakeCanvas(q, width, height);
}

int PfPdfFinish(PfCanvas canvas)
{
    QtSurface *q = SurfaceOf(canvas, SURFACE_PDF);
    if (!q)
        return 0;
    int ok = q->painter.end();
    const QByteArray &bytes = q->pdfBuffer.data();
    ok = ok && PfWriteBytes(q->pdfPath.c_str(), reinterpret_cast<const unsigned char *>(bytes.constData()),
                            static_cast<size_t>(bytes.size()));
    PfCanvasRelease(canvas);
    return ok;
}

// ---- printing ---------------------------------------------------------------

void PfPrinterUsePdf(const char *path) { PrinterPdfPath() = path ? path : ""; }

PfCanvas PfCanvasCreateDefaultPrinter()
{
    PfQtEnsureApplication();
    std::unique_ptr<QPrinter> printer;
    if (!PrinterPdfPath().empty()) {
        printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(QString::fromLocal8Bit(PrinterPdfPath().c_str()));
    } else {
        QPrinterInfo info = QPrinterInfo::defaultPrinter();
        if (info.isNull())
            return nullptr;
        printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
        if (!printer->isValid())
            return nullptr;
    }
    printer->setResolution(600);
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setPageOrientation(QPageLayout::Portrait);
    // Taken after resolution, paper and orientation are set, since it depends on all three. The
    // canvas covers the area inside the margins; the full A4 width would be 210 / 25.4 * 600,
    // about 4960 units.
    QRect printable = printer->pageLayout().paintRectPixels(printer->resolution());
    auto *q = new QtSurface;
    q->kind = SURFACE_PRINTER;
    q->printer = std::move(printer);
    q->device = q->printer.get();
    return MakeCanvas(q, printable.width(), printable.height());
}

void PfPrintSetAbortProc(PfCanvas canvas, PfPrintAbortProc proc)
{
    if (canvas)
        canvas->abortProc = proc;
}

int PfPrintStartDocument(PfCanvas canvas, const char *documentName)
{
    QtSurface *q = SurfaceOf(canvas, SURFACE_PRINTER);
    if (!q || q->painter.isActive())
        return 0;
    // The name must be set before the painter begins, as that starts the print job.
    q->printer->setDocName(From1252(documentName ? documentName : ""));
    BeginPainting(q);
    return q->painter.isActive();
}

int PfPrintStartPage(PfCanvas canvas)
{
    QtSurface *q = SurfaceOf(canvas, SURFACE_PRINTER);
    if (!q || !q->painter.isActive())
        return 0;
    // The document's start opens its first page.
    if (q->pageStarted && !q->printer->newPage())
        return 0;
    q->pageStarted = true;
    return 1;
}

int PfPrintEndPage(PfCanvas canvas)
{
    QtSurface *q = SurfaceOf(canvas, SURFACE_PRINTER);
    if (!q || !q->painter.isActive())
        return 0;
    // An abort procedure returning 0 cancels the job. The painter ends too, so later page and
    // document calls return 0.
    if (canvas->abortProc && !canvas->abortProc(canvas, 0)) {
        q->printer->abort();
        q->painter.end();
        return 0;
    }
    return 1;
}

// Ends the job but keeps the canvas, unlike PfPdfFinish; the caller still has to release it.
int PfPrintEndDocument(PfCanvas canvas)
{
    QtSurface *q = SurfaceOf(canvas, SURFACE_PRINTER);
    if (!q || !q->painter.isActive())
        return 0;
    return q->painter.end();
}
