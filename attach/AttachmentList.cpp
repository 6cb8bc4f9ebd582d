// CheckFilePath: whether a path names a file that AttachFiles may keep.
#include "attach/AttachmentList.h"

#include <sys/stat.h>

#include <cstdio>

#include "modules/Text.h"

namespace tolvane {

// 0: blank, missing or unreadable; 1: a file that opens for reading; 2: a directory.
// Only regular files count: opening a pipe or a device could block the host or never end.
std::int32_t CheckFilePath(const std::string& path) {
    const std::string trimmed = Trim(path);
    if (trimmed.empty()) return 0;
    struct stat info {};
    if (stat(trimmed.c_str(), &info) != 0) return 0;
    if (S_ISDIR(info.st_mode)) return 2;
    if (!S_ISREG(info.st_mode)) return 0;
    std::FILE* file = std::fopen(trimmed.c_str(), "rb");
    if (!file) return 0;
    std::fclose(file);
    return 1;
}

}  // namespace tolvane
