#pragma once
// Smtp: the mail-sending control as a Qt widget. It owns a tolvane::Smtp on the Qt runtime
// (QtHost, QtSocket) and re-emits the control's seven events as signals of the same names;
// the setters and methods are slots of the same names. Texts cross as Latin-1 (see
// component/Latin1.h); attachment paths use the file-system encoding.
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

namespace tolvane {
class QtHost;
class Smtp;
}  // namespace tolvane

namespace tolvane::widgets {

class EventSignals;

class Smtp : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qint16 WinsockState READ WinsockState STORED false DESIGNABLE false)

public:
    explicit Smtp(QWidget* parent = nullptr);
    ~Smtp() override;

    qint16 WinsockState() const;

    bool DesignMode() const { return designMode_; }
    void SetDesignMode(bool on);

    // Controls alive in this process; while any is, the library must stay loaded.
    static int LiveControls();

    QSize sizeHint() const override { return kSize; }
    QSize minimumSizeHint() const override { return kSize; }
    void setVisible(bool visible) override;

    static constexpr QSize kSize{32, 32};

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
    void SecurityMode(qint32 LngMode);
    void UserName(const QString& StrUser);
    void Password(const QString& StrPassword);
    void CertificateAuthority(const QString& StrPath);
    void SkipCertificateCheck(bool BoolSkip);
    void AuthWithoutTls(bool BoolAllow);
    void ReplyTimeout(qint32 LngSeconds);
    void StandardHeaders(bool BoolStandard);
    void CancelSend();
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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<QtHost> host_;
    std::unique_ptr<EventSignals> events_;
    std::unique_ptr<tolvane::Smtp> control_;
    bool designMode_ = false;
};

}  // namespace tolvane::widgets
