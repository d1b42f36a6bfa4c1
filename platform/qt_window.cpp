// Windows on Qt Widgets: window records and their widgets, top-level windows
// and their client surfaces, creation and destruction, text, visibility,
// geometry, focus, window data, and window classes. See platform/window.h.
#include "platform/qt_window_internal.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPainter>
#include <QTimer>
#include <QWindow>

#include <chrono>

// Keeps a record for each window and ties it to a Qt widget, so that callers work with PfWindow
// handles and message procedures while Qt does the input and the drawing. Qt events arrive in
// Surface or TopWindow, which pass them to the record's procedure through PfSendMessage; calls in
// the other direction generally test PfQtAlive and then act on the record's widget. A record
// counts as alive only once PfQtRemember has given it a widget, so messages are sent after that
// step. Destruction marks the record dead and defers deleting the widget, but leaves the record in
// PfQtState(), so an old handle can still be tested.
QString PfQtText(const char *text)
{
    if (text == nullptr)
        return QString();
    QByteArray bytes(text);
    // Invalid UTF-8 decodes to U+FFFD. A text that really contains that character holds the bytes
    // EF BF BD and stays UTF-8; a lone byte E9 does not, and becomes "é" through Latin-1.
    QString s = QString::fromUtf8(bytes);
    // Texts from data files may be 8-bit: show them as Latin-1 rather than as
    // replacement characters.
    if (s.contains(QChar(0xFFFD)) && !bytes.contains("\xEF\xBF\xBD"))
        return QString::fromLatin1(bytes);
    return s;
}

QByteArray PfQtBytes(const QString &text) { return text.toUtf8(); }

PfWindowRecord *PfQtRecord(QWidget *widget)
{
    // A widget without a record gives null, and the lookup adds nothing to the table. PfGetFocus
    // relies on this null to go on to the parent.
    return widget ? PfQtState().byWidget.value(widget, nullptr) : nullptr;
}

QWidget *PfQtOwnerWidget(PfWindow window)
{
    if (!PfQtAlive(window))
        return nullptr;
    return window->widget->window();
}

void PfQtSetCaption(PfWindowRecord *r, const char *text)
{
    // The record keeps the text as given, since PfFindWindow compares against it; only the title
    // bar gets the flattened form.
    r->caption = text ? text : "";
    // The pair goes first, so that "a\r\nb" shows one space and not two.
    QString shown = PfQtText(text).replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (QChar &c : shown)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    r->widget->setWindowTitle(shown);
}

void PfQtSendCommand(PfWindowRecord *to, int id, int code, PfWindowRecord *from)
{
    if (PfQtAlive(to))
        PfSendMessage(to, PF_MSG_COMMAND, PfMakeLong(id, code), (PfLParam)from);
}

// The caller chooses the coordinates: the hit test sends screen positions, the button and move
// messages send positions within the surface.
static uint32_t MouseParam(const QPoint &p) { return PfMakeLong(p.x(), p.y()); }

