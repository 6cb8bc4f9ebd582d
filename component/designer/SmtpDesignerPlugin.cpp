#include "component/designer/SmtpDesignerPlugin.h"

#include <QIcon>
#include <QPixmap>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QExtensionManager>

#include <tolvane/smtp/SmtpWidget.h>
#include "component/Pictures.h"
#include "component/designer/SmtpTaskMenu.h"

namespace tolvane::widgets {

QString SmtpDesignerPlugin::name() const { return QString::fromLatin1(Smtp::staticMetaObject.className()); }
QString SmtpDesignerPlugin::group() const { return QStringLiteral("Tolvane"); }
QString SmtpDesignerPlugin::toolTip() const { return tr("Tolvane SMTP Control"); }

QString SmtpDesignerPlugin::whatsThis() const {
    return tr(
        "Sends mail over SMTP without blocking the application: set the server, sender, "
        "recipients, texts and attachments, call SendMessage or SendMessageWithFiles, and "
        "follow the Status, PercentageSent, LastError and SendComplete signals. Invisible at "
        "run time.");
}

QString SmtpDesignerPlugin::includeFile() const { return QStringLiteral("tolvane/smtp/SmtpWidget.h"); }

QIcon SmtpDesignerPlugin::icon() const { return QIcon(QPixmap::fromImage(ToolboxPicture())); }

namespace {

// The text settings that are values, not prose, kept untranslated (made by
// component/designer/UntranslatedTexts.cmake).
constexpr char kUntranslatedTexts[] =
#include "component/designer/UntranslatedTexts.inc"
    ;

}  // namespace

// The settings are stored by Designer from the widget's properties; the fixed 32 x 32 size
// gives the geometry, and the object name is set here.
QString SmtpDesignerPlugin::domXml() const {
    return QStringLiteral(
               "<ui language=\"c++\">\n"
               " <widget class=\"%1\" name=\"smtp\"/>\n"
               " <customwidgets>\n"
               "  <customwidget>\n"
               "   <class>%1</class>\n"
               "   <extends>QWidget</extends>\n"
               "   <header>%2</header>\n"
               "%3"
               "  </customwidget>\n"
               " </customwidgets>\n"
               "</ui>\n")
        .arg(name(), includeFile(), QLatin1String(kUntranslatedTexts));
}

QWidget* SmtpDesignerPlugin::createWidget(QWidget* parent) {
    auto* control = new Smtp(parent);
    control->SetDesignMode(designer_);
    return control;
}

void SmtpDesignerPlugin::initialize(QDesignerFormEditorInterface* core) {
    if (initialized_) return;
    initialized_ = true;
    designer_ = core != nullptr;
    if (QExtensionManager* manager = core != nullptr ? core->extensionManager() : nullptr)
        manager->registerExtensions(new SmtpTaskMenuFactory(manager), Q_TYPEID(QDesignerTaskMenuExtension));
}

bool SmtpDesignerPlugin::CanUnload() { return Smtp::LiveControls() == 0; }

}  // namespace tolvane::widgets

// Asked before the library is unloaded (by a plugin host, or an application that loaded it
// with QLibrary): true while no control made by this library is alive.
extern "C" Q_DECL_EXPORT bool TolvaneSmtpCanUnloadNow() { return tolvane::widgets::SmtpDesignerPlugin::CanUnload(); }
