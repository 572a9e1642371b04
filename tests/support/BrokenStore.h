#pragma once

#include <QByteArray>
#include <QtGlobal>

// How the CTest entries break the credential store for the variants that need it (see
// tests/ui/CMakeLists.txt); the same test executables then check which one they run under.
namespace BrokenStore {

// A session bus address with nothing behind it (TRANSLATOR_UNREACHABLE_BUS, set in
// tests/support/CMakeLists.txt): the store cannot be reached.
inline const char* unreachableBusAddress() {
    return TRANSLATOR_UNREACHABLE_BUS;
}

inline bool busUnreachable() {
    return qgetenv("DBUS_SESSION_BUS_ADDRESS") == QByteArray(unreachableBusAddress());
}

// Under QT_NO_GLIB the store never answers (libsecret answers through GLib's event loop):
// every call ends in its time-out.
inline bool silent() {
    return qEnvironmentVariableIsSet("QT_NO_GLIB");
}

// Neither: the private keyring of the suite answers.
inline bool reachable() {
    return !busUnreachable() && !silent();
}

} // namespace BrokenStore
