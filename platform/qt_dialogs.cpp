// Dialogs on Qt Widgets: dialogs built from templates in memory, their base
// units, keyboard, modeless and modal dialogs and their end.
#include "platform/qt_window_internal.h"

#include "platform/dlgtemplate.h"

#include <QApplication>
#include <QButtonGroup>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QRadioButton>
#include <QScreen>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Whether Tab may stop at the control: every shown, enabled control that can
// take the focus, whatever its template style, and of a group of radio
// buttons only the checked one (the first by position when none is checked),
// so that every group is reached as the keyboard user expects.
bool TabReaches(PfWindowRecord *dialog, PfWindowRecord *r)
{
    // isVisibleTo asks whether the control would show if the dialog did, so the answer does not
    // depend on the dialog being on the screen already.
    QWidget *w = r->widget;
    if (!r->alive || r->parent != dialog || r->kind != PfKind::Control || !w || !w->isVisibleTo(dialog->widget) ||
        !w->isEnabled() || w->focusPolicy() == Qt::NoFocus)
        return false;
    auto *radio = qobject_cast<QRadioButton *>(w);
    QButtonGroup *group = radio ? radio->group() : nullptr;
    // A radio button outside a group is treated like any other control, and a checked one stands
    // for its group.
    if (!group || radio->isChecked())
        return true;
    // A checked button that is hidden cannot stand for its group, so the search by position below
    // goes on in that case.
    if (group->checkedButton() && group->checkedButton()->isVisibleTo(dialog->widget))
        return false;
    // Pairs compare by y first and by x on a tie: a button at y 40, x 10 comes before one at y 40,
    // x 90, and both come before one at y 60, x 10.
    for (QAbstractButton *other : group->buttons())
        if (other != radio && other->isVisibleTo(dialog->widget) && other->isEnabled() &&
            std::make_pair(other->y(), other->x()) < std::make_pair(radio->y(), radio->x()))
            return false;
    return true;
}

// Tab and Shift+Tab go through the dialog's controls in the order the dialog
// lays them out: top to bottom, left to right.
void MoveTabFocus(PfWindowRecord *dialog, QWidget *focused, bool backwards)
{
    std::vector<QWidget *> stops;
    for (auto &r : PfQtState().records)
        if (TabReaches(dialog, r.get()))
            stops.push_back(r->widget);
    if (stops.empty())
        return;
    // The positions are comparable because TabReaches admits only controls of this one dialog.
    // Controls at the same place keep the order of the record list, since the sort is stable.
    std::stable_sort(stops.begin(), stops.end(), [](QWidget *a, QWidget *b) {
        return std::make_pair(a->y(), a->x()) < std::make_pair(b->y(), b->x());
    });
    // at equal to n means that the focus is on none of the stops.
    size_t n = stops.size(), at = n;
    // The focus may sit on an inner widget, such as the tab bar inside a tab control, so an
    // ancestor of the focused widget counts as its stop.
    for (size_t i = 0; i < n; ++i)
        if (focused && (stops[i] == focused || stops[i]->isAncestorOf(focused)))
            at = i;
    // With 4 stops, Tab goes from 3 to 0 and Shift+Tab from 0 to (0 + 4 - 1) % 4 = 3. Adding n
    // first keeps the unsigned subtraction from wrapping. With no current stop, Tab starts at the
    // first and Shift+Tab at the last.
    size_t next = at == n ? (backwards ? n - 1 : 0) : backwards ? (at + n - 1) % n : (at + 1) % n;
    PfSetFocus(PfQtRecord(stops[next]));
}

