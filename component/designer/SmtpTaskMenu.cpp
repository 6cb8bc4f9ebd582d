#include "component/designer/SmtpTaskMenu.h"

#include <tolvane/smtp/SmtpWidget.h>

namespace tolvane::widgets {

SmtpTaskMenu::SmtpTaskMenu(Smtp* control, QObject* parent)
    : QObject(parent), about_(new QAction(tr("About Tolvane SMTP Control..."), this)) {
    connect(about_, &QAction::triggered, control, &Smtp::ShowAbout);
}

QObject* SmtpTaskMenuFactory::createExtension(QObject* object, const QString& iid, QObject* parent) const {
    if (iid != Q_TYPEID(QDesignerTaskMenuExtension)) return nullptr;
    if (auto* control = qobject_cast<Smtp*>(object)) return new SmtpTaskMenu(control, parent);
    return nullptr;
}

}  // namespace tolvane::widgets
