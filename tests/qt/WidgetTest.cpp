// The widget on its own: what its meta-object shows (signals, slots, the read-only
// WinsockState, the four constant sets against control/Constants.h), its fixed size, its
// visibility at run time and in design mode, the creation event, the live count, the
// Latin-1 texts and the About page; and SmtpClient's settings beside the widget's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMetaEnum>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <tolvane/smtp/SmtpClient.h>
#include <tolvane/smtp/SmtpConstants.h>
#include <tolvane/smtp/SmtpWidget.h>
#include "component/AboutPage.h"
#include "component/TextBytes.h"
#include "component/Pictures.h"

namespace tolvane::testing {
namespace {

using widgets::Smtp;

TEST(WidgetMetaObject, ListsTheSignalsWithTheControlsArguments) {
    const std::vector<const char*> signalList = {"DataReturn(QString)",
                                                 "PercentageSent(int)",
                                                 "Status(int,QString)",
                                                 "LastError(int,QString)",
                                                 "SendComplete(bool)",
                                                 "SocketState(short)",
                                                 "ControlState(short)",
                                                 "Outcome(int,int,QString)",
                                                 "controlStateChanged(int)",
                                                 "socketStateChanged(int)",
                                                 "progress(int)",
                                                 "finished(int,int,QString)",
                                                 "RecipientRefused(QString,QString)"};
    const QMetaObject& meta = Smtp::staticMetaObject;
    std::set<QByteArray> declared;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        if (meta.method(i).methodType() == QMetaMethod::Signal) declared.insert(meta.method(i).methodSignature());
    EXPECT_EQ(declared, std::set<QByteArray>(signalList.begin(), signalList.end()));
}

TEST(WidgetMetaObject, HasEverySetterAndMethodAsAPublicSlot) {
    const std::vector<std::pair<const char*, const char*>> slotList = {{"TextContentType(QString)", "void"},
                                                                       {"StyledTextContentType(QString)", "void"},
                                                                       {"TextCharSet(QString)", "void"},
                                                                       {"StyledTextCharSet(QString)", "void"},
                                                                       {"ExtraHeaders(QString)", "void"},
                                                                       {"MessagePriority(int)", "void"},
                                                                       {"ReturnReceipt(bool)", "void"},
                                                                       {"MailerName(QString)", "void"},
                                                                       {"EncodeType(int)", "void"},
                                                                       {"CarbonCopies(QString)", "void"},
                                                                       {"BlindCarbonCopies(QString)", "void"},
                                                                       {"MailerVersion(QString)", "void"},
                                                                       {"MessageText(QString)", "void"},
                                                                       {"MessageStyledText(QString)", "void"},
                                                                       {"MessageSubject(QString)", "void"},
                                                                       {"SenderName(QString)", "void"},
                                                                       {"MessageFrom(QString)", "void"},
                                                                       {"ReturnAddress(QString)", "void"},
                                                                       {"ReplyTo(QString)", "void"},
                                                                       {"ListUnsubscribe(QString)", "void"},
                                                                       {"DkimDomain(QString)", "void"},
                                                                       {"DkimSelector(QString)", "void"},
                                                                       {"DkimKey(QString)", "void"},
                                                                       {"DkimAlgorithm(QString)", "void"},
                                                                       {"DkimHeaders(QString)", "void"},
                                                                       {"DkimCanonicalization(QString)", "void"},
                                                                       {"AttachFiles(QStringList)", "bool"},
                                                                       {"MessageTo(QString)", "void"},
                                                                       {"ServerName(QString)", "void"},
                                                                       {"ServerPort(int)", "void"},
                                                                       {"LocalHostName(QString)", "void"},
                                                                       {"SecurityMode(int)", "void"},
                                                                       {"UserName(QString)", "void"},
                                                                       {"Password(QString)", "void"},
                                                                       {"AccessToken(QString)", "void"},
                                                                       {"CertificateAuthority(QString)", "void"},
                                                                       {"SkipCertificateCheck(bool)", "void"},
                                                                       {"AuthWithoutTls(bool)", "void"},
                                                                       {"ReplyTimeout(int)", "void"},
                                                                       {"ConnectTimeout(int)", "void"},
                                                                       {"CommandTimeout(int)", "void"},
                                                                       {"DataTimeout(int)", "void"},
                                                                       {"DataBlockTimeout(int)", "void"},
                                                                       {"EndOfDataTimeout(int)", "void"},
                                                                       {"StandardHeaders(bool)", "void"},
                                                                       {"ExtendedHello(bool)", "void"},
                                                                       {"AllowPartialDelivery(bool)", "void"},
                                                                       {"DsnNotify(QString)", "void"},
                                                                       {"DsnReturn(QString)", "void"},
                                                                       {"DsnEnvelopeId(QString)", "void"},
                                                                       {"RequireTls(bool)", "void"},
                                                                       {"KeepConnection(int)", "void"},
                                                                       {"CancelSend()", "void"},
                                                                       {"CloseConnection()", "void"},
                                                                       {"SendMessage()", "void"},
                                                                       {"SendMessageWithFiles()", "void"},
                                                                       {"ShowAbout()", "void"}};
    // The methods for the parts a request adds besides its files.
    const std::vector<std::pair<const char*, const char*>> addedParts = {
        {"AttachData(QString,QByteArray,QString)", "bool"},
        {"AttachDevice(QString,QIODevice*,qint64,QString)", "bool"},
        {"AddInline(QString,QString,QString)", "bool"},
        {"AddInline(QString,QByteArray,QString,QString)", "bool"},
        {"AddCalendar(QString)", "bool"},
        {"AddCalendarFile(QString)", "bool"}};
    auto everySlot = slotList;
    everySlot.insert(everySlot.end(), addedParts.begin(), addedParts.end());
    const QMetaObject& meta = Smtp::staticMetaObject;
    for (const auto& [signature, returns] : everySlot) {
        SCOPED_TRACE(signature);
        const int index = meta.indexOfMethod(signature);
        ASSERT_GE(index, 0);
        const QMetaMethod method = meta.method(index);
        EXPECT_EQ(method.methodType(), QMetaMethod::Slot);
        EXPECT_EQ(method.access(), QMetaMethod::Public);
        EXPECT_STREQ(method.typeName(), returns);
    }
}

TEST(WidgetMetaObject, WinsockStateIsReadOnlyAndStoredNowhere) {
    const QMetaObject& meta = Smtp::staticMetaObject;
    const QMetaProperty property = meta.property(meta.indexOfProperty("WinsockState"));
    ASSERT_TRUE(property.isValid());
    EXPECT_TRUE(property.isReadable());
    EXPECT_FALSE(property.isWritable());
    EXPECT_FALSE(property.isStored());
    EXPECT_FALSE(property.isDesignable());
    EXPECT_EQ(property.metaType(), QMetaType::fromType<qint16>());
    Smtp control;
    EXPECT_EQ(control.property("WinsockState"), QVariant::fromValue<qint16>(0));
}

// Each setting (the widget's property names), a value to set, and what it then reads: the
// numbers as the control takes them, nothing for the secrets.
struct SettingRow {
    const char* name;
    QVariant value;
    QVariant reads;
};

std::vector<SettingRow> SettingRows() {
    const QString text = QStringLiteral("Gr\u00FC\u00DFe \u20ACuro");
    return {
        {"TextContentType", "text/plain", "text/plain"},
        {"StyledTextContentType", "text/html", "text/html"},
        {"TextCharSet", "utf-8", "utf-8"},
        {"StyledTextCharSet", "iso-8859-1", "iso-8859-1"},
        {"ExtraHeaders", "X-One: 1", "X-One: 1"},
        {"MessagePriority", Smtp::PriorityHigh, Smtp::PriorityHigh},
        {"MessagePriority", 7, Smtp::PriorityHigh},  // 5 and up change nothing
        {"MessagePriority", -1, Smtp::PriorityNone},
        {"MessagePriority", 4, Smtp::PriorityLowest},
        {"MessagePriority", 5, Smtp::PriorityLowest},
        {"ReturnReceipt", true, true},
        {"MailerName", "Mailer", "Mailer"},
        {"EncodeType", Smtp::EncodeUuencode, Smtp::EncodeUuencode},
        {"EncodeType", 5, Smtp::EncodeBase64},
        {"CarbonCopies", "c@example.org", "c@example.org"},
        {"BlindCarbonCopies", "b@example.org", "b@example.org"},
        {"MailerVersion", "2.1", "2.1"},
        {"MessageText", text, text},
        {"MessageStyledText", "<p>" + text + "</p>", "<p>" + text + "</p>"},
        {"MessageSubject", text, text},
        {"SenderName", text, text},
        {"MessageFrom", "from@example.org", "from@example.org"},
        {"ReturnAddress", "return@example.org", "return@example.org"},
        {"ReplyTo", "Help <help@example.org>; x@example.org", "Help <help@example.org>; x@example.org"},
        {"ListUnsubscribe", "https://example.org/u", "https://example.org/u"},
        {"DkimDomain", "example.org", "example.org"},
        {"DkimSelector", "mail2027", "mail2027"},
        {"DkimKey", "/etc/dkim/key.pem", QString()},
        {"DkimAlgorithm", "ed25519-sha256", "ed25519-sha256"},
        {"DkimHeaders", "from:subject", "from:subject"},
        {"DkimCanonicalization", "simple/simple", "simple/simple"},
        {"MessageTo", "to@example.org", "to@example.org"},
        {"ServerName", "mail.example.org", "mail.example.org"},
        {"ServerPort", 587, 587},
        {"ServerPort", -25, -25},  // as given, unchecked
        {"LocalHostName", "client.example.org", "client.example.org"},
        {"SecurityMode", Smtp::SecurityStartTls, Smtp::SecurityStartTls},
        {"SecurityMode", 9, Smtp::SecurityStartTls},  // unknown: unchanged
        {"SecurityMode", -1, Smtp::SecurityStartTls},
        {"SecurityMode", Smtp::SecurityImplicitTls, Smtp::SecurityImplicitTls},
        {"UserName", "user", "user"},
        {"Password", "secret", QString()},
        {"AccessToken", "ya29.token", QString()},
        {"CertificateAuthority", "/etc/ssl/ca.pem", "/etc/ssl/ca.pem"},
        {"SkipCertificateCheck", true, true},
        {"AuthWithoutTls", true, true},
        {"ReplyTimeout", 30, 30},
        {"ReplyTimeout", -3, 30},  // below 0: unchanged
        {"ReplyTimeout", 0, 0},
        {"ConnectTimeout", 45, 45},
        {"ConnectTimeout", -1, 45},  // below 0: unchanged
        {"CommandTimeout", 46, 46},
        {"DataTimeout", 47, 47},
        {"DataBlockTimeout", 48, 48},
        {"EndOfDataTimeout", 0, 0},
        {"StandardHeaders", true, true},
        {"ExtendedHello", true, true},
        {"AllowPartialDelivery", true, true},
        {"DsnNotify", "success, delay", "success, delay"},
        {"DsnReturn", "hdrs", "hdrs"},
        {"DsnEnvelopeId", "QQ314159", "QQ314159"},
        {"RequireTls", true, true},
        {"KeepConnection", 30, 30},
        {"KeepConnection", -1, 30},  // below 0: unchanged
    };
}

bool IsSecret(std::string_view name) { return name == "Password" || name == "AccessToken" || name == "DkimKey"; }

// Every setting is a property that Designer shows and stores and uic and QUiLoader write
// (through setProperty, as QUiLoader does); each reads back what was set, the numbers as
// the control takes them. The password is written only: never shown, stored or read.
TEST(WidgetProperties, EverySettingReadsBackWhatWasSet) {
    const QMetaObject& meta = Smtp::staticMetaObject;
    Smtp control;
    std::set<QString> covered;
    for (const SettingRow& row : SettingRows()) {
        SCOPED_TRACE(std::string(row.name) + " = " + row.value.toString().toStdString());
        const QMetaProperty property = meta.property(meta.indexOfProperty(row.name));
        ASSERT_TRUE(property.isValid());
        EXPECT_TRUE(property.isReadable() && property.isWritable());
        const bool secret = IsSecret(row.name);
        EXPECT_EQ(property.isDesignable(), !secret);
        EXPECT_EQ(property.isStored(), !secret);
        EXPECT_TRUE(control.setProperty(row.name, row.value));
        const QVariant read = control.property(row.name);
        if (property.isEnumType()) {
            EXPECT_EQ(read.toInt(), row.reads.toInt());
        } else {
            EXPECT_EQ(read, row.reads);
        }
        covered.insert(QString::fromLatin1(row.name));
    }
    // Every property of the widget's own is a setting above, or the socket state.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QString name = QString::fromLatin1(meta.property(i).name());
        EXPECT_TRUE(name == "WinsockState" || covered.contains(name)) << name.toStdString();
    }
    EXPECT_EQ(meta.propertyCount() - meta.propertyOffset(), static_cast<int>(covered.size()) + 1);
}

// SmtpClient has the same settings in camelCase: each reads back as the widget's does, and
// its NOTIFY signal fires exactly when the value read changes (a value the control ignores,
// or the same one again, says nothing); the secrets have no NOTIFY and read back empty.
TEST(ClientProperties, EverySettingReadsBackAndNotifiesOnlyOnChange) {
    const QMetaObject& meta = SmtpClient::staticMetaObject;
    SmtpClient client;
    std::set<QString> covered;
    for (const SettingRow& row : SettingRows()) {
        QByteArray name(row.name);
        name[0] = static_cast<char>(QChar::toLower(name[0]));
        SCOPED_TRACE(name.toStdString() + " = " + row.value.toString().toStdString());
        const QMetaProperty property = meta.property(meta.indexOfProperty(name));
        ASSERT_TRUE(property.isValid());
        EXPECT_TRUE(property.isReadable() && property.isWritable());
        ASSERT_EQ(property.hasNotifySignal(), !IsSecret(row.name));
        const QVariant before = client.property(name);
        for (int time = 0; time < 2; ++time) {
            std::optional<QSignalSpy> changed;
            if (property.hasNotifySignal()) changed.emplace(&client, property.notifySignal());
            EXPECT_TRUE(client.setProperty(name, row.value));
            const QVariant read = client.property(name);
            EXPECT_EQ(property.isEnumType() ? QVariant(read.toInt()) : read, row.reads);
            if (changed) {
                EXPECT_EQ(changed->count(), time == 0 && read != before ? 1 : 0);
            }
        }
        covered.insert(QString::fromLatin1(name));
    }
    const std::set<QString> readOnly = {"controlState", "socketState", "percentage"};
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QString name = QString::fromLatin1(meta.property(i).name());
        EXPECT_TRUE(readOnly.contains(name) ? !meta.property(i).isWritable() : covered.contains(name))
            << name.toStdString();
    }
    EXPECT_EQ(meta.propertyCount() - meta.propertyOffset(), static_cast<int>(covered.size() + readOnly.size()));
}

