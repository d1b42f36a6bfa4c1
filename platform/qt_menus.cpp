// Menus on Qt: menu bars and popup menus, their items' states and texts, and
// a window's accelerators.
#include "platform/qt_window_internal.h"

#include "platform/text.h"
#include "platform/ui.h"

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

// Keeps a menu as a tree of item records and builds Qt actions from it when it is set on a window
// or shown as a popup. The records hold the lasting state, so a change of state goes to the record
// and to the action if one exists. A choice from the bar, a popup or an accelerator reaches the
// window as the same PF_MSG_COMMAND with the item's id. Items have to be appended before
// PfSetMenu, because appending does not touch a bar already built.
PfMenu PfCreateMenuBar()
{
    auto *m = new PfMenuRecord;
    m->bar = true;
    return m;
}

PfMenu PfCreatePopupMenu() { return new PfMenuRecord; }

int PfAppendMenu(PfMenu menu, int flags, intptr_t id, const char *text)
{
    if (!menu)
        return 0;
    // With PF_MENU_POPUP the id carries the submenu's handle, not a command number. The submenu
    // then belongs to this menu and is destroyed with it.
    PfMenuItem item{flags, id, text ? text : "", (flags & PF_MENU_POPUP) ? (PfMenuRecord *)id : nullptr};
    menu->items.push_back(item);
    return 1;
}

void PfDestroyMenu(PfMenu menu)
{
    if (!menu)
        return;
    for (PfMenuItem &item : menu->items)
        PfDestroyMenu(item.submenu);
    // The window must forget the menu before the record is freed, since PfGetMenu and the
    // accelerators' grayed check read it from there.
    if (menu->window && PfQtAlive(menu->window)) {
        if (auto *top = dynamic_cast<QMainWindow *>(menu->window->widget.data()))
            top->menuBar()->clear();
        menu->window->menu = nullptr;
    }
    delete menu;
}

int PfQtMenuActionId(const QAction *action)
{
    // An action without data gives 0 just as a null action does, so callers read 0 as no choice
    // and an item with id 0 sends no command.
    return action ? action->data().toInt() : 0;
}

