// What the window layer's own files share: the program-wide window state, the
// menu record, and the few helpers that more than one of them uses. Included
// only by the qt_*.cpp files of the window layer (loops, windows, controls,
// dialogs, menus, fonts, clipboard, simulated input).
#pragma once

#include "platform/qt_internal.h"

#include <QAction>
#include <QHash>
#include <QIcon>

#include <memory>
#include <string>
#include <vector>

class QApplication;
class QObject;

struct PfWindowClass {
    PfWindowProc proc;
    QIcon icon;
};

struct PfMenuItem {
    int flags;
    intptr_t id;
    std::string text;
    PfMenuRecord *submenu;
};

struct PfMenuRecord {
    bool bar = false;
    std::vector<PfMenuItem> items;
    std::vector<QPointer<QAction>> actions;   // realised items (menu bar), same order
    PfWindowRecord *window = nullptr;         // the window showing it as its menu bar
};

struct PfLoopEntry {
    QEventLoop *loop;
    PfWindowRecord *dialog;   // the modal dialog whose loop this is, or null
    bool quit;
    int quitCode;
    bool ending = false;      // told to end: what is still queued belongs to the loop outside
};

struct PfQtWindowState {
    QApplication *app = nullptr;
    QObject *dispatcher = nullptr;
    QHash<QWidget *, PfWindowRecord *> byWidget;
    std::vector<std::unique_ptr<PfWindowRecord>> records;   // kept: stale handles stay safe
    std::map<std::string, PfWindowClass> classes;
    std::vector<PfLoopEntry> loops;
    bool quitPending = false;
    int quitCode = 0;
};

PfQtWindowState &PfQtState();

inline bool PfQtAlive(PfWindow w) { return w && w->alive && w->widget; }

// A new window record, kept until the window system stops.
PfWindowRecord *PfQtNewRecord(PfKind kind);
// Ties the record to its widget, so that PfQtRecord finds it.
void PfQtRemember(PfWindowRecord *r, QWidget *w);
// The client area of a top-level window or dialog (flags make it a window).
QWidget *PfQtNewSurface(PfWindowRecord *r, QWidget *parent, Qt::WindowFlags flags);
// Makes the control of a child window; null when the class is unknown.
PfWindow PfQtCreateChild(const char *className, const char *text, uint32_t style, uint32_t exStyle, int x,
                         int y, int width, int height, PfWindow parent, int id);
// The filter that gives dialogs their keyboard (Enter, Escape, key releases).
QObject *PfQtDialogKeys();
void PfQtSendCommand(PfWindowRecord *to, int id, int code, PfWindowRecord *from);
// Sets the caption of a top-level window or dialog; its title bar shows line
// ends and tabs as spaces.
void PfQtSetCaption(PfWindowRecord *r, const char *text);
// Shows what PfDrawBandText left on the window over its widget.
void PfQtPaintBand(QWidget *widget, PfWindowRecord *r);
// Puts the top-level window's picture on the screen now, without running the
// event loop (on the X window system; elsewhere the toolkit's repaint does).
void PfQtPutOnScreen(QWidget *top);
