// The Designer plugin as Designer meets it: loaded with QPluginLoader from the build
// folder, its metadata, its widget-box entry (name, group, 16 x 15 picture, include file,
// form markup) and its factory, which makes run-time controls until a form editor
// initializes it and design-mode controls with an About entry in their menu after that.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QSet>
#include <QSignalSpy>
#include <QTranslator>
#include <QWidget>
#include <QXmlStreamReader>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerTaskMenuExtension>
#include <QtDesigner/QExtensionManager>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <memory>

#include "component/Pictures.h"

namespace tolvane::testing {
namespace {

const QString kPlugin = QStringLiteral(TOLVANE_PLUGIN_FILE);

QPluginLoader& Loader() {
    static QPluginLoader loader(kPlugin);
    return loader;
}

QDesignerCustomWidgetInterface* Plugin() { return qobject_cast<QDesignerCustomWidgetInterface*>(Loader().instance()); }

TEST(DesignerPlugin, CarriesTheLibrarysMetadata) {
    const QJsonObject all = Loader().metaData();
    EXPECT_EQ(all.value("IID").toString(), "org.qt-project.Qt.QDesignerCustomWidgetInterface");
    const QJsonObject data = all.value("MetaData").toObject();
    const std::vector<std::pair<const char*, QString>> expected = {
        {"LibraryName", "Tolvane_SMTP_Control"},
        {"HelpString", "Tolvane Smtp Control v3.0"},
        {"TypeVersion", "1.0"},
        {"Locale", "en-US"},
        {"LocaleId", "0x409"},
        {"Version", QStringLiteral(TOLVANE_PLUGIN_VERSION_TEXT)},
        {"FileVersion", QStringLiteral(TOLVANE_PLUGIN_VERSION)},
        {"ProductName", QStringLiteral(TOLVANE_PLUGIN_PRODUCT)},
        {"FileDescription", QStringLiteral(TOLVANE_PLUGIN_DESCRIPTION)},
        {"CompanyName", QStringLiteral(TOLVANE_PLUGIN_COMPANY)},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(data.value(key).toString(), value) << key;
    EXPECT_EQ(QStringLiteral(TOLVANE_PLUGIN_VERSION_TEXT), "3.00");
    EXPECT_EQ(QStringLiteral(TOLVANE_PLUGIN_VERSION), "3.0.0");
}

TEST(DesignerPlugin, DescribesItsWidgetBoxEntry) {
    QDesignerCustomWidgetInterface* plugin = Plugin();
    ASSERT_TRUE(plugin) << Loader().errorString().toStdString();
    EXPECT_EQ(plugin->name(), "TolvaneSmtp");
    EXPECT_EQ(plugin->group(), "Tolvane");
    EXPECT_FALSE(plugin->toolTip().isEmpty());
    EXPECT_FALSE(plugin->whatsThis().isEmpty());
    EXPECT_FALSE(plugin->isContainer());
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral(TOLVANE_INCLUDE_DIR "/") + plugin->includeFile()));

    const QIcon icon = plugin->icon();
    EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 15)));
    const QImage picture = icon.pixmap(QSize(16, 15)).toImage();
    EXPECT_EQ(picture.size(), QSize(16, 15));
    EXPECT_EQ(picture.pixel(0, 0), widgets::kLightGrey);
    EXPECT_EQ(widgets::ToolboxPicture().format(), QImage::Format_RGB888);
    EXPECT_EQ(widgets::ToolboxPicture().depth(), 24);
}

TEST(DesignerPlugin, FormMarkupPlacesTheControlWithoutSettings) {
    QDesignerCustomWidgetInterface* plugin = Plugin();
    ASSERT_TRUE(plugin);
    QXmlStreamReader xml(plugin->domXml());
    QStringList widgets, properties;
    ASSERT_TRUE(xml.readNextStartElement());
    EXPECT_EQ(xml.name(), QStringLiteral("ui"));
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QStringLiteral("widget"))
            widgets << xml.attributes().value("class").toString() + " " + xml.attributes().value("name").toString();
        if (xml.name() == QStringLiteral("property")) properties << xml.attributes().value("name").toString();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(widgets, QStringList{plugin->name() + " smtp"});
    EXPECT_EQ(properties, QStringList());
}

// The text settings that are values are named with notr="true", so that Designer stores them
// untranslated: uic sets them in setupUi(), and retranslateUi() never resets them.
QSet<QString> NotTranslated(const QString& domXml) {
    QSet<QString> names;
    QXmlStreamReader xml(domXml);
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.attributes().hasAttribute("name") &&
            xml.attributes().value("notr") == QStringLiteral("true"))
            names << xml.attributes().value("name").toString();
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return names;
}

