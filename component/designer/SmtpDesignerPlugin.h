#pragma once
// The Designer plugin: puts the control into Designer's widget box (group "Tolvane") and
// makes it for forms. Designer initializes the plugin with its form editor before creating
// anything, so a control made after that is in design mode; QUiLoader never initializes
// plugins, so the controls it makes are the run-time, invisible kind.
#include <QObject>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

namespace tolvane::widgets {

class SmtpDesignerPlugin : public QObject, public QDesignerCustomWidgetInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetInterface" FILE "smtp_designer.json")
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    explicit SmtpDesignerPlugin(QObject* parent = nullptr) : QObject(parent) {}

    QString name() const override;
    QString group() const override;
    QString toolTip() const override;
    QString whatsThis() const override;
    QString includeFile() const override;
    QIcon icon() const override;
    bool isContainer() const override { return false; }
    QString domXml() const override;
    QWidget* createWidget(QWidget* parent) override;
    bool isInitialized() const override { return initialized_; }
    void initialize(QDesignerFormEditorInterface* core) override;

    // Whether the library could be unloaded now: no control made by it is alive.
    static bool CanUnload();

private:
    bool initialized_ = false;
    bool designer_ = false;
};

}  // namespace tolvane::widgets