// Dialog keyboard handling: Enter presses the focused push button or the
// default one, Escape sends the cancel command, key releases reach the
// dialog's procedure; Tab moves the focus in the order of the layout.
class DialogKeys : public QObject {
public:
    // Returning true consumes the key, and returning false passes it on to the widget. The filter
    // keeps no state, so one object can serve all dialogs.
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
            // Only the low 16 bits of Qt's key code are passed, so Qt::Key_A arrives as 0x41. The
            // release still goes on to the control afterwards.
            PfSendMessage(dialog, PF_MSG_KEYUP, (PfWParam)(key->key() & 0xFFFF), 0);
            return false;
        }
        if (key->key() == Qt::Key_Escape) {
            PfQtSendCommand(dialog, PF_ID_CANCEL, PF_CMD_CLICKED, nullptr);
            return true;
        }
        // Qt usually reports Shift+Tab as Key_Backtab, so both forms are recognised. With Ctrl or
        // Alt held, the key is left to the control.
        bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            MoveTabFocus(dialog, QApplication::focusWidget(),
                         key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter presses the focused button only if it is a push button; on a check box, radio
            // button or edit box it goes to the default button.
            PfWindowRecord *focused = PfQtRecord(widget);
            if (focused && focused->controlClass == PF_CLASS_BUTTON &&
                ((focused->style & 0xF) == PF_BS_PUSHBUTTON || (focused->style & 0xF) == PF_BS_DEFPUSHBUTTON)) {
                PfQtSendCommand(dialog, focused->id, PF_CMD_CLICKED, focused);
                return true;
            }
            PfWindowRecord *def = DefaultButton(dialog);
            // Without a usable default button the command is PF_ID_OK with no sender. The
            // procedure may end or destroy the dialog during this call, so nothing reads the
            // dialog afterwards.
            PfQtSendCommand(dialog, def ? def->id : PF_ID_OK, PF_CMD_CLICKED, def);
            return true;
        }
        return false;
    }

    // Climbs from the widget to the nearest dialog. The record is tested before isWindow because a
    // dialog is itself a window; stopping at that window keeps keys typed in another window from
    // reaching a dialog that merely owns it.
    static PfWindowRecord *DialogOf(QWidget *widget)
    {
        for (QWidget *w = widget; w; w = w->parentWidget()) {
            PfWindowRecord *r = PfQtRecord(w);
            if (r && r->kind == PfKind::Dialog)
                return PfQtAlive(r) ? r : nullptr;
            if (w->isWindow())
                break;
        }
        return nullptr;
    }

    // A hidden or disabled default button is passed over, so Enter cannot trigger what the user
    // could not click.
    static PfWindowRecord *DefaultButton(PfWindowRecord *dialog)
    {
        for (auto &r : PfQtState().records)
            if (r->alive && r->parent == dialog && r->controlClass == PF_CLASS_BUTTON &&
                (r->style & 0xF) == PF_BS_DEFPUSHBUTTON && r->widget && r->widget->isVisibleTo(dialog->widget) &&
                r->widget->isEnabled())
                return r.get();
        return nullptr;
    }
};

} // namespace

QObject *PfQtDialogKeys()
{
    static DialogKeys keys;
    return &keys;
}

namespace {
// Carries the dialog through PfTemplateRead's untyped context pointer to CreateTemplateItem.
struct TemplateBuild {
    PfWindowRecord *dialog;
};
} // namespace

static void CreateTemplateItem(const PfTemplateItem *item, void *context)
{
    auto *build = static_cast<TemplateBuild *>(context);
    // Both corners are converted and the size is taken from their difference, so items that touch
    // in the template also touch in pixels. With baseX 7, x 5 and width 10 give left 8 and right
    // 26, a width of 18, where converting the width alone would give 17.
    PfRect r = {item->x, item->y, item->x + item->width, item->y + item->height};
    PfMapDialogRect(build->dialog, &r);
    PfCreateWindow(item->className, item->text, item->style | PF_WS_CHILD, item->exStyle, r.left, r.top,
                   r.right - r.left, r.bottom - r.top, build->dialog, item->id, nullptr);
}

static void SetBaseUnits(PfWindowRecord *r, const QFont &font)
{
    QFontMetrics metrics(font);
    int sum = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average width of the 52 letters, rounded to the nearest pixel: a sum of 390 gives 390 /
    // 26 = 15, then (15 + 1) / 2 = 8.
    r->baseX = (sum / 26 + 1) / 2;
    r->baseY = metrics.height();
}

