#include "platform/folder_walk.h"

#include "platform/file.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Adds the regular files of the open folder fd (at relative `prefix`) to
// files, going down into its folders. A folder inside that cannot be read
// is passed over: the rest of the tree is still walked.
static void Collect(int fd, const std::string &prefix, std::vector<std::string> *files)
{
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    std::vector<std::string> folders;
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        struct stat own, target;
        if (fstatat(dirfd(dir), name, &own, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(own.st_mode))
            folders.push_back(name);
        else if (S_ISREG(own.st_mode) ||
                 (S_ISLNK(own.st_mode) && fstatat(dirfd(dir), name, &target, 0) == 0 &&
                  S_ISREG(target.st_mode)))
            files->push_back(prefix + name);
    }
    for (const std::string &name : folders) {
        int inner = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner >= 0)
            Collect(inner, prefix + name + "/", files);
    }
    closedir(dir);
}

int PfWalkFolder(const char *folder, void (*each)(void *context, const char *relative),
                 void *context, int *err)
{
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (err)
            *err = errno == ENOENT ? PF_ERROR_NOT_FOUND : PF_ERROR_ACCESS;
        return 0;
    }
    std::vector<std::string> files;
    Collect(fd, "", &files);
    std::sort(files.begin(), files.end());
    for (const std::string &file : files)
        each(context, file.c_str());
    if (err)
        *err = PF_OK;
    return 1;
}
