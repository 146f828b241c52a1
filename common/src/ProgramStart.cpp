#include <CorvaneCommon/ProgramStart.h>

#include <Kestrane/SystemInfo.h>

#include <pf/HostInfo.h>
#include <pf/PropertyList.h>
#include <pf/UserDefaults.h>
#include <pfui/Application.h>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QTranslator>

#include <memory>

namespace {

pf::Error startError(const std::string &message)
{
    return pf::Error("CorvaneErrorDomain", 1, {{pf::kLocalizedDescriptionKey, message}});
}

} // namespace

bool loadProgramInformation(std::string_view resource, pf::OptError &error)
{
    const std::string path(resource);
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = startError("the program information " + path + " is missing");
        return false;
    }
    const QByteArray bytes = file.readAll();
    pf::OptError parseError;
    auto info = pf::plist::parse(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), &parseError);
    const pf::Dictionary *dictionary = info ? info->dictionaryIf() : nullptr;
    const std::string *identifier
        = dictionary ? dictionary->get("CFBundleIdentifier").stringIf() : nullptr;
    if (!identifier || identifier->empty()) {
        error = startError("the program information " + path
                           + " is not a dictionary with a CFBundleIdentifier");
        return false;
    }
    // The identifier is the user-defaults domain; tests may have set their
    // own domain before.
    pf::UserDefaults::setApplicationDomain(*identifier);
    SystemInfo::setMainBundleInfoDictionary(*dictionary);
    // The window system knows the program by these: the class of its
    // windows (which the desktop entry's StartupWMClass names), the title of
    // windows and alerts that have none of their own, and the desktop entry
    // that launched it.
    if (const std::string *name = dictionary->get("CFBundleName").stringIf())
        QCoreApplication::setApplicationName(QString::fromStdString(*name));
    if (const std::string *version = dictionary->get("CFBundleShortVersionString").stringIf())
        QCoreApplication::setApplicationVersion(QString::fromStdString(*version));
    QGuiApplication::setDesktopFileName(QString::fromStdString(*identifier));
    return true;
}

std::string installTranslations(std::string_view qmPrefix)
{
    pfui::Application::ensureQtApplication();
    static QTranslator *installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    const QString prefix
        = QString::fromUtf8(qmPrefix.data(), static_cast<qsizetype>(qmPrefix.size()));
    for (const std::string &language : pf::HostInfo::preferredLanguages()) {
        auto translator = std::make_unique<QTranslator>();
        QString name = QString::fromStdString(language).replace(QLatin1Char('-'), QLatin1Char('_'));
        // "<prefix>pt_BR" falls back to "<prefix>pt"; English needs none.
        if (translator->load(prefix + name, QStringLiteral(":/i18n")) && !translator->isEmpty()) {
            installed = translator.release();
            QCoreApplication::installTranslator(installed);
            return language;
        }
        if (name.startsWith(QLatin1String("en")))
            break;
    }
    return {};
}
