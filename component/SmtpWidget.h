#pragma once
// TolvaneSmtp (also tolvane::widgets::Smtp): the mail-sending control as a Qt widget. It is
// a global class, as Qt classes are, so that forms, Designer and uic name it as its
// meta-object does. It owns a tolvane::Smtp on the Qt runtime
// (QtHost, QtSocket) and re-emits the control's events as signals of the same names; the
// setters and methods are slots of the same names. Every setting is also a property, read
// from the value the widget keeps (the last one set) and written through setX as uic calls
// it, so that Designer shows and stores it and uic and QUiLoader apply it; the password alone
// is neither shown nor stored (nor read back). Texts go to
// the control as UTF-8 and come back as UTF-8 (or Latin-1, byte for byte, where a server's
// text is not UTF-8); attachment paths use the file-system encoding.
//
// Besides the control's events, four signals fire only when something changed:
// controlStateChanged, socketStateChanged, progress, and finished (the request's outcome).
// A quit of the application during a send cancels the send, so that exec() returns at once.
//
// The control has no face at run time: it is always 32 x 32, stays hidden whatever show()
// or its parent asks, and takes no focus. In design mode (set by the Designer plugin) it is
// shown and paints its picture, so that it can be placed and selected on a form.
//
// Creation raises ControlState(ControlOffline) before anyone can connect to it; the widget
// holds that event and emits it when the event loop next runs, or just before the
// control's next event if that comes first, so it is always the first signal receivers see.
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

#include <tolvane/smtp/Constants.h>

namespace tolvane {
class QtHost;
class Smtp;
}  // namespace tolvane

namespace tolvane::widgets {
class EventSignals;
}

class TolvaneSmtp : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qint16 WinsockState READ WinsockState STORED false DESIGNABLE false)
    // The settings, in the order of the control's interface.
    Q_PROPERTY(QString TextContentType READ textContentType WRITE setTextContentType)
    Q_PROPERTY(QString StyledTextContentType READ styledTextContentType WRITE setStyledTextContentType)
    Q_PROPERTY(QString TextCharSet READ textCharSet WRITE setTextCharSet)
    Q_PROPERTY(QString StyledTextCharSet READ styledTextCharSet WRITE setStyledTextCharSet)
    Q_PROPERTY(QString ExtraHeaders READ extraHeaders WRITE setExtraHeaders)
    Q_PROPERTY(Priority MessagePriority READ messagePriority WRITE setMessagePriority)
    Q_PROPERTY(bool ReturnReceipt READ returnReceipt WRITE setReturnReceipt)
    Q_PROPERTY(QString MailerName READ mailerName WRITE setMailerName)
    Q_PROPERTY(Encoding EncodeType READ encodeType WRITE setEncodeType)
    Q_PROPERTY(QString CarbonCopies READ carbonCopies WRITE setCarbonCopies)
    Q_PROPERTY(QString BlindCarbonCopies READ blindCarbonCopies WRITE setBlindCarbonCopies)
    Q_PROPERTY(QString MailerVersion READ mailerVersion WRITE setMailerVersion)
    Q_PROPERTY(QString MessageText READ messageText WRITE setMessageText)
    Q_PROPERTY(QString MessageStyledText READ messageStyledText WRITE setMessageStyledText)
    Q_PROPERTY(QString MessageSubject READ messageSubject WRITE setMessageSubject)
    Q_PROPERTY(QString SenderName READ senderName WRITE setSenderName)
    Q_PROPERTY(QString MessageFrom READ messageFrom WRITE setMessageFrom)
    Q_PROPERTY(QString ReturnAddress READ returnAddress WRITE setReturnAddress)
    Q_PROPERTY(QString MessageTo READ messageTo WRITE setMessageTo)
    Q_PROPERTY(QString ServerName READ serverName WRITE setServerName)
    Q_PROPERTY(qint32 ServerPort READ serverPort WRITE setServerPort)
    Q_PROPERTY(QString LocalHostName READ localHostName WRITE setLocalHostName)
    Q_PROPERTY(Security SecurityMode READ securityMode WRITE setSecurityMode)
    Q_PROPERTY(QString UserName READ userName WRITE setUserName)
    Q_PROPERTY(QString Password READ password WRITE setPassword DESIGNABLE false STORED false)
    Q_PROPERTY(QString AccessToken READ accessToken WRITE setAccessToken DESIGNABLE false STORED false)
    Q_PROPERTY(QString CertificateAuthority READ certificateAuthority WRITE setCertificateAuthority)
    Q_PROPERTY(bool SkipCertificateCheck READ skipCertificateCheck WRITE setSkipCertificateCheck)
    Q_PROPERTY(bool AuthWithoutTls READ authWithoutTls WRITE setAuthWithoutTls)
    Q_PROPERTY(qint32 ReplyTimeout READ replyTimeout WRITE setReplyTimeout)
    Q_PROPERTY(bool StandardHeaders READ standardHeaders WRITE setStandardHeaders)
    Q_PROPERTY(bool ExtendedHello READ extendedHello WRITE setExtendedHello)
    Q_PROPERTY(qint32 KeepConnection READ keepConnection WRITE setKeepConnection)

