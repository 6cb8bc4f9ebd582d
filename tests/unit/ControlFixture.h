#pragma once
// A control on the scripted runtime. Events and socket calls go into one transcript, in
// the order they happen, so a failing case shows the whole exchange.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <tolvane/smtp/Smtp.h>
#include "control/SmtpControl.h"
#include "runtime/EventLog.h"
#include "runtime/scripted/ScriptedHost.h"
#include "runtime/scripted/ScriptedSocket.h"

namespace tolvane {

// Reads the control's state in tests, where no event or byte shows it.
struct SmtpTestAccess {
    static const SmtpControl& C(const SmtpControl& s) { return s; }
    static const std::vector<std::string>& Recipients(const SmtpControl& s) { return C(s).send_.recipientList; }
    static const std::vector<std::string>& Attachments(const SmtpControl& s) { return C(s).send_.attachmentList; }
    static bool FilesAttached(const SmtpControl& s) { return C(s).send_.filesAttached; }
    static bool Cancel(const SmtpControl& s) { return C(s).send_.transfer.cancel; }
    static const std::string& Priority(const SmtpControl& s) { return C(s).settings_.priorityText; }
    static const std::string& From(const SmtpControl& s) { return C(s).settings_.messageFrom; }
    static const std::string& ReturnAddress(const SmtpControl& s) { return C(s).settings_.returnAddress; }
    static const std::string& Subject(const SmtpControl& s) { return C(s).settings_.messageSubject; }
    static const std::string& EnvelopeTo(const SmtpControl& s) { return C(s).settings_.envelopeTo; }
    static DialogueState Dialogue(const SmtpControl& s) { return C(s).connection_.dialogue; }
    static const std::string& TextContentType(const SmtpControl& s) { return C(s).settings_.textContentType; }
    static const std::string& StyledTextContentType(const SmtpControl& s) {
        return C(s).settings_.styledTextContentType;
    }
    static const std::string& StyledTextCharSet(const SmtpControl& s) { return C(s).settings_.styledTextCharSet; }
    static std::int32_t RecipientIndex(const SmtpControl& s) { return C(s).send_.recipientIndex; }
    static std::int32_t CurrentPercentage(const SmtpControl& s) { return C(s).send_.transfer.currentPercentage; }
};

class ControlFixture : public ::testing::Test {
public:
    ControlFixture() { Recreate(); }

    void Recreate() {
        smtp.reset();
        log.clear();
        auto owned = std::make_unique<ScriptedSocket>(&log);
        socket = owned.get();
        smtp.reset(new SmtpControl(events, host, std::move(owned)));
    }

    // The smallest settings that pass validation.
    void ValidSettings() {
        smtp->MessageFrom("alice@example.org");
        smtp->MessageTo("bob@example.org");
        smtp->ServerName("mx.example.org");
        smtp->ServerPort(25);
    }

    // Everything logged since the last call.
    std::vector<std::string> Take() { return std::exchange(log, {}); }

    // Starts a valid send and runs the dialogue up to the point where DATA has been sent.
    void RunUpToData() {
        ValidSettings();
        smtp->SendMessage();
        socket->DeliverConnected();
        for (const char* reply : {"220 mx ready\r\n", "250 hello\r\n", "250 sender ok\r\n", "250 rcpt ok\r\n"})
            socket->DeliverData(reply);
        Take();
    }

    const SmtpControl& state() const { return *smtp; }

    std::vector<std::string> log;
    ScriptedHost host;
    // Called after each event is logged; a test may call back into the control from it.
    std::function<void(const std::string& event)> onEvent;
    EventLog events{[this](const std::string& line) {
        log.push_back(line);
        if (onEvent) onEvent(line);
    }};
    ScriptedSocket* socket = nullptr;
    // The implementation itself, as the public Smtp holds it, so that its state can be read.
    struct Destroyer {
        void operator()(SmtpControl* control) const { SmtpControl::Destroy(std::unique_ptr<SmtpControl>(control)); }
    };
    std::unique_ptr<SmtpControl, Destroyer> smtp;
};

using S = SmtpTestAccess;

// A new folder of the running test's own (mkdtemp), so that tests run in parallel, or a
// folder left by an earlier run, never share files. The folders made here are removed,
// with what the tests wrote into them, when the test program ends.
inline std::filesystem::path TestFolder() {
    struct Made {
        std::vector<std::filesystem::path> folders;
        ~Made() {
            std::error_code ignored;
            for (const auto& folder : folders) std::filesystem::remove_all(folder, ignored);
        }
    };
    static Made made;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(getpid());
    for (char& c : name)
        if (c == '/') c = '_';
    std::string folder = (std::filesystem::path(::testing::TempDir()) / name).string() + ".XXXXXX";
    if (!::mkdtemp(folder.data()))
        throw std::filesystem::filesystem_error("mkdtemp", folder, std::error_code(errno, std::generic_category()));
    made.folders.push_back(folder);
    return folder;
}

}  // namespace tolvane