void PfQtPaintBand(QWidget *widget, PfWindowRecord *r)
{
    if (!r || r->band.isNull())
        return;
    QPainter painter(widget);
    // Two pixels on each side belong to the edge, which is why PfGetClientRect takes four off such
    // a control's size.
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
    // Null until the maker of the surface sets it, so the event handlers test it first.
    PfWindowRecord *rec = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Top-level windows have the white background of their class.
        painter.fillRect(rect(), rec && rec->kind == PfKind::Top ? QBrush(Qt::white) : palette().window());
        // The whole caption mask is compared: a style with only some of its bits counts as having
        // no caption, and the dialog draws its own outline.
        if (rec && rec->kind == PfKind::Dialog && (rec->style & PF_WS_BORDER) &&
            (rec->style & PF_WS_CAPTION) != PF_WS_CAPTION) {
            painter.setPen(palette().color(QPalette::Dark));
            // A one-pixel outline covers one pixel more than the rectangle's size, so a surface
            // 100 wide needs 99 here to keep its right edge visible.
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
        }
        // PfQtPaintBand opens its own painter on this widget, and Qt allows only one at a time.
        painter.end();
        // The procedure draws into the window's surface first, so that what it
        // draws shows in this paint.
        if (rec && rec->kind == PfKind::Top && PfQtAlive(rec))
            PfSendMessage(rec, PF_MSG_PAINT, 0, 0);
        // If the procedure destroyed the window, Forget has emptied the band and nothing is drawn.
        // The surface itself still exists, as its deletion waits for the event loop.
        PfQtPaintBand(this, rec);
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        if (!rec || !PfQtAlive(rec))
            return;
        QPoint global = e->globalPosition().toPoint();
        if (e->button() == Qt::LeftButton &&
            PfSendMessage(rec, PF_MSG_HITTEST, 0, (PfLParam)MouseParam(global)) == PF_HIT_CAPTION) {
            rec->dragging = true;
            // The distance from the frame's corner to the pointer, kept for the whole drag.
            // Pressed at (130,110) on a window at (100,100) it is (30,10); with the pointer at
            // (150,140) the window moves to (120,130).
            rec->dragOffset = global - window()->frameGeometry().topLeft();
            return;
        }
        unsigned m = e->button() == Qt::RightButton ? PF_MSG_RBUTTONDOWN : PF_MSG_LBUTTONDOWN;
        PfSendMessage(rec, m, 0, (PfLParam)MouseParam(e->position().toPoint()));
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (!rec || !PfQtAlive(rec))
            return;
        if (rec->dragging) {
            window()->move(e->globalPosition().toPoint() - rec->dragOffset);
            return;
        }
        PfSendMessage(rec, PF_MSG_MOUSEMOVE, 0, (PfLParam)MouseParam(e->position().toPoint()));
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (!rec || !PfQtAlive(rec))
            return;
        // The press that began the drag was not reported as a button message, so the release that
        // ends it is not either.
        if (rec->dragging && e->button() == Qt::LeftButton) {
            rec->dragging = false;
            return;
        }
        unsigned m = e->button() == Qt::RightButton ? PF_MSG_RBUTTONUP : PF_MSG_LBUTTONUP;
        PfSendMessage(rec, m, 0, (PfLParam)MouseParam(e->position().toPoint()));
    }
    void resizeEvent(QResizeEvent *) override
    {
        if (rec && PfQtAlive(rec) && rec->kind == PfKind::Top)
            PfSendMessage(rec, PF_MSG_SIZE, 0, (PfLParam)PfMakeLong(width(), height()));
    }
    void closeEvent(QCloseEvent *e) override
    {
        // A dialog's close request is a message; the procedure decides.
        e->ignore();
        if (rec && PfQtAlive(rec))
            PfSendMessage(rec, PF_MSG_CLOSE, 0, 0);
    }
};

// The virtual key of a key the toolkit names (0 for keys the layer does not name).
static int PfKeyOf(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Tab:
        return PF_KEY_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return PF_KEY_RETURN;
    case Qt::Key_Escape:
        return PF_KEY_ESCAPE;
    default:
        // Counts from F1, so F5 gives PF_KEY_F1 + 4.
        if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
            return PF_KEY_F1 + (qtKey - Qt::Key_F1);
        // Qt's codes for digits and letters are their ASCII values, letters as capitals whether or
        // not Shift is held.
        return (qtKey >= '0' && qtKey <= '9') || (qtKey >= 'A' && qtKey <= 'Z') ? qtKey : 0;
    }
}

// The frame around a Surface: keys and the title bar's close button arrive here, while mouse
// input, painting and size changes are handled by the surface in its centre.
class TopWindow : public QMainWindow {
public:
    PfWindowRecord *rec = nullptr;

protected:
    // Keys that no accelerator took: the menu key and Shift+F10 ask for the
    // window's context menu, the others arrive as key presses.
    void keyPressEvent(QKeyEvent *e) override
    {
        if (!rec || !PfQtAlive(rec))
            return;
        bool menuKey = e->key() == Qt::Key_Menu ||
                       (e->key() == Qt::Key_F10 && (e->modifiers() & Qt::ShiftModifier));
        int key = PfKeyOf(e->key());
        // Tested before the key itself, because Shift+F10 also has a key value and would otherwise
        // arrive as a plain F10.
        if (menuKey)
            PfSendMessage(rec, PF_MSG_CONTEXTMENU, 0, (PfLParam)-1);
        else if (key)
            PfSendMessage(rec, PF_MSG_KEYDOWN, (PfWParam)key, 0);
        else
            e->ignore();
    }
    void closeEvent(QCloseEvent *e) override
    {
        // Ignoring the event keeps Qt from hiding the window; it goes when PfDestroyWindow is
        // called for it.
        e->ignore();
        if (rec && PfQtAlive(rec))
            PfSendMessage(rec, PF_MSG_CLOSE, 0, 0);
    }
};

} // namespace