// Designer offers the enum-valued settings by their names.
TEST(WidgetProperties, EnumSettingsAreQtEnums) {
    const std::map<const char*, QStringList> expected = {
        {"MessagePriority", {"PriorityNone", "PriorityHighest", "PriorityHigh", "PriorityLow", "PriorityLowest"}},
        {"EncodeType", {"EncodeBase64", "EncodeUuencode"}},
        {"SecurityMode", {"SecurityNone", "SecurityStartTls", "SecurityImplicitTls"}},
    };
    const QMetaObject& meta = Smtp::staticMetaObject;
    for (const auto& [name, keys] : expected) {
        SCOPED_TRACE(name);
        const QMetaProperty property = meta.property(meta.indexOfProperty(name));
        ASSERT_TRUE(property.isEnumType());
        const QMetaEnum e = property.enumerator();
        QStringList shown;
        for (int k = 0; k < e.keyCount(); ++k) {
            shown << QString::fromLatin1(e.key(k));
            EXPECT_EQ(e.value(k), k);
        }
        EXPECT_EQ(shown, keys);
    }
    const QMetaEnum security = meta.property(meta.indexOfProperty("SecurityMode")).enumerator();
    EXPECT_EQ(security.keyToValue("SecurityImplicitTls"), tolvane::SecurityImplicitTls);
}

