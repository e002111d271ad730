#pragma once
// What a Connection reports to, and reads from, its window. The connection window implements
// it; tests implement it with a recording view. Calls come from worker threads and from the UI
// thread; each is complete when it returns, except showProgress, which hands the newest text
// over without waiting (the implementation must still show the last text sent).
#include <string>
#include <vector>

namespace tw::ftp {

struct QueueEntry;

// Row images of the remote listing: 1 parent row, 2 directory, 4 file.
enum RowImage : int { kImageParent = 1, kImageDirectory = 2, kImageFile = 4 };

struct RemoteRow {
    std::string name; // with its group blanks: "  .. (CD UP)", " dir", "file"
    std::string size; // "<Dir>" for directories and the parent row, decimal bytes for files
    std::string date;
    int image = kImageFile;
};

// A row of the remote listing as the window shows it, for delete, rename and read.
struct ListingRowState {
    std::string name;
    std::string size;
    bool selected = false;
    bool focused = false;
};

enum class QueueKind { Receive, Send };

class ConnectionView {
public:
    virtual ~ConnectionView() = default;

    // Status line and the row's status column; "Closing..." / "Disconnecting..." while those
    // flags are set (the view asks the connection).
    virtual void showStatus(const std::string& text) = 0;
    // Per-chunk transfer texts: newest value wins, no waiting, same flag rule as showStatus.
    virtual void showProgress(const std::string& text) = 0;
    virtual void addActivity(const std::string& text) = 0;

    virtual void clearRemoteListing() = 0;
    virtual void addRemoteRow(const RemoteRow& row) = 0;
    virtual void addRemoteRows(const std::vector<RemoteRow>& rows) = 0; // in order
    virtual std::vector<ListingRowState> remoteRows() = 0;

    virtual void setDirectoryField(const std::string& text) = 0;
    virtual std::string directoryFieldText() = 0;
    virtual unsigned attemptsFieldNumber() = 0; // 0 when the field holds no number

    virtual void setConnectButtons(bool connect, bool stop) = 0;
    virtual void showConnectionControls() = 0;
    virtual bool holdTransfersChecked() = 0;
    virtual bool sendQueueFirstChecked() = 0;
    // Called only while the window shows that queue's view; the view decides.
    virtual void fillQueueList(QueueKind kind, const std::vector<std::string>& paths) = 0;
    virtual void updateSummaryLine() = 0;
    virtual void showRemoteUploadDir() = 0;
    virtual void setConnectionIcon(bool connected) = 0;

    // A Yes/No question with a warning icon; only Yes returns true.
    virtual bool askYesNo(const std::string& text, const std::string& caption) = 0;
    // Asks for a name (the name prompt); false when cancelled.
    virtual bool promptName(const std::string& title, std::string& name) = 0;
    // Shows the text reader and returns when it is closed.
    virtual void showTextReader(const std::string& title, const std::string& text) = 0;
};

} // namespace tw::ftp
