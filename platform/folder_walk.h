// The files of a folder and of every folder inside it, for a batch run given
// folders of data files.
#pragma once

// Calls each(context, relative) for every regular file under folder, at any
// depth, with its path relative to folder ("day1/cell.abf"), in the order of
// those paths' bytes, so that a walk of the same tree always gives the same
// list. A link to a file is taken; a link to a folder is not followed, so
// that no walk goes round in a circle or leaves the tree. Returns 1; 0 with a
// PfError through err (may be null) when folder cannot be read.
int PfWalkFolder(const char *folder, void (*each)(void *context, const char *relative),
                 void *context, int *err);
