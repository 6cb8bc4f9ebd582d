#!/usr/bin/env python3
"""Applies each of the review's mutants of the core to the source tree in turn, builds, and
checks that the tests kill it (unit_tests, then the integration suite); the tree is restored
after each. Run from a configured build/ (scripts/build.sh build): python3 scripts/mutation_check.py"""
import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MUTANTS = [
 ("early-reply return","session/Dialogue.cpp","    if (!answers) return;\n",""),
 ("recipient bound","session/Dialogue.cpp","send_.recipientIndex > upper","send_.recipientIndex >= upper"),
 ("reply buffer scan","session/ReplyBuffer.cpp","buffered_.find('\\n', lineStart_ + searched_)","buffered_.find('\\n', lineStart_ + searched_ + 1)"),
 ("reply buffer cut","session/ReplyBuffer.cpp","            if (buffered_.size() >= kMaxReplyBytes) return Take(kMaxReplyBytes);\n",""),
 ("per-group cancel","attach/Base64Transfer.cpp","if (group > 1 && send_.cancel) return CancelTransfer();","(void)0;"),
 ("CR LF pairing","message/MessageData.cpp","        if (c == '\\r' && i + 1 < text.size() && text[i + 1] == '\\n') ++i;\n",""),
 ("dot-stuffing after CR LF","message/MessageData.cpp","lineStart = lines[i] == '\\n';","lineStart = false;"),
 ("bare CR in a header","message/MessageData.cpp","if (!lf) return find(at, end, '\\r') == nullptr;","if (!lf) return true;"),
 ("secured reset","session/Connection.h","    bool secured = false;       // TLS is up\n","    static inline bool secured = false;  // outlives the connection\n"),
 ("AUTH replies in any state","session/Dialogue.cpp","        case DialogueState::AuthPlain:\n        case DialogueState::AuthPassword:\n            if (code == 235) SendMailFrom();\n            return;\n        case DialogueState::AuthLogin:\n","        case DialogueState::AuthPlain:\n        case DialogueState::AuthPassword:\n            if (code == 235) SendMailFrom();\n            return;\n        case DialogueState::AuthLogin:\n            if (code == 235) return SendMailFrom();\n"),
 ("CLI timeout flag","cli/SendSession.cpp","timedOut = !outcome.Known();","timedOut = false;"),
 ("first Offline","session/SendRequest.cpp","        events_.PercentageSent(0);\n        events_.ControlState(ControlOffline);\n        ApplyPriorityMapping();","        events_.PercentageSent(0);\n        ApplyPriorityMapping();"),
 ("bytes after 354","session/Dialogue.cpp","if (connection_.replies.Empty()) return ComposeMessage();","return ComposeMessage();"),
 ("AUTH without TLS","session/Securing.cpp","if (!connection_.secured && !settings_.authWithoutTls) {","if (false) {"),
 ("4xx as success","session/Dialogue.cpp","if (code >= 401) return HandleFailureReply(reply.text, code, Ending::Quit);","if (code >= 500) return HandleFailureReply(reply.text, code, Ending::Quit);"),
]
results=[]
for name, f, old, new in MUTANTS:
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
