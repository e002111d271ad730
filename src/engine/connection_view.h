#pragma once
// What a Connection reports to its window, and the questions it asks the user there. The connection window implements
// it; tests implement it with a recording view.
//
// Thread rules (the window's side of the contract):
// - Calls come from worker threads and from the UI thread. A call from a worker is carried out
//   on the UI thread while the worker waits (a blocking queued call); a call made on the UI
//   thread must be carried out directly (a blocking queued call to one's own thread hangs).
//   Each call is complete when it returns, except showProgress.
// - The Connection holds the view through a std::shared_ptr and never holds any of its own locks
//   while calling it, so the UI thread may call any Connection function at any time.
// - detachView() stops new calls, but a call that a worker had already begun may still be
//   running when detachView() returns (it may be waiting for the UI thread). The object passed
//   to attachView must therefore stay valid (the shared_ptr sees to that) and turn into no-ops
//   once its window is gone: let it reach the window through a guarded pointer (QPointer)
//   checked on the UI thread, never through a raw pointer on the worker's side.
// - Never open a modal dialog from inside a call a worker is waiting on, except
//   showTextReader, whose wait is the worker's alone (see there).
#include "net/certificate_info.h"
#include "net/host_key.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tw::engine {

// What a listed entry is. The parent row ("up one folder") comes first in every listing.
enum class EntryKind : uint8_t { File, Folder, Parent };

// An entry's time as the server listed it, in its own clock (no time zone); all zero when the
// server gave none.
struct EntryDate {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    bool operator==(const EntryDate&) const = default;
};

// One entry of the remote listing; the window forms the texts it shows from it.
struct RemoteRow {
    std::string name;  // exactly as listed; empty for the parent row
    uint64_t size = 0; // bytes of a file as listed
    EntryDate date;
    EntryKind kind = EntryKind::File;
    bool link = false; // listed as a symbolic link (shown as what it leads to)
    bool operator==(const RemoteRow&) const = default;
};

// The row that had the focus when the user gave a command, and its place in the window's
// display order then (what deselectRemoteRow names).
struct FocusedRow {
    RemoteRow row;
    std::size_t index = 0;
};

enum class QueueKind { Receive, Send };

// The running transfer's figures, for a progress bar.
struct TransferProgress {
    bool active = false; // false: no transfer runs (the bar goes)
    bool upload = false;
    uint64_t done = 0;   // bytes of the file so far (a resumed download counts what it had)
    uint64_t total = 0;  // the listed size; 0 when unknown
    double bytesPerSecond = 0; // of this transfer, since it started
    bool operator==(const TransferProgress&) const = default;
};

// The user's answer to the "Server Certificate" question.
struct CertificateAnswer {
    bool connect = false;  // "Connect" pressed; Cancel (the default) connects nothing
    bool remember = false; // "Always trust this certificate for this server" was ticked
};

// The fixed texts of the rename prompt (promptName is only used for renames).
inline constexpr const char* kRenameTitle = "Rename File";
inline constexpr const char* kRenamePrompt = "Renaming a file...";
inline constexpr const char* kRenameOkCaption = "Rename";

class ConnectionView {
public:
    virtual ~ConnectionView() = default;

    // Status line and the row's status column; "Closing..." / "Disconnecting..." while those
    // flags of the Connection are set (the view asks the connection). A showStatus must not
    // be overwritten later by a showProgress text that was sent before it.
    virtual void showStatus(const std::string& text) = 0;
    // Per-chunk transfer texts: newest value wins, no waiting, same flag rule as showStatus;
    // the last text sent must be shown in the end (unless a later showStatus replaced it).
    virtual void showProgress(const std::string& text) = 0;
    // Whether a progress text sent now would be seen: false while the last one is still waiting
    // to be shown, so a worker need not form texts that the next one replaces unseen.
    virtual bool progressWanted() { return true; }
    virtual void addActivity(const std::string& text) = 0;
    // The running transfer's figures after every read or write, and an inactive value when
    // it ends: newest value wins and never waits, like showProgress.
    virtual void showTransferProgress(const TransferProgress& progress) { (void)progress; }
    // A short run of reports that answer nothing (status, activity, queue and summary
    // updates ...) made by one thread between beginOutput and endOutput may reach the window
    // together, in order; all of it has when endOutput returns. Pairs may nest.
    virtual void beginOutput() {}
    virtual void endOutput() {}

