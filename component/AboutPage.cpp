#include "component/AboutPage.h"

#include <QLabel>
#include <QPalette>

#include "component/Pictures.h"

namespace tolvane::widgets {

AboutPage::AboutPage(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("About"));
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(kLightGrey));
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);
    setAutoFillBackground(true);
    setFixedSize(kSize);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("picture"));
    picture->setPixmap(ControlPicture());
    picture->setGeometry(kPictureGeometry);

    auto* title = new QLabel(tr("Tolvane SMTP Control v%1").arg(QStringLiteral("3.0")), this);
    title->setObjectName(QStringLiteral("title"));
    title->setTextInteractionFlags(Qt::NoTextInteraction);
    title->setGeometry(kTitleGeometry);
}

}  // namespace tolvane::widgets
