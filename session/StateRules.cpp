// The rule of every dialogue state, in one place: what it awaits, the codes that move it on
// and the step they lead to, where a refusal (400 and up), a code it cannot take and a
// reply that answers nothing lead, which wait the reply timer measures, and whether it lies
// inside a transaction. A state added to DialogueState without its rule here does not compile.
#include "control/SmtpControl.h"

namespace tolvane {

StateRule SmtpControl::RuleOf(DialogueState state) {
    using S = DialogueState;
    using C = SmtpControl;
    // A command's reply: the accepted codes lead on; a refusal ends the transaction; any
    // other code, or a line that is no reply, breaks the protocol.
    const auto command = [](std::array<std::int16_t, 2> accepts, StateRule::Handler accepted,
                            Wait wait = Wait::Command) {
        StateRule rule;
        rule.awaits = Awaits::Reply;
        rule.accepts = accepts;
        rule.accepted = accepted;
        rule.refused = &C::Refuse;
        rule.unexpected = &C::ProtocolFailure;
        rule.wait = wait;
        return rule;
    };
    const auto inTransaction = [](StateRule rule) {
        rule.transaction = rule.resets = true;
        return rule;
    };
    // The message is on its way: a reply that no command awaits ends the transaction, and
    // the connection with it (the server may still be reading data).
    const auto sendingMessage = [&](StateRule rule) {
        rule = inTransaction(rule);
        rule.early = &C::AnswerDuringData;
        return rule;
    };
    // Replies are shown and change nothing.
    const auto nothing = [](Wait wait) {
        StateRule rule;
        rule.wait = wait;
        return rule;
    };

    switch (state) {
        case S::None:
        case S::Idle: return nothing(Wait::None);
        case S::Connecting:
        case S::Handshake: return nothing(Wait::Connect);
        case S::Probe: return nothing(Wait::Probe);
        case S::Greeting: {
            StateRule rule = command({220}, &C::AnswerGreeting, Wait::Connect);
            rule.refused = &C::RefuseGreeting;
            return rule;
        }
        case S::Helo: return command({250}, &C::AnswerWithMailFrom);
        case S::Ehlo: {
            StateRule rule = command({250}, &C::AnswerEhlo);
            rule.refused = &C::RefuseEhlo;
            return rule;
        }
        case S::StartTls: {
            StateRule rule = command({220}, &C::AnswerStartTls);
            rule.refused = rule.unexpected = &C::RefuseStartTls;
            return rule;
        }
        case S::AuthPlain:
        case S::AuthPassword: return command({235}, &C::AnswerWithMailFrom);
        case S::AuthLogin: return command({334}, &C::AnswerLoginUser);
        case S::AuthUser: return command({334}, &C::AnswerLoginPassword);
        case S::AuthToken: {
            StateRule rule = command({235, 334}, &C::AnswerToken);
            rule.refused = &C::RefuseToken;
            return rule;
        }
        case S::AuthTokenError: {
            StateRule rule = command({}, nullptr);
            rule.refused = &C::RefuseToken;
            return rule;
        }
        case S::MailFrom:
        case S::Recipient:
        case S::LastRecipient: {
            StateRule rule =
                state == S::MailFrom ? command({250}, &C::AnswerMailFrom) : command({250, 251}, &C::AnswerRecipient);
            rule.refused = &C::RefuseRecipient;
            return inTransaction(rule);
        }
        case S::Data: return inTransaction(command({354}, &C::AnswerStartMailInput, Wait::Data));
        case S::Message: {
            StateRule rule = sendingMessage(command({}, nullptr, Wait::DataBlock));
            rule.ending = Ending::Close;
            return rule;
        }
        case S::EndOfData: {
            StateRule rule = sendingMessage(command({250}, &C::AnswerMessageReply, Wait::EndOfData));
            rule.unexpected = &C::AnswerUnexpectedToMessage;
            return rule;
        }
        case S::Chunks: return sendingMessage(command({250}, &C::AnswerChunk, Wait::DataBlock));
        case S::LastChunk: {
            StateRule rule = sendingMessage(command({250}, &C::AnswerChunk, Wait::EndOfData));
            rule.unexpected = &C::AnswerUnexpectedToMessage;
            return rule;
        }
        case S::Unwinding: {
            // Every reply of what was sent with the failed command counts, whatever its code.
            StateRule rule = command({}, nullptr);
            rule.refused = rule.unexpected = &C::AnswerUnwinding;
            rule.resets = true;
            return rule;
        }
        case S::Reset: {
            StateRule rule = command({250}, &C::AnswerWithMailFrom);
            rule.resets = true;
            return rule;
        }
        case S::Quit: {
            StateRule rule = nothing(Wait::Command);
            rule.awaits = Awaits::Closing;
            return rule;
        }
    }
    return nothing(Wait::None);  // not reached: every state has its rule above
}

}  // namespace tolvane
