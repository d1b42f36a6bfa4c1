// Messages and loops on Qt: starting and stopping the window system, the
// message loop and its nesting, sent and posted messages, quitting, the default
// window procedures, the session's end, and timers. See platform/window.h.
#include "platform/qt_window_internal.h"

#include <QApplication>
#include <QEventLoop>
#include <QSessionManager>
#include <QTimer>

#include <cstdlib>
#include <cstring>

PfQtWindowState &PfQtState()
{
    static PfQtWindowState s;
    return s;
}

namespace {

const QEvent::Type POSTED_TYPE = (QEvent::Type)QEvent::registerEventType();
const QEvent::Type QUIT_TYPE = (QEvent::Type)QEvent::registerEventType();

struct PostedEvent : QEvent {
    PostedEvent(PfWindowRecord *w, unsigned m, PfWParam wp, PfLParam lp)
        : QEvent(POSTED_TYPE), window(w), message(m), wParam(wp), lParam(lp) {}
    PfWindowRecord *window;
    unsigned message;
    PfWParam wParam;
    PfLParam lParam;
};

struct QuitEvent : QEvent {
    explicit QuitEvent(int c) : QEvent(QUIT_TYPE), code(c) {}
    int code;
};

void EndInnermostLoop(int code)
{
    PfQtWindowState &s = PfQtState();
    if (s.loops.empty()) {
        s.quitPending = true;
        s.quitCode = code;
        return;
    }
    PfLoopEntry &top = s.loops.back();
    top.quit = true;
    top.quitCode = code;
    top.ending = true;
    top.loop->exit(code);
}

class Dispatcher : public QObject {
public:
    bool event(QEvent *e) override
    {
        // A loop that has been told to end delivers nothing more: the toolkit
        // finishes its batch of posted events first, so they are queued again
        // for the loop outside, in their order.
        PfQtWindowState &s = PfQtState();
        bool ending = !s.loops.empty() && s.loops.back().ending;
        if (ending && e->type() == POSTED_TYPE) {
            auto *p = static_cast<PostedEvent *>(e);
            QCoreApplication::postEvent(this, new PostedEvent(p->window, p->message, p->wParam, p->lParam));
            return true;
        }
        if (ending && e->type() == QUIT_TYPE) {
            QCoreApplication::postEvent(this, new QuitEvent(static_cast<QuitEvent *>(e)->code));
            return true;
        }
        if (e->type() == POSTED_TYPE) {
            auto *p = static_cast<PostedEvent *>(e);
            if (PfQtAlive(p->window) && !p->window->destroying)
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

static void AskSessionEnd(QSessionManager &manager)
{
    // By index: a procedure may make windows while it answers.
    for (size_t i = 0; i < PfQtState().records.size(); ++i) {
        PfWindowRecord *r = PfQtState().records[i].get();
        if (r->alive && r->kind == PfKind::Top && r->proc &&
            PfSendMessage(r, PF_MSG_QUERYENDSESSION, 0, 0) == 0) {
            manager.cancel();
            return;
        }
    }
}

static int DisplayAvailable()
{
    const char *platform = getenv("QT_QPA_PLATFORM");
    if (platform && *platform && strncmp(platform, "xcb", 3) != 0 && strncmp(platform, "wayland", 7) != 0)
        return 1;
    const char *x = getenv("DISPLAY");
    const char *wayland = getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

int PfWinStart(int *argc, char **argv)
{
    PfQtWindowState &s = PfQtState();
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
    s.app->setQuitOnLastWindowClosed(false);
    s.dispatcher = new Dispatcher;
    QObject::connect(s.app, &QGuiApplication::commitDataRequest, AskSessionEnd);
    return 1;
}

int PfWinRunning() { return PfQtState().app != nullptr; }

void PfWinStop()
{
    PfQtWindowState &s = PfQtState();
    if (!s.app)
        return;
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

int PfRunMessageLoop()
{
    PfQtWindowState &s = PfQtState();
    if (s.quitPending) {
        s.quitPending = false;
        return s.quitCode;
    }
    QEventLoop loop;
    s.loops.push_back({&loop, nullptr, false, 0, false});
    loop.exec();
    PfLoopEntry entry = s.loops.back();
    s.loops.pop_back();
    return entry.quitCode;
}

void PfProcessPending()
{
    if (!PfQtState().app)
        return;
    // Twice: what the first round posts (a command posted by a command) is
    // delivered too.
    for (int i = 0; i < 2; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void PfPostQuitMessage(int code)
{
    if (PfQtState().dispatcher)
        QCoreApplication::postEvent(PfQtState().dispatcher, new QuitEvent(code));
    else
        EndInnermostLoop(code);
}

int PfLoopDepth() { return (int)PfQtState().loops.size(); }

static PfResult DefDialogProc(PfWindow w, unsigned message, PfWParam wParam, PfLParam lParam);

PfResult PfSendMessage(PfWindow w, unsigned message, PfWParam wParam, PfLParam lParam)
{
    if (!PfQtAlive(w))
        return 0;
    if (w->kind == PfKind::Dialog) {
        PfResult r = w->proc ? w->proc(w, message, wParam, lParam) : 0;
        if (r != 0 || !PfQtAlive(w))
            return r;
        return DefDialogProc(w, message, wParam, lParam);
    }
    if (w->proc)
        return w->proc(w, message, wParam, lParam);
    return PfDefWindowProc(w, message, wParam, lParam);
}

int PfPostMessage(PfWindow w, unsigned message, PfWParam wParam, PfLParam lParam)
{
    if (!PfQtAlive(w) || w->destroying || !PfQtState().dispatcher)
        return 0;
    QCoreApplication::postEvent(PfQtState().dispatcher, new PostedEvent(w, message, wParam, lParam));
    return 1;
}

static int HitTest(PfWindow w, PfLParam lParam)
{
    if (!PfQtAlive(w) || !w->client)
        return PF_HIT_NOWHERE;
    QPoint local = w->client->mapFromGlobal(QPoint(PfLowSigned((uintptr_t)lParam), PfHighSigned((uintptr_t)lParam)));
    return w->client->rect().contains(local) ? PF_HIT_CLIENT : PF_HIT_NOWHERE;
}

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

// ---- timers ----------------------------------------------------------------------

int PfSetTimer(PfWindow w, int id, int ms)
{
    if (!PfQtAlive(w))
        return 0;
    QTimer *&timer = w->timers[id];
    if (!timer) {
        timer = new QTimer(w->widget);
        QObject::connect(timer, &QTimer::timeout, [w, id] {
            if (PfQtAlive(w))
                PfSendMessage(w, PF_MSG_TIMER, (PfWParam)id, 0);
        });
    }
    timer->start(ms > 0 ? ms : 1);
    return 1;
}

int PfKillTimer(PfWindow w, int id)
{
    if (!PfQtAlive(w))
        return 0;
    auto it = w->timers.find(id);
    if (it == w->timers.end())
        return 0;
    it->second->stop();
    it->second->deleteLater();
    w->timers.erase(it);
    return 1;
}
