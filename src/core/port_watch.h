#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <map>

class QSocketNotifier;

namespace korvan {

// Folders where serial devices and their stable names appear and go: /dev,
// /dev/serial and /dev/serial/by-id, and udev's record of the devices it has set up
// (/run/udev/data: a device is listed once udev is done with it). Tests put folders of
// their own in their place.
QStringList device_folders();
void set_device_folders(const QStringList& folders); // empty: the system's again
// Where the stable names of USB adapters are (/dev/serial/by-id).
QString by_id_folder();
void set_by_id_folder(const QString& folder); // empty: the system's again

// Tells when entries of some folders come, go or change their permissions, from the
// kernel's own notices (inotify): nothing runs while nothing changes. Bursts (a device
// node, then its stable name, then its permissions) end in one `changed`, once the
// folders have been quiet for kSettleMs. A folder that does not exist yet (by-id before
// the first adapter) is watched from the moment it appears.
class FolderWatch : public QObject {
    Q_OBJECT
  public:
    explicit FolderWatch(QObject* parent = nullptr);
    ~FolderWatch() override;

    static constexpr int kSettleMs = 100;
    // A burst that does not end is told this long after its first event all the same.
    static constexpr int kMaxWaitMs = 300;

    // Watches these folders, and no others.
    void set_folders(const QStringList& wanted);
    // False when the system gives no notices (then the list is only read when asked).
    bool active() const { return fd_ >= 0; }

  signals:
    void changed();

  private:
    void read_events();
    void add_watches();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer settle_;
    QElapsedTimer burst_; // since the first event of the burst being settled
    QStringList folders_;
    std::map<int, QString> watches_; // watch descriptor -> folder
};

} // namespace korvan
