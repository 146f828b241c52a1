#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <vector>

// Takes the URLs the program opens for the schemes given, in place of the
// desktop's handlers, while it lives.
class URLCatcher : public QObject
{
    Q_OBJECT
public:
    explicit URLCatcher(std::vector<QString> schemes);
    ~URLCatcher() override;

    const std::vector<QUrl> &urls() const { return m_urls; }

public slots:
    void openURL(const QUrl &url);

private:
    std::vector<QString> m_schemes;
    std::vector<QUrl> m_urls;
};
