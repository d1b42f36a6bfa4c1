// The clipboard on Qt: the text it holds.
#include "platform/qt_window_internal.h"

#include "platform/text.h"

#include <QClipboard>
#include <QGuiApplication>

size_t PfGetClipboardText(char *dst, size_t cap)
{
    QString text = PfQtState().app ? QGuiApplication::clipboard()->text() : QString();
    return TextCopy(dst, cap, PfQtBytes(text).constData());
}