// The enums of control/Constants.h, read from the header's text.
std::map<QString, std::vector<std::pair<QString, int>>> ConstantsHeader() {
    QFile file(QStringLiteral(TOLVANE_SOURCE_DIR "/control/Constants.h"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromUtf8(file.readAll());
    std::map<QString, std::vector<std::pair<QString, int>>> enums;
    const QRegularExpression enumBlock(QStringLiteral(R"(enum\s+(\w+)\s*:\s*std::int32_t\s*\{([^}]*)\})"));
    const QRegularExpression entry(QStringLiteral(R"((\w+)\s*=\s*(\d+))"));
    for (auto block = enumBlock.globalMatch(text); block.hasNext();) {
        const auto m = block.next();
        auto& values = enums[m.captured(1)];
        for (auto e = entry.globalMatch(m.captured(2)); e.hasNext();) {
            const auto v = e.next();
            values.emplace_back(v.captured(1), v.captured(2).toInt());
        }
    }
    return enums;
}

TEST(WidgetMetaObject, TheConstantSetsMatchControlConstants) {
    const auto expected = ConstantsHeader();
    ASSERT_EQ(expected.size(), 6u);  // the four constant sets, SecurityModeConstants and OutcomeConstants
    const QMetaObject& meta = widgets::SmtpConstants::staticMetaObject;
    std::map<QString, std::vector<std::pair<QString, int>>> shown;
    for (int i = meta.enumeratorOffset(); i < meta.enumeratorCount(); ++i) {
        const QMetaEnum e = meta.enumerator(i);
        auto& values = shown[QString::fromLatin1(e.name())];
        for (int k = 0; k < e.keyCount(); ++k) values.emplace_back(QString::fromLatin1(e.key(k)), e.value(k));
    }
    EXPECT_EQ(shown, expected);
}

TEST(WidgetSize, StaysThirtyTwoByThirtyTwo) {
    const std::vector<std::pair<const char*, std::function<void(QWidget&)>>> attempts = {
        {"resize 200x100", [](QWidget& w) { w.resize(200, 100); }},
        {"resize 1x1", [](QWidget& w) { w.resize(1, 1); }},
        {"setGeometry 200x100", [](QWidget& w) { w.setGeometry(10, 20, 200, 100); }},
        {"adjustSize", [](QWidget& w) { w.adjustSize(); }},
    };
    for (const auto& [name, attempt] : attempts) {
        SCOPED_TRACE(name);
        QWidget parent;
        auto* control = new Smtp(&parent);
        attempt(*control);
        EXPECT_EQ(control->size(), QSize(32, 32));
        EXPECT_EQ(control->sizeHint(), QSize(32, 32));
    }
}

TEST(WidgetVisibility, HiddenAtRunTimeWhateverAsksItToShow) {
    QWidget parent;
    parent.resize(100, 100);
    auto* control = new Smtp(&parent);
    control->move(10, 10);
    parent.show();
    EXPECT_FALSE(control->isVisible()) << "shown with its parent";
    control->show();
    EXPECT_FALSE(control->isVisible()) << "shown by show()";
    control->setVisible(true);
    EXPECT_FALSE(control->isVisible()) << "shown by setVisible(true)";
    EXPECT_EQ(parent.childAt(20, 20), nullptr) << "takes mouse input";
    control->setFocus();
    EXPECT_NE(QApplication::focusWidget(), control);

    Smtp window;  // no parent: no window appears either
    window.show();
    EXPECT_FALSE(window.isVisible());
}

TEST(WidgetVisibility, DesignModeShowsThePictureOnLightGrey) {
    QWidget parent;
    parent.resize(100, 100);
    auto* control = new Smtp(&parent);
    control->SetDesignMode(true);
    parent.show();
    ASSERT_TRUE(control->isVisible());
    const QImage image = control->grab().toImage();
    ASSERT_EQ(image.size(), QSize(32, 32));
    EXPECT_EQ(image.pixel(0, 0), widgets::kLightGrey) << "background";
    EXPECT_EQ(image.pixel(31, 31), widgets::kLightGrey) << "background";
    EXPECT_EQ(image.pixel(2, 7), qRgb(0, 0, 0)) << "envelope outline";
    EXPECT_EQ(image.pixel(5, 20), qRgb(255, 255, 255)) << "envelope";
    std::set<QRgb> colours;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) colours.insert(image.pixel(x, y));
    EXPECT_LE(colours.size(), 16u);

    control->SetDesignMode(false);
    EXPECT_FALSE(control->isVisible());
}

// Every signal as one line, in order.
struct SignalLines {
    explicit SignalLines(Smtp& control) {
        QObject::connect(&control, &Smtp::ControlState,
                         [this](qint16 s) { lines.push_back("ControlState " + QString::number(s)); });
        QObject::connect(&control, &Smtp::PercentageSent,
                         [this](qint32 n) { lines.push_back("PercentageSent " + QString::number(n)); });
        QObject::connect(&control, &Smtp::LastError, [this](qint32 n, const QString& s) {
            lines.push_back("LastError " + QString::number(n) + " " + s);
        });
    }
    std::string Text() const { return lines.join('\n').toStdString(); }
    QStringList lines;
};

TEST(WidgetCreationEvent, ArrivesOnceWhenTheEventLoopRuns) {
    Smtp control;
    SignalLines seen(control);
    EXPECT_EQ(seen.Text(), "");
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.Text(), "ControlState 0");
}

