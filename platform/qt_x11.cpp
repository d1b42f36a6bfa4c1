// What the X window system needs beyond the toolkit: a window's picture put on
// the screen while its caller is busy.
#include "platform/qt_window_internal.h"

#include <QGuiApplication>
#include <QImage>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>

// Until the window system has said that a new window is on the screen, and the
// toolkit has heard it in its event loop, the toolkit paints nothing into the
// window. A caller that is busy (an analysis updating its progress window) runs
// no loop, so the window would stay blank: its picture is drawn here and put
// into the window directly, and the connection flushed.
void PfQtPutOnScreen(QWidget *top)
{
    if (!top || !top->isVisible() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    auto window = (xcb_window_t)top->winId();
    xcb_get_geometry_reply_t *geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (!geometry)
        return;
    uint8_t depth = geometry->depth;
    int width = geometry->width, height = geometry->height;
    free(geometry);
    // 24- and 32-bit windows take 32-bit pixels in the toolkit's RGB32 order.
    if ((depth != 24 && depth != 32) || width <= 0 || height <= 0)
        return;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(top->palette().color(QPalette::Window));
    top->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, window, 0, nullptr);
    // In strips, each within the largest request the server takes.
    size_t maxBytes = (size_t)xcb_get_maximum_request_length(connection) * 4 - 64;
    int rows = (int)(maxBytes / image.bytesPerLine());
    rows = rows < 1 ? 1 : rows > 64 ? 64 : rows;
    for (int y = 0; y < height; y += rows) {
        int strip = height - y < rows ? height - y : rows;
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, (uint16_t)width, (uint16_t)strip, 0,
                      (int16_t)y, 0, depth, (uint32_t)(strip * image.bytesPerLine()), image.constScanLine(y));
    }
    xcb_free_gc(connection, gc);
    xcb_flush(connection);
}
