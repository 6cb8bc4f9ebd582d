#pragma once
// The control's entry in Designer's context menu ("About Tolvane SMTP Control..."), and the
// factory that gives Designer that menu for every Smtp on a form.
#include <QAction>
#include <QObject>
#include <QtDesigner/QDesignerTaskMenuExtension>
#include <QtDesigner/QExtensionFactory>

class TolvaneSmtp;

namespace tolvane::widgets {

class SmtpTaskMenu : public QObject, public QDesignerTaskMenuExtension {
    Q_OBJECT
    Q_INTERFACES(QDesignerTaskMenuExtension)

public:
    SmtpTaskMenu(TolvaneSmtp* control, QObject* parent);

    QAction* preferredEditAction() const override { return about_; }
    QList<QAction*> taskActions() const override { return {about_}; }

private:
    QAction* about_;
};

class SmtpTaskMenuFactory : public QExtensionFactory {
    Q_OBJECT

public:
    explicit SmtpTaskMenuFactory(QExtensionManager* parent) : QExtensionFactory(parent) {}

protected:
    QObject* createExtension(QObject* object, const QString& iid, QObject* parent) const override;
};

}  // namespace tolvane::widgets
