// The Qt side of the window layer, shared by the layer's qt_*.cpp files only
// (it includes Qt, so nothing outside those files may include it). Drawing
// code that paints into a PfWindow reaches its widget through PfQtWidget.
#pragma once

#include "platform/window.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <vector>

class QTimer;
class QEventLoop;
class QButtonGroup;

enum class PfKind { Top, Dialog, Control };

struct PfWindowRecord {
    PfKind kind = PfKind::Control;
    QPointer<QWidget> widget;   // the window (top-level widget or control)
    QPointer<QWidget> client;   // where its children live and its client area is
    PfWindowProc proc = nullptr;
    PfWindowRecord *parent = nullptr;  // parent of a control, owner of a top-level
    int id = 0;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    void *userData = nullptr;
    bool alive = true;
    bool destroying = false;    // its destruction has begun: posted messages are dropped
    std::string caption;        // a top-level window's or dialog's text as given
    int64_t shownAtMs = -1;     // when PfUpdateWindow last put the window on the screen
    std::string controlClass;   // "button", "static", "edit", "tabcontrol" for controls
    PfMenuRecord *menu = nullptr;
    std::map<int, QTimer *> timers;
    QImage band;                // what PfDrawBandText drew, shown over the control
    // dialogs
    double baseX = 6, baseY = 13;   // dialog base units (pixels per 4 x / 8 y units)
    PfResult endResult = 0;
    bool ended = false;
    QButtonGroup *currentGroup = nullptr;   // radio buttons join the last group started
    // dragging by the caption hit test
    bool dragging = false;
    QPoint dragOffset;
};

PfWindowRecord *PfQtRecord(QWidget *widget);
inline QWidget *PfQtWidget(PfWindow window) { return window && window->alive ? window->widget.data() : nullptr; }
// The widget of the window's client area: what a drawing context paints on.
// A top-level window's procedure gets PF_MSG_PAINT from inside this widget's
// paint event (after its white background), so a QPainter may be opened on it there.
inline QWidget *PfQtClient(PfWindow window) { return window && window->alive ? window->client.data() : nullptr; }
QString PfQtText(const char *text);
QByteArray PfQtBytes(const QString &text);
// The top-level widget a window belongs to (an owner for dialogs and boxes).
QWidget *PfQtOwnerWidget(PfWindow window);
// Builds a QMenu with the items of menu (the caller owns the result).
class QMenu;
QMenu *PfQtBuildMenu(PfMenuRecord *menu, QWidget *parent);
// The window system's key for a virtual key (PF_KEY_*, letters, digits).
int PfQtKey(int key);
int PfQtMenuActionId(const class QAction *action);