TEST(WidgetCreationEvent, ComesFirstWhenTheControlSpeaksBeforeTheLoopRuns) {
    Smtp control;
    SignalLines seen(control);
    control.SendMessage();  // no sender: refused at once, after its own PercentageSent and ControlState
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.Text(), "ControlState 0\nPercentageSent 0\nControlState 0\nLastError 1 Sender Address Invalid");
}

TEST(WidgetLiveControls, CountsTheControlsAlive) {
    const int before = Smtp::LiveControls();
    auto first = std::make_unique<Smtp>();
    auto second = std::make_unique<Smtp>();
    EXPECT_EQ(Smtp::LiveControls(), before + 2);
    first.reset();
    EXPECT_EQ(Smtp::LiveControls(), before + 1);
    second.reset();
    EXPECT_EQ(Smtp::LiveControls(), before);
}

// The host's texts reach the control as UTF-8; the server's come back as UTF-8 where they
// are, else one Latin-1 character per byte, so that no byte is lost either way.
TEST(WidgetTexts, GoAsUtf8AndComeBackWithEveryByte) {
    const QString unicode =
        QStringLiteral("Gr\u00FC\u00DFe \u20ACuro \u041F\u0440\u0438\u0432\u0435\u0442 \u65E5\u672C\u8A9E \U0001F600");
    EXPECT_EQ(widgets::ToBytes(unicode), unicode.toUtf8().toStdString());
    EXPECT_EQ(widgets::FromBytes(widgets::ToBytes(unicode)), unicode);

    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    const QString text = widgets::FromBytes(bytes);  // not UTF-8: 0x80 alone
    ASSERT_EQ(text.size(), 256);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(text[b].unicode(), b);
    EXPECT_EQ(widgets::FromBytes("250 caf\xC3\xA9"), QStringLiteral("250 caf\u00E9"));
    EXPECT_EQ(widgets::FromBytes("250 caf\xE9"), QStringLiteral("250 caf\u00E9"));
    EXPECT_EQ(widgets::FromBytes(std::string("a\0b", 3)).size(), 3);
}

