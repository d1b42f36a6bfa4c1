// Fonts on Qt: creating and measuring them, a window's font, and text drawn
// in a band of a control.
#include "platform/qt_window_internal.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

// Keeps fonts as heap records held through PfFont handles and applies them when text is measured,
// a widget gets its font or a band is painted. A null handle falls back to the application's font,
// or to the widget's own font for band text. Band text goes into an image kept in the window's
// record, so one band stays while another is redrawn.
struct PfFontRecord {
    QFont font;
};

PfFont PfCreateFont(int height, int weight, const char *face)
{
    auto *f = new PfFontRecord;
    f->font = QFont(PfQtText(face && *face ? face : "Sans Serif"));
    f->font.setStyleHint(QFont::SansSerif);
    // A negative height is the pixel size itself; a positive one is cut to four fifths in
    // integers, so 16 gives 12, but never below 1. Zero leaves Qt's default size.
    if (height < 0)
        f->font.setPixelSize(-height);
    else if (height > 0)
        f->font.setPixelSize(height * 4 / 5 > 0 ? height * 4 / 5 : 1);
    f->font.setWeight(weight >= 600 ? QFont::Bold : QFont::Normal);
    return f;
}

void PfDeleteFont(PfFont font) { delete font; }

void PfMeasureText(PfFont font, const char *text, int *width, int *height)
{
    QFontMetrics metrics(font ? font->font : QApplication::font());
    QString s = PfQtText(text);
    *width = metrics.horizontalAdvance(s);
    *height = metrics.height();
}

void PfSetWindowFont(PfWindow w, PfFont font, int repaint)
{
    if (!PfQtAlive(w))
        return;
    w->widget->setFont(font ? font->font : QApplication::font());
    if (repaint)
        w->widget->update();
}

// Red is the low byte: 0x0000FF is pure red.
static QColor FromRgb(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

void PfDrawBandText(PfWindow w, PfFont font, int left, int right, int centreX, int baseline, const char *text,
                    uint32_t textColor, uint32_t backColor)
{
    if (!PfQtAlive(w))
        return;
    PfRect client;
    PfGetClientRect(w, &client);
    if (client.right <= 0 || client.bottom <= 0)
        return;
    // A changed client size starts a white image, so bands drawn earlier are gone until drawn
    // again.
    if (w->band.size() != QSize(client.right, client.bottom)) {
        w->band = QImage(client.right, client.bottom, QImage::Format_RGB32);
        w->band.fill(Qt::white);
    }
    QRect bandRect(left, 0, right - left, client.bottom);
    QPainter painter(&w->band);
    // The clip keeps text wider than its band out of the neighbouring bands.
    painter.setClipRect(bandRect);
    painter.fillRect(bandRect, FromRgb(backColor));
    QFont f = font ? font->font : w->widget->font();
    painter.setFont(f);
    painter.setPen(FromRgb(textColor));
    QString s = PfQtText(text);
    int textWidth = QFontMetrics(f).horizontalAdvance(s);
    painter.drawText(centreX - textWidth / 2, baseline, s);
    painter.end();
    // Painted now: the caller is busy and runs no loop until it is done.
    if (w->widget->isVisible())
        w->widget->repaint();
}