const QSet<QString> kProse = {"MessageSubject", "MessageText", "MessageStyledText", "SenderName"};

TEST(DesignerPlugin, KeepsEveryTextSettingButProseUntranslated) {
    QDesignerCustomWidgetInterface* plugin = Plugin();
    ASSERT_TRUE(plugin);
    const QSet<QString> notr = NotTranslated(plugin->domXml());
    for (const char* name : {"ServerName", "MessageFrom", "MessageTo", "CarbonCopies", "BlindCarbonCopies",
                             "ReturnAddress", "ReplyTo", "UserName", "LocalHostName", "CertificateAuthority",
                             "ExtraHeaders", "DkimDomain", "DkimSelector", "MailerName"})
        EXPECT_TRUE(notr.contains(name)) << name;

    // Every text property Designer shows is either prose or kept untranslated; nothing else is.
    QWidget form;
    std::unique_ptr<QWidget> control(plugin->createWidget(&form));
    ASSERT_TRUE(control);
    const QMetaObject* meta = control->metaObject();
    QSet<QString> texts;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        if (meta->property(i).isDesignable() && meta->property(i).metaType() == QMetaType::fromType<QString>())
            texts << QString::fromLatin1(meta->property(i).name());
    EXPECT_EQ(notr + kProse, texts);
    EXPECT_EQ(notr & kProse, QSet<QString>());
}

// tests/qt/configured_form.ui is what Designer saves with this plugin: each text setting on
// it carries notr="true" exactly when the plugin says so.
TEST(DesignerPlugin, TheConfiguredFormIsStoredAsThePluginSays) {
    QDesignerCustomWidgetInterface* plugin = Plugin();
    ASSERT_TRUE(plugin);
    const QSet<QString> notr = NotTranslated(plugin->domXml());
    QFile file(QStringLiteral(TOLVANE_SOURCE_DIR "/tests/qt/configured_form.ui"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString widget, property;
    int texts = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QStringLiteral("widget")) widget = xml.attributes().value("class").toString();
        if (xml.name() == QStringLiteral("property")) property = xml.attributes().value("name").toString();
        if (xml.name() != QStringLiteral("string") || widget != plugin->name()) continue;
        ++texts;
        EXPECT_EQ(xml.attributes().value("notr") == QStringLiteral("true"), notr.contains(property))
            << property.toStdString();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_GE(texts, 10);
}

// What Designer's Property Editor lists for a control the plugin made: every setting in the
// order of the control's interface, shown and stored, the enum ones as enums; the password
// is written only, never shown or stored; the socket state is read only.
TEST(DesignerPlugin, ItsControlsShowEverySettingAsAProperty) {
    QDesignerCustomWidgetInterface* plugin = Plugin();
    ASSERT_TRUE(plugin);
    QWidget form;
    std::unique_ptr<QWidget> control(plugin->createWidget(&form));
    ASSERT_TRUE(control);
    const QMetaObject* meta = control->metaObject();
    const QStringList settings = {"TextContentType",
                                  "StyledTextContentType",
                                  "TextCharSet",
                                  "StyledTextCharSet",
                                  "ExtraHeaders",
                                  "MessagePriority",
                                  "ReturnReceipt",
                                  "MailerName",
                                  "EncodeType",
                                  "CarbonCopies",
                                  "BlindCarbonCopies",
                                  "MailerVersion",
                                  "MessageText",
                                  "MessageStyledText",
                                  "MessageSubject",
                                  "SenderName",
                                  "MessageFrom",
                                  "ReturnAddress",
                                  "ReplyTo",
                                  "ListUnsubscribe",
                                  "DkimDomain",
                                  "DkimSelector",
                                  "DkimKey",
                                  "DkimAlgorithm",
                                  "DkimHeaders",
                                  "DkimCanonicalization",
                                  "MessageTo",
                                  "ServerName",
                                  "ServerPort",
                                  "LocalHostName",
                                  "SecurityMode",
                                  "UserName",
                                  "Password",
                                  "AccessToken",
                                  "CertificateAuthority",
                                  "SkipCertificateCheck",
                                  "AuthWithoutTls",
                                  "ReplyTimeout",
                                  "ConnectTimeout",
                                  "CommandTimeout",
                                  "DataTimeout",
                                  "DataBlockTimeout",
                                  "EndOfDataTimeout",
                                  "StandardHeaders",
                                  "ExtendedHello",
                                  "AllowPartialDelivery",
                                  "DsnNotify",
                                  "DsnReturn",
                                  "DsnEnvelopeId",
                                  "RequireTls",
                                  "KeepConnection"};
    QStringList shown, stored, enums;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        if (p.isDesignable()) shown << QString::fromLatin1(p.name());
        if (p.isStored()) stored << QString::fromLatin1(p.name());
        if (p.isEnumType()) enums << QString::fromLatin1(p.name());
        EXPECT_TRUE(p.isReadable()) << p.name();
    }
    QStringList visible = settings;
    visible.removeOne("Password");
    visible.removeOne("AccessToken");
    visible.removeOne("DkimKey");
    EXPECT_EQ(shown, visible);
    EXPECT_EQ(stored, visible);
    EXPECT_EQ(enums, (QStringList{"MessagePriority", "EncodeType", "SecurityMode"}));
    for (const QString& name : settings)
        EXPECT_TRUE(meta->property(meta->indexOfProperty(name.toLatin1())).isWritable());
    EXPECT_FALSE(meta->property(meta->indexOfProperty("WinsockState")).isWritable());

    EXPECT_TRUE(control->setProperty("Password", "secret"));
    EXPECT_EQ(control->property("Password").toString(), QString());
    EXPECT_TRUE(control->setProperty("ServerName", "mail.example.org"));
    EXPECT_EQ(control->property("ServerName").toString(), "mail.example.org");
}

