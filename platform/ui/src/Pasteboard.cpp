/*
 * Puts plain text on the Qt clipboard and reads it back. A writer calls declareTypes() first,
 * which empties the clipboard and records the types, and then setString(), which returns false for
 * a type that was not declared.
 */
#include <pfui/Application.h>
#include <pfui/Pasteboard.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>

namespace pfui {

const char *const PasteboardTypeString = "public.utf8-plain-text";

std::shared_ptr<Pasteboard> Pasteboard::generalPasteboard()
{
    static const std::shared_ptr<Pasteboard> general = make<Pasteboard>();
    return general;
}

long Pasteboard::declareTypes(const std::vector<std::string> &types,
                              const std::shared_ptr<Object> &)
{
    Application::ensureQtApplication();
    m_declared = types;
    QGuiApplication::clipboard()->clear();
    // The count moves here and not in setString(), so declaring and then writing counts as one
    // change.
    return ++m_changeCount;
}

bool Pasteboard::setString(const std::string &value, const std::string &type)
{
    if (type != PasteboardTypeString
        || std::find(m_declared.begin(), m_declared.end(), type) == m_declared.end())
        return false;
    Application::ensureQtApplication();
    QGuiApplication::clipboard()->setText(QString::fromStdString(value));
    return true;
}

std::optional<std::string> Pasteboard::stringForType(const std::string &type) const
{
    // Reading does not look at m_declared, so text that another program put on the clipboard is
    // returned too.
    if (type != PasteboardTypeString)
        return std::nullopt;
    Application::ensureQtApplication();
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text().toStdString();
}

} // namespace pfui