// Four horizontal units make one baseX and eight vertical units one baseY, with fractions cut off.
// With bases 7 and 16, the point 104, 28 becomes 182, 56. The dialog's base units must have been
// set before.
void PfMapDialogRect(PfWindow dialog, PfRect *rect)
{
    if (!PfQtAlive(dialog))
        return;
    rect->left = (int)(rect->left * dialog->baseX / 4);
    rect->right = (int)(rect->right * dialog->baseX / 4);
    rect->top = (int)(rect->top * dialog->baseY / 8);
    rect->bottom = (int)(rect->bottom * dialog->baseY / 8);
}

static PfWindowRecord *BuildDialog(PfWindow owner, const void *dialogTemplate, size_t size, PfWindowProc proc)
{
    PfTemplateHeader header;
    // This first read passes no item callback: it fetches the header and rejects a bad template
    // before a record or widget exists.
    if (!PfQtState().app || !PfTemplateRead(dialogTemplate, size, &header, nullptr, nullptr))
        return nullptr;
    PfWindowRecord *r = PfQtNewRecord(PfKind::Dialog);
    r->proc = proc;
    r->parent = PfQtAlive(owner) ? owner : nullptr;
    r->style = header.style;
    r->exStyle = header.exStyle;
    QWidget *ownerWidget = PfQtOwnerWidget(owner);
    // PF_WS_CAPTION may be made of several bits, and they must all be set for a title bar.
    bool caption = (header.style & PF_WS_CAPTION) == PF_WS_CAPTION;
    Qt::WindowFlags flags = Qt::Dialog;
    if (!caption)
        flags |= Qt::FramelessWindowHint;
    QWidget *surface = PfQtNewSurface(r, ownerWidget, flags);
    PfQtRemember(r, surface);
    r->client = surface;
    // The surface needs the filter as well, for keys that arrive while no control has the focus.
    surface->installEventFilter(PfQtDialogKeys());
    PfQtSetCaption(r, header.title);
    QFont font = QApplication::font();
    if (header.pointSize > 0) {
        font = QFont(PfQtText(header.faceName));
        font.setStyleHint(QFont::SansSerif);
        font.setPointSize(header.pointSize);
    }
    surface->setFont(font);
    // The units come from the font just chosen and have to be set before the box and the items are
    // mapped.
    SetBaseUnits(r, font);
    PfRect box = {header.x, header.y, header.x + header.width, header.y + header.height};
    PfMapDialogRect(r, &box);
    surface->resize(box.right - box.left, box.bottom - box.top);
    // Template positions count from the owner's top left corner, or from the screen's origin
    // without an owner. PfDialogBox later replaces this place by a centred one.
    QPoint origin = ownerWidget ? ownerWidget->geometry().topLeft() : QPoint(0, 0);
    surface->move(origin + QPoint(box.left, box.top));
    TemplateBuild build{r};
    // The second read creates the controls, now that font, units and client surface are ready for
    // them.
    PfTemplateRead(dialogTemplate, size, &header, CreateTemplateItem, &build);
    return r;
}

