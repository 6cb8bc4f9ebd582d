// AttachFiles and CheckFilePath: the list of readable files for SendMessageWithFiles.
#include <sys/stat.h>

#include <cstdio>

#include "control/SmtpControl.h"
#include "modules/Text.h"

namespace tolvane {

// 0: blank, missing or unreadable; 1: a file that opens for reading; 2: a directory.
// Only regular files count: opening a pipe or a device could block the host or never end.
std::int32_t SmtpControl::CheckFilePath(const std::string& path) {
    const std::string trimmed = Trim(path);
    if (trimmed.empty()) return 0;
    struct stat info{};
    if (stat(trimmed.c_str(), &info) != 0) return 0;
    if (S_ISDIR(info.st_mode)) return 2;
    if (!S_ISREG(info.st_mode)) return 0;
    std::FILE* file = std::fopen(trimmed.c_str(), "rb");
    if (!file) return 0;
    std::fclose(file);
    return 1;
}

bool SmtpControl::AttachFiles(const TextArray& StrFiles) {
    const Entry entry(*this);
    try {
        send_.filesAttached = false;
        EmptyAttachmentList();
        if (!StrFiles.Allocated())
            throw RuntimeFailure(catalogue::FailSubscriptOutOfRange, std::string(catalogue::kSubscriptOutOfRange));
        const std::int64_t upper = StrFiles.UpperBound();
        if (upper <= 0) {
            RaiseLastError(NoFilesAttached);
            return false;
        }
        for (std::int64_t i = 1; i <= upper; ++i) {
            if (!StrFiles.Has(i))
                throw RuntimeFailure(catalogue::FailSubscriptOutOfRange,
                                     std::string(catalogue::kSubscriptOutOfRange));
            const std::string& path = StrFiles.At(i);
            if (IsBlank(path) || CheckFilePath(path) != 1) continue;
            send_.attachmentList.push_back(path);
        }
        if (send_.attachmentList.size() == 1) {
            RaiseLastError(NoFilesAttached);
            return false;
        }
        send_.filesAttached = true;
        return true;
    } catch (...) {
        RaiseLastError(CurrentFailure());
        return false;
    }
}

}  // namespace tolvane