// Surface is private to this file, so other files get one through here. The widget is not yet in
// the lookup table; the caller has to enter it.
QWidget *PfQtNewSurface(PfWindowRecord *r, QWidget *parent, Qt::WindowFlags flags)
{
    auto *surface = new Surface(parent, flags);
    surface->rec = r;
    return surface;
}

PfWindowRecord *PfQtNewRecord(PfKind kind)
{
    // Each record is allocated on its own, so handles stay valid when the vector grows.
    PfQtState().records.push_back(std::make_unique<PfWindowRecord>());
    PfWindowRecord *r = PfQtState().records.back().get();
    r->kind = kind;
    return r;
}

void PfQtRemember(PfWindowRecord *r, QWidget *w)
{
    r->widget = w;
    PfQtState().byWidget.insert(w, r);
}

// Returns null when the class is unknown, when the procedure answers PF_MSG_CREATE with -1, or
// when the window was destroyed before this returns.
static PfWindow CreateTopWindow(const char *className, const char *text, uint32_t style, int x, int y,
                                int width, int height, PfWindow owner, void *param)
{
    // PfRegisterClass accepts no empty name, so a null class name ends as an unknown class.
    auto it = PfQtState().classes.find(className ? className : "");
    if (it == PfQtState().classes.end())
        return nullptr;
    PfWindowRecord *r = PfQtNewRecord(PfKind::Top);
    r->proc = it->second.proc;
    r->style = style;
    r->parent = owner;
    auto *top = new TopWindow;
    top->rec = r;
    auto *surface = new Surface(top);
    surface->rec = r;
    surface->setAutoFillBackground(false);
    top->setCentralWidget(surface);
    PfQtRemember(r, top);
    r->client = surface;
    // Frame and surface both lead to the same record; Forget removes both entries.
    PfQtState().byWidget.insert(surface, r);
    if (!it->second.icon.isNull())
        top->setWindowIcon(it->second.icon);
    PfQtSetCaption(r, text);
    // The size asked for is the outer size, frame included.
    top->winId();   // makes the native window, whose frame is then known
    QMargins frame = top->windowHandle() ? top->windowHandle()->frameMargins() : QMargins();
    // Sizes of zero or less take the default. With a frame of 4 left, right and below and 30
    // above, the default 640 by 480 leaves 632 by 446 inside.
    int outerWidth = width > 0 ? width : 640, outerHeight = height > 0 ? height : 480;
    top->resize(qMax(1, outerWidth - frame.left() - frame.right()), qMax(1, outerHeight - frame.top() - frame.bottom()));
    // If either coordinate is the default, the window system places the window.
    if (x != PF_DEFAULT_POS && y != PF_DEFAULT_POS)
        top->move(x, y);
    // Sent once the record, widget, caption and size are in place but before the window shows, so
    // a refused window never appears. The procedure still gets PF_MSG_DESTROY after refusing.
    if (PfSendMessage(r, PF_MSG_CREATE, 0, (PfLParam)param) == -1) {
        PfDestroyWindow(r);
        return nullptr;
    }
    if ((style & PF_WS_VISIBLE) && PfQtAlive(r))
        top->show();
    return PfQtAlive(r) ? r : nullptr;
}

PfWindow PfCreateWindow(const char *className, const char *text, uint32_t style, uint32_t exStyle, int x,
                        int y, int width, int height, PfWindow parent, int id, void *param)
{
    // Qt cannot make widgets before its application object exists.
    if (!PfQtState().app)
        return nullptr;
    if (!(style & PF_WS_CHILD))
        return CreateTopWindow(className, text, style, x, y, width, height, parent, param);
    return PfQtCreateChild(className, text, style, exStyle, x, y, width, height, parent, id);
}