// Runs the initialisation message and gives the first tab stop the focus when
// the procedure asks for the default focus.
static void InitDialog(PfWindowRecord *r, PfLParam param)
{
    // A dialog without a procedure behaves as if it had asked for the default focus.
    PfResult focus = r->proc ? r->proc(r, PF_MSG_INITDIALOG, 0, param) : 1;
    // The procedure may have destroyed the dialog while handling the message.
    if (!PfQtAlive(r))
        return;
    if (focus) {
        // This goes by the record list and needs PF_WS_TABSTOP, unlike Tab itself, which goes by
        // position and ignores that style.
        for (auto &c : PfQtState().records) {
            if (c->alive && c->parent == r && c->kind == PfKind::Control && (c->style & PF_WS_TABSTOP) &&
                c->widget && c->widget->isVisibleTo(r->widget) && c->widget->isEnabled()) {
                c->widget->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
}

PfWindow PfCreateDialog(PfWindow owner, const void *dialogTemplate, size_t size, PfWindowProc proc,
                        PfLParam param)
{
    PfWindowRecord *r = BuildDialog(owner, dialogTemplate, size, proc);
    if (!r)
        return nullptr;
    InitDialog(r, param);
    if (PfQtAlive(r) && (r->style & PF_WS_VISIBLE))
        r->widget->show();
    // Null here can also mean that the procedure destroyed the dialog during its initialisation.
    return PfQtAlive(r) ? r : nullptr;
}

// A modal dialog opens centred on its owner, or on the screen when the owner
// is not shown (mode N hides the main window), and wholly on the screen.
static void CentreModalDialog(QWidget *dialog, QWidget *owner)
{
    QScreen *screen = owner && owner->isVisible() ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect area = screen->availableGeometry();
    QRect around = owner && owner->isVisible() ? owner->frameGeometry() : area;
    QRect place(QPoint(0, 0), dialog->size());
    place.moveCenter(around.center());
    // On a screen 1920 wide starting at 0, a dialog 400 wide may have its left edge between 0 and
    // 1519, so a centred place of 1700 is pulled back to 1519. For a dialog wider than the screen,
    // qMax raises the upper bound to the lower one, and the left edge stays visible.
    place.moveLeft(qBound(area.left(), place.left(), qMax(area.left(), area.right() - place.width())));
    place.moveTop(qBound(area.top(), place.top(), qMax(area.top(), area.bottom() - place.height())));
    dialog->move(place.topLeft());
}

PfResult PfDialogBox(PfWindow owner, const void *dialogTemplate, size_t size, PfWindowProc proc, PfLParam param)
{
    PfWindowRecord *r = BuildDialog(owner, dialogTemplate, size, proc);
    if (!r)
        return -1;
    InitDialog(r, param);
    QWidget *ownerWidget = PfQtOwnerWidget(owner);
    // Remembered so that an owner that was already disabled, by an outer modal dialog for
    // instance, is not enabled when this one closes.
    bool ownerWasEnabled = ownerWidget && ownerWidget->isEnabled();
    // The procedure can end the dialog during PF_MSG_INITDIALOG, before a loop exists to stop; the
    // dialog is then not shown and its result is returned at once.
    if (!r->ended && PfQtAlive(r)) {
        CentreModalDialog(r->widget, ownerWidget);
        if (ownerWidget)
            ownerWidget->setEnabled(false);
        // Disabling a widget in Qt also disables its children, and the dialog may be a child of
        // the owner. A window can be enabled on its own again, so this must come after the owner
        // is disabled.
        r->widget->setEnabled(true);
        r->widget->show();
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            r->widget->raise();
        r->widget->activateWindow();
        QEventLoop loop;
        // The entry lets PfEndDialog find this loop. It points to a local object, so it must be
        // removed before the function returns.
        PfQtState().loops.push_back({&loop, r, false, 0, false});
        loop.exec();
        // Copied because the quit fields are needed after the entry is popped. Nested loops finish
        // innermost first, so the last entry is this one.
        PfLoopEntry entry = PfQtState().loops.back();
        PfQtState().loops.pop_back();
        // A quit message that ended the dialog's loop belongs to the loop outside.
        if (entry.quit && !r->ended)
            PfPostQuitMessage(entry.quitCode);
    }
    // The owner is enabled before the dialog goes away, so that it can take the activation back.
    if (ownerWidget && ownerWasEnabled)
        ownerWidget->setEnabled(true);
    // Read before PfDestroyWindow, after which the record should no longer be relied on.
    PfResult result = r->endResult;
    PfDestroyWindow(r);
    if (ownerWidget)
        ownerWidget->activateWindow();
    return result;
}

// Stores the result and asks the loop to stop, but destroys nothing: PfDialogBox does that once
// its loop has returned. For a dialog with no loop entry only the result and the flag are set.
void PfEndDialog(PfWindow dialog, PfResult result)
{
    if (!PfQtAlive(dialog) || dialog->kind != PfKind::Dialog)
        return;
    dialog->endResult = result;
    dialog->ended = true;
    // Searches from the innermost loop outwards. If the dialog's loop is not the innermost, it
    // returns only after the loops nested in it have finished.
    for (auto it = PfQtState().loops.rbegin(); it != PfQtState().loops.rend(); ++it) {
        if (it->dialog == dialog) {
            it->ending = true;
            it->loop->exit(0);
            return;
        }
    }
}
