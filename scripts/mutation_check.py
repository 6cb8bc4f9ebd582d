#!/usr/bin/env python3
"""Applies each of the review's mutants of the core to the source tree in turn, builds, and
checks that the tests kill it (unit_tests, then the integration suite); the tree is restored
after each. Run from a configured build/ (scripts/build.sh build): python3 scripts/mutation_check.py
[NAME ...] runs only the mutants named."""
import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MUTANTS = [
 # The review's earlier mutants, on today's code.
 ("early reply answers","session/SentMarks.h","marks_.front().answerFrom == kNotYet || start < marks_.front().answerFrom","marks_.front().answerFrom == kNotYet"),
 ("recipient bound","session/Dialogue.cpp","send_.recipientIndex > upper","send_.recipientIndex >= upper"),
 ("reply buffer scan","session/ReplyBuffer.cpp","buffered_.find('\\n', begin_ + lineStart_ + searched_)","buffered_.find('\\n', begin_ + lineStart_ + searched_ + 1)"),
 ("reply buffer cut","session/ReplyBuffer.cpp","            if (size >= kMaxReplyBytes) return Take(kMaxReplyBytes, true);\n",""),
 ("per-group cancel","attach/Base64Transfer.cpp","if (group > 1 && transfer_.cancel) return CancelTransfer();","(void)0;"),
 ("CR LF pairing","codec/WireData.cpp","        if (c == '\\r' && i + 1 < text.size() && text[i + 1] == '\\n') ++i;\n",""),
 ("dot-stuffing after CR LF","codec/WireData.cpp","        start = c == '\\n';\n","        start = false;\n"),
 ("bare CR in a header","codec/WireData.cpp","if (!lf) return Find(at, end, '\\r') == nullptr;","if (!lf) return true;"),
 ("secured reset","session/Connection.h","    bool secured = false;        // TLS is up\n","    static inline bool secured = false;  // outlives the connection\n"),
 ("AUTH replies in any state","session/StateRules.cpp","case S::AuthLogin: return command({334}, &C::AnswerLoginUser);","case S::AuthLogin: return command({334, 235}, &C::AnswerLoginUser);"),
 ("timeout flag","runtime/asio/SendAndWait.cpp","result.timedOut = !watch.Known();","result.timedOut = false;"),
 ("first Offline","session/SendRequest.cpp","        ResetPercentage();\n        events_.ControlState(ControlOffline);\n","        ResetPercentage();\n"),
 ("bytes after 354","session/Dialogue.cpp","if (connection_.replies.Empty()) return ComposeMessage();","return ComposeMessage();"),
 ("AUTH without TLS","session/Securing.cpp","if (!connection_.secured && !settings_.authWithoutTls) {","if (false) {"),
 ("4xx as success","session/Dialogue.cpp",": code >= 400      ? rule.refused",": code >= 500      ? rule.refused"),
 # The six that survived the review of the earlier core.
 ("DATA's reply not awaited in a batch","session/Pipelining.cpp","+ (data ? 1 : 0)","+ 0"),
 ("message of exactly the limit refused","session/Dialogue.cpp","limit > 0 && *size > limit","limit > 0 && *size >= limit"),
 ("SIZE of 20 digits read","session/Capabilities.cpp","digits.empty() || digits.size() > 19 ||","digits.empty() ||"),
 ("SIZE 0 a limit","session/Dialogue.cpp","limit > 0 && *size > limit","*size > limit"),
 ("forward path inside a batch","session/ReplyCodes.cpp","if (connection_.forwarded || InBatch()) return fail();","if (connection_.forwarded) return fail();"),
 ("forward path not checked","session/ReplyCodes.cpp","    if (!IsMailbox(settings_.envelopeTo)) return fail();\n",""),
 ("one outcome raised per return","session/Outcome.cpp","while (!outcomes_.empty() && !destroyed_) {","if (!outcomes_.empty() && !destroyed_) {"),
 # The reworked core: the state rules, the reply reader, the ends of a connection, the
 # writer's sinks, BDAT.
 ("250 to DATA starts the message","session/StateRules.cpp","command({354}, &C::AnswerStartMailInput, Wait::Data)","command({354, 250}, &C::AnswerStartMailInput, Wait::Data)"),
 ("reply during the data ignored","session/StateRules.cpp","        rule.early = &C::AnswerDuringData;\n",""),
 ("221 after QUIT ignored","session/StateRules.cpp","            rule.awaits = Awaits::Closing;\n","            rule.awaits = Awaits::Nothing;\n"),
 ("unexpected code only shown","session/Dialogue.cpp","                                                          : rule.unexpected;\n    (this->*handler)(reply);\n","                                                          : nullptr;\n    if (handler) (this->*handler)(reply);\n"),
 ("second digit up to 9","session/ReplyBuffer.cpp","!InRange(line[1], '0', '5')","!InRange(line[1], '0', '9')"),
 ("no separator after the code","session/ReplyBuffer.cpp","if (last ? !(separator == ' ' || line.size() == 3) : separator != '-') return std::nullopt;","if (!last && separator != '-') return std::nullopt;"),
 ("lines of different codes","session/ReplyBuffer.cpp","        if (code && *code != number) return std::nullopt;\n",""),
 ("overlong reply answers","session/Dialogue.cpp","    if (reply.overlong) {","    if (false) {"),
 ("whole overlong line","session/ReplyBuffer.cpp","        if (!continued && end + 1 > kMaxReplyBytes) return Take(kMaxReplyBytes, true);\n",""),
 ("close before the outcome silent","session/SocketEvents.cpp","        if (RequestPending()) {","        if (false) {"),
 ("transfer failure reported after a reset","session/MessageData.cpp","(Dialogue() == DialogueState::None && !send_.transfer.cancel)","false"),
 ("written command awaited from the start","session/SentMarks.h","const bool written = written_ >= queued_;","const bool written = true;"),
 ("chunk after a refusal","session/MessageTransport.cpp","void BdatTransport::Write(std::string_view text, Kind) {\n    if (ended_) FailBadState();","void BdatTransport::Write(std::string_view text, Kind) {"),
 ("last line end missing in BDAT","session/MessageTransport.cpp","    chunk_ += \"\\r\\n\";\n",""),
 ("any chunk's reply accepts","session/MessageData.cpp","if (Dialogue() == DialogueState::LastChunk && !InBatch())","if (Dialogue() == DialogueState::LastChunk)"),
 ("BDAT without PIPELINING","session/MessageData.cpp","return Pipelines() && OffersExtension","return settings_.Extended() && OffersExtension"),
 ("CR held across texts dropped","codec/WireData.cpp","    heldCr_ = text.back() == '\\r';\n","    heldCr_ = false;\n"),
 ("us-ascii as a header charset","codec/EncodedWords.cpp","!IsBlank(fallback) && ToLower(Trim(fallback)) != \"us-ascii\"","!IsBlank(fallback)"),
 ("content defaults not kept","session/MessageData.cpp","    settings_.textContentType = content.textContentType;\n",""),
 ("kept connection quits after a refusal","session/ReplyCodes.cpp","    if (ending == Ending::Quit && Rule().resets) return FinishTransaction();\n",""),
 ("timeout before MAIL FROM ends a transaction","session/ReplyTimeout.cpp","if (Rule().transaction) RaiseSendComplete(false);","RaiseSendComplete(false);"),
 ("plain SMTP named after STARTTLS too","session/WrongTlsMode.cpp","if (settings_.securityMode == SecurityImplicitTls && IsSmtpReply(opening))","if (IsSmtpReply(opening))"),
 ("any answer to the probe taken for TLS","session/WrongTlsMode.cpp","established || IsTlsRecord(opening) ? kExpectsTls","true ? kExpectsTls"),
 ("part of a greeting taken for silence","session/WrongTlsMode.cpp"," && connection_.replies.Received() == 0;",";"),
 ("port 465 probed","session/WrongTlsMode.cpp","    if (connection_.server.port == kImplicitTlsPort) return EndTimedOut(std::string(kExpectsTls));\n",""),
 ("a timeout does not fail over","session/ReplyTimeout.cpp","        if (FailOver(text)) return;\n",""),
 ("discarded plaintext left out of the opening","runtime/SocketCore.cpp","(discarded_ + opening).substr(0, kTlsOpeningBytes)","opening.substr(0, kTlsOpeningBytes)"),
 ("SIZE without the last line end","message/MessageSize.cpp","return count.octets + 2;","return count.octets;"),
 # Delivery: timeouts, partial delivery, DSN, REQUIRETLS, credentials.
 ("connecting without a timer","session/StateRules.cpp","        case S::Handshake: return nothing(Wait::Connect);","        case S::Handshake: return nothing(Wait::None);"),
 ("no recipient accepted, message sent","session/PartialDelivery.cpp","return Dialogue() == DialogueState::Recipient || send_.accepted > 0;","return true;"),
 ("DSN parameters without the offer","session/DeliveryStatus.cpp","settings_.AsksForDsn() && OffersExtension(connection_.capabilities, \"DSN\");","settings_.AsksForDsn();"),
 ("REQUIRETLS over unchecked TLS","session/DeliveryStatus.cpp","connection_.secured && settings_.tls.verify;","connection_.secured;"),
 ("new password on the kept connection","modules/Secret.h","        if (text != text_) ++changes_;\n",""),
 # Rich messages: added parts, inline parts, calendars.
 ("reader asked past its size","attach/PartContent.cpp","    if (length_) room = std::min(room, static_cast<std::size_t>(*length_ - consumed_) - filled_);\n",""),
 ("reader of unknown size counted","attach/AttachmentSize.cpp","        if (!source.reader->size) return std::nullopt;\n","        if (!source.reader->size) return 0;\n"),
 ("inline parts without related","message/MessageWriter.cpp","const bool R = S && !parts.inlines.empty();","const bool R = false;"),
 ("Content-ID right side unchecked","attach/PartRules.cpp","        if (!IsDotAtomText(right) && !IsNoFoldLiteral(right)) return std::nullopt;\n",""),
 ("METHOD of any component","message/Calendar.cpp","depth == 1 && name == \"METHOD\"","name == \"METHOD\""),
 ("added parts kept after the request","session/Outcome.cpp","    send_.parts = AddedParts();\n",""),
 ("refused part ignored","session/SendRequest.cpp","        if (const auto refusal = send_.parts.refusal) return refuseWith(refusal->Number(), refusal->Description());\n",""),
]
import sys
chosen = set(sys.argv[1:])
results=[]
for name, f, old, new in MUTANTS:
    if chosen and name not in chosen:
        continue
    p=os.path.join(ROOT,f); s=open(p).read()
    if s.count(old)!=1:
        results.append((name,'NOT APPLIED (%d matches)'%s.count(old))); continue
    open(p,'w').write(s.replace(old,new))
    try:
        b=subprocess.run(['cmake','--build','build','-j' + str(os.cpu_count() or 2),'--target','unit_tests','smtpsend'],cwd=ROOT,capture_output=True,text=True)
        if b.returncode!=0:
            results.append((name,'build failed')); continue
        t=subprocess.run(['build/tests/unit_tests','--gtest_brief=1'],cwd=ROOT,capture_output=True,text=True,timeout=600)
        killed = t.returncode!=0
        how='unit_tests'
        if not killed:
            t=subprocess.run(['ctest','-R','integration'],cwd=ROOT+'/build',capture_output=True,text=True,timeout=900)
            killed = t.returncode!=0; how='integration'
        failing=[l for l in t.stdout.splitlines() if l.startswith('[  FAILED  ]')][:3]
        results.append((name,('KILLED by '+how+' '+'; '.join(failing)) if killed else 'SURVIVED'))
    finally:
        open(p,'w').write(s)
    print(results[-1], flush=True)
subprocess.run(['cmake', '--build', 'build', '-j' + str(os.cpu_count() or 2)], cwd=ROOT, capture_output=True)
survived = [name for name, result in results if not result.startswith('KILLED')]
print(f"{len(results) - len(survived)} of {len(results)} mutants killed" + (f"; not killed: {survived}" if survived else ""))
raise SystemExit(1 if survived else 0)