// Cuts the record's ties to timers, picture, menu and lookup table and marks it dead. The widget
// is left to the caller.
static void Forget(PfWindowRecord *r)
{
    for (auto &t : r->timers) {
        // Stopped at once, as deleteLater acts only when the event loop runs and the timer could
        // fire before that.
        t.second->stop();
        t.second->deleteLater();
    }
    r->timers.clear();
    r->band = QImage();
    r->alive = false;
    // A window's menu bar goes with the window.
    if (r->menu && r->menu->window == r) {
        r->menu->window = nullptr;
        PfDestroyMenu(r->menu);
    }
    r->menu = nullptr;
    if (r->widget)
        PfQtState().byWidget.remove(r->widget.data());
    if (r->client)
        PfQtState().byWidget.remove(r->client.data());
}

int PfDestroyWindow(PfWindow w)
{
    if (!PfQtAlive(w))
        return 0;
    if (w->kind != PfKind::Control)
        w->widget->hide();
    w->destroying = true;
    PfSendMessage(w, PF_MSG_DESTROY, 0, 0);
    // The record is still alive while the message runs, so a nested call does the complete
    // destruction and this one has nothing left to do.
    if (!w->alive)
        return 1;   // destroyed again from its own destruction message
    QWidget *widget = w->widget;
    // Done before the children, so that a child's procedure that destroys its parent again gets 0
    // instead of starting over.
    Forget(w);
    // Children and owned dialogs go with it (by index: a destruction message
    // may make windows).
    for (size_t i = 0; i < PfQtState().records.size(); ++i) {
        PfWindowRecord *r = PfQtState().records[i].get();
        // Owned top-level windows are not included: they live on, with their parent pointing to a
        // dead record.
        if (r->alive && r->parent == w && (r->kind == PfKind::Control || r->kind == PfKind::Dialog))
            PfDestroyWindow(r);
    }
    if (widget) {
        widget->hide();
        // Deferred because this call may come from one of the widget's own event handlers, such as
        // closeEvent, which still has to return.
        widget->deleteLater();
    }
    return 1;
}

int PfIsWindow(PfWindow w) { return PfQtAlive(w) ? 1 : 0; }

PfWindow PfGetParent(PfWindow w) { return PfQtAlive(w) ? w->parent : nullptr; }

void PfShowWindow(PfWindow w, int how)
{
    if (!PfQtAlive(w))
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
        // show() would leave a minimized window minimized.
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
    // Qt counts a widget as visible only if its ancestors are shown too, so a control in a hidden
    // dialog gives 0.
    return PfQtAlive(w) && w->widget->isVisible() ? 1 : 0;
}

void PfEnableWindow(PfWindow w, int enabled)
{
    if (PfQtAlive(w))
        w->widget->setEnabled(enabled != 0);
}

int PfIsWindowEnabled(PfWindow w) { return PfQtAlive(w) && w->widget->isEnabled() ? 1 : 0; }