static void FillQtMenu(PfMenuRecord *menu, QWidget *target, bool bar)
{
    // FindItem pairs items and actions by index, so separators and submenus are entered in the
    // list too; leaving one out would shift the actions after it.
    menu->actions.clear();
    for (PfMenuItem &item : menu->items) {
        QString text = PfQtText(item.text.c_str());
        QAction *action = nullptr;
        if (item.flags & PF_MENU_SEPARATOR) {
            action = new QAction(target);
            action->setSeparator(true);
        } else if (item.submenu) {
            auto *sub = bar ? static_cast<QMenuBar *>(target)->addMenu(text) : static_cast<QMenu *>(target)->addMenu(text);
            FillQtMenu(item.submenu, sub, false);
            action = sub->menuAction();
            // addMenu has already put this action on the target, so the shared addAction below is
            // skipped.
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

QMenu *PfQtBuildMenu(PfMenuRecord *menu, QWidget *parent)
{
    auto *q = new QMenu(parent);
    if (menu)
        FillQtMenu(menu, q, false);
    return q;
}

void PfSetMenu(PfWindow w, PfMenu menu)
{
    if (!PfQtAlive(w) || w->kind != PfKind::Top)
        return;
    // The cast relies on a window of kind Top having a QMainWindow as its widget.
    auto *top = static_cast<QMainWindow *>(w->widget.data());
    top->menuBar()->clear();
    w->menu = menu;
    if (!menu)
        return;
    menu->window = w;
    FillQtMenu(menu, top->menuBar(), true);
    // A top-level command (Go) is chosen from the bar itself.
    QObject::connect(top->menuBar(), &QMenuBar::triggered, top, [w](QAction *action) {
        // Qt reports choices made in the submenus through the bar's signal as well, so this
        // handler covers the whole tree.
        int id = PfQtMenuActionId(action);
        if (id)
            PfSendMessage(w, PF_MSG_COMMAND, PfMakeLong(id, PF_CMD_CLICKED), 0);
    });
}

PfMenu PfGetMenu(PfWindow w) { return PfQtAlive(w) ? w->menu : nullptr; }

// Finds the item with the id in menu or its submenus; *action gets its
// realised action when there is one.
static PfMenuItem *FindItem(PfMenuRecord *menu, int id, QAction **action)
{
    if (!menu)
        return nullptr;
    for (size_t i = 0; i < menu->items.size(); ++i) {
        PfMenuItem &item = menu->items[i];
        // A submenu's id is really a pointer and a separator is no command, so neither may match.
        // The search goes depth first, and with duplicate ids the first item found wins.
        if (!item.submenu && !(item.flags & PF_MENU_SEPARATOR) && item.id == id) {
            *action = i < menu->actions.size() ? menu->actions[i].data() : nullptr;
            return &item;
        }
        if (PfMenuItem *found = FindItem(item.submenu, id, action))
            return found;
    }
    return nullptr;
}

int PfEnableMenuItem(PfMenu menu, int id, int grayed)
{
    QAction *action = nullptr;
    PfMenuItem *item = FindItem(menu, id, &action);
    if (!item)
        return -1;
    int previous = item->flags & PF_MENU_GRAYED;
    // The record changes even when no action exists yet; FillQtMenu reads the flag later, so an
    // item grayed early is built grayed.
    item->flags = (item->flags & ~PF_MENU_GRAYED) | (grayed ? PF_MENU_GRAYED : 0);
    if (action)
        action->setEnabled(!grayed);
    return previous;
}

int PfGetMenuItemState(PfMenu menu, int id)
{
    QAction *action = nullptr;
    PfMenuItem *item = FindItem(menu, id, &action);
    return item ? (item->flags & PF_MENU_GRAYED) : -1;
}

int PfGetMenuItemText(PfMenu menu, int id, char *dst, size_t cap)
{
    QAction *action = nullptr;
    PfMenuItem *item = FindItem(menu, id, &action);
    if (!item)
        return 0;
    TextCopy(dst, cap, item->text.c_str());
    return 1;
}

void PfDrawMenuBar(PfWindow w)
{
    if (!PfQtAlive(w) || w->kind != PfKind::Top)
        return;
    // Now, and on the screen: Go is grayed just before a run that runs no loop.
    auto *top = static_cast<QMainWindow *>(w->widget.data());
    if (!top->isVisible())
        return;
    top->menuBar()->repaint();
    PfQtPutOnScreen(top);
}

int PfTrackPopupMenu(PfMenu menu, int x, int y, PfWindow owner)
{
    int id = PfUi()->popupMenu(owner, menu, x, y);
    // The owner may have been destroyed while the menu was open, so it is checked again. The
    // command is handled before the id is returned.
    if (id && PfQtAlive(owner))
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
    // Only virtual-key entries get this far, so these flags have no effect on character entries.
    if (a.flags & PF_ACCEL_ALT)
        modifiers |= Qt::ALT;
    if (a.flags & PF_ACCEL_CONTROL)
        modifiers |= Qt::CTRL;
    if (a.flags & PF_ACCEL_SHIFT)
        modifiers |= Qt::SHIFT;
    return QKeySequence(modifiers | PfQtKey(key));
}

int PfQtKey(int key)
{
    switch (key) {
    case PF_KEY_TAB:
        return Qt::Key_Tab;
    case PF_KEY_RETURN:
        return Qt::Key_Return;
    case PF_KEY_ESCAPE:
        return Qt::Key_Escape;
    case PF_KEY_PAGE_UP:
        return Qt::Key_PageUp;
    case PF_KEY_PAGE_DOWN:
        return Qt::Key_PageDown;
    case PF_KEY_LEFT:
        return Qt::Key_Left;
    case PF_KEY_UP:
        return Qt::Key_Up;
    case PF_KEY_RIGHT:
        return Qt::Key_Right;
    case PF_KEY_DOWN:
        return Qt::Key_Down;
    default:
        // Function keys run in the same order in both numberings, so PF_KEY_F1 + 4 becomes
        // Qt::Key_F5, up to F24. Other codes pass unchanged, which suits digits and capital
        // letters because Qt uses their ASCII codes.
        return key >= PF_KEY_F1 && key <= PF_KEY_F1 + 23 ? Qt::Key_F1 + (key - PF_KEY_F1) : key;
    }
}

namespace {
struct AccelTable {
    PfWindowRecord *window;
    std::vector<QPointer<QShortcut>> shortcuts;   // gone with their window
};
std::vector<AccelTable> &Accels()
{
    static std::vector<AccelTable> tables;
    return tables;
}
} // namespace

int PfSetAccelerators(PfWindow w, const PfAccel *table, int count)
{
    if (!PfQtAlive(w))
        return 0;
    // A new table replaces the window's old one. The old shortcuts are deleted first, because Qt
    // treats a key claimed by two shortcuts as ambiguous and activates neither normally. A count
    // of 0 leaves the window with no accelerators.
    for (auto it = Accels().begin(); it != Accels().end(); ++it) {
        if (it->window == w) {
            for (QPointer<QShortcut> &s : it->shortcuts)
                delete s.data();
            Accels().erase(it);
            break;
        }
    }
    AccelTable t{w, {}};
    for (int i = 0; i < count; ++i) {
        auto *s = new QShortcut(AccelSequence(table[i]), w->widget);
        s->setContext(Qt::WindowShortcut);
        int id = table[i].id;
        // The id is captured by value, so the caller's table may go away after the call. An id
        // that no menu item carries yields -1 from the state query and still sends its command.
        QObject::connect(s, &QShortcut::activated, [w, id] {
            // The key of a grayed menu item does nothing, as the item does not
            // (F10 while Go is grayed during a run).
            if (PfQtAlive(w) && !(w->menu && PfGetMenuItemState(w->menu, id) > 0))
                PfSendMessage(w, PF_MSG_COMMAND, PfMakeLong(id, PF_CMD_CLICKED), 0);
        });
        t.shortcuts.push_back(s);
    }
    Accels().push_back(t);
    return 1;
}
