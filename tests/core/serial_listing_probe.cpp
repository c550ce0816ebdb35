// Qt's serial port listing and ours over the same devices: `serial_listing_probe ROOT`
// mounts ROOT/sys on /sys and ROOT/run/udev, if any, on /run/udev (and an empty /dev, so that no
// device of this machine answers) in a mount namespace of its own, then prints each
// listing, one port a line: "qt|PATH|DESCRIPTION|MANUFACTURER|SERIAL", then "ours|...",
// then "settling|PATH" for each port ours marks as not set up yet.
// Exits 77, saying why, where it may not make a mount namespace.
#include "core/com_ports.h"

#include <QSerialPortInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

int cannot(const char* what) {
    std::printf("cannot %s: %s\n", what, std::strerror(errno));
    return 77;
}

void print(const char* who, QStringList lines) {
    std::sort(lines.begin(), lines.end());
    for (const QString& l : lines)
        std::printf("%s|%s\n", who, qPrintable(l));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const std::string root = argv[1];
    if (::unshare(CLONE_NEWNS) != 0)
        return cannot("make a mount namespace");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return cannot("make the mounts private");
    if (::mount((root + "/sys").c_str(), "/sys", nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return cannot("mount the tree on /sys");
    if (::mount("tmpfs", "/run", "tmpfs", 0, nullptr) != 0 ||
        ::mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0)
        return cannot("mount an empty /run and /dev");
    struct stat st {};
    if (::stat((root + "/run/udev").c_str(), &st) == 0) { // else udev never ran
        ::mkdir("/run/udev", 0755);
        if (::mount((root + "/run/udev").c_str(), "/run/udev", nullptr, MS_BIND, nullptr) != 0)
            return cannot("mount the tree on /run/udev");
    }

    // udev's library takes devices only from a real sysfs unless told this is a test.
    ::setenv("SYSTEMD_DEVICE_VERIFY_SYSFS", "0", 1);

    QStringList qt, ours;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        qt << QStringList{info.systemLocation(), info.description(), info.manufacturer(),
                          info.serialNumber()}
                  .join(u'|');
    QStringList settling;
    for (const korvan::FoundPort& p : korvan::serial_ports()) {
        ours << QStringList{p.path, p.description, p.manufacturer, p.serial_number}.join(u'|');
        if (p.settling)
            settling << p.path;
    }
    print("qt", qt);
    print("ours", ours);
    print("settling", settling);
    return 0;
}