public:
    // The enum-valued settings, as Designer offers them; their underlying type is int, so
    // that any number written through the meta-object is a valid value of the type.
    enum Priority : int { PriorityNone = 0, PriorityHighest = 1, PriorityHigh = 2, PriorityLow = 3, PriorityLowest = 4 };
    Q_ENUM(Priority)
    enum Encoding : int { EncodeBase64 = 0, EncodeUuencode = 1 };
    Q_ENUM(Encoding)
    enum Security : int {
        SecurityNone = tolvane::SecurityNone,
        SecurityStartTls = tolvane::SecurityStartTls,
        SecurityImplicitTls = tolvane::SecurityImplicitTls,
    };
    Q_ENUM(Security)

    explicit TolvaneSmtp(QWidget* parent = nullptr);
    ~TolvaneSmtp() override;

    qint16 WinsockState() const;

    bool DesignMode() const { return designMode_; }
    void SetDesignMode(bool on);

    // Controls alive in this process; while any is, the library must stay loaded.
    static int LiveControls();

    QSize sizeHint() const override { return kSize; }
    QSize minimumSizeHint() const override { return kSize; }
    void setVisible(bool visible) override;

    static constexpr QSize kSize{32, 32};

    // The settings as last set.
    QString textContentType() const { return kept_.textContentType; }
    QString styledTextContentType() const { return kept_.styledTextContentType; }
    QString textCharSet() const { return kept_.textCharSet; }
    QString styledTextCharSet() const { return kept_.styledTextCharSet; }
    QString extraHeaders() const { return kept_.extraHeaders; }
    Priority messagePriority() const { return kept_.priority; }
    bool returnReceipt() const { return kept_.returnReceipt; }
    QString mailerName() const { return kept_.mailerName; }
    Encoding encodeType() const { return kept_.encoding; }
    QString carbonCopies() const { return kept_.carbonCopies; }
    QString blindCarbonCopies() const { return kept_.blindCarbonCopies; }
    QString mailerVersion() const { return kept_.mailerVersion; }
    QString messageText() const { return kept_.messageText; }
    QString messageStyledText() const { return kept_.messageStyledText; }
    QString messageSubject() const { return kept_.messageSubject; }
    QString senderName() const { return kept_.senderName; }
    QString messageFrom() const { return kept_.messageFrom; }
    QString returnAddress() const { return kept_.returnAddress; }
    QString messageTo() const { return kept_.messageTo; }
    QString serverName() const { return kept_.serverName; }
    qint32 serverPort() const { return kept_.serverPort; }
    QString localHostName() const { return kept_.localHostName; }
    Security securityMode() const { return kept_.security; }
    QString userName() const { return kept_.userName; }
    QString password() const { return {}; }     // never read back
    QString accessToken() const { return {}; }  // never read back
    QString certificateAuthority() const { return kept_.certificateAuthority; }
    bool skipCertificateCheck() const { return kept_.skipCertificateCheck; }
    bool authWithoutTls() const { return kept_.authWithoutTls; }
    qint32 replyTimeout() const { return kept_.replyTimeout; }
    bool standardHeaders() const { return kept_.standardHeaders; }
    bool extendedHello() const { return kept_.extendedHello; }
    qint32 keepConnection() const { return kept_.keepConnection; }

    // The settings' WRITE accessors, named as uic calls them; each does what its slot does.
    void setTextContentType(const QString& value) { TextContentType(value); }
    void setStyledTextContentType(const QString& value) { StyledTextContentType(value); }
    void setTextCharSet(const QString& value) { TextCharSet(value); }
    void setStyledTextCharSet(const QString& value) { StyledTextCharSet(value); }
    void setExtraHeaders(const QString& value) { ExtraHeaders(value); }
    void setMessagePriority(qint32 value) { MessagePriority(value); }
    void setReturnReceipt(bool value) { ReturnReceipt(value); }
    void setMailerName(const QString& value) { MailerName(value); }
    void setEncodeType(qint32 value) { EncodeType(value); }
    void setCarbonCopies(const QString& value) { CarbonCopies(value); }
    void setBlindCarbonCopies(const QString& value) { BlindCarbonCopies(value); }
    void setMailerVersion(const QString& value) { MailerVersion(value); }
    void setMessageText(const QString& value) { MessageText(value); }
    void setMessageStyledText(const QString& value) { MessageStyledText(value); }
    void setMessageSubject(const QString& value) { MessageSubject(value); }
    void setSenderName(const QString& value) { SenderName(value); }
    void setMessageFrom(const QString& value) { MessageFrom(value); }
    void setReturnAddress(const QString& value) { ReturnAddress(value); }
    void setMessageTo(const QString& value) { MessageTo(value); }
    void setServerName(const QString& value) { ServerName(value); }
    void setServerPort(qint32 value) { ServerPort(value); }
    void setLocalHostName(const QString& value) { LocalHostName(value); }
    void setSecurityMode(qint32 value) { SecurityMode(value); }
    void setUserName(const QString& value) { UserName(value); }
    void setPassword(const QString& value) { Password(value); }
    void setAccessToken(const QString& value) { AccessToken(value); }
    void setCertificateAuthority(const QString& value) { CertificateAuthority(value); }
    void setSkipCertificateCheck(bool value) { SkipCertificateCheck(value); }
    void setAuthWithoutTls(bool value) { AuthWithoutTls(value); }
    void setReplyTimeout(qint32 value) { ReplyTimeout(value); }
    void setStandardHeaders(bool value) { StandardHeaders(value); }
    void setExtendedHello(bool value) { ExtendedHello(value); }
    void setKeepConnection(qint32 value) { KeepConnection(value); }

