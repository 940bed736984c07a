// Launchdeck_instance: one launcher per user. The running launcher listens on a
// local socket; a second start connects, asks it to show itself and ends.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

class QLocalServer;

// The socket's full path: in $XDG_RUNTIME_DIR when it is set and a folder,
// else in the private folder LaunchdeckPrivateFolder makes in the temporary
// folder. Empty when there is no private place for it: the launcher then runs
// without the single-instance rule.
QString LaunchdeckSocketPath();

// "vandrel-launchdeck-<uid>" in `temp`, made with mode 0700 when missing. Its
// path only when it is a folder (not a link), owned by this user and closed to
// everybody else; else empty.
std::string LaunchdeckPrivateFolder(const std::string& temp);

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Asks a running instance to show itself; true when one answered the call.
    // false at once without a socket path.
    bool askRunningToShow(int timeoutMs = 2000);
    // Listens for later starts, removing a stale socket left by a launcher that
    // ended without closing it; false when the socket cannot be made or there
    // is no socket path.
    bool listen();
    // Called on the user-interface thread when a later start asks to be shown.
    void setShowRequested(std::function<void()> handler) { showRequested_ = std::move(handler); }

private:
    QString socketPath_;
    QLocalServer* server_ = nullptr;
    std::function<void()> showRequested_;
};
