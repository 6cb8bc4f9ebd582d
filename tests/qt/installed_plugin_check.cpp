// After `cmake --install` into a prefix: a lookup through QT_PLUGIN_PATH (as Designer and
// QUiLoader make it, in <path>/designer) finds the plugin under that prefix, and the plugin
// found makes the control. Exits 0 when it does, else 1 with the reason.
#include <QApplication>
#include <QDir>
#include <QPluginLoader>
#include <QUiLoader>
#include <QWidget>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <cstdio>
#include <memory>

namespace {

int Fail(const QString& why) {
    std::fprintf(stderr, "%s\n", qPrintable(why));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) return Fail("usage: installed_plugin_check PREFIX");
    const QString prefix = QDir(QString::fromLocal8Bit(argv[1])).canonicalPath();

    QString found;
    for (const QString& path : QUiLoader().pluginPaths()) {
        const QDir dir(path);
        for (const QString& name : dir.entryList({"*.so"}, QDir::Files)) {
            const QString file = QDir(dir.canonicalPath()).filePath(name);
            if (file.startsWith(prefix + "/") && name.contains("tolvane_smtp_designer")) found = file;
        }
    }
    if (found.isEmpty()) return Fail("no plugin under " + prefix + " in " + QUiLoader().pluginPaths().join(", "));

    QPluginLoader loader(found);
    auto* plugin = qobject_cast<QDesignerCustomWidgetInterface*>(loader.instance());
    if (plugin == nullptr) return Fail("not a Designer plugin: " + loader.errorString());
    if (plugin->name() != "TolvaneSmtp") return Fail("wrong widget " + plugin->name());
    QWidget form;
    const std::unique_ptr<QWidget> control(plugin->createWidget(&form));
    if (!control || control->metaObject()->indexOfMethod("SendMessageWithFiles()") < 0)
        return Fail("the factory made no control");
    if (!QUiLoader().availableWidgets().contains(plugin->name())) return Fail("QUiLoader does not offer the control");
    std::printf("found %s\n", qPrintable(found));
    return 0;
}
