// Controls on Qt Widgets: buttons, check boxes, radio groups, static texts,
// edit boxes and tab controls, their texts, checks and tabs.
#include "platform/qt_window_internal.h"

#include "platform/text.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>

#include <cstring>

namespace {

// Controls: the toolkit widget plus what PfDrawBandText left on it, and the
// focus notifications of edit boxes.
template <class Base> class Control : public Base {
public:
    using Base::Base;
    // Stays null until CreateButton or CreateControl sets it just after construction, so the focus
    // handlers test it before use.
    PfWindowRecord *rec = nullptr;

protected:
    void paintEvent(QPaintEvent *e) override
    {
        // The base class paints first; it would otherwise draw over the band text.
        Base::paintEvent(e);
        PfQtPaintBand(this, rec);
    }
    void focusInEvent(QFocusEvent *e) override
    {
        Base::focusInEvent(e);
        // CreateControl stores the PF_CLASS_ constant itself and not the caller's spelling, so
        // this comparison holds whatever letter case the window class was asked for in.
        if (rec && rec->alive && rec->controlClass == PF_CLASS_EDIT)
            PfQtSendCommand(rec->parent, rec->id, PF_CMD_SETFOCUS, rec);
    }
    void focusOutEvent(QFocusEvent *e) override
    {
        Base::focusOutEvent(e);
        // A control being destroyed tells nobody.
        if (rec && rec->alive && rec->controlClass == PF_CLASS_EDIT)
            PfQtSendCommand(rec->parent, rec->id, PF_CMD_KILLFOCUS, rec);
    }
};

// A group box drawn as the dialog layout expects it: its frame starts half
// a text line below its top, with the caption over the frame's top edge, so
// that the radio buttons laid out from the caption's line on sit inside it.
class GroupFrame : public QGroupBox {
public:
    using QGroupBox::QGroupBox;
    PfWindowRecord *rec = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QFontMetrics metrics(font());
        // With a font 16 pixels high in a box 100 high, top is 8 and the rectangle is 91 high,
        // which puts its lower line on the last pixel row, 99. The subtracted ones are needed
        // because drawRect covers one pixel more than the width and height it is given.
        int top = metrics.height() / 2;
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(QRect(0, top, width() - 1, height() - 1 - top));
        QString caption = title();
        if (!caption.isEmpty()) {
            // The caption starts one average character in from the left and is centred in 4 spare
            // pixels, so about 2 remain on either side. Filling this place with the window colour
            // breaks the frame line behind the text, hence the frame has to be drawn before it.
            QRect place(metrics.averageCharWidth(), 0, metrics.horizontalAdvance(caption) + 4, metrics.height());
            painter.fillRect(place, palette().window());
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(place, Qt::AlignCenter | Qt::TextShowMnemonic, caption);
        }
        // A widget accepts one active painter at a time, so this one must end before PfQtPaintBand
        // gets the widget to paint on.
        painter.end();
        PfQtPaintBand(this, rec);
    }
};

// A tab control: the tab row and the frame of the display area; the page's
// controls are its siblings, laid over it.
class TabControl : public QTabWidget {
public:
    PfWindowRecord *rec = nullptr;
};

} // namespace


// A null class name matches nothing, so CreateControl falls through to its null return.
static bool SameClass(const char *a, const char *b)
{
    return a && strcasecmp(a, b) == 0;
}

// Static texts show '&' as the mark of a mnemonic: "&&" is one ampersand.
static QString StaticText(const char *text)
{
    // "&Save && Exit" becomes "Save & Exit": an ampersand with a character after it is skipped and
    // that character is copied as it is, even when it is another ampersand. A lone ampersand at
    // the very end has nothing to mark and is kept.
    QString in = PfQtText(text), out;
    for (int i = 0; i < in.size(); ++i) {
        if (in[i] == '&' && i + 1 < in.size()) {
            ++i;
        }
        out += in[i];
    }
    return out;
}

