// What tests use to drive and look at windows on Qt: key presses and mouse
// clicks sent as the window system would, a window's picture and pixels.
#include "platform/qt_window_internal.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShortcut>

// Drives a window by sending made-up Qt key and mouse events straight to its widgets, and reads
// the outcome from a picture the widget renders of itself. The events are handled before the call
// returns, but messages their handlers post still wait for a loop or PfProcessPending.
int PfSaveWindowImage(PfWindow w, const char *path)
{
    if (!PfQtAlive(w))
        return 0;
    QPixmap pixmap = w->widget->grab();
    return pixmap.save(PfQtText(path), "PNG") ? 1 : 0;
}

void PfSimulateKey(PfWindow w, int key, int modifiers)
{
    if (!PfQtAlive(w))
        return;
    Qt::KeyboardModifiers m;
    if (modifiers & PF_ACCEL_SHIFT)
        m |= Qt::ShiftModifier;
    if (modifiers & PF_ACCEL_CONTROL)
        m |= Qt::ControlModifier;
    if (modifiers & PF_ACCEL_ALT)
        m |= Qt::AltModifier;
    QWidget *target = w->widget;
    int qtKey = PfQtKey(key);
    // Printable keys carry lower-case text, so 0x41 gives "a"; with Ctrl or Alt held they carry
    // none.
    QString text = key == PF_KEY_RETURN ? QStringLiteral("\r") : key == PF_KEY_ESCAPE ? QString(QChar(27))
                   : (key >= 0x20 && key < 0x7F && !(modifiers & (PF_ACCEL_CONTROL | PF_ACCEL_ALT)))
                       ? QString(QChar(key).toLower())
                       : QString();
    // Shortcuts are matched before the key reaches the widget, as with a real key.
    QKeyEvent over(QEvent::ShortcutOverride, qtKey, m, text);
    QCoreApplication::sendEvent(target, &over);
    // A widget that accepts the override claims the key for itself, so the shortcuts are passed
    // over and it gets the press.
    if (!over.isAccepted()) {
        QKeySequence sequence(QKeyCombination(m, (Qt::Key)qtKey));
        // Starting at the top-level window finds its accelerators even when w is a control. The
        // first enabled match uses up the key: no press or release follows.
        for (QShortcut *s : target->window()->findChildren<QShortcut *>()) {
            if (s->isEnabled() && s->key() == sequence) {
                emit s->activated();
                return;
            }
        }
    }
    QKeyEvent press(QEvent::KeyPress, qtKey, m, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, qtKey, m, text);
    QCoreApplication::sendEvent(target, &release);
}

void PfSimulateMouse(PfWindow w, unsigned kind, int x, int y)
{
    if (!PfQtAlive(w) || !w->client)
        return;
    QWidget *target = w->client->childAt(x, y);
    if (!target)
        target = w->client;
    // The event needs the target's own coordinates: a click at (15, 25) on a child placed at (10,
    // 20) arrives as (5, 5).
    QPoint local = target->mapFrom(w->client, QPoint(x, y));
    QPoint global = w->client->mapToGlobal(QPoint(x, y));
    Qt::MouseButton button = (kind == PF_MSG_RBUTTONDOWN || kind == PF_MSG_RBUTTONUP) ? Qt::RightButton
                                                                                      : Qt::LeftButton;
    QEvent::Type type = kind == PF_MSG_MOUSEMOVE                                   ? QEvent::MouseMove
                        : (kind == PF_MSG_LBUTTONDOWN || kind == PF_MSG_RBUTTONDOWN) ? QEvent::MouseButtonPress
                                                                                     : QEvent::MouseButtonRelease;
    // Qt's held buttons leave out the one just released. A move counts the left button as held, so
    // it acts as a drag.
    Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(local), QPointF(global), type == QEvent::MouseMove ? Qt::NoButton : button,
                      held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

int PfGetWindowPixel(PfWindow w, int x, int y, uint32_t *color)
{
    if (!PfQtAlive(w))
        return 0;
    QImage image = w->widget->grab().toImage();
    // The picture includes a control's edge, taken as 2 pixels wide, so client point (0, 0) is
    // read at (2, 2).
    int inset = (w->kind == PfKind::Control && (w->exStyle & (PF_WS_EX_CLIENTEDGE | PF_WS_EX_STATICEDGE))) ? 2 : 0;
    QPoint p(x + inset, y + inset);
    // A point outside the picture returns 0 and leaves *color untouched.
    if (!image.rect().contains(p))
        return 0;
    QColor c = image.pixelColor(p);
    *color = (uint32_t)c.red() | ((uint32_t)c.green() << 8) | ((uint32_t)c.blue() << 16);
    return 1;
}
