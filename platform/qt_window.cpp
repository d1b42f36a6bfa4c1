// Windows, messages, loops, controls, menus, accelerators, timers and fonts on
// Qt Widgets. See platform/window.h for the contract.
#include "platform/qt_internal.h"

#include "platform/dlgtemplate.h"
#include "platform/text.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSessionManager>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

// ---- program-wide state -------------------------------------------------------

namespace {

// Filled by PfRegisterClass and read only by CreateTopWindow, which copies proc into the window's
// record and hands a non-null icon to the frame. Controls are matched by the PF_CLASS_ names
// instead, and dialogs get their procedure from the caller.
struct WindowClass {
    PfWindowProc proc;
    QIcon icon;
};

// For an item with PF_MENU_POPUP, id holds the submenu pointer cast to an integer and submenu
// holds the same pointer; for other items submenu is null and id is the command.
struct MenuItem {
    int flags;
    intptr_t id;
    std::string text;
    PfMenuRecord *submenu;
};

// One entry for each nested loop now running, innermost last. PfRunMessageLoop and PfDialogBox
// push it just before exec() and pop it just after. The loop pointer refers to a local object of
// that function, so an entry must never outlive the call.
struct LoopEntry {
    QEventLoop *loop;
    PfWindowRecord *dialog;   // the modal dialog whose loop this is, or null
    // Set only by EndInnermostLoop. PfEndDialog sets ending and leaves this false, which is how
    // PfDialogBox tells a quit message from a normal end of the dialog.
    bool quit;
    int quitCode;
    bool ending = false;      // told to end: what is still queued belongs to the loop outside
};

struct State {
    QApplication *app = nullptr;
    QObject *dispatcher = nullptr;
    // A top-level window has two entries, its frame and its surface, both leading to one record;
    // dialogs and controls have one. Forget removes them when the window dies.
    QHash<QWidget *, PfWindowRecord *> byWidget;
    // Held by pointer so that a record keeps its address while the vector grows. Nothing is
    // removed before PfWinStop; a dead window just has alive cleared. Code that sends messages
    // while walking the list goes by index, since a procedure may append records.
    std::vector<std::unique_ptr<PfWindowRecord>> records;   // kept: stale handles stay safe
    std::map<std::string, WindowClass> classes;
    std::vector<LoopEntry> loops;
    // A quit that came while no loop was running. The next PfRunMessageLoop returns quitCode at
    // once instead of waiting.
    bool quitPending = false;
    int quitCode = 0;
};

State &S()
{
    static State s;
    return s;
}

} // namespace

// The menu as the program described it, kept apart from the toolkit's widgets. Flags and texts are
// read from items, so state can be asked for and changed before the menu is ever shown; FillQtMenu
// makes the actions from it.
struct PfMenuRecord {
    bool bar = false;
    std::vector<MenuItem> items;
    // FillQtMenu adds one entry for each item, so actions[i] belongs to items[i]. The pointers
    // turn null when the toolkit deletes an action. Items appended later have no entry yet, which
    // is why FindItem checks the size.
    std::vector<QPointer<QAction>> actions;   // realised items (menu bar), same order
    PfWindowRecord *window = nullptr;         // the window showing it as its menu bar
};

struct PfFontRecord {
    QFont font;
};

// Reads the bytes as UTF-8 and falls back to Latin-1 for the whole text if that produced a
// replacement character the input did not itself contain. A lone byte E9 is not valid UTF-8, so it
// is read again and becomes an e with an acute accent. Null gives a null string.
QString PfQtText(const char *text)
{
    if (text == nullptr)
        return QString();
    QByteArray bytes(text);
    QString s = QString::fromUtf8(bytes);
    // Texts from data files may be 8-bit: show them as Latin-1 rather than as
    // replacement characters.
    if (s.contains(QChar(0xFFFD)) && !bytes.contains("\xEF\xBF\xBD"))
        return QString::fromLatin1(bytes);
    return s;
}

QByteArray PfQtBytes(const QString &text) { return text.toUtf8(); }

// Looks up exactly this widget and does not climb to its parents. A widget that was never
// registered, such as the empty page of a tab, gives null.
PfWindowRecord *PfQtRecord(QWidget *widget)
{
    return widget ? S().byWidget.value(widget, nullptr) : nullptr;
}

// The test to make before touching a widget, and again after any message was sent, because a
// procedure may destroy its own window. A stale handle can still be asked, as records are kept
// until PfWinStop.
static bool Alive(PfWindow w) { return w && w->alive && w->widget; }

// Gives the whole window around the handle, so a control may be named as owner too; PfDialogBox
// then disables the window that contains it.
QWidget *PfQtOwnerWidget(PfWindow window)
{
    if (!Alive(window))
        return nullptr;
    return window->widget->window();
}

// ---- posted messages and quit --------------------------------------------------

namespace {

// Registered types are unique in the process, so the dispatcher cannot take another event for one
// of its own.
const QEvent::Type POSTED_TYPE = (QEvent::Type)QEvent::registerEventType();
const QEvent::Type QUIT_TYPE = (QEvent::Type)QEvent::registerEventType();

// The toolkit owns a posted event and deletes it after delivery. The window may die while the
// event waits, so the pointer is checked with Alive only when the event arrives.
struct PostedEvent : QEvent {
    PostedEvent(PfWindowRecord *w, unsigned m, PfWParam wp, PfLParam lp)
        : QEvent(POSTED_TYPE), window(w), message(m), wParam(wp), lParam(lp) {}
    PfWindowRecord *window;
    unsigned message;
    PfWParam wParam;
    PfLParam lParam;
};

// Travels through the same queue as posted messages, so messages posted before the quit are still
// delivered first.
struct QuitEvent : QEvent {
    explicit QuitEvent(int c) : QEvent(QUIT_TYPE), code(c) {}
    int code;
};

// Ends only the loop on top of the stack, or remembers the quit for the next loop when none runs.
// exit() merely asks the loop to return; ending is set as well so that events delivered before it
// really returns are held back for the loop outside.
void EndInnermostLoop(int code)
{
    State &s = S();
    if (s.loops.empty()) {
        s.quitPending = true;
        s.quitCode = code;
        return;
    }
    LoopEntry &top = s.loops.back();
    top.quit = true;
    top.quitCode = code;
    top.ending = true;
    top.loop->exit(code);
}

// The single receiver of everything PfPostMessage and PfPostQuitMessage queue. Because all of it
// goes through one object, messages to different windows keep the order in which they were posted.
class Dispatcher : public QObject {
public:
    bool event(QEvent *e) override
    {
        // A loop that has been told to end delivers nothing more: the toolkit
        // finishes its batch of posted events first, so they are queued again
        // for the loop outside, in their order.
        State &s = S();
        // Only the innermost entry counts. Once it is popped, back() is the loop outside, and the
        // events queued again are delivered there. If an outer dialog was ended while another loop
        // still runs inside it, that inner loop goes on delivering.
        bool ending = !s.loops.empty() && s.loops.back().ending;
        if (ending && e->type() == POSTED_TYPE) {
            auto *p = static_cast<PostedEvent *>(e);
            // A new event is needed, since the toolkit deletes the one being delivered as soon as
            // this handler returns.
            QCoreApplication::postEvent(this, new PostedEvent(p->window, p->message, p->wParam, p->lParam));
            return true;
        }
        if (ending && e->type() == QUIT_TYPE) {
            QCoreApplication::postEvent(this, new QuitEvent(static_cast<QuitEvent *>(e)->code));
            return true;
        }
        if (e->type() == POSTED_TYPE) {
            auto *p = static_cast<PostedEvent *>(e);
            if (Alive(p->window))
                PfSendMessage(p->window, p->message, p->wParam, p->lParam);
            return true;
        }
        if (e->type() == QUIT_TYPE) {
            EndInnermostLoop(static_cast<QuitEvent *>(e)->code);
            return true;
        }
        return QObject::event(e);
    }
};

} // namespace

// Asks the top-level windows in order of creation and stops at the first that answers 0, which
// cancels the end of the session. Dialogs are not asked. PfDefWindowProc answers 1, so a window
// that passes the message on agrees.
static void AskSessionEnd(QSessionManager &manager)
{
    // By index: a procedure may make windows while it answers.
    for (size_t i = 0; i < S().records.size(); ++i) {
        PfWindowRecord *r = S().records[i].get();
        if (r->alive && r->kind == PfKind::Top && r->proc &&
            PfSendMessage(r, PF_MSG_QUERYENDSESSION, 0, 0) == 0) {
            manager.cancel();
            return;
        }
    }
}

// A platform named in QT_QPA_PLATFORM that is neither xcb nor wayland, such as offscreen, is taken
// to need no display. Otherwise one of the two display variables must be set and not empty: with
// "xcb" and both unset the answer is 0.
static int DisplayAvailable()
{
    const char *platform = getenv("QT_QPA_PLATFORM");
    if (platform && *platform && strncmp(platform, "xcb", 3) != 0 && strncmp(platform, "wayland", 7) != 0)
        return 1;
    const char *x = getenv("DISPLAY");
    const char *wayland = getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// Returns 1 when the window system runs, also on a repeated call, and 0 without a display. argc
// comes by pointer because QApplication keeps a reference to it: the variable and argv must live
// as long as the application object.
int PfWinStart(int *argc, char **argv)
{
    State &s = S();
    if (s.app)
        return 1;
    // Without a display the toolkit would end the process; say no instead.
    if (!DisplayAvailable())
        return 0;
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    // The plain event dispatcher delivers the messages already posted inside
    // every nested loop, also one run from a posted message (the other one
    // would hold them back until that message's handler returned).
    setenv("QT_NO_GLIB", "1", 1);
    // A picture drawn before the window system started (a test) made the
    // application object already; the window system takes it over.
    s.app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!s.app)
        s.app = new QApplication(*argc, argv);
    // Closing the last window must not end the program by itself; a message loop returns only for
    // a quit message.
    s.app->setQuitOnLastWindowClosed(false);
    s.dispatcher = new Dispatcher;
    QObject::connect(s.app, &QGuiApplication::commitDataRequest, AskSessionEnd);
    return 1;
}

