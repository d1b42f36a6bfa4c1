// A window's drawing surface and pictures of the screen, on the window layer.
#include "platform/draw.h"
#include "platform/qt_draw.h"
#include "platform/qt_internal.h"

#include <QApplication>
#include <QPixmap>
#include <QScreen>

PfCanvas PfWindowCanvas(PfWindow window, int width, int height)
{
    if (!PfQtWidget(window) || width <= 0 || height <= 0)
        return nullptr;
    // The window shows this image; what is drawn into it shows at the next paint.
    window->band = QImage(width, height, QImage::Format_RGB32);
    window->band.fill(Qt::white);
    return PfQtCanvasForDevice(&window->band, width, height, 1);
}

int PfSaveScreenImage(int left, int top, int width, int height, const char *path)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen || !path)
        return 0;
    return screen->grabWindow(0, left, top, width, height).save(QString::fromLocal8Bit(path), "PNG");
}

void PfCloseMenus()
{
    while (QWidget *popup = QApplication::activePopupWidget())
        if (!popup->close())
            break;
}
