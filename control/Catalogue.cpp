#include <tolvane/smtp/Catalogue.h>

#include <array>
#include <utility>

namespace tolvane::catalogue {

std::string_view ErrorText(std::int32_t number) {
    switch (number) {
        case 1: return "Sender Address Invalid";
        case 2: return "Receiver Address Invalid";
        case 3: return "No Files Attached";
        case 4: return "Send Canceled";
        case 5: return "Servername Invalid";
        case 6: return "Serverport Invalid";
        case kSessionErrorNumber: return kSessionError;
        case kUnexpectedReplyNumber: return kUnexpectedReply;
        case kTlsNotOfferedNumber: return kTlsNotOffered;
        case kTlsFailedNumber: return kTlsFailed;
        case kAuthNotOfferedNumber: return kAuthNotOffered;
        case kAuthNeedsTlsNumber: return kAuthNeedsTls;
        case kConnectionClosedNumber: return kConnectionClosed;
        case kHeaderTooLongNumber: return kHeaderTooLong;
        case kDkimDomainInvalidNumber: return kDkimDomainInvalid;
        case kDkimSelectorInvalidNumber: return kDkimSelectorInvalid;
        case kDkimKeyNotLoadedNumber: return kDkimKeyNotLoaded;
        case kDkimKeyTooShortNumber: return kDkimKeyTooShort;
        case kDkimKeyWrongTypeNumber: return kDkimKeyWrongType;
        case kDkimReaderNumber: return kDkimReader;
        default: return {};
    }
}

const char* ReplyText(std::int32_t code) {
    static constexpr std::array<std::pair<std::int32_t, const char*>, 14> kReplies{{
        {450, "Requested mail action not taken: mailbox unavailable"},
        {451, "Requested action aborted: error in processing"},
        {452, "Requested action not taken: insufficient system storage"},
        {500, "Syntax error, command unrecognized"},
        {501, "Syntax error in parameters or arguments"},
        {502, "Command not implemented"},
        {503, "Bad sequence of commands"},
        {504, "Command parameter not implemented"},
        {550, "Requested action not taken: mailbox unavailable"},
        {552, "Requested mail action aborted: exceeded storage allocation"},
        {553, "Requested action not taken: mailbox name not allowed"},
        {535, "Authentication credentials invalid"},
        {538, "Encryption required for requested authentication mechanism"},
        {554, "Transaction failed"},
    }};
    for (const auto& [replyCode, text] : kReplies)
        if (replyCode == code) return text;
    return nullptr;
}

}  // namespace tolvane::catalogue