widgets::AboutPage* OpenAboutPage() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* page = qobject_cast<widgets::AboutPage*>(w); page && page->isVisible()) return page;
    return nullptr;
}

TEST(WidgetAboutPage, ShowsTitleLabelAndPicture) {
    Smtp control;
    control.ShowAbout();
    QPointer<widgets::AboutPage> page = OpenAboutPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->windowTitle(), "About");
    const auto* title = page->findChild<QLabel*>("title");
    const auto* picture = page->findChild<QLabel*>("picture");
    ASSERT_TRUE(title && picture);
    EXPECT_EQ(title->text(), "Tolvane SMTP Control v3.0");
    EXPECT_EQ(title->geometry(), QRect(80, 64, 201, 17));
    EXPECT_EQ(picture->geometry(), QRect(32, 64, 32, 32));
    EXPECT_EQ(picture->pixmap().size(), QSize(32, 32));
    EXPECT_EQ(page->grab().toImage().pixel(4, 4), widgets::kLightGrey);
    for (const QWidget* child : page->findChildren<QWidget*>()) {
        const auto* label = qobject_cast<const QLabel*>(child);
        ASSERT_TRUE(label) << "not a label: " << child->metaObject()->className();
        EXPECT_FALSE(label->textInteractionFlags() &
                     (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable));
    }
    page->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(page) << "the page outlives its closing";
}

}  // namespace
}  // namespace tolvane::testing
