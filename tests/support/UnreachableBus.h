#pragma once

#include <QByteArray>
#include <QtGlobal>

// The session bus address (TRANSLATOR_UNREACHABLE_BUS, from tests/support/CMakeLists.txt) that
// the CTest entries ending in _unreachable or _nobus give a test: no bus answers there.
namespace UnreachableBus {

inline const char* address() {
    return TRANSLATOR_UNREACHABLE_BUS;
}

// True when this process runs with that address, so the credential store cannot be reached.
inline bool inUse() {
    return qgetenv("DBUS_SESSION_BUS_ADDRESS") == QByteArray(address());
}

} // namespace UnreachableBus