void PfMoveWindow(PfWindow w, int x, int y, int width, int height, int repaint)
{
    if (!PfQtAlive(w))
        return;
    QWidget *widget = w->widget;
    if (w->kind == PfKind::Control) {
        widget->setGeometry(x, y, width, height);
    } else {
        QRect frame = widget->frameGeometry(), inner = widget->geometry();
        // The size asked for includes the frame, but resize takes the inner size. With a frame of
        // 808 by 634 around 800 by 600, asking for 500 by 400 gives 492 by 366 inside.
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
    if (!PfQtAlive(w) || !w->client)
        return;
    QSize size = w->client->size();
    if (w->kind == PfKind::Control && (w->exStyle & (PF_WS_EX_CLIENTEDGE | PF_WS_EX_STATICEDGE)))
        size -= QSize(4, 4);
    // An edged control smaller than four pixels would come out negative; it reports zero.
    rect->right = size.width() > 0 ? size.width() : 0;
    rect->bottom = size.height() > 0 ? size.height() : 0;
}

void PfGetWindowRect(PfWindow w, PfRect *rect)
{
    *rect = {0, 0, 0, 0};
    if (!PfQtAlive(w))
        return;
    QWidget *widget = w->widget;
    // Right and bottom are computed from the size because QRect::right() is one less: left 100 and
    // width 50 give 150, not 149.
    QRect g = widget->isWindow() ? widget->frameGeometry()
                                 : QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    *rect = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

void PfClientToScreen(PfWindow w, int *x, int *y)
{
    if (!PfQtAlive(w) || !w->client)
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
    // activateWindow is only a request to the window system and may not have taken effect yet.
    if (QApplication::activeWindow() != top && top->isVisible())
        QApplication::setActiveWindow(top);
#endif
}

void PfSetFocus(PfWindow w)
{
    if (!PfQtAlive(w))
        return;
    Activate(w->widget->window());
    w->widget->setFocus(Qt::OtherFocusReason);
}

// Inside a control made of several widgets (the tab control's tab row) the
// focus belongs to the control.
PfWindow PfGetFocus()
{
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (PfWindowRecord *r = PfQtRecord(w))
            return r;
    return nullptr;
}

void PfInvalidate(PfWindow w)
{
    if (PfQtAlive(w))
        w->widget->update();
}

void PfUpdateWindow(PfWindow w)
{
    if (!PfQtAlive(w) || !w->widget->isVisible())
        return;
    // Paints at once, unlike PfInvalidate, which leaves it to the event loop. This happens on
    // every call; the limit below holds only for putting the picture on the screen.
    w->widget->repaint();
    // Putting the picture on the screen costs about a quarter of a
    // millisecond, and an analysis of short sweeps updates far more often
    // than anyone can read: at most every 30 ms.
    PfWindowRecord *top = PfQtRecord(w->widget->window());
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch()).count();
    // A negative time means not yet put on the screen. After a showing at 1000, calls up to 1029
    // stop here and one at 1030 goes on; controls of one window share the limit.
    if (top && top->shownAtMs >= 0 && now - top->shownAtMs < 30)
        return;
    if (top)
        top->shownAtMs = now;
    PfQtPutOnScreen(w->widget->window());
}

void PfSetWindowData(PfWindow w, void *data)
{
    if (PfQtAlive(w))
        w->userData = data;
}

void *PfGetWindowData(PfWindow w) { return PfQtAlive(w) ? w->userData : nullptr; }

void PfSetWindowExStyle(PfWindow w, uint32_t exStyle)
{
    if (!PfQtAlive(w))
        return;
    w->exStyle = exStyle;
    // A dialog with its own task-bar button stands alone as a window.
    if (w->kind == PfKind::Dialog && (exStyle & PF_WS_EX_APPWINDOW)) {
        // Read first, because changing window flags hides the widget.
        bool shown = w->widget->isVisible();
        w->widget->setWindowFlag(Qt::Tool, false);
        w->widget->setWindowFlag(Qt::Window, true);
        if (shown)
            w->widget->show();
    }
}

uint32_t PfGetWindowExStyle(PfWindow w) { return PfQtAlive(w) ? w->exStyle : 0; }

void PfCopyWindowIcon(PfWindow to, PfWindow from)
{
    // The source may be a control, so the icon is taken from its top-level window.
    if (PfQtAlive(to) && PfQtAlive(from))
        to->widget->setWindowIcon(from->widget->window()->windowIcon());
}

PfWindow PfFindWindow(const char *caption)
{
    QString wanted = PfQtText(caption);
    // The earliest created match wins. Both texts go through PfQtText, so a null caption finds a
    // window whose caption is empty.
    for (auto &r : PfQtState().records)
        if (r->alive && r->kind != PfKind::Control && r->widget && PfQtText(r->caption.c_str()) == wanted)
            return r.get();
    return nullptr;
}

int PfRegisterClass(const char *name, PfWindowProc proc, const char *const *iconXpm)
{
    // The first registration of a name stands; a second one returns 0 and changes nothing.
    if (!name || !*name || PfQtState().classes.count(name))
        return 0;
    PfWindowClass c{proc, QIcon()};
    // A pixmap needs the application object, so a class registered before it exists has no icon.
    if (iconXpm && PfQtState().app) {
        c.icon = QIcon(QPixmap(iconXpm));
        // The first class icon also becomes the application's, which Qt uses for windows that have
        // none of their own.
        if (QApplication::windowIcon().isNull())
            QApplication::setWindowIcon(c.icon);
    }
    PfQtState().classes[name] = c;
    return 1;
}
