// Parameter files chosen through the open and save dialogs, in the
// parameter folder.
#include "paramdlg/template.h"

#include "platform/text.h"
#include "platform/window.h"

#include <cstring>

static constexpr const char *PARAMETERS = "Parameters";
static constexpr size_t PATH_CAP = 260;

// The chosen file's title without its last extension becomes fileName.
static void TakeFileName(TabDialogSpec *desc, const char *title)
{
    TextCopy(desc->fileName, title);
    char *dot = strrchr(desc->fileName, '.');
    if (dot)
        *dot = '\0';
}

// The dialog record for a parameter file: the filter and default extension
// prepared once, the folder of the description (shortened to what exists).
static void SetUpFileDialog(PfFileDialog *dlg, PfWindow owner, TabDialogSpec *desc, char *file,
                            char *title, int flags)
{
    memset(dlg, 0, sizeof *dlg);
    if (desc->parameterDirectory)
        TrimToExistingDirectory(desc->parameterDirectory);
    dlg->owner = owner;
    dlg->filter = gParamFileDialog.filter[0] ? gParamFileDialog.filter : nullptr;
    dlg->filterIndex = gParamFileDialog.filterIndex;
    dlg->file = file;
    dlg->fileCap = PATH_CAP;
    dlg->fileTitle = title;
    dlg->fileTitleCap = PATH_CAP;
    dlg->initialFolder = desc->parameterDirectory;
    dlg->defaultExtension = desc->fileExtension;
    dlg->flags = flags;
}

// Read and Save from inside an open dialog: the page shown holds edits not yet
// collected, and after a read it must show the values read.
static void CollectOpenPage(TabDialogSpec *desc)
{
    if (desc->dialogWindow && !desc->errorPending)
        CollectPage(desc->dialogWindow, desc);
}

static void ShowReadValues(TabDialogSpec *desc)
{
    if (desc->dialogWindow == nullptr)
        return;
    DestroyPage(desc->dialogWindow, desc);
    BuildPage(desc->dialogWindow, desc);
}

int ReadParameterFile(PfWindow owner, TabDialogSpec *desc)
{
    char file[PATH_CAP] = "";
    char title[PATH_CAP] = "";
    PfFileDialog dlg;
    SetUpFileDialog(&dlg, owner, desc, file, title, PF_FILE_MUST_EXIST | PF_FILE_HIDE_READONLY);
    if (!PfOpenFileDialog(&dlg) || file[0] == '\0')
        return 0;
    CollectOpenPage(desc);
    ReadParameters(PARAMETERS, desc, file);
    TakeFileName(desc, title);
    UpdateDialogTitle(desc);
    ShowReadValues(desc);
    return 0;
}

int SaveParameterFile(PfWindow owner, TabDialogSpec *desc)
{
    char file[PATH_CAP] = "";
    char title[PATH_CAP] = "";
    TextCopy(file, desc->fileName);
    PfFileDialog dlg;
    SetUpFileDialog(&dlg, owner, desc, file, title,
                    PF_FILE_CREATE_PROMPT | PF_FILE_OVERWRITE_PROMPT | PF_FILE_HIDE_READONLY);
    if (!PfSaveFileDialog(&dlg) || file[0] == '\0')
        return 0;
    TakeFileName(desc, title);
    UpdateDialogTitle(desc);
    CollectOpenPage(desc);
    WriteParameters(PARAMETERS, desc, file);
    return 0;
}
