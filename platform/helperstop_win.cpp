// Windows has no stop signals to pass on: the guard only starts the process.
#include "platform/helperstop.h"

#include <QProcess>

namespace platform {

HelperStop::HelperStop() = default;

HelperStop::~HelperStop() = default;

void HelperStop::removeOnStop(const QString&) {}

void HelperStop::start(QProcess& process, QIODevice::OpenMode mode) {
    process.start(mode);
}

} // namespace platform
