// AttachFiles: the list of readable files for SendMessageWithFiles.
#include "attach/AttachmentList.h"
#include "control/SmtpControl.h"
#include "modules/Text.h"

namespace tolvane {

bool SmtpControl::AttachFiles(const TextArray& files) {
    const Entry entry(*this);
    try {
        send_.filesAttached = false;
        EmptyAttachmentList();
        if (!files.Allocated())
            throw RuntimeFailure(catalogue::FailSubscriptOutOfRange, std::string(catalogue::kSubscriptOutOfRange));
        const std::int64_t upper = files.UpperBound();
        if (upper <= 0) {
            RaiseLastError(NoFilesAttached);
            return false;
        }
        for (std::int64_t i = 1; i <= upper; ++i) {
            if (!files.Has(i))
                throw RuntimeFailure(catalogue::FailSubscriptOutOfRange, std::string(catalogue::kSubscriptOutOfRange));
            const std::string& path = files.At(i);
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
