/*
 * Doubles each ampersand, so "a&b" becomes "a&&b", which Qt shows as "a&b".
 */
#include "MenuTitleText.h"

namespace pfui {

QString menuTitleText(const std::string &title)
{
    QString text = QString::fromStdString(title);
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    return text;
}

} // namespace pfui
