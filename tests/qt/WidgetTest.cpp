// The widget on its own: what its meta-object shows (signals, slots, the read-only
// WinsockState, the four constant sets against control/Constants.h), its fixed size, its
// visibility at run time and in design mode, the creation event, the live count, the
// Latin-1 texts and the About page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMetaEnum>
#include <QPointer>
#include <QRegularExpression>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <tolvane/smtp/SmtpConstants.h>
#include <tolvane/smtp/SmtpWidget.h>
#include "component/AboutPage.h"
#include "component/Latin1.h"
#include "component/Pictures.h"

namespace tolvane::testing {
namespace {

using widgets::Smtp;

TEST(WidgetMetaObject, ListsTheSignalsWithTheControlsArguments) {
    const std::vector<const char*> signalList = {
        "DataReturn(QString)",  "PercentageSent(int)", "Status(int,QString)", "LastError(int,QString)",
        "SendComplete(bool)",   "SocketState(short)",  "ControlState(short)", "Outcome(int,int,QString)"};
    const QMetaObject& meta = Smtp::staticMetaObject;
    std::set<QByteArray> declared;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        if (meta.method(i).methodType() == QMetaMethod::Signal) declared.insert(meta.method(i).methodSignature());
    EXPECT_EQ(declared, std::set<QByteArray>(signalList.begin(), signalList.end()));
}

TEST(WidgetMetaObject, HasEverySetterAndMethodAsAPublicSlot) {
    const std::vector<std::pair<const char*, const char*>> slotList = {
        {"TextContentType(QString)", "void"},   {"StyledTextContentType(QString)", "void"},
        {"TextCharSet(QString)", "void"},       {"StyledTextCharSet(QString)", "void"},
        {"ExtraHeaders(QString)", "void"},      {"MessagePriority(int)", "void"},
        {"ReturnReceipt(bool)", "void"},        {"MailerName(QString)", "void"},
        {"EncodeType(int)", "void"},            {"CarbonCopies(QString)", "void"},
        {"BlindCarbonCopies(QString)", "void"}, {"MailerVersion(QString)", "void"},
        {"MessageText(QString)", "void"},       {"MessageStyledText(QString)", "void"},
        {"MessageSubject(QString)", "void"},    {"SenderName(QString)", "void"},
        {"MessageFrom(QString)", "void"},       {"ReturnAddress(QString)", "void"},
        {"AttachFiles(QStringList)", "bool"},   {"MessageTo(QString)", "void"},
        {"ServerName(QString)", "void"},        {"ServerPort(int)", "void"},
        {"SecurityMode(int)", "void"},          {"UserName(QString)", "void"},
        {"Password(QString)", "void"},          {"CertificateAuthority(QString)", "void"},
        {"SkipCertificateCheck(bool)", "void"}, {"AuthWithoutTls(bool)", "void"},
        {"ReplyTimeout(int)", "void"},          {"StandardHeaders(bool)", "void"},
        {"CancelSend()", "void"},               {"SendMessage()", "void"},
        {"SendMessageWithFiles()", "void"},     {"ShowAbout()", "void"}};
    const QMetaObject& meta = Smtp::staticMetaObject;
    for (const auto& [signature, returns] : slotList) {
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
        QObject::connect(&control, &Smtp::ControlState, [this](qint16 s) { lines.push_back("ControlState " + QString::number(s)); });
        QObject::connect(&control, &Smtp::PercentageSent,
                         [this](qint32 n) { lines.push_back("PercentageSent " + QString::number(n)); });
        QObject::connect(&control, &Smtp::LastError,
                         [this](qint32 n, const QString& s) { lines.push_back("LastError " + QString::number(n) + " " + s); });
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

TEST(WidgetTexts, EveryByteIsOneLatin1Character) {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    const QString text = widgets::FromBytes(bytes);
    ASSERT_EQ(text.size(), 256);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(text[b].unicode(), b);
    EXPECT_EQ(widgets::ToBytes(text), bytes);
    EXPECT_EQ(widgets::ToBytes(QStringLiteral("a\u20ACb")), "a?b");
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