using CanUnloadNow = bool (*)();

// A translation into a made-up language: every text gets a prefix.
struct PrefixTranslator : QTranslator {
    QString translate(const char*, const char* text, const char*, int) const override {
        return QStringLiteral("[xx] ") + QString::fromUtf8(text);
    }
    bool isEmpty() const override { return false; }
};

// The part of Designer's form editor a plugin meets: the extension manager.
struct FormEditor : QDesignerFormEditorInterface {
    FormEditor() { setExtensionManager(new QExtensionManager(this)); }
};

TEST(DesignerPlugin, FactoryMakesRunTimeControlsUntilDesignerInitializesIt) {
    QDesignerCustomWidgetInterface* plugin = Plugin();
    ASSERT_TRUE(plugin);
    const auto canUnload = reinterpret_cast<CanUnloadNow>(QLibrary(kPlugin).resolve("TolvaneSmtpCanUnloadNow"));
    ASSERT_TRUE(canUnload);
    ASSERT_FALSE(plugin->isInitialized()) << "run this test in a process of its own";

    {  // As QUiLoader uses it: never initialized.
        QWidget form;
        std::unique_ptr<QWidget> control(plugin->createWidget(&form));
        ASSERT_TRUE(control);
        EXPECT_FALSE(canUnload());
        control->resize(200, 100);
        EXPECT_EQ(control->size(), QSize(32, 32));
        form.show();
        EXPECT_FALSE(control->isVisible());
        QSignalSpy error(control.get(), SIGNAL(LastError(int, QString)));
        ASSERT_TRUE(QMetaObject::invokeMethod(control.get(), "SendMessage"));
        ASSERT_EQ(error.size(), 1);
        EXPECT_EQ(error.first(), (QList<QVariant>{1, QStringLiteral("Sender Address Invalid")}));
        EXPECT_EQ(control->property("WinsockState").toInt(), 0);
    }
    EXPECT_TRUE(canUnload());

    // As Designer uses it: initialized with its form editor.
    FormEditor core;
    plugin->initialize(&core);
    EXPECT_TRUE(plugin->isInitialized());
    QWidget form;
    std::unique_ptr<QWidget> control(plugin->createWidget(&form));
    control->resize(200, 100);
    EXPECT_EQ(control->size(), QSize(32, 32));
    form.show();
    EXPECT_TRUE(control->isVisible());
    EXPECT_EQ(control->grab().toImage().pixel(0, 0), widgets::kLightGrey);

    // Designer's own language applies to the menu entry.
    PrefixTranslator translator;
    QCoreApplication::installTranslator(&translator);
    auto* menu = qt_extension<QDesignerTaskMenuExtension*>(core.extensionManager(), control.get());
    QCoreApplication::removeTranslator(&translator);
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->taskActions().size(), 1);
    EXPECT_EQ(menu->preferredEditAction()->text().toStdString(), "[xx] About Tolvane SMTP Control...");
    EXPECT_EQ(menu->preferredEditAction(), menu->taskActions().first());
    menu->preferredEditAction()->trigger();
    QWidget* about = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "About") about = w;
    ASSERT_TRUE(about) << "no About page";
    EXPECT_EQ(about->findChild<QWidget*>("title")->property("text").toString(), "Tolvane SMTP Control v3.0");
    about->close();
    control.reset();
    EXPECT_TRUE(canUnload());
}

}  // namespace
}  // namespace tolvane::testing
