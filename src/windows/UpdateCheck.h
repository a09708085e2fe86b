#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;
struct HttpRequest;

// The check for a newer version of the program: asks the update server and, when it offers a newer
// version from a trusted place, asks the user whether to open the download. Whether the user asked
// for a check travels with its own request, so checks running at once are judged each on its own.
class UpdateCheck : public QObject
{
    Q_OBJECT

public:
    // Message boxes show over the window (not owned).
    explicit UpdateCheck(QWidget* window);

    // Starts a request; manual: the user asked, and learns the outcome whatever it is.
    void CheckUpdates(bool manual);
    // The notice's address on the update server (scheme and host); empty when the server is none.
    static QString requestUrl(const QString& server);

    // A server that sends nothing for this long gave no answer.
    int silenceTimeoutMs = 10000;

Q_SIGNALS:
    // A check ended and the user was told what there was to tell.
    void checkEnded();

protected:
    bool event(QEvent* e) override;

private:
    void OnUpdateCheckResult(const HttpRequest& request);
    void tellNoUpdate(bool failed);

    QPointer<QWidget> m_window;
};