public slots:
    void TextContentType(const QString& StrType);
    void StyledTextContentType(const QString& StrType);
    void TextCharSet(const QString& StrCharSet);
    void StyledTextCharSet(const QString& StrCharSet);
    void ExtraHeaders(const QString& StrExtraHeaders);
    void MessagePriority(qint32 LngPriority);
    void ReturnReceipt(bool BoolReturn);
    void MailerName(const QString& StrMailerName);
    void EncodeType(qint32 LngType);
    void CarbonCopies(const QString& StrRecipients);
    void BlindCarbonCopies(const QString& StrRecipients);
    void MailerVersion(const QString& StrMailerVersion);
    void MessageText(const QString& VarMessage);
    void MessageStyledText(const QString& VarMessage);
    void MessageSubject(const QString& StrSubject);
    void SenderName(const QString& StrName);
    void MessageFrom(const QString& StrMailFrom);
    void ReturnAddress(const QString& StrAddress);
    // The paths are elements 1.. of the control's array (TextArray::FromIndex1).
    bool AttachFiles(const QStringList& StrFiles);
    void MessageTo(const QString& StrRcptTo);
    void ServerName(const QString& StrServerName);
    void ServerPort(qint32 LngServerPort);
    void LocalHostName(const QString& StrName);
    void SecurityMode(qint32 LngMode);
    void UserName(const QString& StrUser);
    void Password(const QString& StrPassword);
    void AccessToken(const QString& StrToken);
    void CertificateAuthority(const QString& StrPath);
    void SkipCertificateCheck(bool BoolSkip);
    void AuthWithoutTls(bool BoolAllow);
    void ReplyTimeout(qint32 LngSeconds);
    void StandardHeaders(bool BoolStandard);
    void ExtendedHello(bool BoolExtended);
    void KeepConnection(qint32 LngSeconds);
    void CancelSend();
    void CloseConnection();
    void SendMessage();
    void SendMessageWithFiles();
    // Opens the About page (window-modal, deleted when closed).
    void ShowAbout();

signals:
    void DataReturn(const QString& StrData);
    void PercentageSent(qint32 LngPercent);
    void Status(qint32 LngStatusNumber, const QString& StrStatus);
    void LastError(qint32 LngError, const QString& StrError);
    void SendComplete(bool BoolComplete);
    void SocketState(qint16 State);
    void ControlState(qint16 State);
    // Once per send request, after its other signals (OutcomeConstants, then the server's
    // reply code or the LastError number, and the text).
    void Outcome(qint32 LngOutcome, qint32 LngNumber, const QString& StrText);

    // Only on change: the control's and the socket's state, the percentage sent (0 to 100),
    // and the end of a request (as Outcome).
    void controlStateChanged(int state);
    void socketStateChanged(int state);
    void progress(int percent);
    void finished(int outcome, int number, const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class tolvane::widgets::EventSignals;

    struct Kept {
        QString textContentType, styledTextContentType, textCharSet, styledTextCharSet, extraHeaders;
        Priority priority = PriorityNone;
        bool returnReceipt = false;
        QString mailerName;
        Encoding encoding = EncodeBase64;
        QString carbonCopies, blindCarbonCopies, mailerVersion, messageText, messageStyledText, messageSubject,
            senderName, messageFrom, returnAddress, messageTo, serverName;
        qint32 serverPort = 0;
        QString localHostName;
        Security security = SecurityNone;
        QString userName, certificateAuthority;
        bool skipCertificateCheck = false, authWithoutTls = false;
        qint32 replyTimeout = 0;
        bool standardHeaders = false;
        bool extendedHello = false;
        qint32 keepConnection = 0;
    };

    void Store(QString& kept, const QString& value, void (tolvane::Smtp::*setter)(const std::string&));
    void Store(bool& kept, bool value, void (tolvane::Smtp::*setter)(bool));
    void StoreSeconds(qint32& kept, qint32 value, void (tolvane::Smtp::*setter)(std::int32_t));
    void Send(void (tolvane::Smtp::*send)());
    void RequestEnded();  // from the Outcome event, before the signals

    std::unique_ptr<tolvane::QtHost> host_;
    std::unique_ptr<tolvane::widgets::EventSignals> events_;
    std::unique_ptr<tolvane::Smtp> control_;
    Kept kept_;
    bool designMode_ = false;
    bool watchingQuit_ = false;  // a request is under way: a quit cancels it
};

namespace tolvane::widgets {
using Smtp = ::TolvaneSmtp;
}
