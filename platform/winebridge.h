#pragma once
// A Windows selection library on Linux: the bridge program (zrvbridge64.exe or
// zrvbridge32.exe, beside the program) runs under Wine, loads the library and calls its
// entry for us over pipes (zrv/bridge/protocol.h).
//
// One bridge serves the whole run: it is started at the first open, lazily, in its own
// process group, with a Wine prefix of its own in the user's data folder, and kept for the
// calculations that follow. Every open/call/close has a time-out. On a time-out, a crash of
// the library or the bridge ending by itself, the bridge's process group is ended and the
// next open starts a fresh one. What the bridge and Wine print goes into a log file.
//
//   auto& bridge = platform::WineBridge::instance();
//   bridge.open(dllPath, 64);                 // throws BridgeError
//   bridge.call(buffers, sizeof buffers);     // the five buffers back to back, both ways
//   bridge.close();                           // never throws
//
// The same client runs the native host (vdy-zrvhost, BridgeSettings::nativeHost) that keeps a
// native library out of a process that must survive it: no Wine then, the library's native
// path, and one host per WineBridge object rather than one per run.
#include "base/error.h"

#include <QString>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// The machine word of a PE file's header (0x14c i386, 0x8664 x86-64, or any other value
// found there); nothing when the file is missing, unreadable or not a PE file.
std::optional<quint16> peMachine(const QString& path);

// The file's bitness as a library the bridge can host: 32, 64, or 0 for anything else.
int peBits(const QString& path);

class BridgeError : public vdy::Error {
public:
    enum class Kind {
        Unavailable, // Wine or the bridge program is missing: the message says what to do
        CannotLoad,  // the library did not load (or the bridge did not start)
        NoEntry,     // the library has no selection entry
        CallFailed,  // the call crashed, timed out or the bridge ended
    };
    BridgeError(Kind kind, const QString& message) : vdy::Error(message), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

struct BridgeSettings {
    QString wine64 = QStringLiteral("/usr/lib/wine/wine64");
    QString wine32 = QStringLiteral("/usr/lib/wine/wine");
    QString bridgeFolder; // where zrvbridge64.exe / zrvbridge32.exe lie; empty: the program's
    QString prefix;       // the Wine prefix; empty: <user data>/ZEV/Vent_DY/wine
    QString logFile;      // empty: <user data>/ZEV/Vent_DY/zrvbridge.log
    int prepareTimeoutMs = 300000; // a first start makes the prefix, which takes a while
    int startTimeoutMs = 60000;
    int openTimeoutMs = 30000;
    int callTimeoutMs = 30000;
    int closeTimeoutMs = 10000;
    // The native host program; when set, it is started instead of Wine and the bridge, is
    // given native paths, and its standard error and the log lines go to ours.
    QString nativeHost;
};

class WineBridge {
public:
    // The one bridge of the program's run.
    static WineBridge& instance();
    // A bridge of its own (for a native host per worker); started at its first open.
    WineBridge() = default;
    WineBridge(const WineBridge&) = delete;
    WineBridge& operator=(const WineBridge&) = delete;

    // Replaces the settings; a running bridge is ended first. Empty fields get defaults.
    void configure(const BridgeSettings& settings);
    BridgeSettings settings() const;

    // Shown while Wine first prepares its prefix, hidden (shown = false) once the bridge
    // answers or fails. The handler must not call back into the bridge.
    using ProgressHandler = std::function<void(const QString& text, bool shown)>;
    void setProgressHandler(ProgressHandler handler) { m_progress = std::move(handler); }
    static QString preparingText();

    // The user's data folder of the program, where the prefix and the log live by default.
    static QString dataFolder();

    // Loads the library (a Windows path is made from the Linux one; a native host gets it as
    // it is) into a bridge of the given bitness, starting one when none runs. Throws
    // BridgeError.
    void open(const QString& dllPath, int bits);
    // Sends the buffers, calls the entry, and copies the library's buffers back. Throws
    // BridgeError (CallFailed); the bridge is ended then.
    void call(unsigned char* buffers, size_t size);
    // Releases the library; ends the bridge when it does not answer. Never throws.
    void close() noexcept;
    // Ends the bridge (asking first). Never throws.
    void shutdown() noexcept;

    bool running() const { return m_pid > 0; }
    qint64 pid() const { return m_pid; }
    // Adds a line to the log file (best effort).
    void log(const QString& line) noexcept;

    ~WineBridge();

    // The pointer width of a native host: the bitness to open a native library with.
    static constexpr int kNativeBits = int(sizeof(void*) * 8);

private:
    bool native() const { return !m_settings.nativeHost.isEmpty(); }
    void start(int bits);
    void kill(const char* why) noexcept;
    void checkIdle() noexcept;
    bool exchange(unsigned type, const void* payload, size_t length, int timeoutMs,
                  unsigned& status, unsigned& detail, std::string& reply, const char* what);
    bool writeAll(const void* data, size_t size, long long deadline);
    bool readAll(void* data, size_t size, long long deadline);
    bool pump(long long deadline, bool wantOutput);
    void drainErrors() noexcept;
    void closeFds() noexcept;
    void resolveDefaults();

    BridgeSettings m_settings;
    bool m_resolved = false;
    ProgressHandler m_progress;
    qint64 m_pid = -1; // the bridge process, leader of its own process group
    int m_bits = 0;
    int m_in = -1;  // the bridge's standard input, our end
    int m_out = -1; // its standard output
    int m_err = -1; // its standard error
    std::string m_logPath;
    size_t m_logged = 0;
};

} // namespace platform
