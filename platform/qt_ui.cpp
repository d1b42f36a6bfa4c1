// The desktop user services: message boxes, beeps, the clipboard, file
// dialogs and popup menus on Qt, and the scripted variant that keeps the real
// windows but answers every modal interaction from the script.
#include "platform/qt_internal.h"

#include "platform/text.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinter>

#include <cstring>
#include <string>
#include <vector>

// A box is as wide as its text and buttons need, whatever its caption: the
// title bar would cut a longer caption. Room for the caption, the window
// manager's buttons and margins is kept by a spacer under the box's contents.
static void WidenForCaption(QMessageBox *box)
{
    auto *grid = qobject_cast<QGridLayout *>(box->layout());
    if (!grid)
        return;
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    int width = QFontMetrics(titleFont).horizontalAdvance(box->windowTitle()) + 160;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

static int DesktopMessageBox(PfWindow owner, const char *text, const char *caption, int flags)
{
    QMessageBox box(PfQtOwnerWidget(owner));
    box.setWindowTitle(PfQtText(caption));
    box.setText(PfQtText(text));
    box.setTextFormat(Qt::PlainText);
    switch (flags & 0xF0) {
    case PF_ICON_ERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case PF_ICON_QUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case PF_ICON_WARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case PF_ICON_INFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    switch (flags & 0x0F) {
    case PF_BOX_OK_CANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case PF_BOX_YES_NO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    // Last: setting the icon or the buttons lays the box out anew.
    WidenForCaption(&box);
    switch (box.exec()) {
    case QMessageBox::Cancel:
        return PF_ANSWER_CANCEL;
    case QMessageBox::Yes:
        return PF_ANSWER_YES;
    case QMessageBox::No:
        return PF_ANSWER_NO;
    case QMessageBox::Ok:
        return PF_ANSWER_OK;
    default:
        // Closed by the window's close button: the box's cancel answer.
        return (flags & 0x0F) == PF_BOX_OK ? PF_ANSWER_OK : (flags & 0x0F) == PF_BOX_YES_NO ? PF_ANSWER_NO
                                                                                             : PF_ANSWER_CANCEL;
    }
}

static void DesktopBeep(int) { QApplication::beep(); }

static int DesktopSetClipboardText(const char *text)
{
    if (!PfWinRunning())
        return 0;
    QGuiApplication::clipboard()->setText(PfQtText(text));
    return 1;
}

// The filter pairs as the toolkit's name filters: "ABF data Files (*.abf;*.dat)"
// with "*.abf;*.dat" becomes "ABF data Files (*.abf *.dat)".
static QStringList NameFilters(const char *filter)
{
    QStringList filters;
    if (!filter)
        return filters;
    // The list is a run of terminated strings, description then patterns, closed by an empty one:
    // "Text\0*.txt\0\0" gives "Text (*.txt)".
    const char *p = filter;
    while (*p) {
        QString description = PfQtText(p);
        p += strlen(p) + 1;
        QString patterns = PfQtText(p);
        // If the list ends after a description, p already stands on the closing terminator;
        // stepping on would read past the end.
        if (*p)
            p += strlen(p) + 1;
        patterns.replace(';', ' ');
        // Patterns already in the description are cut, as the real ones are added below. A
        // description that starts with a bracket is kept, since cutting it would leave nothing.
        int paren = description.indexOf('(');
        if (paren > 0)
            description = description.left(paren).trimmed();
        filters << QStringLiteral("%1 (%2)").arg(description, patterns);
    }
    return filters;
}

static int DesktopFileDialog(PfFileDialog *d, bool save)
{
    QFileDialog dialog(PfQtOwnerWidget(d->owner));
    if (d->title)
        dialog.setWindowTitle(PfQtText(d->title));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile
                            : (d->flags & PF_FILE_MULTI) ? QFileDialog::ExistingFiles
                                                         : QFileDialog::ExistingFile);
    QStringList filters = NameFilters(d->filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // filterIndex counts from 1: 2 selects filters[1], while 0 or less means the first. An
        // index past the end leaves the dialog's own choice.
        int index = d->filterIndex > 0 ? d->filterIndex - 1 : 0;
        if (index < filters.size())
            dialog.selectNameFilter(filters[index]);
    }
    // A folder that does not exist is ignored, and the dialog opens where it would by default.
    if (d->initialFolder && *d->initialFolder && QFileInfo(PfQtText(d->initialFolder)).isDir())
        dialog.setDirectory(PfQtText(d->initialFolder));
    if (d->defaultExtension && *d->defaultExtension)
        dialog.setDefaultSuffix(PfQtText(d->defaultExtension));
    if (d->file && *d->file)
        dialog.selectFile(PfQtText(d->file));
    // The two flags have opposite senses: Qt asks before overwriting unless told not to, the layer
    // only when told to.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(d->flags & PF_FILE_OVERWRITE_PROMPT));
    if (dialog.exec() != QDialog::Accepted) {
        // Clears the suggested name, so that after a cancel the caller does not find it looking
        // like a choice.
        if (d->file && d->fileCap)
            d->file[0] = '\0';
        return 0;
    }
    QStringList chosen = dialog.selectedFiles();
    // bytes owns the path texts and paths only points into them, so the pointers are taken after
    // bytes has stopped growing, and bytes must live until the selection is filled in.
    std::vector<QByteArray> bytes;
    std::vector<const char *> paths;
    for (const QString &path : chosen)
        bytes.push_back(PfQtBytes(QDir::cleanPath(path)));
    for (const QByteArray &b : bytes)
        paths.push_back(b.constData());
    QString filter = dialog.selectedNameFilter();
    // Back to counting from 1; a filter not in the list gives -1 + 1 = 0.
    d->filterIndex = filters.indexOf(filter) + 1;
    return PfFillFileSelection(d, paths.data(), (int)paths.size());
}

static int DesktopOpenFile(PfFileDialog *d) { return DesktopFileDialog(d, false); }
static int DesktopSaveFile(PfFileDialog *d) { return DesktopFileDialog(d, true); }

static int DesktopPopupMenu(PfWindow owner, PfMenuRecord *menu, int x, int y)
{
    QMenu *q = PfQtBuildMenu(menu, PfQtOwnerWidget(owner));
    // Blocks until the user picks an item or dismisses the menu, which gives a null action. The
    // point is in screen coordinates.
    QAction *chosen = q->exec(QPoint(x, y));
    // Read before the menu is deleted, because the action may go with it.
    int id = PfQtMenuActionId(chosen);
    delete q;
    return id;
}
static void AddBlock(QMimeData *mime, const char *type, const unsigned char *bytes, size_t size)
{
    // A null block leaves its format out. QByteArray copies the bytes, so the caller may free them
    // afterwards.
    if (bytes)
        mime->setData(QString::fromLatin1(type), QByteArray((const char *)bytes, (qsizetype)size));
}

// One clipboard entry in every format given, so that a program takes the
// richest one it understands: the metafile, the vector picture, or the image.
static int DesktopSetClipboardPicture(const PfPicture *picture)
{
    if (!PfWinRunning() || !picture)
        return 0;
    auto *mime = new QMimeData;
    AddBlock(mime, "image/x-emf", picture->emf, picture->emfSize);
    AddBlock(mime, "image/svg+xml", picture->svg, picture->svgSize);
    AddBlock(mime, "image/png", picture->png, picture->pngSize);
    // Offered as a decoded image as well, for programs that ask for an image rather than for PNG
    // bytes.
    if (picture->png)
        mime->setImageData(QImage::fromData(picture->png, (int)picture->pngSize, "PNG"));
    // The clipboard takes ownership of mime, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
    return 1;
}

// The progress entries do nothing on the desktop, but they fill their slots so that callers can
// use them without a check.
static void DesktopProgressOpen(PfWindow, const char *) {}
static void DesktopProgressUpdate(int, const char *, const char *) {}
static void DesktopProgressClose() {}

// The toolkit's print dialog, set to print into a PDF file (the one choice a
// system without printers has).
static int DesktopPrintToFile(PfFileDialog *d)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    QString folder = d->initialFolder && *d->initialFolder ? PfQtText(d->initialFolder) : QDir::currentPath();
    printer.setOutputFileName(QDir(folder).absoluteFilePath(PfQtText(d->file)));
    QPrintDialog dialog(&printer, PfQtOwnerWidget(d->owner));
    if (d->title)
        dialog.setWindowTitle(PfQtText(d->title));
    if (dialog.exec() != QDialog::Accepted || printer.outputFileName().isEmpty()) {
        if (d->file && d->fileCap)
            d->file[0] = '\0';
        return 0;
    }
    QByteArray path = PfQtBytes(QFileInfo(printer.outputFileName()).absoluteFilePath());
    const char *paths[] = {path.constData()};
    return PfFillFileSelection(d, paths, 1);
}

static const PfUiServices DESKTOP_UI = {
    DesktopMessageBox, DesktopBeep,          DesktopSetClipboardText, DesktopProgressOpen, DesktopProgressUpdate,
    DesktopProgressClose, DesktopSetClipboardPicture, DesktopOpenFile, DesktopSaveFile,
    DesktopPopupMenu,  DesktopPrintToFile,
};

const PfUiServices *PfDesktopUi() { return &DESKTOP_UI; }

// The scripted desktop: the script answers, and the clipboard is the real one
// as well as the logged one, so both can be checked.
static int ScriptedDesktopClipboard(const char *text)
{
    // The script gets the text first, whatever happens next; the result is that of the real
    // clipboard, so it can be 0 although the script has the text.
    PfScriptedUi()->setClipboardText(text);
    return DesktopSetClipboardText(text);
}

static int ScriptedDesktopPicture(const PfPicture *picture)
{
    PfScriptedUi()->setClipboardPicture(picture);
    return DesktopSetClipboardPicture(picture);
}

const PfUiServices *PfDesktopScriptedUi()
{
    static PfUiServices services;
    // Copied afresh on each call, so the scripted table itself keeps its own clipboard entries.
    // Every call returns the same static table.
    services = *PfScriptedUi();
    services.setClipboardText = ScriptedDesktopClipboard;
    services.setClipboardPicture = ScriptedDesktopPicture;
    return &services;
}