    virtual void clearRemoteListing() = 0;
    virtual void addRemoteRow(const RemoteRow& row) = 0;
    virtual void addRemoteRows(const std::vector<RemoteRow>& rows) = 0; // in order, batched
    // The same, for a view that can keep the rows instead of copying them: `rows` may be left
    // empty or as it was.
    virtual void takeRemoteRows(std::vector<RemoteRow>& rows) { addRemoteRows(rows); }
    // Deselects the row at `index` of the listing as shown when the command was given
    // (FocusedRow::index; the text read does this).
    virtual void deselectRemoteRow(std::size_t index) { (void)index; }

    // The window tells the Connection what its fields and check boxes hold whenever they
    // change (Connection::setHoldTransfers ...); workers never read them here.
    virtual void setDirectoryField(const std::string& text) = 0;

    virtual void setConnectButtons(bool connect, bool stop) = 0;
    virtual void showConnectionControls() = 0; // listing while connected, connect panel else
    // The Connection calls this after every change of a queue it makes; the window refills
    // its queue list only while it shows that queue's view and ignores the call otherwise.
    virtual void fillQueueList(QueueKind kind, const std::vector<std::string>& paths) = 0;
    virtual void updateSummaryLine() = 0;
    // With several transfer sessions: the percent of a running queue entry (kEntrySizeUnknown:
    // running, size not known; kEntryNotRunning: its step ended), for its row in the Recv/Send
    // Queue view; newest value wins, never waits.
    static constexpr int kEntrySizeUnknown = -1;
    static constexpr int kEntryNotRunning = -2;
    virtual void showEntryProgress(QueueKind kind, const std::string& path, int percent) {
        (void)kind;
        (void)path;
        (void)percent;
    }
    virtual void showRemoteUploadDir() = 0;
    virtual void setConnectionIcon(bool connected) = 0;

    // A Yes/No question with a warning icon; only Yes returns true. Called on the UI thread
    // only (disconnect and close requests).
    virtual bool askYesNo(const std::string& text, const std::string& caption) = 0;
    // The name prompt, on the UI thread only; used for renames: show it with kRenamePrompt and
    // the OK caption kRenameOkCaption, `name` as its initial text. False when cancelled.
    virtual bool promptName(const std::string& title, std::string& name) = 0;
    // A Yes/No question asked from a worker, with a warning icon and No as its default: only
    // Yes returns true. The window opens it over itself and lets the worker wait outside the
    // call (as for askCertificate); it is refused when the window goes, or the connection is
    // closed or disconnected, first. A view that cannot ask refuses.
    virtual bool confirm(const std::string& text, const std::string& caption) {
        (void)text;
        (void)caption;
        return false;
    }
    // Shows the text reader and returns when it is closed. Called from the read's worker
    // thread (whose state is already Idle): show the reader modeless on the UI thread and
    // let the worker wait, not the UI thread. Return at once when the window is gone, and
    // when the window goes while the reader is open.
    virtual void showTextReader(const std::string& title, const std::string& text) = 0;

    // Asked from the connect's worker when the certificate is not trusted by the system and
    // not remembered (or remembered with another fingerprint: info.changed). The window asks
    // the user; a view that cannot ask refuses, so nothing untrusted connects by default.
    virtual CertificateAnswer askCertificate(const tw::net::CertificateInfo& info) {
        (void)info;
        return {};
    }
    // Asked from the connect's worker when an SSH server's host key is not on record (or a
    // different key is: info.changed()). Asked and refused as askCertificate: a view that
    // cannot ask answers Cancel, so no unknown key connects by default.
    virtual net::HostKeyAnswer askHostKey(const net::HostKeyInfo& info) {
        (void)info;
        return net::HostKeyAnswer::Cancel;
    }
    // Asked from the connect's worker for a secret the SSH login needs: a key's passphrase, or a
    // keyboard-interactive prompt that is not the password's. `prompt` is the server's or the
    // key's words. True with `answer` filled when the user gave one; the window keeps, shows
    // and logs nothing of it. A view that cannot ask refuses.
    virtual bool askSecret(const std::string& prompt, std::string& answer) {
        (void)prompt;
        (void)answer;
        return false;
    }
    // Whether the control connection is encrypted, for the padlock beside the status line;
    // `detail` names protocol, cipher and how the certificate was accepted (empty in clear).
    virtual void showSecurity(bool encrypted, const std::string& detail) {
        (void)encrypted;
        (void)detail;
    }
};

} // namespace tw::engine