int PfWinRunning() { return S().app != nullptr; }

// The order matters. Windows are destroyed through PfDestroyWindow so that procedures get their
// destroy message, then pending deletions are carried out because no loop will do it any more.
// Records go only after the widgets, which hold raw pointers to them, and the application object
// goes last, since widgets may not outlive it.
void PfWinStop()
{
    State &s = S();
    if (!s.app)
        return;
    // Controls are skipped because each goes with its parent. By index, as a destroy message may
    // create windows.
    for (size_t i = 0; i < s.records.size(); ++i)
        if (s.records[i]->alive && s.records[i]->kind != PfKind::Control)
            PfDestroyWindow(s.records[i].get());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (auto &r : s.records)
        if (r->widget && !r->widget->parent())
            delete r->widget.data();
    s.records.clear();
    s.byWidget.clear();
    delete s.dispatcher;
    s.dispatcher = nullptr;
    delete s.app;
    s.app = nullptr;
    s.loops.clear();
    s.quitPending = false;
}

// Blocks until a quit message ends this loop and returns its code. Calls may nest: each has its
// own entry, and a quit ends only the innermost.
int PfRunMessageLoop()
{
    State &s = S();
    if (s.quitPending) {
        s.quitPending = false;
        return s.quitCode;
    }
    QEventLoop loop;
    s.loops.push_back({&loop, nullptr, false, 0, false});
    loop.exec();
    // Copied before the pop, which destroys the entry. The top entry is this loop's own, because
    // loops started inside have returned and popped theirs by now.
    LoopEntry entry = s.loops.back();
    s.loops.pop_back();
    return entry.quitCode;
}

void PfProcessPending()
{
    if (!S().app)
        return;
    // Twice: what the first round posts (a command posted by a command) is
    // delivered too.
    for (int i = 0; i < 2; ++i) {
        // processEvents does not carry out deleteLater requests made outside a running loop, hence
        // the separate pass for deferred deletions.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// With a dispatcher the quit takes its turn behind the messages already queued. Before PfWinStart
// there is no queue, so the code is stored at once and becomes a pending quit.
void PfPostQuitMessage(int code)
{
    if (S().dispatcher)
        QCoreApplication::postEvent(S().dispatcher, new QuitEvent(code));
    else
        EndInnermostLoop(code);
}

int PfLoopDepth() { return (int)S().loops.size(); }

static PfResult DefDialogProc(PfWindow w, unsigned message, PfWParam wParam, PfLParam lParam);

// Calls the procedure directly and returns its answer; a dead window gives 0. A dialog procedure
// that answers 0 means "not handled", and DefDialogProc then runs. A top-level procedure gets no
// such second step and must call PfDefWindowProc itself for what it does not handle.
PfResult PfSendMessage(PfWindow w, unsigned message, PfWParam wParam, PfLParam lParam)
{
    if (!Alive(w))
        return 0;
    if (w->kind == PfKind::Dialog) {
        PfResult r = w->proc ? w->proc(w, message, wParam, lParam) : 0;
        // Checked again because the procedure may have destroyed the dialog while handling the
        // message.
        if (r != 0 || !Alive(w))
            return r;
        return DefDialogProc(w, message, wParam, lParam);
    }
    if (w->proc)
        return w->proc(w, message, wParam, lParam);
    return PfDefWindowProc(w, message, wParam, lParam);
}

// Returns 1 once the message is queued, which does not promise delivery: it is dropped if the
// window is destroyed first.
int PfPostMessage(PfWindow w, unsigned message, PfWParam wParam, PfLParam lParam)
{
    if (!Alive(w) || !S().dispatcher)
        return 0;
    QCoreApplication::postEvent(S().dispatcher, new PostedEvent(w, message, wParam, lParam));
    return 1;
}

// lParam carries screen coordinates, x in the low half and y in the high half, both signed because
// screens can lie left of or above the origin. With the client area at (100, 50), the point (150,
// 70) is local (50, 20) and inside, while (90, 70) is local (-10, 20) and gives PF_HIT_NOWHERE.
static int HitTest(PfWindow w, PfLParam lParam)
{
    if (!Alive(w) || !w->client)
        return PF_HIT_NOWHERE;
    QPoint local = w->client->mapFromGlobal(QPoint(PfLowSigned((uintptr_t)lParam), PfHighSigned((uintptr_t)lParam)));
    return w->client->rect().contains(local) ? PF_HIT_CLIENT : PF_HIT_NOWHERE;
}

// The fallback of top-level windows. A procedure that passes the close message on gets its window
// destroyed; to keep the window open it must handle the message and not call this.
PfResult PfDefWindowProc(PfWindow w, unsigned message, PfWParam, PfLParam lParam)
{
    switch (message) {
    case PF_MSG_CLOSE:
        PfDestroyWindow(w);
        return 0;
    case PF_MSG_HITTEST:
        return HitTest(w, lParam);
    case PF_MSG_QUERYENDSESSION:
        return 1;
    default:
        return 0;
    }
}

// A close request becomes the cancel command, so the title bar's close button and the Escape key
// reach the procedure in the same way. Nothing is destroyed here: the dialog stays until its
// procedure ends or destroys it.
static PfResult DefDialogProc(PfWindow w, unsigned message, PfWParam, PfLParam lParam)
{
    switch (message) {
    case PF_MSG_CLOSE:
        PfSendMessage(w, PF_MSG_COMMAND, PfMakeLong(PF_ID_CANCEL, PF_CMD_CLICKED), 0);
        return 0;
    case PF_MSG_HITTEST:
        return HitTest(w, lParam);
    default:
        return 0;
    }
}

// ---- widgets ------------------------------------------------------------------

static void SendCommand(PfWindowRecord *to, int id, int code, PfWindowRecord *from)
{
    // The parent may be gone by the time a widget signals. The message carries the id in the low
    // half of wParam, the code in the high half, and the sender's record, or null, in lParam.
    if (Alive(to))
        PfSendMessage(to, PF_MSG_COMMAND, PfMakeLong(id, code), (PfLParam)from);
}

static uint32_t MouseParam(const QPoint &p) { return PfMakeLong(p.x(), p.y()); }

// Draws the stored image over what the widget painted. The inset of 2 matches PfGetClientRect,
// which takes 4 pixels off an edged control: one 104 wide has a band 100 wide, drawn from x = 2.
static void PaintBand(QWidget *widget, PfWindowRecord *r)
{
    if (!r || r->band.isNull())
        return;
    QPainter painter(widget);
    int inset = (r->exStyle & (PF_WS_EX_CLIENTEDGE | PF_WS_EX_STATICEDGE)) ? 2 : 0;
    painter.drawImage(inset, inset, r->band);
}

namespace {

// The surface of a top-level window or dialog: its client area. It turns mouse
// input into messages and lets a dialog be dragged where its procedure answers
// the caption to the hit test.
class Surface : public QWidget {
public:
    explicit Surface(QWidget *parent, Qt::WindowFlags flags = {}) : QWidget(parent, flags) {}
    // Set by the creator after construction. Until then it is null, which is why every handler
    // tests it.
    PfWindowRecord *rec = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Top-level windows have the white background of their class.
        painter.fillRect(rect(), rec && rec->kind == PfKind::Top ? QBrush(Qt::white) : palette().window());
        // The caption style is compared with its whole mask, as BuildDialog does: a dialog with
        // only some of these bits has no caption, gets no system frame, and so has its border
        // drawn here.
        if (rec && rec->kind == PfKind::Dialog && (rec->style & PF_WS_BORDER) &&
            (rec->style & PF_WS_CAPTION) != PF_WS_CAPTION) {
            painter.setPen(palette().color(QPalette::Dark));
            // Outlines are drawn one pixel beyond a rectangle's width and height. For a surface
            // 200 wide the reduced rectangle puts the right line at x = 199, the last visible
            // column.
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
        }
        painter.end();
        // The procedure draws into the window's surface first, so that what it
        // draws shows in this paint.
        if (rec && rec->kind == PfKind::Top && Alive(rec))
            PfSendMessage(rec, PF_MSG_PAINT, 0, 0);
        PaintBand(this, rec);
    }
    // A left press first asks the procedure for a hit test, in screen coordinates. If the answer
    // is the caption, a drag starts and no button message is sent; otherwise the press is reported
    // in client coordinates.
    void mousePressEvent(QMouseEvent *e) override
    {
        if (!rec || !Alive(rec))
            return;
        QPoint global = e->globalPosition().toPoint();
        if (e->button() == Qt::LeftButton &&
            PfSendMessage(rec, PF_MSG_HITTEST, 0, (PfLParam)MouseParam(global)) == PF_HIT_CAPTION) {
            rec->dragging = true;
            // The distance from the frame's corner to the pointer, kept through the drag. Pressed
            // at (130, 110) with the frame at (100, 100) it is (30, 10); moving the pointer to
            // (150, 140) then puts the frame at (120, 130).
            rec->dragOffset = global - window()->frameGeometry().topLeft();
            return;
        }
        // Any button other than the right one is reported as the left one.
        unsigned m = e->button() == Qt::RightButton ? PF_MSG_RBUTTONDOWN : PF_MSG_LBUTTONDOWN;
        PfSendMessage(rec, m, 0, (PfLParam)MouseParam(e->position().toPoint()));
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (!rec || !Alive(rec))
            return;
        if (rec->dragging) {
            window()->move(e->globalPosition().toPoint() - rec->dragOffset);
            return;
        }
        PfSendMessage(rec, PF_MSG_MOUSEMOVE, 0, (PfLParam)MouseParam(e->position().toPoint()));
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (!rec || !Alive(rec))
            return;
        // A release that ends a drag sends no button message, as the press that began it sent
        // none.
        if (rec->dragging && e->button() == Qt::LeftButton) {
            rec->dragging = false;
            return;
        }
        unsigned m = e->button() == Qt::RightButton ? PF_MSG_RBUTTONUP : PF_MSG_LBUTTONUP;
        PfSendMessage(rec, m, 0, (PfLParam)MouseParam(e->position().toPoint()));
    }
    // Sends the client size, without frame and menu bar, and only for top-level windows.
    void resizeEvent(QResizeEvent *) override
    {
        if (rec && Alive(rec) && rec->kind == PfKind::Top)
            PfSendMessage(rec, PF_MSG_SIZE, 0, (PfLParam)PfMakeLong(width(), height()));
    }
    void closeEvent(QCloseEvent *e) override
    {
        // A dialog's close request is a message; the procedure decides.
        e->ignore();
        if (rec && Alive(rec))
            PfSendMessage(rec, PF_MSG_CLOSE, 0, 0);
    }
};

// The frame around a Surface, which is its central widget, with the menu bar above it. Closing by
// the title bar arrives here, not at the surface, so it has its own close handler.
class TopWindow : public QMainWindow {
public:
    PfWindowRecord *rec = nullptr;

protected:
    void closeEvent(QCloseEvent *e) override
    {
        // Refusing the event keeps the widget open. The window goes away only if the procedure, or
        // the default handling it calls, destroys it.
        e->ignore();
        if (rec && Alive(rec))
            PfSendMessage(rec, PF_MSG_CLOSE, 0, 0);
    }
};

// Controls: the toolkit widget plus what PfDrawBandText left on it, and the
// focus notifications of edit boxes.
template <class Base> class Control : public Base {
public:
    using Base::Base;
    // CreateButton and CreateControl set this right after construction; events that come earlier
    // find null and only get the base class's handling.
    PfWindowRecord *rec = nullptr;

protected:
    void paintEvent(QPaintEvent *e) override
    {
        Base::paintEvent(e);
        PaintBand(this, rec);
    }
    void focusInEvent(QFocusEvent *e) override
    {
        Base::focusInEvent(e);
        if (rec && rec->alive && rec->controlClass == PF_CLASS_EDIT)
            SendCommand(rec->parent, rec->id, PF_CMD_SETFOCUS, rec);
    }
    void focusOutEvent(QFocusEvent *e) override
    {
        Base::focusOutEvent(e);
        // A control being destroyed tells nobody.
        if (rec && rec->alive && rec->controlClass == PF_CLASS_EDIT)
            SendCommand(rec->parent, rec->id, PF_CMD_KILLFOCUS, rec);
    }
};

// A tab control: the tab row and the frame of the display area; the page's
// controls are its siblings, laid over it.
class TabControl : public QTabWidget {
public:
    // Tabs() recognises a tab control by this type, so the widget made for PF_CLASS_TAB must stay
    // a TabControl.
    PfWindowRecord *rec = nullptr;
};

// Dialog keyboard handling: Enter presses the focused push button or the
// default one, Escape sends the cancel command, key releases reach the
// dialog's procedure; Tab moves the focus as the toolkit does.
class DialogKeys : public QObject {
public:
    // Installed on each dialog surface and on each control. Returning true swallows the key; false
    // lets the widget handle it. Controls of a top-level window pass through untouched, because
    // DialogOf finds no dialog for them.
    bool eventFilter(QObject *object, QEvent *e) override
    {
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease)
            return false;
        auto *widget = qobject_cast<QWidget *>(object);
        PfWindowRecord *dialog = DialogOf(widget);
        if (!dialog)
            return false;
        auto *key = static_cast<QKeyEvent *>(e);
        if (e->type() == QEvent::KeyRelease) {
            PfSendMessage(dialog, PF_MSG_KEYUP, (PfWParam)(key->key() & 0xFFFF), 0);
            return false;
        }
        if (key->key() == Qt::Key_Escape) {
            SendCommand(dialog, PF_ID_CANCEL, PF_CMD_CLICKED, nullptr);
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            PfWindowRecord *focused = PfQtRecord(widget);
            // The low four bits of a button's style hold its kind. Only push buttons react to
            // Enter themselves; with a check box focused, Enter goes on to the default button.
            if (focused && focused->controlClass == PF_CLASS_BUTTON &&
                ((focused->style & 0xF) == PF_BS_PUSHBUTTON || (focused->style & 0xF) == PF_BS_DEFPUSHBUTTON)) {
                SendCommand(dialog, focused->id, PF_CMD_CLICKED, focused);
                return true;
            }
            // Without a usable default button, PF_ID_OK is sent with a null sender, so a dialog
            // procedure must be ready for that command even if it has no such button.
            PfWindowRecord *def = DefaultButton(dialog);
            SendCommand(dialog, def ? def->id : PF_ID_OK, PF_CMD_CLICKED, def);
            return true;
        }
        return false;
    }

    // Climbs from the widget to the nearest dialog and stops at the first window, so keys typed in
    // one window never reach the dialog that owns it.
    static PfWindowRecord *DialogOf(QWidget *widget)
    {
        for (QWidget *w = widget; w; w = w->parentWidget()) {
            PfWindowRecord *r = PfQtRecord(w);
            if (r && r->kind == PfKind::Dialog)
                return Alive(r) ? r : nullptr;
            if (w->isWindow())
                break;
        }
        return nullptr;
    }

    // Takes the first match in order of creation and passes over hidden and disabled buttons.
    // isVisibleTo asks whether the button would show once the dialog does, so the answer is also
    // right before the dialog is on screen.
    static PfWindowRecord *DefaultButton(PfWindowRecord *dialog)
    {
        for (auto &r : S().records)
            if (r->alive && r->parent == dialog && r->controlClass == PF_CLASS_BUTTON &&
                (r->style & 0xF) == PF_BS_DEFPUSHBUTTON && r->widget && r->widget->isVisibleTo(dialog->widget) &&
                r->widget->isEnabled())
                return r.get();
        return nullptr;
    }
};

// One filter object serves all dialogs: it holds no state and finds the dialog from the widget
// each time.
DialogKeys &Keys()
{
    static DialogKeys keys;
    return keys;
}

} // namespace