// Runs after the widget exists, because it reads the focus policy the widget was born with.
// Widgets without focus, such as labels and group boxes, stay that way. The others can still be
// clicked into without PF_WS_TABSTOP; the dialogs' own Tab handling tests for NoFocus and not for
// this style.
static void ApplyCommonStyle(PfWindowRecord *r, QWidget *w)
{
    if (r->style & PF_WS_DISABLED)
        w->setEnabled(false);
    if (r->kind == PfKind::Control) {
        bool tabStop = r->style & PF_WS_TABSTOP;
        if (w->focusPolicy() != Qt::NoFocus)
            w->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

// Radio buttons are grouped by order of creation: the parent remembers the group last opened, and
// later buttons join it until something starts a new one. Controls that are not radio buttons call
// this just to close the previous group and ignore the result. The parent's client widget owns the
// group objects.
static QButtonGroup *GroupFor(PfWindowRecord *parent, bool startsGroup)
{
    if (startsGroup || parent->currentGroup == nullptr) {
        parent->currentGroup = new QButtonGroup(parent->client);
        parent->currentGroup->setExclusive(true);
    }
    return parent->currentGroup;
}

static QWidget *CreateButton(PfWindowRecord *r, PfWindowRecord *parent, const char *text)
{
    QWidget *host = parent->client;
    QString label = PfQtText(text);
    // The low four bits are one number that selects the kind of button, not separate flags, so
    // they are compared as a whole.
    int kind = r->style & 0xF;
    bool startsGroup = r->style & PF_WS_GROUP;
    switch (kind) {
    case PF_BS_GROUPBOX: {
        auto *g = new GroupFrame(label, host);
        g->rec = r;
        g->setFocusPolicy(Qt::NoFocus);
        // A group box opens a new group even without PF_WS_GROUP, so radio buttons created after
        // it do not exclude those created before it.
        GroupFor(parent, true);
        return g;
    }
    case PF_BS_CHECKBOX:
    case PF_BS_AUTOCHECKBOX: {
        auto *c = new Control<QCheckBox>(label, host);
        c->rec = r;
        if (startsGroup)
            GroupFor(parent, true);
        // clicked reports the user's action and is not emitted by setChecked, so PfSetCheck
        // changes the box without sending a command. The lambda holds a plain pointer, so the
        // record has to outlive the widget.
        QObject::connect(c, &QCheckBox::clicked, [r] { PfQtSendCommand(r->parent, r->id, PF_CMD_CLICKED, r); });
        return c;
    }
    case PF_BS_RADIOBUTTON:
    case PF_BS_AUTORADIOBUTTON: {
        auto *b = new Control<QRadioButton>(label, host);
        b->rec = r;
        // Exclusion is left to the QButtonGroup. Qt's automatic exclusion goes by the common
        // parent widget, which would tie together separate groups of one dialog.
        b->setAutoExclusive(false);
        // For radio buttons A, B, C and D with PF_WS_GROUP on A and C, A opens a group that B
        // joins, and C opens another that D joins.
        GroupFor(parent, startsGroup)->addButton(b);
        QObject::connect(b, &QRadioButton::clicked, [r] { PfQtSendCommand(r->parent, r->id, PF_CMD_CLICKED, r); });
        return b;
    }
    // Kinds not named above end here as push buttons, the default push button included; DialogKeys
    // tells that one apart by its style bits when Enter is pressed.
    default: {
        auto *b = new Control<QPushButton>(label, host);
        b->rec = r;
        // Enter is handled by DialogKeys, so Qt must not pick a default button of its own.
        b->setAutoDefault(false);
        if (startsGroup)
            GroupFor(parent, true);
        QObject::connect(b, &QPushButton::clicked, [r] { PfQtSendCommand(r->parent, r->id, PF_CMD_CLICKED, r); });
        return b;
    }
    }
}

// Chooses the widget from the class name and wires its signals to commands for the parent. An
// unknown class gives null, which PfQtCreateChild turns into a failed creation. Geometry, font,
// focus policy and visibility are left to that caller.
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
        // As with buttons, the low four bits are a single number. For PF_SS_ICON the text is
        // ignored and the application's window icon is shown at 32 by 32.
        int align = r->style & 0xF;
        if (align == PF_SS_ICON) {
            QIcon icon = QApplication::windowIcon();
            l->setPixmap(icon.pixmap(32, 32));
        } else {
            l->setText(StaticText(text));
            // Without the plain format QLabel guesses, and a text that looks like markup would be
            // rendered as rich text.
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
        // textEdited is emitted for the user's typing but not for setText, so PfSetWindowText does
        // not send PF_CMD_CHANGE back to the procedure that called it.
        QObject::connect(e, &QLineEdit::textEdited, [r] { PfQtSendCommand(r->parent, r->id, PF_CMD_CHANGE, r); });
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
        // Unlike clicked and textEdited, currentChanged also fires for changes made by the
        // program, which is why PfTabInsert and PfTabSetSelection block the signals while they
        // work.
        QObject::connect(t, &QTabWidget::currentChanged, [r](int) {
            // The notification lives on the stack, so the receiver may use the pointer during the
            // message but must not keep it.
            PfNotify n = {r, r->id, PF_NOTIFY_TAB_CHANGED};
            if (PfQtAlive(r->parent))
                PfSendMessage(r->parent, PF_MSG_NOTIFY, (PfWParam)r->id, (PfLParam)&n);
        });
        return t;
    }
    return nullptr;
}

// Creates a control as a child of a living parent that has a client widget; x and y are pixels
// within that client. Returns null when the parent does not qualify or the class is unknown.
PfWindow PfQtCreateChild(const char *className, const char *text, uint32_t style, uint32_t exStyle, int x,
                         int y, int width, int height, PfWindow parent, int id)
{
    if (!PfQtAlive(parent) || !parent->client)
        return nullptr;
    PfWindowRecord *r = PfQtNewRecord(PfKind::Control);
    r->parent = parent;
    r->id = id;
    r->style = style;
    r->exStyle = exStyle;
    QWidget *w = CreateControl(r, parent, className, text);
    if (!w) {
        // The failed record is marked dead rather than freed here, and lookups such as
        // PfGetDlgItem pass over dead records.
        r->alive = false;
        return nullptr;
    }
    PfQtRemember(r, w);
    r->client = w;
    w->setGeometry(x, y, width, height);
    if (r->controlClass == PF_CLASS_TAB)
        w->lower();   // the page's controls lie over it
    ApplyCommonStyle(r, w);
    // The filter sees keys before the control does, which lets it take Tab, Enter and Escape away
    // from an edit box or button. On a control outside a dialog it finds no dialog and lets the
    // key through.
    w->installEventFilter(PfQtDialogKeys());
    // The dialog's base units were measured with this same font, so texts fit the sizes computed
    // from the template.
    if (parent->kind == PfKind::Dialog && parent->widget)
        w->setFont(parent->client->font());
    // Shown last, when place, font and enabled state are final.
    w->setVisible(style & PF_WS_VISIBLE);
    return r;
}

// Looks at direct child controls only. When several share an id, the first in the record list is
// returned.
PfWindow PfGetDlgItem(PfWindow parent, int id)
{
    if (!PfQtAlive(parent))
        return nullptr;
    for (auto &r : PfQtState().records)
        if (r->alive && r->parent == parent && r->kind == PfKind::Control && r->id == id)
            return r.get();
    return nullptr;
}

// The cast to QAbstractButton covers push buttons, check boxes and radio buttons alike. A tab
// control matches none of the branches, so the call leaves it unchanged.
void PfSetWindowText(PfWindow w, const char *text)
{
    if (!PfQtAlive(w))
        return;
    QWidget *widget = w->widget;
    if (w->kind != PfKind::Control) {
        PfQtSetCaption(w, text);
    } else if (auto *l = qobject_cast<QLabel *>(widget)) {
        l->setText(StaticText(text));
    } else if (auto *e = qobject_cast<QLineEdit *>(widget)) {
        e->setText(PfQtText(text));
        // setText leaves the cursor at the end, which would scroll a long text to its tail.
        e->setCursorPosition(0);
    } else if (auto *b = qobject_cast<QAbstractButton *>(widget)) {
        b->setText(PfQtText(text));
    } else if (auto *g = qobject_cast<QGroupBox *>(widget)) {
        g->setTitle(PfQtText(text));
    }
}

// A static text comes back as displayed, so "&Name" reads as "Name", while a button or group box
// returns its text with the mnemonic mark. A window that is gone gives the empty text.
size_t PfGetWindowText(PfWindow w, char *dst, size_t cap)
{
    QString text;
    if (PfQtAlive(w)) {
        QWidget *widget = w->widget;
        if (w->kind != PfKind::Control)
            text = PfQtText(w->caption.c_str());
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

// ---- buttons, tabs ---------------------------------------------------------------

void PfSetCheck(PfWindow w, int checked)
{
    if (!PfQtAlive(w))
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
    if (!PfQtAlive(w))
        return 0;
    // Something that is not a button casts to null and reads as unchecked.
    auto *b = qobject_cast<QAbstractButton *>(w->widget.data());
    return b && b->isChecked() ? 1 : 0;
}

void PfCheckDlgButton(PfWindow parent, int id, int checked) { PfSetCheck(PfGetDlgItem(parent, id), checked); }
int PfIsDlgButtonChecked(PfWindow parent, int id) { return PfGetCheck(PfGetDlgItem(parent, id)); }

// TabControl has no Q_OBJECT macro, so qobject_cast cannot be used for it. Other controls give
// null, which the tab functions below turn into their neutral results.
static TabControl *Tabs(PfWindow w)
{
    return PfQtAlive(w) ? dynamic_cast<TabControl *>(w->widget.data()) : nullptr;
}

int PfTabInsert(PfWindow tab, int index, const char *text)
{
    TabControl *t = Tabs(tab);
    if (!t)
        return -1;
    // Inserting the first tab makes it current and would send PF_NOTIFY_TAB_CHANGED although the
    // user chose nothing.
    QSignalBlocker quiet(t);
    // QTabWidget needs a page for a tab, but the real controls are siblings of the tab control, so
    // the page stays empty and lets the mouse through. insertTab takes ownership of it.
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

// The result is in the tab control's own coordinates; callers placing sibling controls must add
// the tab control's position.
void PfTabDisplayRect(PfWindow tab, PfRect *rect)
{
    *rect = {0, 0, 0, 0};
    TabControl *t = Tabs(tab);
    if (!t)
        return;
    // The size hint is available before the control has been laid out or shown. With a hint of 24
    // and a control of 300 by 200, the rectangle is left 2, top 26, right 298, bottom 198.
    int top = t->tabBar()->sizeHint().height();
    *rect = {2, top + 2, t->width() - 2, t->height() - 2};
}