static PfWindowRecord *NewRecord(PfKind kind)
{
    S().records.push_back(std::make_unique<PfWindowRecord>());
    PfWindowRecord *r = S().records.back().get();
    r->kind = kind;
    return r;
}

static void Remember(PfWindowRecord *r, QWidget *w)
{
    r->widget = w;
    S().byWidget.insert(w, r);
}

// Compares without regard to case. A null first argument matches nothing; the second must not be
// null.
static bool SameClass(const char *a, const char *b)
{
    return a && strcasecmp(a, b) == 0;
}

// Static texts show '&' as the mark of a mnemonic: "&&" is one ampersand.
static QString StaticText(const char *text)
{
    QString in = PfQtText(text), out;
    for (int i = 0; i < in.size(); ++i) {
        // Drops the mark and takes the next character as it is: "&Open" becomes "Open" and "R&&D"
        // becomes "R&D". An '&' at the very end marks nothing and stays.
        if (in[i] == '&' && i + 1 < in.size()) {
            ++i;
        }
        out += in[i];
    }
    return out;
}

static void ApplyCommonStyle(PfWindowRecord *r, QWidget *w)
{
    if (r->style & PF_WS_DISABLED)
        w->setEnabled(false);
    if (r->kind == PfKind::Control) {
        bool tabStop = r->style & PF_WS_TABSTOP;
        // Widgets that take no focus, such as labels and group boxes, are left so. The others are
        // reached with Tab only if they have the tab stop style, and by clicking in either case.
        if (w->focusPolicy() != Qt::NoFocus)
            w->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

// Radio buttons exclude each other within a run of controls. A control with PF_WS_GROUP starts a
// new run and later radio buttons join it, so order of creation decides: A (group), B, C (group),
// D gives the sets A, B and C, D.
static QButtonGroup *GroupFor(PfWindowRecord *parent, bool startsGroup)
{
    if (startsGroup || parent->currentGroup == nullptr) {
        parent->currentGroup = new QButtonGroup(parent->client);
        parent->currentGroup->setExclusive(true);
    }
    return parent->currentGroup;
}

// The buttons send their command from the clicked signal, which the toolkit does not emit for
// setChecked, so PfSetCheck never triggers a command. The handlers keep the record pointer; that
// works because records outlive the widgets until PfWinStop.
static QWidget *CreateButton(PfWindowRecord *r, PfWindowRecord *parent, const char *text)
{
    QWidget *host = parent->client;
    QString label = PfQtText(text);
    int kind = r->style & 0xF;
    bool startsGroup = r->style & PF_WS_GROUP;
    switch (kind) {
    case PF_BS_GROUPBOX: {
        auto *g = new Control<QGroupBox>(label, host);
        g->rec = r;
        g->setFocusPolicy(Qt::NoFocus);
        // A group box begins a new run whatever its style, so radio buttons created after it never
        // exclude those before it.
        GroupFor(parent, true);
        return g;
    }
    case PF_BS_CHECKBOX:
    case PF_BS_AUTOCHECKBOX: {
        auto *c = new Control<QCheckBox>(label, host);
        c->rec = r;
        if (startsGroup)
            GroupFor(parent, true);
        QObject::connect(c, &QCheckBox::clicked, [r] { SendCommand(r->parent, r->id, PF_CMD_CLICKED, r); });
        return c;
    }
    case PF_BS_RADIOBUTTON:
    case PF_BS_AUTORADIOBUTTON: {
        auto *b = new Control<QRadioButton>(label, host);
        b->rec = r;
        // Otherwise the toolkit would make all radio buttons of the same parent exclude each
        // other, across the groups built by GroupFor.
        b->setAutoExclusive(false);
        GroupFor(parent, startsGroup)->addButton(b);
        QObject::connect(b, &QRadioButton::clicked, [r] { SendCommand(r->parent, r->id, PF_CMD_CLICKED, r); });
        return b;
    }
    default: {
        auto *b = new Control<QPushButton>(label, host);
        b->rec = r;
        // Enter in a dialog is decided by DialogKeys, so the toolkit must not choose a default
        // button of its own.
        b->setAutoDefault(false);
        if (startsGroup)
            GroupFor(parent, true);
        QObject::connect(b, &QPushButton::clicked, [r] { SendCommand(r->parent, r->id, PF_CMD_CLICKED, r); });
        return b;
    }
    }
}

// Matches the class name, records the class and builds the widget on the parent's client area. An
// unknown class gives null, and PfCreateWindow then marks the record dead.
static QWidget *CreateControl(PfWindowRecord *r, PfWindowRecord *parent, const char *className, const char *text)
{
    QWidget *host = parent->client;
    if (SameClass(className, PF_CLASS_BUTTON)) {
        r->controlClass = PF_CLASS_BUTTON;
        return CreateButton(r, parent, text);
    }
    if (SameClass(className, PF_CLASS_STATIC)) {
        r->controlClass = PF_CLASS_STATIC;
        auto *l = new Control<QLabel>(host);
        l->rec = r;
        int align = r->style & 0xF;
        if (align == PF_SS_ICON) {
            // An icon control ignores its text and shows the application's icon, which
            // PfRegisterClass sets from the first class that has one.
            QIcon icon = QApplication::windowIcon();
            l->setPixmap(icon.pixmap(32, 32));
        } else {
            l->setText(StaticText(text));
            // Without this a text that looks like markup would be rendered as such instead of
            // being shown as written.
            l->setTextFormat(Qt::PlainText);
        }
        l->setAlignment((align == PF_SS_CENTER || align == PF_SS_ICON ? Qt::AlignHCenter
                         : align == PF_SS_RIGHT                     ? Qt::AlignRight
                                                                    : Qt::AlignLeft) |
                        Qt::AlignTop);
        if (r->exStyle & (PF_WS_EX_STATICEDGE | PF_WS_EX_CLIENTEDGE))
            l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        if (r->style & PF_WS_GROUP)
            GroupFor(parent, true);
        return l;
    }
    if (SameClass(className, PF_CLASS_EDIT)) {
        r->controlClass = PF_CLASS_EDIT;
        auto *e = new Control<QLineEdit>(PfQtText(text), host);
        e->rec = r;
        // A text longer than the box shows its beginning, not its end.
        e->setCursorPosition(0);
        e->setFrame((r->exStyle & (PF_WS_EX_CLIENTEDGE | PF_WS_EX_STATICEDGE)) != 0);
        // textEdited is emitted only for edits by the user, so setting the text with
        // PfSetWindowText sends no change command.
        QObject::connect(e, &QLineEdit::textEdited, [r] { SendCommand(r->parent, r->id, PF_CMD_CHANGE, r); });
        if (r->style & PF_WS_GROUP)
            GroupFor(parent, true);
        return e;
    }
    if (SameClass(className, PF_CLASS_TAB)) {
        r->controlClass = PF_CLASS_TAB;
        auto *t = new TabControl;
        t->setParent(host);
        t->rec = r;
        t->setUsesScrollButtons(true);
        QObject::connect(t, &QTabWidget::currentChanged, [r](int) {
            // The structure lives on this stack frame and the message is sent at once. A procedure
            // must copy what it needs and not keep the pointer.
            PfNotify n = {r, r->id, PF_NOTIFY_TAB_CHANGED};
            if (Alive(r->parent))
                PfSendMessage(r->parent, PF_MSG_NOTIFY, (PfWParam)r->id, (PfLParam)&n);
        });
        return t;
    }
    return nullptr;
}

// Makes frame and surface for a registered class, registers both, sizes the window, and only then
// sends the create message, so the procedure can already use the handle, add controls and set a
// menu. Returns null for an unknown class or if the window did not survive its creation.
static PfWindow CreateTopWindow(const char *className, const char *text, uint32_t style, int x, int y,
                                int width, int height, PfWindow owner, void *param)
{
    // A null name is looked up as an empty one, which PfRegisterClass refuses to register, so it
    // is never found.
    auto it = S().classes.find(className ? className : "");
    if (it == S().classes.end())
        return nullptr;
    PfWindowRecord *r = NewRecord(PfKind::Top);
    r->proc = it->second.proc;
    r->style = style;
    r->parent = owner;
    auto *top = new TopWindow;
    top->rec = r;
    auto *surface = new Surface(top);
    surface->rec = r;
    surface->setAutoFillBackground(false);
    top->setCentralWidget(surface);
    Remember(r, top);
    r->client = surface;
    S().byWidget.insert(surface, r);
    if (!it->second.icon.isNull())
        top->setWindowIcon(it->second.icon);
    top->setWindowTitle(PfQtText(text));
    // The size asked for is the outer size, frame included.
    top->winId();   // makes the native window, whose frame is then known
    // The toolkit sizes a window without its frame. Asked for 640 by 480 with margins of 4 left,
    // right and below and 24 above, the window is resized to 632 by 452. A width or height that is
    // not positive takes the default 640 or 480.
    QMargins frame = top->windowHandle() ? top->windowHandle()->frameMargins() : QMargins();
    int outerWidth = width > 0 ? width : 640, outerHeight = height > 0 ? height : 480;
    top->resize(qMax(1, outerWidth - frame.left() - frame.right()), qMax(1, outerHeight - frame.top() - frame.bottom()));
    // Both coordinates must be given; if either is PF_DEFAULT_POS the window system chooses the
    // place.
    if (x != PF_DEFAULT_POS && y != PF_DEFAULT_POS)
        top->move(x, y);
    // An answer of -1 refuses the window. This happens before show(), so a refused window never
    // appears.
    if (PfSendMessage(r, PF_MSG_CREATE, 0, (PfLParam)param) == -1) {
        PfDestroyWindow(r);
        return nullptr;
    }
    if ((style & PF_WS_VISIBLE) && Alive(r))
        top->show();
    return Alive(r) ? r : nullptr;
}

// Without PF_WS_CHILD the call makes a top-level window and parent is merely its owner. With it,
// parent must be alive; the control is placed in the parent's client area, in pixels, and is found
// later by its id.
PfWindow PfCreateWindow(const char *className, const char *text, uint32_t style, uint32_t exStyle, int x,
                        int y, int width, int height, PfWindow parent, int id, void *param)
{
    if (!S().app)
        return nullptr;
    if (!(style & PF_WS_CHILD))
        return CreateTopWindow(className, text, style, x, y, width, height, parent, param);
    if (!Alive(parent) || !parent->client)
        return nullptr;
    PfWindowRecord *r = NewRecord(PfKind::Control);
    r->parent = parent;
    r->id = id;
    r->style = style;
    r->exStyle = exStyle;
    QWidget *w = CreateControl(r, parent, className, text);
    if (!w) {
        // The record stays in the list like the others, but marked dead so that no search returns
        // it.
        r->alive = false;
        return nullptr;
    }
    Remember(r, w);
    r->client = w;
    w->setGeometry(x, y, width, height);
    if (r->controlClass == PF_CLASS_TAB)
        w->lower();   // the page's controls lie over it
    ApplyCommonStyle(r, w);
    w->installEventFilter(&Keys());
    if (parent->kind == PfKind::Dialog && parent->widget)
        w->setFont(parent->client->font());
    w->setVisible(style & PF_WS_VISIBLE);
    return r;
}

// Turns a window into a dead handle while its widget still exists. From here on Alive is false and
// the widget lookup finds nothing, so late events reach no procedure.
static void Forget(PfWindowRecord *r)
{
    for (auto &t : r->timers) {
        t.second->stop();
        // Not deleted directly, because the window may be destroyed from the timeout of this very
        // timer.
        t.second->deleteLater();
    }
    r->timers.clear();
    r->band = QImage();
    r->alive = false;
    // A window's menu bar goes with the window.
    if (r->menu && r->menu->window == r) {
        // Unlinked first, so that PfDestroyMenu only frees the menu records and leaves the bar
        // alone; the bar is deleted with its window.
        r->menu->window = nullptr;
        PfDestroyMenu(r->menu);
    }
    r->menu = nullptr;
    if (r->widget)
        S().byWidget.remove(r->widget.data());
    if (r->client)
        S().byWidget.remove(r->client.data());
}

// The destroy message goes out while the window and its controls are still alive, so the procedure
// can read them one last time. Then the window is forgotten, its children follow, and the widget
// is deleted later, since the call often comes from one of that widget's own events. Returns 0 for
// a handle that is already dead.
int PfDestroyWindow(PfWindow w)
{
    if (!Alive(w))
        return 0;
    if (w->kind != PfKind::Control)
        w->widget->hide();
    PfSendMessage(w, PF_MSG_DESTROY, 0, 0);
    if (!w->alive)
        return 1;   // destroyed again from its own destruction message
    QWidget *widget = w->widget;
    Forget(w);
    // Children and owned dialogs go with it (by index: a destruction message
    // may make windows).
    for (size_t i = 0; i < S().records.size(); ++i) {
        PfWindowRecord *r = S().records[i].get();
        // Top-level windows owned by this one are not destroyed with it. Children get their
        // destroy messages after the parent's.
        if (r->alive && r->parent == w && (r->kind == PfKind::Control || r->kind == PfKind::Dialog))
            PfDestroyWindow(r);
    }
    if (widget) {
        widget->hide();
        widget->deleteLater();
    }
    return 1;
}

int PfIsWindow(PfWindow w) { return Alive(w) ? 1 : 0; }

// For a top-level window or a dialog this is the owner given at creation, for a control the window
// it lies in.
PfWindow PfGetParent(PfWindow w) { return Alive(w) ? w->parent : nullptr; }
int PfGetWindowId(PfWindow w) { return Alive(w) ? w->id : 0; }

// Searches direct children only. If an id is used twice, the control created first is returned.
// The null for an unknown id can be passed on, since functions such as PfSetWindowText and
// PfGetCheck do nothing with it.
PfWindow PfGetDlgItem(PfWindow parent, int id)
{
    if (!Alive(parent))
        return nullptr;
    for (auto &r : S().records)
        if (r->alive && r->parent == parent && r->kind == PfKind::Control && r->id == id)
            return r.get();
    return nullptr;
}

void PfSetWindowText(PfWindow w, const char *text)
{
    if (!Alive(w))
        return;
    QWidget *widget = w->widget;
    if (w->kind != PfKind::Control) {
        widget->setWindowTitle(PfQtText(text));
    } else if (auto *l = qobject_cast<QLabel *>(widget)) {
        // The '&' marks are removed before the text is stored, so PfGetWindowText returns a static
        // text without them.
        l->setText(StaticText(text));
    } else if (auto *e = qobject_cast<QLineEdit *>(widget)) {
        e->setText(PfQtText(text));
        e->setCursorPosition(0);
    } else if (auto *b = qobject_cast<QAbstractButton *>(widget)) {
        b->setText(PfQtText(text));
    } else if (auto *g = qobject_cast<QGroupBox *>(widget)) {
        g->setTitle(PfQtText(text));
    }
}

// Writes the text as UTF-8 into dst, with cap as the limit handed to TextCopy, and returns what
// TextCopy returns. A dead window counts as having an empty text.
size_t PfGetWindowText(PfWindow w, char *dst, size_t cap)
{
    QString text;
    if (Alive(w)) {
        QWidget *widget = w->widget;
        if (w->kind != PfKind::Control)
            text = widget->windowTitle();
        else if (auto *l = qobject_cast<QLabel *>(widget))
            text = l->text();
        else if (auto *e = qobject_cast<QLineEdit *>(widget))
            text = e->text();
        else if (auto *b = qobject_cast<QAbstractButton *>(widget))
            text = b->text();
        else if (auto *g = qobject_cast<QGroupBox *>(widget))
            text = g->title();
    }
    return TextCopy(dst, cap, PfQtBytes(text).constData());
}

void PfSetDlgItemText(PfWindow parent, int id, const char *text)
{
    PfSetWindowText(PfGetDlgItem(parent, id), text);
}

void PfShowWindow(PfWindow w, int how)
{
    if (!Alive(w))
        return;
    QWidget *widget = w->widget;
    switch (how) {
    case PF_SHOW_HIDE:
        widget->hide();
        break;
    case PF_SHOW_MINIMIZED:
        widget->showMinimized();
        break;
    default:
        // show() would leave a minimised window minimised, hence showNormal(). Every value of how
        // other than hide and minimise ends up here.
        if (widget->isMinimized())
            widget->showNormal();
        else
            widget->show();
        if (w->kind != PfKind::Control && QGuiApplication::platformName() != QLatin1String("offscreen"))
            widget->raise();
        break;
    }
}

int PfIsWindowVisible(PfWindow w)
{
    return Alive(w) && w->widget->isVisible() ? 1 : 0;
}

void PfEnableWindow(PfWindow w, int enabled)
{
    if (Alive(w))
        w->widget->setEnabled(enabled != 0);
}

int PfIsWindowEnabled(PfWindow w) { return Alive(w) && w->widget->isEnabled() ? 1 : 0; }

// A control is placed relative to its parent's client area. For a window the size includes the
// frame: if the frame measures 648 by 508 around an inner 640 by 480, asking for 300 by 200 leaves
// 292 by 172 inside. The inner size never falls below 1.
void PfMoveWindow(PfWindow w, int x, int y, int width, int height, int repaint)
{
    if (!Alive(w))
        return;
    QWidget *widget = w->widget;
    if (w->kind == PfKind::Control) {
        widget->setGeometry(x, y, width, height);
    } else {
        QRect frame = widget->frameGeometry(), inner = widget->geometry();
        int extraW = frame.width() - inner.width(), extraH = frame.height() - inner.height();
        widget->move(x, y);
        widget->resize(width - extraW > 1 ? width - extraW : 1, height - extraH > 1 ? height - extraH : 1);
    }
    if (repaint)
        widget->update();
}

void PfGetClientRect(PfWindow w, PfRect *rect)
{
    *rect = {0, 0, 0, 0};
    if (!Alive(w) || !w->client)
        return;
    QSize size = w->client->size();
    // Two pixels of edge on each side, so an edged control of 104 by 24 reports 100 by 20.
    // PaintBand and PfGetWindowPixel shift by the same 2 pixels and must be changed together with
    // this.
    if (w->kind == PfKind::Control && (w->exStyle & (PF_WS_EX_CLIENTEDGE | PF_WS_EX_STATICEDGE)))
        size -= QSize(4, 4);
    rect->right = size.width() > 0 ? size.width() : 0;
    rect->bottom = size.height() > 0 ? size.height() : 0;
}

void PfGetWindowRect(PfWindow w, PfRect *rect)
{
    *rect = {0, 0, 0, 0};
    if (!Alive(w))
        return;
    QWidget *widget = w->widget;
    // Windows are reported with their frame, controls by their place on the screen. Right and
    // bottom lie one past the last pixel; they are computed from the width and height because
    // QRect's own right() is one less.
    QRect g = widget->isWindow() ? widget->frameGeometry()
                                 : QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    *rect = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

// Converts in place. If the window is dead, *x and *y keep their values.
void PfClientToScreen(PfWindow w, int *x, int *y)
{
    if (!Alive(w) || !w->client)
        return;
    QPoint p = w->client->mapToGlobal(QPoint(*x, *y));
    *x = p.x();
    *y = p.y();
}

// Giving a control of an inactive window the focus activates that window, as
// the focus belongs to the active window only.
static void Activate(QWidget *top)
{
    if (QApplication::activeWindow() == top)
        return;
    top->activateWindow();
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    // activateWindow only asks the window system, which answers later or not at all. Older
    // toolkits offer this call to switch at once, so the focus set next takes effect.
    if (QApplication::activeWindow() != top && top->isVisible())
        QApplication::setActiveWindow(top);
#endif
}

void PfSetFocus(PfWindow w)
{
    if (!Alive(w))
        return;
    Activate(w->widget->window());
    w->widget->setFocus(Qt::OtherFocusReason);
}

PfWindow PfGetFocus() { return PfQtRecord(QApplication::focusWidget()); }

PfWindow PfGetActiveWindow() { return PfQtRecord(QApplication::activeWindow()); }

// Only marks the window for painting; several calls are merged into one paint when the loop runs.
// PfUpdateWindow paints before it returns.
void PfInvalidate(PfWindow w)
{
    if (Alive(w))
        w->widget->update();
}

void PfUpdateWindow(PfWindow w)
{
    if (Alive(w) && w->widget->isVisible())
        w->widget->repaint();
}

void PfSetWindowData(PfWindow w, void *data)
{
    if (Alive(w))
        w->userData = data;
}

void *PfGetWindowData(PfWindow w) { return Alive(w) ? w->userData : nullptr; }

void PfSetWindowExStyle(PfWindow w, uint32_t exStyle)
{
    if (!Alive(w))
        return;
    w->exStyle = exStyle;
    // A dialog with its own task-bar button stands alone as a window.
    if (w->kind == PfKind::Dialog && (exStyle & PF_WS_EX_APPWINDOW)) {
        // Changing window flags hides the widget, so it is shown again if it was visible.
        bool shown = w->widget->isVisible();
        w->widget->setWindowFlag(Qt::Tool, false);
        w->widget->setWindowFlag(Qt::Window, true);
        if (shown)
            w->widget->show();
    }
}

uint32_t PfGetWindowExStyle(PfWindow w) { return Alive(w) ? w->exStyle : 0; }

void PfCopyWindowIcon(PfWindow to, PfWindow from)
{
    if (Alive(to) && Alive(from))
        to->widget->setWindowIcon(from->widget->window()->windowIcon());
}

// ---- buttons, tabs ---------------------------------------------------------------

void PfSetCheck(PfWindow w, int checked)
{
    if (!Alive(w))
        return;
    if (auto *b = qobject_cast<QAbstractButton *>(w->widget.data())) {
        // Checking one radio button of a group unchecks the others; clearing
        // the last checked one needs the group's exclusivity lifted.
        QButtonGroup *group = b->group();
        if (group && !checked && b->isChecked()) {
            group->setExclusive(false);
            b->setChecked(false);
            group->setExclusive(true);
        } else {
            b->setChecked(checked != 0);
        }
    }
}

int PfGetCheck(PfWindow w)
{
    if (!Alive(w))
        return 0;
    auto *b = qobject_cast<QAbstractButton *>(w->widget.data());
    return b && b->isChecked() ? 1 : 0;
}

void PfCheckDlgButton(PfWindow parent, int id, int checked) { PfSetCheck(PfGetDlgItem(parent, id), checked); }
int PfIsDlgButtonChecked(PfWindow parent, int id) { return PfGetCheck(PfGetDlgItem(parent, id)); }

// Gives null for a dead handle and for any window that is not a tab control; the tab functions
// then answer with -1, 0 or nothing.
static TabControl *Tabs(PfWindow w)
{
    return Alive(w) ? dynamic_cast<TabControl *>(w->widget.data()) : nullptr;
}

int PfTabInsert(PfWindow tab, int index, const char *text)
{
    TabControl *t = Tabs(tab);
    if (!t)
        return -1;
    // The first tab inserted becomes the current one, which would otherwise be notified as if the
    // user had chosen it.
    QSignalBlocker quiet(t);
    // The page stays empty: what it shows are separate controls of the parent laid over it. It
    // lets the mouse through, since it holds nothing to click.
    auto *page = new QWidget;
    page->setAttribute(Qt::WA_TransparentForMouseEvents);
    return t->insertTab(index, page, PfQtText(text));
}

int PfTabCount(PfWindow tab)
{
    TabControl *t = Tabs(tab);
    return t ? t->count() : 0;
}

int PfTabGetSelection(PfWindow tab)
{
    TabControl *t = Tabs(tab);
    return t ? t->currentIndex() : -1;
}

void PfTabSetSelection(PfWindow tab, int index)
{
    TabControl *t = Tabs(tab);
    if (!t)
        return;
    // Only the user's choice is notified.
    QSignalBlocker quiet(t);
    t->setCurrentIndex(index);
}

void PfTabDisplayRect(PfWindow tab, PfRect *rect)
{
    *rect = {0, 0, 0, 0};
    TabControl *t = Tabs(tab);
    if (!t)
        return;
    // In the tab control's own coordinates, below the tab row and inside a frame of 2 pixels. A
    // row 30 high in a control of 400 by 300 gives {2, 32, 398, 298}.
    int top = t->tabBar()->sizeHint().height();
    *rect = {2, top + 2, t->width() - 2, t->height() - 2};
}

// ---- fonts ------------------------------------------------------------------------

PfFont PfCreateFont(int height, int weight, const char *face)
{
    // The caller owns the result and frees it with PfDeleteFont. A negative height is the pixel
    // size itself, so -13 gives 13; a positive one is scaled by 4/5, so 20 gives 16, but never
    // below 1; zero keeps the toolkit's default size. Weights from 600 up are bold.
    auto *f = new PfFontRecord;
    f->font = QFont(PfQtText(face && *face ? face : "Sans Serif"));
    f->font.setStyleHint(QFont::SansSerif);
    if (height < 0)
        f->font.setPixelSize(-height);
    else if (height > 0)
        f->font.setPixelSize(height * 4 / 5 > 0 ? height * 4 / 5 : 1);
    f->font.setWeight(weight >= 600 ? QFont::Bold : QFont::Normal);
    return f;
}

// Windows keep a copy of the font from PfSetWindowFont, so a font may be deleted while they show
// it.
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
    if (!Alive(w))
        return;
    w->widget->setFont(font ? font->font : QApplication::font());
    if (repaint)
        w->widget->update();
}

// Red is the lowest byte, then green, then blue: 0x0000FF is pure red. PfGetWindowPixel packs its
// result the same way.
static QColor FromRgb(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Draws into an image kept with the window, which later paints put back. Each call replaces only
// the strip from left to right over the full client height, so strips drawn by separate calls
// stand side by side.
void PfDrawBandText(PfWindow w, PfFont font, int left, int right, int centreX, int baseline, const char *text,
                    uint32_t textColor, uint32_t backColor)
{
    if (!Alive(w))
        return;
    PfRect client;
    PfGetClientRect(w, &client);
    if (client.right <= 0 || client.bottom <= 0)
        return;
    // A change of the client size discards all strips drawn so far and starts again from white.
    if (w->band.size() != QSize(client.right, client.bottom)) {
        w->band = QImage(client.right, client.bottom, QImage::Format_RGB32);
        w->band.fill(Qt::white);
    }
    QRect bandRect(left, 0, right - left, client.bottom);
    QPainter painter(&w->band);
    // Keeps a text wider than its strip from running into the neighbouring ones.
    painter.setClipRect(bandRect);
    painter.fillRect(bandRect, FromRgb(backColor));
    QFont f = font ? font->font : w->widget->font();
    painter.setFont(f);
    painter.setPen(FromRgb(textColor));
    QString s = PfQtText(text);
    int textWidth = QFontMetrics(f).horizontalAdvance(s);
    // The text is centred on centreX: 30 pixels of text around 50 start at 35. baseline is the
    // line the letters stand on, not their top.
    painter.drawText(centreX - textWidth / 2, baseline, s);
    painter.end();
    // Painted now: the caller is busy and runs no loop until it is done.
    if (w->widget->isVisible())
        w->widget->repaint();
}

// ---- menus and accelerators ----------------------------------------------------------

PfMenu PfCreateMenuBar()
{
    auto *m = new PfMenuRecord;
    m->bar = true;
    return m;
}

PfMenu PfCreatePopupMenu() { return new PfMenuRecord; }

// With PF_MENU_POPUP, id must be the submenu's handle cast to an integer, and the submenu then
// belongs to this menu. An item added after the menu was realised does not appear until FillQtMenu
// runs for it again.
int PfAppendMenu(PfMenu menu, int flags, intptr_t id, const char *text)
{
    if (!menu)
        return 0;
    MenuItem item{flags, id, text ? text : "", (flags & PF_MENU_POPUP) ? (PfMenuRecord *)id : nullptr};
    menu->items.push_back(item);
    return 1;
}

// Frees the submenus too, so a submenu must not be destroyed on its own while it still hangs in a
// parent. A menu in use as the bar of a living window is taken off it first.
void PfDestroyMenu(PfMenu menu)
{
    if (!menu)
        return;
    for (MenuItem &item : menu->items)
        PfDestroyMenu(item.submenu);
    if (menu->window && Alive(menu->window)) {
        if (auto *top = dynamic_cast<QMainWindow *>(menu->window->widget.data()))
            top->menuBar()->clear();
        menu->window->menu = nullptr;
    }
    delete menu;
}

int PfQtMenuActionId(const QAction *action)
{
    // Separators and submenu entries carry no data and give 0, so callers read 0 as "no command".
    return action ? action->data().toInt() : 0;
}

// Makes the toolkit's actions for menu and, by recursion, its submenus. bar tells whether target
// is a menu bar or a menu, as each has its own addMenu.
static void FillQtMenu(PfMenuRecord *menu, QWidget *target, bool bar)
{
    menu->actions.clear();
    for (MenuItem &item : menu->items) {
        QString text = PfQtText(item.text.c_str());
        QAction *action = nullptr;
        if (item.flags & PF_MENU_SEPARATOR) {
            action = new QAction(target);
            action->setSeparator(true);
        } else if (item.submenu) {
            auto *sub = bar ? static_cast<QMenuBar *>(target)->addMenu(text) : static_cast<QMenu *>(target)->addMenu(text);
            FillQtMenu(item.submenu, sub, false);
            action = sub->menuAction();
            // addMenu has already put the action into target, so adding it below is skipped. It is
            // still recorded here to keep actions in step with items.
            menu->actions.push_back(action);
            continue;
        } else {
            action = new QAction(text, target);
            action->setData((int)item.id);
            action->setEnabled(!(item.flags & PF_MENU_GRAYED));
        }
        target->addAction(action);
        menu->actions.push_back(action);
    }
}

// Realises the menu afresh in a new QMenu that belongs to parent. The menu's action list now
// refers to this copy, so PfEnableMenuItem changes the one built last. A null menu gives an empty
// QMenu.
QMenu *PfQtBuildMenu(PfMenuRecord *menu, QWidget *parent)
{
    auto *q = new QMenu(parent);
    if (menu)
        FillQtMenu(menu, q, false);
    return q;
}

void PfSetMenu(PfWindow w, PfMenu menu)
{
    if (!Alive(w) || w->kind != PfKind::Top)
        return;
    auto *top = static_cast<QMainWindow *>(w->widget.data());
    top->menuBar()->clear();
    w->menu = menu;
    if (!menu)
        return;
    // Ties the menu to the window: Forget destroys it with the window, and PfDestroyMenu can take
    // it off the bar.
    menu->window = w;
    FillQtMenu(menu, top->menuBar(), true);
    // A top-level command (Go) is chosen from the bar itself.
    QObject::connect(top->menuBar(), &QMenuBar::triggered, top, [w](QAction *action) {
        // The bar's signal also covers the items of its submenus, so one handler serves the whole
        // menu.
        int id = PfQtMenuActionId(action);
        if (id)
            PfSendMessage(w, PF_MSG_COMMAND, PfMakeLong(id, PF_CMD_CLICKED), 0);
    });
}

PfMenu PfGetMenu(PfWindow w) { return Alive(w) ? w->menu : nullptr; }

// Finds the item with the id in menu or its submenus; *action gets its
// realised action when there is one.
static MenuItem *FindItem(PfMenuRecord *menu, int id, QAction **action)
{
    if (!menu)
        return nullptr;
    for (size_t i = 0; i < menu->items.size(); ++i) {
        MenuItem &item = menu->items[i];
        // Submenu entries must not match, because their id is a pointer value that could equal a
        // command id by chance.
        if (!item.submenu && !(item.flags & PF_MENU_SEPARATOR) && item.id == id) {
            *action = i < menu->actions.size() ? menu->actions[i].data() : nullptr;
            return &item;
        }
        if (MenuItem *found = FindItem(item.submenu, id, action))
            return found;
    }
    return nullptr;
}

// Returns the previous state, 0 or PF_MENU_GRAYED, and -1 for an unknown id. The flag is changed
// even if the menu is not realised yet; FillQtMenu applies it later.
int PfEnableMenuItem(PfMenu menu, int id, int grayed)
{
    QAction *action = nullptr;
    MenuItem *item = FindItem(menu, id, &action);
    if (!item)
        return -1;
    int previous = item->flags & PF_MENU_GRAYED;
    item->flags = (item->flags & ~PF_MENU_GRAYED) | (grayed ? PF_MENU_GRAYED : 0);
    if (action)
        action->setEnabled(!grayed);
    return previous;
}

int PfGetMenuItemState(PfMenu menu, int id)
{
    QAction *action = nullptr;
    MenuItem *item = FindItem(menu, id, &action);
    return item ? (item->flags & PF_MENU_GRAYED) : -1;
}

int PfGetMenuItemText(PfMenu menu, int id, char *dst, size_t cap)
{
    QAction *action = nullptr;
    MenuItem *item = FindItem(menu, id, &action);
    if (!item)
        return 0;
    TextCopy(dst, cap, item->text.c_str());
    return 1;
}

void PfDrawMenuBar(PfWindow w)
{
    if (!Alive(w) || w->kind != PfKind::Top)
        return;
    static_cast<QMainWindow *>(w->widget.data())->menuBar()->update();
}

// Returns the id chosen, or 0 for none, after the command has been sent. The owner is checked only
// then, because it may have been destroyed while the menu was open.
int PfTrackPopupMenu(PfMenu menu, int x, int y, PfWindow owner)
{
    int id = PfUi()->popupMenu(owner, menu, x, y);
    if (id && Alive(owner))
        PfSendMessage(owner, PF_MSG_COMMAND, PfMakeLong(id, PF_CMD_CLICKED), 0);
    return id;
}

static QKeySequence AccelSequence(const PfAccel &a)
{
    int modifiers = 0;
    int key = a.key;
    if (!(a.flags & PF_ACCEL_VIRTKEY)) {
        // A control character is Ctrl with its letter (15 is Ctrl+O).
        if (key >= 1 && key <= 26)
            return QKeySequence(Qt::CTRL | (Qt::Key_A + key - 1));
        return QKeySequence(key);
    }
    if (a.flags & PF_ACCEL_ALT)
        modifiers |= Qt::ALT;
    if (a.flags & PF_ACCEL_CONTROL)
        modifiers |= Qt::CTRL;
    if (a.flags & PF_ACCEL_SHIFT)
        modifiers |= Qt::SHIFT;
    // Only the function keys need mapping: the key PF_KEY_F1 + 4 becomes Qt::Key_F5, up to F24.
    // Letters and digits have the same codes on both sides.
    int qtKey = key >= PF_KEY_F1 && key <= PF_KEY_F1 + 23 ? Qt::Key_F1 + (key - PF_KEY_F1) : key;
    return QKeySequence(modifiers | qtKey);
}

namespace {
// keys answers PfTranslateKey, while the shortcuts serve real key presses; both are built from the
// same table.
struct AccelTable {
    PfWindowRecord *window;
    std::vector<PfAccel> keys;
    std::vector<QPointer<QShortcut>> shortcuts;   // gone with their window
};
std::vector<AccelTable> &Accels()
{
    static std::vector<AccelTable> tables;
    return tables;
}
} // namespace

// Replaces any table the window had. The entries are copied, so the caller's array may go after
// the call; it must hold at least count entries.
int PfSetAccelerators(PfWindow w, const PfAccel *table, int count)
{
    if (!Alive(w))
        return 0;
    for (auto it = Accels().begin(); it != Accels().end(); ++it) {
        if (it->window == w) {
            for (QPointer<QShortcut> &s : it->shortcuts)
                delete s.data();
            Accels().erase(it);
            break;
        }
    }
    AccelTable t{w, std::vector<PfAccel>(table, table + count), {}};
    for (int i = 0; i < count; ++i) {
        auto *s = new QShortcut(AccelSequence(table[i]), w->widget);
        // The command fires wherever the focus is inside the active window, but not from another
        // window, such as an open dialog.
        s->setContext(Qt::WindowShortcut);
        int id = table[i].id;
        QObject::connect(s, &QShortcut::activated, [w, id] {
            if (Alive(w))
                PfSendMessage(w, PF_MSG_COMMAND, PfMakeLong(id, PF_CMD_CLICKED), 0);
        });
        t.shortcuts.push_back(s);
    }
    Accels().push_back(t);
    return 1;
}

// Compares flags and key exactly as they stand in the table, without the toolkit's shortcuts.
int PfTranslateKey(PfWindow w, int flags, int key)
{
    for (AccelTable &t : Accels()) {
        if (t.window != w || !Alive(w))
            continue;
        for (const PfAccel &a : t.keys) {
            if (a.flags == flags && a.key == key) {
                PfSendMessage(w, PF_MSG_COMMAND, PfMakeLong(a.id, PF_CMD_CLICKED), 0);
                // Returning at once is needed: the handler may have set new accelerators, which
                // changes the vectors being walked.
                return 1;
            }
        }
    }
    return 0;
}

// ---- timers, clipboard, pictures ------------------------------------------------------

int PfSetTimer(PfWindow w, int id, int ms)
{
    if (!Alive(w))
        return 0;
    // A reference into the map, so the timer made below is stored under its id. Setting an id that
    // already runs restarts that timer with the new interval instead of adding a second one.
    QTimer *&timer = w->timers[id];
    if (!timer) {
        timer = new QTimer(w->widget);
        QObject::connect(timer, &QTimer::timeout, [w, id] {
            if (Alive(w))
                PfSendMessage(w, PF_MSG_TIMER, (PfWParam)id, 0);
        });
    }
    // An interval of 0 would fire on every pass of the loop, so the shortest is 1 ms.
    timer->start(ms > 0 ? ms : 1);
    return 1;
}

int PfKillTimer(PfWindow w, int id)
{
    if (!Alive(w))
        return 0;
    auto it = w->timers.find(id);
    if (it == w->timers.end())
        return 0;
    it->second->stop();
    // Deleted later, because a timer is often stopped from its own timer message.
    it->second->deleteLater();
    w->timers.erase(it);
    return 1;
}

size_t PfGetClipboardText(char *dst, size_t cap)
{
    QString text = S().app ? QGuiApplication::clipboard()->text() : QString();
    return TextCopy(dst, cap, PfQtBytes(text).constData());
}

int PfSaveWindowImage(PfWindow w, const char *path)
{
    if (!Alive(w))
        return 0;
    // Renders the widget with its children but without the system's frame, so nothing has to be on
    // screen.
    QPixmap pixmap = w->widget->grab();
    return pixmap.save(PfQtText(path), "PNG") ? 1 : 0;
}

static int QtKey(int key)
{
    switch (key) {
    case PF_KEY_TAB:
        return Qt::Key_Tab;
    case PF_KEY_RETURN:
        return Qt::Key_Return;
    case PF_KEY_ESCAPE:
        return Qt::Key_Escape;
    default:
        return key >= PF_KEY_F1 && key <= PF_KEY_F1 + 23 ? Qt::Key_F1 + (key - PF_KEY_F1) : key;
    }
}

void PfSimulateKey(PfWindow w, int key, int modifiers)
{
    if (!Alive(w))
        return;
    Qt::KeyboardModifiers m;
    if (modifiers & PF_ACCEL_SHIFT)
        m |= Qt::ShiftModifier;
    if (modifiers & PF_ACCEL_CONTROL)
        m |= Qt::ControlModifier;
    if (modifiers & PF_ACCEL_ALT)
        m |= Qt::AltModifier;
    QWidget *target = w->widget;
    int qtKey = QtKey(key);
    // The text a real key press would carry: a carriage return, an escape character, or the
    // printable character in lower case. With Ctrl or Alt held there is none, so an edit box
    // inserts nothing.
    QString text = key == PF_KEY_RETURN ? QStringLiteral("\r") : key == PF_KEY_ESCAPE ? QString(QChar(27))
                   : (key >= 0x20 && key < 0x7F && !(modifiers & (PF_ACCEL_CONTROL | PF_ACCEL_ALT)))
                       ? QString(QChar(key).toLower())
                       : QString();
    // Shortcuts are matched before the key reaches the widget, as with a real key.
    QKeyEvent over(QEvent::ShortcutOverride, qtKey, m, text);
    QCoreApplication::sendEvent(target, &over);
    // A widget that accepts the override event claims the key for itself, as an edit box does with
    // a plain letter, and then no shortcut is tried.
    if (!over.isAccepted()) {
        QKeySequence sequence(QKeyCombination(m, (Qt::Key)qtKey));
        for (QShortcut *s : target->window()->findChildren<QShortcut *>()) {
            if (s->isEnabled() && s->key() == sequence) {
                emit s->activated();
                // A key used by a shortcut is not delivered as a press or release as well.
                return;
            }
        }
    }
    QKeyEvent press(QEvent::KeyPress, qtKey, m, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, qtKey, m, text);
    QCoreApplication::sendEvent(target, &release);
}

// Takes client coordinates and sends the event straight to the deepest child at that point, or to
// the client area itself, with the position converted for that child.
void PfSimulateMouse(PfWindow w, unsigned kind, int x, int y)
{
    if (!Alive(w) || !w->client)
        return;
    QWidget *target = w->client->childAt(x, y);
    if (!target)
        target = w->client;
    QPoint local = target->mapFrom(w->client, QPoint(x, y));
    QPoint global = w->client->mapToGlobal(QPoint(x, y));
    Qt::MouseButton button = (kind == PF_MSG_RBUTTONDOWN || kind == PF_MSG_RBUTTONUP) ? Qt::RightButton
                                                                                      : Qt::LeftButton;
    QEvent::Type type = kind == PF_MSG_MOUSEMOVE                                   ? QEvent::MouseMove
                        : (kind == PF_MSG_LBUTTONDOWN || kind == PF_MSG_RBUTTONDOWN) ? QEvent::MouseButtonPress
                                                                                     : QEvent::MouseButtonRelease;
    // Left stands for the held button during a simulated move, so the move acts as a drag. On
    // release nothing is held any more.
    Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(local), QPointF(global), type == QEvent::MouseMove ? Qt::NoButton : button,
                      held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Coordinates count from the widget's own corner, so for a top-level window they include the menu
// bar. A control's edge is skipped as in PaintBand. Returns 0, leaving *color alone, for a point
// outside.
int PfGetWindowPixel(PfWindow w, int x, int y, uint32_t *color)
{
    if (!Alive(w))
        return 0;
    QImage image = w->widget->grab().toImage();
    int inset = (w->kind == PfKind::Control && (w->exStyle & (PF_WS_EX_CLIENTEDGE | PF_WS_EX_STATICEDGE))) ? 2 : 0;
    QPoint p(x + inset, y + inset);
    if (!image.rect().contains(p))
        return 0;
    QColor c = image.pixelColor(p);
    *color = (uint32_t)c.red() | ((uint32_t)c.green() << 8) | ((uint32_t)c.blue() << 16);
    return 1;
}

// The caption must match exactly; among equal ones the oldest window is returned. Controls are
// never found.
PfWindow PfFindWindow(const char *caption)
{
    QString wanted = PfQtText(caption);
    for (auto &r : S().records)
        if (r->alive && r->kind != PfKind::Control && r->widget && r->widget->windowTitle() == wanted)
            return r.get();
    return nullptr;
}

// Returns 0 for an empty name or one already registered, whose first entry is kept. Pictures need
// the application object, so a class registered before PfWinStart gets no icon.
int PfRegisterClass(const char *name, PfWindowProc proc, const char *const *iconXpm)
{
    if (!name || !*name || S().classes.count(name))
        return 0;
    WindowClass c{proc, QIcon()};
    if (iconXpm && S().app) {
        c.icon = QIcon(QPixmap(iconXpm));
        if (QApplication::windowIcon().isNull())
            QApplication::setWindowIcon(c.icon);
    }
    S().classes[name] = c;
    return 1;
}

// ---- dialogs (the part that needs the surface and keyboard classes) ------------------

namespace {
struct TemplateBuild {
    PfWindowRecord *dialog;
};
} // namespace

// Maps both corners instead of the size, so items that touch in dialog units also touch in pixels.
// With baseX 7, x = 3 and width 3 give left 21/4 = 5 and right 42/4 = 10. PF_WS_CHILD sends the
// item down the control path of PfCreateWindow.
static void CreateTemplateItem(const PfTemplateItem *item, void *context)
{
    auto *build = static_cast<TemplateBuild *>(context);
    PfRect r = {item->x, item->y, item->x + item->width, item->y + item->height};
    PfMapDialogRect(build->dialog, &r);
    PfCreateWindow(item->className, item->text, item->style | PF_WS_CHILD, item->exStyle, r.left, r.top,
                   r.right - r.left, r.bottom - r.top, build->dialog, item->id, nullptr);
}

static void SetBaseUnits(PfWindowRecord *r, const QFont &font)
{
    QFontMetrics metrics(font);
    int sum = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average width of the 52 letters, rounded: a sum of 364 gives (14 + 1) / 2 = 7, and 390
    // gives (15 + 1) / 2 = 8.
    r->baseX = (sum / 26 + 1) / 2;
    r->baseY = metrics.height();
}

// Dialog units are a quarter of the base width and an eighth of the base height. With base units 7
// and 15, x = 40 becomes 70 and y = 16 becomes 30; fractions are cut off. A dead dialog leaves the
// rectangle as it was.
void PfMapDialogRect(PfWindow dialog, PfRect *rect)
{
    if (!Alive(dialog))
        return;
    rect->left = (int)(rect->left * dialog->baseX / 4);
    rect->right = (int)(rect->right * dialog->baseX / 4);
    rect->top = (int)(rect->top * dialog->baseY / 8);
    rect->bottom = (int)(rect->bottom * dialog->baseY / 8);
}

// Reads the template twice. The first pass takes only the header, because font and base units must
// be known before any item can be placed; the second creates the controls. A template that cannot
// be read gives null before a record is made. The dialog is left hidden for the caller to show.
static PfWindowRecord *BuildDialog(PfWindow owner, const void *dialogTemplate, size_t size, PfWindowProc proc)
{
    PfTemplateHeader header;
    if (!S().app || !PfTemplateRead(dialogTemplate, size, &header, nullptr, nullptr))
        return nullptr;
    PfWindowRecord *r = NewRecord(PfKind::Dialog);
    r->proc = proc;
    r->parent = Alive(owner) ? owner : nullptr;
    r->style = header.style;
    r->exStyle = header.exStyle;
    QWidget *ownerWidget = PfQtOwnerWidget(owner);
    bool caption = (header.style & PF_WS_CAPTION) == PF_WS_CAPTION;
    Qt::WindowFlags flags = Qt::Dialog;
    if (!caption)
        flags |= Qt::FramelessWindowHint;
    auto *surface = new Surface(ownerWidget, flags);
    surface->rec = r;
    Remember(r, surface);
    r->client = surface;
    surface->installEventFilter(&Keys());
    surface->setWindowTitle(PfQtText(header.title));
    QFont font = QApplication::font();
    if (header.pointSize > 0) {
        font = QFont(PfQtText(header.faceName));
        font.setStyleHint(QFont::SansSerif);
        font.setPointSize(header.pointSize);
    }
    surface->setFont(font);
    SetBaseUnits(r, font);
    PfRect box = {header.x, header.y, header.x + header.width, header.y + header.height};
    PfMapDialogRect(r, &box);
    surface->resize(box.right - box.left, box.bottom - box.top);
    // The template's position counts from the owner's inner corner, or from the screen's origin
    // without an owner.
    QPoint origin = ownerWidget ? ownerWidget->geometry().topLeft() : QPoint(0, 0);
    surface->move(origin + QPoint(box.left, box.top));
    TemplateBuild build{r};
    PfTemplateRead(dialogTemplate, size, &header, CreateTemplateItem, &build);
    return r;
}

// Runs the initialisation message and gives the first tab stop the focus when
// the procedure asks for the default focus.
static void InitDialog(PfWindowRecord *r, PfLParam param)
{
    PfResult focus = r->proc ? r->proc(r, PF_MSG_INITDIALOG, 0, param) : 1;
    if (!Alive(r))
        return;
    if (focus) {
        // Records stand in order of creation, which is the template's order, so the first match is
        // the first usable tab stop.
        for (auto &c : S().records) {
            if (c->alive && c->parent == r && c->kind == PfKind::Control && (c->style & PF_WS_TABSTOP) &&
                c->widget && c->widget->isVisibleTo(r->widget) && c->widget->isEnabled()) {
                c->widget->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
}

// The modeless form: it returns at once and the caller's loop serves the dialog. It is shown only
// if the template has the visible style, and null is returned if the procedure destroyed it during
// initialisation.
PfWindow PfCreateDialog(PfWindow owner, const void *dialogTemplate, size_t size, PfWindowProc proc,
                        PfLParam param)
{
    PfWindowRecord *r = BuildDialog(owner, dialogTemplate, size, proc);
    if (!r)
        return nullptr;
    InitDialog(r, param);
    if (Alive(r) && (r->style & PF_WS_VISIBLE))
        r->widget->show();
    return Alive(r) ? r : nullptr;
}

// Disables the owner's window, runs a loop of its own until PfEndDialog or a quit message, then
// destroys the dialog and returns its result. A template that cannot be used gives -1.
PfResult PfDialogBox(PfWindow owner, const void *dialogTemplate, size_t size, PfWindowProc proc, PfLParam param)
{
    PfWindowRecord *r = BuildDialog(owner, dialogTemplate, size, proc);
    if (!r)
        return -1;
    InitDialog(r, param);
    QWidget *ownerWidget = PfQtOwnerWidget(owner);
    bool ownerWasEnabled = ownerWidget && ownerWidget->isEnabled();
    // If the procedure ended the dialog during initialisation, it is never shown and no loop runs.
    if (!r->ended && Alive(r)) {
        if (ownerWidget)
            ownerWidget->setEnabled(false);
        // Done after the owner was disabled, since the dialog is a child widget of the owner and
        // must take input regardless.
        r->widget->setEnabled(true);
        r->widget->show();
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            r->widget->raise();
        r->widget->activateWindow();
        QEventLoop loop;
        S().loops.push_back({&loop, r, false, 0, false});
        loop.exec();
        LoopEntry entry = S().loops.back();
        S().loops.pop_back();
        // A quit message that ended the dialog's loop belongs to the loop outside.
        if (entry.quit && !r->ended)
            PfPostQuitMessage(entry.quitCode);
    }
    // Restored only if it was enabled before, so a box opened over an owner that another dialog
    // had disabled leaves it so. It comes before the dialog is destroyed, so that the owner can
    // become active again.
    if (ownerWidget && ownerWasEnabled)
        ownerWidget->setEnabled(true);
    PfResult result = r->endResult;
    PfDestroyWindow(r);
    if (ownerWidget)
        ownerWidget->activateWindow();
    return result;
}

// Stores the result and stops the loop but destroys nothing; PfDialogBox does that after its loop
// returns, so the procedure can go on using the dialog until then. If no loop runs for it yet, the
// ended flag alone tells PfDialogBox not to start one.
void PfEndDialog(PfWindow dialog, PfResult result)
{
    if (!Alive(dialog) || dialog->kind != PfKind::Dialog)
        return;
    dialog->endResult = result;
    dialog->ended = true;
    // Looks for the dialog's own loop, which need not be the innermost one. If others run inside
    // it, it returns only after they have.
    for (auto it = S().loops.rbegin(); it != S().loops.rend(); ++it) {
        if (it->dialog == dialog) {
            it->ending = true;
            it->loop->exit(0);
            return;
        }
    }
}
